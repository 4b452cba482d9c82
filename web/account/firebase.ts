// The page's Firebase handles, each built on its first use: importing this module (or anything
// that imports it) builds nothing, so a page without cloud configuration fails where the cloud
// is first needed, and the SDK's Authentication, Firestore and Functions modules load as chunks
// of their own after the page's entry has run.
import { initializeApp, type FirebaseApp } from "firebase/app";
import type { Auth, User } from "firebase/auth";
import type { Firestore } from "firebase/firestore";
import type { Functions } from "firebase/functions";
import { firebaseSettings, localCloud, type FirebaseSettings } from "../firebase.config";
import { errorCode } from "../ui/errorText";
import { REGION } from "./callables.generated";

const SETTING_NAMES: Array<keyof FirebaseSettings> = [
  "apiKey",
  "authDomain",
  "projectId",
  "storageBucket",
  "messagingSenderId",
  "appId",
];

export function missingSettings(settings: Partial<FirebaseSettings>): string[] {
  return SETTING_NAMES.filter((name) => !settings[name]?.trim());
}

export function checkSettings(settings: Partial<FirebaseSettings>): FirebaseSettings {
  const missing = missingSettings(settings);
  if (missing.length > 0)
    throw new Error(
      `Firebase configuration is incomplete! Missing: ${missing.join(", ")}. ` +
        "Provide the page's build configuration file (web/.env, see .env.example) and restart the development server.",
    );
  return settings as FirebaseSettings;
}

let app: FirebaseApp | undefined;

// Throws the configuration's error while any setting is missing.
export function firebaseApp(): FirebaseApp {
  app ??= initializeApp(checkSettings(firebaseSettings));
  return app;
}

export type AuthSdk = typeof import("firebase/auth");
export type FirestoreSdk = typeof import("firebase/firestore");
export type FunctionsSdk = typeof import("firebase/functions");

export interface CloudAuth {
  sdk: AuthSdk;
  auth: Auth;
}

export interface CloudFirestore {
  sdk: FirestoreSdk;
  db: Firestore;
}

export interface CloudFunctions {
  sdk: FunctionsSdk;
  functions: Functions;
}

// One build per handle; a load that failed (a chunk that did not arrive, a missing setting) is
// tried again at the next use instead of failing for the rest of the page's life.
function onFirstUse<T>(build: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | undefined;
  return () =>
    (pending ??= build().catch((failure: unknown) => {
      pending = undefined;
      throw failure;
    }));
}

let builtAuth: Auth | null = null;

export const cloudAuth = onFirstUse(async (): Promise<CloudAuth> => {
  const app = firebaseApp();
  const sdk = await import("firebase/auth");
  // No redirect resolver: that one loads Google's sign-in frame at start-up in WebKit, which the
  // overlay neither allows nor needs. The browser redirect passes it where it starts.
  // The sign-in is kept in localStorage: the other window (overlay or workspace) learns of a
  // sign-in or sign-out from the storage event, where IndexedDB would have each window read the
  // store every 800 ms, which kept the idle page awake. A sign-in an earlier version kept in
  // IndexedDB is moved to localStorage at start, so nobody is signed out by the change.
  const auth = sdk.initializeAuth(app, {
    persistence: [sdk.browserLocalPersistence, sdk.indexedDBLocalPersistence, sdk.browserSessionPersistence],
  });
  // The emulator banner would sit inside the overlay.
  if (localCloud) sdk.connectAuthEmulator(auth, localCloud.authOrigin, { disableWarnings: true });
  builtAuth = auth;
  return { sdk, auth };
});

// The signed-in user as the page knows it now: nobody before the Authentication handle exists.
export function currentAuthUser(): User | null {
  return builtAuth?.currentUser ?? null;
}

export const firestore = onFirstUse(async (): Promise<CloudFirestore> => {
  const app = firebaseApp();
  const sdk = await import("firebase/firestore");
  // Memory only: nothing of the cloud data is kept on disk by Firestore.
  const db = sdk.initializeFirestore(app, { localCache: sdk.memoryLocalCache() });
  if (localCloud) sdk.connectFirestoreEmulator(db, localCloud.firestoreHost, localCloud.firestorePort);
  return { sdk, db };
});

export const cloudFunctions = onFirstUse(async (): Promise<CloudFunctions> => {
  const app = firebaseApp();
  const sdk = await import("firebase/functions");
  const functions = sdk.getFunctions(app, REGION);
  if (localCloud) sdk.connectFunctionsEmulator(functions, localCloud.functionsHost, localCloud.functionsPort);
  return { sdk, functions };
});

// At start-up: the configuration is checked before the application mounts (its error reaches the
// boot panel), and the SDK modules the signed-in start needs load while the first render runs.
export function startCloud(): void {
  firebaseApp();
  const ignore = () => {};
  void cloudAuth().catch(ignore);
  void firestore().catch(ignore);
}

export const RETRY_DELAY_CAP_MS = 5000;

export function isUnavailable(failure: unknown): boolean {
  return errorCode(failure) === "unavailable";
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Runs operation again while Firestore reports itself unreachable: at most 4 runs, with
// waits of 1, 2 and 4 seconds by default.
export async function retryWhenUnavailable<T>(
  operation: () => Promise<T>,
  retries = 3,
  delay = 1000,
): Promise<T> {
  try {
    return await operation();
  } catch (failure) {
    if (!isUnavailable(failure) || retries <= 0) throw failure;
    await firestore()
      .then(({ sdk, db }) => sdk.enableNetwork(db))
      .catch(() => {});
    await wait(Math.min(delay, RETRY_DELAY_CAP_MS));
    return retryWhenUnavailable(operation, retries - 1, Math.min(2 * delay, RETRY_DELAY_CAP_MS));
  }
}
