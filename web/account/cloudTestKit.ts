// Test aid for the *.cloud.test.ts files of this folder: the page's own handles on the
// emulators, a second client acting as another device, and rule sets swapped through the
// Firestore emulator's REST endpoint.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { signOut } from "firebase/auth";
import { auth } from "./firebase";
import { requireCloudStack, resetCloud, signInTestUser, testCloudApp, type TestCloudApp } from "../test-cloud";

// Vitest runs from web/.
export const OWN_RULES = readFileSync(join(process.cwd(), "../cloud/firestore.rules"), "utf8");
export const REFUSING_RULES = "rules_version = '2';\nservice cloud.firestore { match /databases/{database}/documents { match /{path=**} { allow read, write: if false; } } }";

export async function loadRules(content: string): Promise<void> {
  const stack = requireCloudStack();
  const response = await fetch(`http://${stack.firestoreHost}/emulator/v1/projects/${stack.project}:securityRules`, {
    method: "PUT",
    body: JSON.stringify({ rules: { files: [{ name: "firestore.rules", content }] } }),
  });
  if (!response.ok) throw new Error(`Loading rules answered ${response.status}: ${await response.text()}`);
}

// Signs the page's own auth and a second device in as the same user; answers the uid.
export async function signInBoth(device: TestCloudApp, sub = "records-user"): Promise<string> {
  await signOut(auth);
  await device.auth.signOut();
  await resetCloud();
  const user = await signInTestUser(auth, { sub });
  await signInTestUser(device.auth, { sub });
  return user.uid;
}

export function otherDevice(name: string): TestCloudApp {
  return testCloudApp(name);
}
