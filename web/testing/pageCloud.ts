// Test aid for the page's *.cloud.test.ts files: the page's own handles on the
// emulators, a second client acting as another device, and rule sets swapped through the
// Firestore emulator's REST endpoint.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { signOut } from "firebase/auth";
import { disableNetwork, enableNetwork } from "firebase/firestore";
import { afterAll, afterEach, beforeEach } from "vitest";
import { ownerFirestore, requireCloudStack, resetCloud, signInTestUser, testCloudApp, type OwnerFirestore, type TestCloudApp } from "./cloudStack";
import { CLOUD_WAIT_MS, setCloudWait } from "../records/cloudWrites";
import { auth, db } from "../account/firebase";
import type { HistorySourceItem } from "../records/sessionHistory";
import { freshIndexedDB } from "./fakeStore";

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

// Only a client taken offline is put back online: enableNetwork on a client that is online marks
// its open listen stream as not started, so the SDK never closes that stream, and a message
// reaching it after the next user change fails the SDK's internal assertion "b815".
let pageOffline = false;

export async function takePageOffline(): Promise<void> {
  pageOffline = true;
  await disableNetwork(db);
}

export async function bringPageOnline(): Promise<void> {
  pageOffline = false;
  await enableNetwork(db);
}

export interface CloudSuite {
  uid: string;
  device: TestCloudApp;
  // Past the rules: what older versions or the cloud functions wrote.
  owner: OwnerFirestore;
}

// Hooks of a test file: a new signed-in user and an empty local store for each test, the page's
// client back online and the cloud wait restored after each test.
export function cloudSuite(name: string, sub: string): CloudSuite {
  const suite: CloudSuite = { uid: "", device: testCloudApp(name), owner: ownerFirestore(name) };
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

export function historyItem(id: string, fields: Partial<HistorySourceItem> = {}): HistorySourceItem {
  return { id, type: "chat", question: `Q ${id}`, answer: `A ${id}`, timestamp: 1, status: "complete", ...fields };
}
