// Helpers for page tests against the local cloud stack: files named *.cloud.test.ts(x), which
// scripts/test-page runs one at a time with TESVAR_CLOUD_TESTS=1 while scripts/test has the
// stack up (for your own run: scripts/lib/cloud.sh run npx --prefix web ...; see its header).
// In that run the page's own build values point at the emulators, so web/account/firebase.ts
// connects to them as in a TESVAR_LOCAL_CLOUD build.
//
//   requireCloudStack()        the stack's addresses; fails with a clear text without them
//   resetCloud()               empties Auth and Firestore through their REST endpoints
//   testCloudApp(name)         a Firebase app of its own on the emulators (auth, db, functions)
//   ownerFirestore(name)       Firestore as the project's owner, past the rules: documents that
//                              older versions or the cloud functions wrote
//   signInTestUser(auth, who)  signs in with an unsigned Google ID token, as the desktop flow's
//                              credential does (the Auth emulator reads its claims unverified)
import { deleteApp, initializeApp, type FirebaseApp } from "firebase/app";
import {
  connectAuthEmulator,
  GoogleAuthProvider,
  inMemoryPersistence,
  initializeAuth,
  signInWithCredential,
  type Auth,
  type User,
} from "firebase/auth";
import { connectFirestoreEmulator, initializeFirestore, memoryLocalCache, type Firestore } from "firebase/firestore";
import { connectFunctionsEmulator, getFunctions, type Functions } from "firebase/functions";
import { listDocumentIds, resetAuth, resetFirestore } from "../../cloud/dev/emulator-rest.mjs";
import { REGION } from "../account/callables.generated";

export interface CloudStack {
  project: string;
  authOrigin: string; // http://127.0.0.1:<port>
  firestoreHost: string; // 127.0.0.1:<port>
  functionsHost: string; // 127.0.0.1:<port>
  releasesOrigin: string;
  oauthOrigin: string;
}

const VARIABLES = [
  "TESVAR_CLOUD_PROJECT",
  "FIREBASE_AUTH_EMULATOR_HOST",
  "FIRESTORE_EMULATOR_HOST",
  "TESVAR_FUNCTIONS_EMULATOR",
  "TESVAR_RELEASES_ORIGIN",
  "TESVAR_OAUTH_ORIGIN",
] as const;

export function requireCloudStack(): CloudStack {
  const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
  const missing = VARIABLES.filter((name) => !env[name]);
  if (missing.length > 0)
    throw new Error(
      `This test needs the local cloud stack, and ${missing.join(", ")} ${missing.length === 1 ? "is" : "are"} not set. ` +
        "Run it through scripts/test, or start the stack with scripts/lib/cloud.sh run <command>.",
    );
  const value = (name: (typeof VARIABLES)[number]) => env[name] ?? "";
  return {
    project: value("TESVAR_CLOUD_PROJECT"),
    authOrigin: `http://${value("FIREBASE_AUTH_EMULATOR_HOST")}`,
    firestoreHost: value("FIRESTORE_EMULATOR_HOST"),
    functionsHost: value("TESVAR_FUNCTIONS_EMULATOR"),
    releasesOrigin: value("TESVAR_RELEASES_ORIGIN"),
    oauthOrigin: value("TESVAR_OAUTH_ORIGIN"),
  };
}

// Sign the test's users out first: a client keeps the token of an account that is gone.
export async function resetCloud(): Promise<void> {
  const stack = requireCloudStack();
  await Promise.all([resetAuth(stack.authOrigin, stack.project), resetFirestore(stack.firestoreHost, stack.project)]);
}

// The ids of a collection's documents, read without a listen stream (see emulator-rest.mjs).
export function cloudDocumentIds(collectionPath: string): Promise<string[]> {
  const stack = requireCloudStack();
  return listDocumentIds(stack.firestoreHost, stack.project, collectionPath);
}

function hostAndPort(address: string): [string, number] {
  const colon = address.lastIndexOf(":");
  return [address.slice(0, colon), Number(address.slice(colon + 1))];
}

export interface TestCloudApp {
  app: FirebaseApp;
  auth: Auth;
  db: Firestore;
  functions: Functions;
  close(): Promise<void>;
}

// Apps of their own let one test act as two users (or two devices) at once.
export function testCloudApp(name: string): TestCloudApp {
  const stack = requireCloudStack();
  const app = initializeApp({ apiKey: "demo-api-key", projectId: stack.project, appId: `test-${name}` }, name);
  const auth = initializeAuth(app, { persistence: inMemoryPersistence });
  connectAuthEmulator(auth, stack.authOrigin, { disableWarnings: true });
  const db = initializeFirestore(app, { localCache: memoryLocalCache() });
  connectFirestoreEmulator(db, ...hostAndPort(stack.firestoreHost));
  const functions = getFunctions(app, REGION);
  connectFunctionsEmulator(functions, ...hostAndPort(stack.functionsHost));
  return { app, auth, db, functions, close: () => deleteApp(app) };
}

export interface OwnerFirestore {
  db: Firestore;
  close(): Promise<void>;
}

export function ownerFirestore(name: string): OwnerFirestore {
  const stack = requireCloudStack();
  const app = initializeApp({ apiKey: "demo-api-key", projectId: stack.project, appId: `owner-${name}` }, `owner-${name}`);
  const db = initializeFirestore(app, { localCache: memoryLocalCache() });
  // The emulator lets the bearer token "owner" past the rules.
  connectFirestoreEmulator(db, ...hostAndPort(stack.firestoreHost), { mockUserToken: "owner" });
  return { db, close: () => deleteApp(app) };
}

export interface TestUser {
  sub: string;
  email?: string;
  name?: string;
  picture?: string;
}

export async function signInTestUser(auth: Auth, who: TestUser): Promise<User> {
  const idToken = JSON.stringify({
    sub: who.sub,
    email: who.email ?? `${who.sub}@tesvar.test`,
    email_verified: true,
    ...(who.name !== undefined ? { name: who.name } : {}),
    ...(who.picture !== undefined ? { picture: who.picture } : {}),
  });
  const { user } = await signInWithCredential(auth, GoogleAuthProvider.credential(idToken));
  return user;
}
