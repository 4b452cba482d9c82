// The cloud project of the page, supplied at build time (web/.env, see .env.example). A build
// with the CMake setting TESVAR_LOCAL_CLOUD gets the demo project's values and the addresses of
// the local emulators (scripts/lib/cloud.sh) instead.
export interface FirebaseSettings {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
}

export const firebaseSettings: FirebaseSettings = {
  apiKey: import.meta.env.VITE_FIREBASE_API_KEY ?? "",
  authDomain: import.meta.env.VITE_FIREBASE_AUTH_DOMAIN ?? "",
  projectId: import.meta.env.VITE_FIREBASE_PROJECT_ID ?? "",
  storageBucket: import.meta.env.VITE_FIREBASE_STORAGE_BUCKET ?? "",
  messagingSenderId: import.meta.env.VITE_FIREBASE_MESSAGING_SENDER_ID ?? "",
  appId: import.meta.env.VITE_FIREBASE_APP_ID ?? "",
};

// Where a development build finds the emulators.
export interface LocalCloud {
  authOrigin: string; // "http://127.0.0.1:<port>"
  firestoreHost: string;
  firestorePort: number;
  functionsHost: string;
  functionsPort: number;
}

// "127.0.0.1:<port>" (what the build variables hold) as host and port.
export function loopbackAddress(name: string, text: string): { host: string; port: number } {
  const match = /^(127\.0\.0\.1|localhost):(\d{1,5})$/.exec(text);
  const port = Number(match?.[2]);
  if (!match?.[1] || !(port > 0 && port < 65536)) throw new Error(`${name} must be 127.0.0.1:<port>, not "${text}".`);
  return { host: match[1], port };
}

export function localCloudFrom(authOrigin: string, firestore: string, functions: string): LocalCloud {
  if (!/^http:\/\/(127\.0\.0\.1|localhost):\d{1,5}$/.test(authOrigin))
    throw new Error(`VITE_LOCAL_CLOUD_AUTH_ORIGIN must be http://127.0.0.1:<port>, not "${authOrigin}".`);
  const store = loopbackAddress("VITE_LOCAL_CLOUD_FIRESTORE", firestore);
  const callables = loopbackAddress("VITE_LOCAL_CLOUD_FUNCTIONS", functions);
  return {
    authOrigin,
    firestoreHost: store.host,
    firestorePort: store.port,
    functionsHost: callables.host,
    functionsPort: callables.port,
  };
}

// Null in a normal build: the condition is a build-time constant, so the emulator connections
// that depend on it are left out of the bundle.
export const localCloud: LocalCloud | null = import.meta.env.VITE_LOCAL_CLOUD_AUTH_ORIGIN
  ? localCloudFrom(
      import.meta.env.VITE_LOCAL_CLOUD_AUTH_ORIGIN,
      import.meta.env.VITE_LOCAL_CLOUD_FIRESTORE ?? "",
      import.meta.env.VITE_LOCAL_CLOUD_FUNCTIONS ?? "",
    )
  : null;
