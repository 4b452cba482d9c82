// The test kit of the local cloud stack (scripts/lib/cloud.sh), shared by the cloud side's tests,
// the page's tests, the browser and real-program flows and the benches:
//
//   emulatorStack(env)          the stack's addresses from its variables; a clear failure without them
//   processStack()              the same from this process's environment
//   runningStack(env)           the same, or { missing } with the reason, for flows that skip without it
//   resetEmulators(stack)       empties Auth and Firestore through their REST endpoints
//   firebaseTestClients(sdk)    Firebase clients on the emulators, built with the caller's own copy
//                               of the SDK (a page test hands its clients to the page's code)
//   developmentModelAt(origin)  the controls of the development model (development-model.mjs)
//
// Reads the environment only in processStack() and runningStack(); a bench page in a browser
// passes the addresses it was given.
import { listDocumentIds, resetAuth, resetFirestore } from "./emulator-rest.mjs";

export const STACK_VARIABLES = ["TESVAR_CLOUD_PROJECT", "FIREBASE_AUTH_EMULATOR_HOST", "FIRESTORE_EMULATOR_HOST", "TESVAR_FUNCTIONS_EMULATOR"];

// The variables of the stack (and `also`) that are not set, or null when all are.
export function missingVariables(env, also = []) {
  const missing = [...STACK_VARIABLES, ...also].filter((name) => !env[name]);
  return missing.length > 0 ? missing : null;
}

// Fails with the names of the variables that are missing, and how to get them; `also` names
// further variables the caller needs.
export function requireVariables(env, also = []) {
  const missing = missingVariables(env, also);
  if (missing)
    throw new Error(
      `This test needs the local cloud stack, and ${missing.join(", ")} ${missing.length === 1 ? "is" : "are"} not set. ` +
        "Run it through scripts/test, or start the stack with scripts/lib/cloud.sh run <command>.",
    );
}

function stackOf(env) {
  return {
    project: env.TESVAR_CLOUD_PROJECT ?? "",
    authOrigin: `http://${env.FIREBASE_AUTH_EMULATOR_HOST}`,
    firestoreHost: env.FIRESTORE_EMULATOR_HOST ?? "",
    firestoreOrigin: `http://${env.FIRESTORE_EMULATOR_HOST}`,
    functionsHost: env.TESVAR_FUNCTIONS_EMULATOR ?? "",
    functionsOrigin: `http://${env.TESVAR_FUNCTIONS_EMULATOR}`,
    // The Functions emulator's aiProxy, answering with the development model.
    aiProxyUrl: env.TESVAR_CLOUD_AI_PROXY_URL ?? "",
  };
}

export function emulatorStack(env) {
  requireVariables(env);
  return stackOf(env);
}

// The stack of this process (the tests; scripts/test exports its variables).
export function processStack() {
  return emulatorStack(globalThis.process?.env ?? {});
}

// The flows that drive the program or a browser need the AI proxy too; they skip without the stack.
export function runningStack(env = process.env) {
  const missing = missingVariables(env, ["TESVAR_CLOUD_AI_PROXY_URL"]);
  if (missing) return { missing: `the local cloud stack is not running (${missing.join(", ")} unset)` };
  return stackOf(env);
}

// The origins a page served by a test may reach (its connect-src).
export function connectSources(stack) {
  return [stack.authOrigin, stack.firestoreOrigin, stack.functionsOrigin];
}

export function hostAndPort(address) {
  const colon = address.lastIndexOf(":");
  return [address.slice(0, colon), Number(address.slice(colon + 1))];
}

// Sign the test's users out first: a client keeps the token of an account that is gone.
export async function resetEmulators(stack) {
  await Promise.all([resetAuth(stack.authOrigin, stack.project), resetFirestore(stack.firestoreHost, stack.project)]);
}

// The ids of a collection's documents, read without a listen stream (see emulator-rest.mjs).
export function documentIds(stack, collectionPath) {
  return listDocumentIds(stack.firestoreHost, stack.project, collectionPath);
}

// Clients built with `sdk`, the caller's own modules of the Web SDK ({ app, auth, firestore,
// functions }): handles of one copy of the SDK work only with that copy's functions.
export function firebaseTestClients(sdk, region) {
  // An app of its own on the emulators (auth, db, functions), so one test can act as two users or
  // two devices at once.
  function emulatorClient(stack, name) {
    const app = sdk.app.initializeApp({ apiKey: "demo-api-key", projectId: stack.project, appId: `test-${name}` }, name);
    const auth = sdk.auth.initializeAuth(app, { persistence: sdk.auth.inMemoryPersistence });
    sdk.auth.connectAuthEmulator(auth, stack.authOrigin, { disableWarnings: true });
    const db = sdk.firestore.initializeFirestore(app, { localCache: sdk.firestore.memoryLocalCache() });
    sdk.firestore.connectFirestoreEmulator(db, ...hostAndPort(stack.firestoreHost));
    const functions = sdk.functions.getFunctions(app, region);
    sdk.functions.connectFunctionsEmulator(functions, ...hostAndPort(stack.functionsHost));
    return {
      app,
      auth,
      db,
      functions,
      call: async (callable, data) => (await sdk.functions.httpsCallable(functions, callable)(data)).data,
      outcome: (callable, data) =>
        sdk.functions.httpsCallable(functions, callable)(data).then(
          () => "ok",
          (error) => (error.code ?? "").replace(/^functions\//, ""),
        ),
      close: () => sdk.app.deleteApp(app),
    };
  }

  // Firestore as the project's owner, past the rules.
  function ownerFirestore(stack, name) {
    const app = sdk.app.initializeApp({ apiKey: "demo-api-key", projectId: stack.project, appId: `owner-${name}` }, `owner-${name}`);
    const db = sdk.firestore.initializeFirestore(app, { localCache: sdk.firestore.memoryLocalCache() });
    // The emulator lets the bearer token "owner" past the rules.
    sdk.firestore.connectFirestoreEmulator(db, ...hostAndPort(stack.firestoreHost), { mockUserToken: "owner" });
    return { db, close: () => sdk.app.deleteApp(app) };
  }

  // Signs in with an unsigned Google ID token, as the desktop flow's credential does (the Auth
  // emulator reads its claims unverified).
  async function signInTestUser(auth, who) {
    const idToken = JSON.stringify({
      sub: who.sub,
      email: who.email ?? `${who.sub}@tesvar.test`,
      email_verified: true,
      ...(who.name !== undefined ? { name: who.name } : {}),
      ...(who.picture !== undefined ? { picture: who.picture } : {}),
    });
    const { user } = await sdk.auth.signInWithCredential(auth, sdk.auth.GoogleAuthProvider.credential(idToken));
    return user;
  }

  return { emulatorClient, ownerFirestore, signInTestUser };
}

// The controls of the development model at `origin`.
export function developmentModelAt(origin) {
  async function control(path, body) {
    const response = await fetch(`${origin}${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`development model ${path}: ${response.status} ${await response.text()}`);
    return response.json();
  }
  return {
    state: () => control("/control/state"),
    pace: (wordMs) => control("/control/pace", { wordMs }),
    next: (script) => control("/control/next", script),
    release: () => control("/control/release", {}),
  };
}
