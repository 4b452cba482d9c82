// The local cloud stack as the browser flows and the real-program tests see it (the variables
// scripts/test exports after starting it), and the reset between tests.
export function cloudStack() {
  const env = process.env;
  const names = ["TESVAR_CLOUD_PROJECT", "FIREBASE_AUTH_EMULATOR_HOST", "FIRESTORE_EMULATOR_HOST", "TESVAR_FUNCTIONS_EMULATOR"];
  const missing = names.filter((name) => !env[name]);
  if (missing.length) return { missing: `the local cloud stack is not running (${missing.join(", ")} unset)` };
  return {
    project: env.TESVAR_CLOUD_PROJECT,
    authOrigin: `http://${env.FIREBASE_AUTH_EMULATOR_HOST}`,
    firestoreOrigin: `http://${env.FIRESTORE_EMULATOR_HOST}`,
    functionsOrigin: `http://${env.TESVAR_FUNCTIONS_EMULATOR}`,
  };
}

export function connectSources(stack) {
  return [stack.authOrigin, stack.firestoreOrigin, stack.functionsOrigin];
}

export async function resetCloud(stack) {
  for (const url of [
    `${stack.authOrigin}/emulator/v1/projects/${stack.project}/accounts`,
    `${stack.firestoreOrigin}/emulator/v1/projects/${stack.project}/databases/(default)/documents`,
  ]) {
    const response = await fetch(url, { method: "DELETE" });
    if (!response.ok) throw new Error(`resetting ${url} answered ${response.status}`);
  }
}
