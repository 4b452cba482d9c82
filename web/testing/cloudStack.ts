// The one client kit for the local cloud stack (scripts/lib/cloud.sh): the page's tests, the cloud
// side's tests (cloud/tests) and the bench pages (bench/) build their Firebase clients here.
//
//   emulatorStack(env)          the stack's addresses from its variables; a clear failure without them
//   processStack()              the same from this process's environment
//   emulatorClient(stack, name) a Firebase app of its own on the emulators (auth, db, functions),
//                               so one test can act as two users or two devices at once
//   ownerFirestore(stack, name) Firestore as the project's owner, past the rules
//   signInTestUser(auth, who)   signs in with an unsigned Google ID token, as the desktop flow's
//                               credential does (the Auth emulator reads its claims unverified)
//   resetEmulators(stack)       empties Auth and Firestore through their REST endpoints
//
// Only processStack() reads the environment; the bench pages (a browser) pass the addresses from
// their page address.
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
import { connectFunctionsEmulator, getFunctions, httpsCallable, type Functions } from "firebase/functions";
import { listDocumentIds, resetAuth, resetFirestore } from "../../cloud/dev/emulator-rest.mjs";
import { REGION, type AnswerOf, type CallableName, type RequestOf } from "../account/callables.generated";

export interface EmulatorStack {
  project: string;
  authOrigin: string; // http://127.0.0.1:<port>
  firestoreHost: string; // 127.0.0.1:<port>
  functionsHost: string; // 127.0.0.1:<port>
}

export const STACK_VARIABLES = [
  "TESVAR_CLOUD_PROJECT",
  "FIREBASE_AUTH_EMULATOR_HOST",
  "FIRESTORE_EMULATOR_HOST",
  "TESVAR_FUNCTIONS_EMULATOR",
] as const;

type Environment = Record<string, string | undefined>;

// Fails with the names of the variables that are missing, and how to get them; `also` names
// further variables the caller needs.
export function requireVariables(env: Environment, also: readonly string[] = []): void {
  const missing = [...STACK_VARIABLES, ...also].filter((name) => !env[name]);
  if (missing.length > 0)
    throw new Error(
      `This test needs the local cloud stack, and ${missing.join(", ")} ${missing.length === 1 ? "is" : "are"} not set. ` +
        "Run it through scripts/test, or start the stack with scripts/lib/cloud.sh run <command>.",
    );
}

export function emulatorStack(env: Environment): EmulatorStack {
  requireVariables(env);
  return {
    project: env.TESVAR_CLOUD_PROJECT ?? "",
    authOrigin: `http://${env.FIREBASE_AUTH_EMULATOR_HOST}`,
    firestoreHost: env.FIRESTORE_EMULATOR_HOST ?? "",
    functionsHost: env.TESVAR_FUNCTIONS_EMULATOR ?? "",
  };
}

// The stack of this process (the tests; scripts/test exports its variables).
export function processStack(): EmulatorStack {
  return emulatorStack((globalThis as { process?: { env: Environment } }).process?.env ?? {});
}

export function hostAndPort(address: string): [string, number] {
  const colon = address.lastIndexOf(":");
  return [address.slice(0, colon), Number(address.slice(colon + 1))];
}

// Sign the test's users out first: a client keeps the token of an account that is gone.
export async function resetEmulators(stack: EmulatorStack): Promise<void> {
  await Promise.all([resetAuth(stack.authOrigin, stack.project), resetFirestore(stack.firestoreHost, stack.project)]);
}

// The ids of a collection's documents, read without a listen stream (see emulator-rest.mjs).
export function documentIds(stack: EmulatorStack, collectionPath: string): Promise<string[]> {
  return listDocumentIds(stack.firestoreHost, stack.project, collectionPath);
}

export interface EmulatorClient {
  app: FirebaseApp;
  auth: Auth;
  db: Firestore;
  functions: Functions;
  // The callable's data.
  call<N extends CallableName>(name: N, data: RequestOf<N>): Promise<AnswerOf<N>>;
  // The code of the callable's failure ("not-found", ...), or "ok"; for any data, also data the
  // contract does not allow.
  outcome(name: CallableName, data?: unknown): Promise<string>;
  close(): Promise<void>;
}

export function emulatorClient(stack: EmulatorStack, name: string): EmulatorClient {
  const app = initializeApp({ apiKey: "demo-api-key", projectId: stack.project, appId: `test-${name}` }, name);
  const auth = initializeAuth(app, { persistence: inMemoryPersistence });
  connectAuthEmulator(auth, stack.authOrigin, { disableWarnings: true });
  const db = initializeFirestore(app, { localCache: memoryLocalCache() });
  connectFirestoreEmulator(db, ...hostAndPort(stack.firestoreHost));
  const functions = getFunctions(app, REGION);
  connectFunctionsEmulator(functions, ...hostAndPort(stack.functionsHost));
  return {
    app,
    auth,
    db,
    functions,
    call: async <N extends CallableName>(callable: N, data: RequestOf<N>) =>
      (await httpsCallable<RequestOf<N>, AnswerOf<N>>(functions, callable)(data)).data,
    outcome: (callable, data) =>
      httpsCallable(functions, callable)(data).then(
        () => "ok",
        (error: { code?: string }) => (error.code ?? "").replace(/^functions\//, ""),
      ),
    close: () => deleteApp(app),
  };
}

export interface OwnerFirestore {
  db: Firestore;
  close(): Promise<void>;
}

export function ownerFirestore(stack: EmulatorStack, name: string): OwnerFirestore {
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
