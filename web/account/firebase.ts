import { initializeApp, type FirebaseApp } from "firebase/app";
import {
  browserLocalPersistence,
  browserSessionPersistence,
  connectAuthEmulator,
  indexedDBLocalPersistence,
  initializeAuth,
  type Auth,
} from "firebase/auth";
import {
  connectFirestoreEmulator,
  enableNetwork,
  initializeFirestore,
  memoryLocalCache,
  type Firestore,
} from "firebase/firestore";
import { connectFunctionsEmulator, getFunctions, type Functions } from "firebase/functions";
import { firebaseSettings, localCloud, type FirebaseSettings } from "../firebase.config";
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

export const firebaseApp: FirebaseApp = initializeApp(checkSettings(firebaseSettings));

// The SDK's default persistence, without the redirect resolver: that one loads Google's
// sign-in frame at start-up in WebKit, which the overlay neither allows nor needs. The
// browser redirect passes it where it starts.
export const auth: Auth = initializeAuth(firebaseApp, {
  persistence: [indexedDBLocalPersistence, browserLocalPersistence, browserSessionPersistence],
});

// Memory only: nothing of the cloud data is kept on disk by Firestore.
export const db: Firestore = initializeFirestore(firebaseApp, { localCache: memoryLocalCache() });

export const functions: Functions = getFunctions(firebaseApp, REGION);

if (localCloud) {
  // The emulator banner would sit inside the overlay.
  connectAuthEmulator(auth, localCloud.authOrigin, { disableWarnings: true });
  connectFirestoreEmulator(db, localCloud.firestoreHost, localCloud.firestorePort);
  connectFunctionsEmulator(functions, localCloud.functionsHost, localCloud.functionsPort);
}

export const RETRY_DELAY_CAP_MS = 5000;

function errorCode(failure: unknown): unknown {
  return failure !== null && typeof failure === "object" ? (failure as { code?: unknown }).code : undefined;
}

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
    await enableNetwork(db).catch(() => {});
    await wait(Math.min(delay, RETRY_DELAY_CAP_MS));
    return retryWhenUnavailable(operation, retries - 1, Math.min(2 * delay, RETRY_DELAY_CAP_MS));
  }
}
