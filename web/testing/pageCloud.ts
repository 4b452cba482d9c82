// Test aid for the page's *.cloud.test.ts files: the page's own handles on the
// emulators, a second client acting as another device, and rule sets swapped through the
// Firestore emulator's REST endpoint.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach } from "vitest";
import { emulatorClient, ownerFirestore, processStack, resetEmulators, signInTestUser, type EmulatorClient, type OwnerFirestore } from "./cloudStack";
import { CLOUD_WAIT_MS, setCloudWait } from "../records/cloudWrites";
import { cloudAuth, currentAuthUser, firestore } from "../account/firebase";
import type { SavedItem } from "../records/sessionHistory";
import { freshIndexedDB } from "./fakeStore";

// Vitest runs from web/.
export const OWN_RULES = readFileSync(join(process.cwd(), "../cloud/firestore.rules"), "utf8");
export const REFUSING_RULES = "rules_version = '2';\nservice cloud.firestore { match /databases/{database}/documents { match /{path=**} { allow read, write: if false; } } }";

export async function loadRules(content: string): Promise<void> {
  const stack = processStack();
  const response = await fetch(`http://${stack.firestoreHost}/emulator/v1/projects/${stack.project}:securityRules`, {
    method: "PUT",
    body: JSON.stringify({ rules: { files: [{ name: "firestore.rules", content }] } }),
  });
  if (!response.ok) throw new Error(`Loading rules answered ${response.status}: ${await response.text()}`);
}

// Who the page's own Authentication handle has signed in, read when asked, as the account
// context hands it to the records.
export const signedInOnPage = () => currentAuthUser()?.uid ?? null;

// Signs the page's own auth and a second device in as the same user; answers the uid.
export async function signInBoth(device: EmulatorClient, sub = "records-user"): Promise<string> {
  const { sdk, auth } = await cloudAuth();
  await sdk.signOut(auth);
  await device.auth.signOut();
  await resetEmulators(processStack());
  const user = await signInTestUser(auth, { sub });
  await signInTestUser(device.auth, { sub });
  return user.uid;
}

// Only a client taken offline is put back online: enableNetwork on a client that is online marks
// its open listen stream as not started, so the SDK never closes that stream, and a message
// reaching it after the next user change fails the SDK's internal assertion "b815".
let pageOffline = false;

export async function takePageOffline(): Promise<void> {
  pageOffline = true;
  const { sdk, db } = await firestore();
  await sdk.disableNetwork(db);
}

export async function bringPageOnline(): Promise<void> {
  pageOffline = false;
  const { sdk, db } = await firestore();
  await sdk.enableNetwork(db);
}

export interface CloudSuite {
  uid: string;
  device: EmulatorClient;
  // Past the rules: what older versions or the cloud functions wrote.
  owner: OwnerFirestore;
}

// Hooks of a test file: a new signed-in user and an empty local store for each test, the page's
// client back online and the cloud wait restored after each test.
export function cloudSuite(name: string, sub: string): CloudSuite {
  const stack = processStack();
  const suite: CloudSuite = { uid: "", device: emulatorClient(stack, name), owner: ownerFirestore(stack, name) };
  beforeEach(async () => {
    suite.uid = await signInBoth(suite.device, sub);
    await freshIndexedDB();
  });
  afterEach(async () => {
    setCloudWait(CLOUD_WAIT_MS);
    if (pageOffline) await bringPageOnline();
  });
  afterAll(() => Promise.all([suite.device.close(), suite.owner.close()]));
  return suite;
}

export const historyMeta = { startedAt: new Date("2026-03-01T09:00:00Z"), durationSeconds: 125, interviewRole: "Engineer", contextName: "" };

export function historyItem(id: string, fields: Partial<SavedItem> = {}): SavedItem {
  return { id, type: "chat", question: `Q ${id}`, answer: `A ${id}`, timestamp: 1, status: "complete", ...fields };
}
