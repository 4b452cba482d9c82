// The page's build values for the running local stack: the demo project's six values and the
// emulators' addresses, from the variables scripts/lib/cloud.sh exports. The TESVAR_LOCAL_CLOUD
// build (CMake) sets the same values from cloud/firebase.json and demo-project.json.
// As a script it prints them as NAME=value lines.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const demo = JSON.parse(readFileSync(new URL("./demo-project.json", import.meta.url), "utf8"));

// Empty when the stack's variables are not set.
export function localCloudPageEnv(env = process.env) {
  const { FIREBASE_AUTH_EMULATOR_HOST: auth, FIRESTORE_EMULATOR_HOST: firestore, TESVAR_FUNCTIONS_EMULATOR: functions } = env;
  if (!auth || !firestore || !functions) return {};
  return {
    VITE_FIREBASE_API_KEY: demo.apiKey,
    VITE_FIREBASE_AUTH_DOMAIN: demo.authDomain,
    VITE_FIREBASE_PROJECT_ID: demo.projectId,
    VITE_FIREBASE_STORAGE_BUCKET: demo.storageBucket,
    VITE_FIREBASE_MESSAGING_SENDER_ID: demo.messagingSenderId,
    VITE_FIREBASE_APP_ID: demo.appId,
    VITE_LOCAL_CLOUD_AUTH_ORIGIN: `http://${auth}`,
    VITE_LOCAL_CLOUD_FIRESTORE: firestore,
    VITE_LOCAL_CLOUD_FUNCTIONS: functions,
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url))
  for (const [name, value] of Object.entries(localCloudPageEnv())) console.log(`${name}=${value}`);
