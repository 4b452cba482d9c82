// The local cloud stack as the browser flows and the real-program tests see it (the variables
// scripts/test exports after starting it), and the reset between tests.
import { resetAuth, resetFirestore } from "../../cloud/dev/emulator-rest.mjs";

export function cloudStack() {
  const env = process.env;
  const names = [
    "TESVAR_CLOUD_PROJECT",
    "FIREBASE_AUTH_EMULATOR_HOST",
    "FIRESTORE_EMULATOR_HOST",
    "TESVAR_FUNCTIONS_EMULATOR",
    "TESVAR_CLOUD_AI_PROXY_URL",
  ];
  const missing = names.filter((name) => !env[name]);
  if (missing.length) return { missing: `the local cloud stack is not running (${missing.join(", ")} unset)` };
  return {
    project: env.TESVAR_CLOUD_PROJECT,
    authOrigin: `http://${env.FIREBASE_AUTH_EMULATOR_HOST}`,
    firestoreHost: env.FIRESTORE_EMULATOR_HOST,
    firestoreOrigin: `http://${env.FIRESTORE_EMULATOR_HOST}`,
    functionsOrigin: `http://${env.TESVAR_FUNCTIONS_EMULATOR}`,
    // The Functions emulator's aiProxy, answering with the development model.
    aiProxyUrl: env.TESVAR_CLOUD_AI_PROXY_URL,
  };
}

export function connectSources(stack) {
  return [stack.authOrigin, stack.firestoreOrigin, stack.functionsOrigin];
}

export async function resetCloud(stack) {
  await resetAuth(stack.authOrigin, stack.project);
  await resetFirestore(stack.firestoreHost, stack.project);
}
