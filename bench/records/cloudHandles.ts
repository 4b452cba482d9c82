// The bench page's stand-in for the account layer's handles: a Firebase app of its own,
// connected to the emulators named in the page address, and a fixed signed-in user.
import { initializeApp } from "firebase/app";
import { connectAuthEmulator, getAuth, GoogleAuthProvider, signInWithCredential } from "firebase/auth";
import { connectFirestoreEmulator, initializeFirestore, memoryLocalCache } from "firebase/firestore";

const params = new URLSearchParams(location.search);
const project = params.get("project") ?? "demo-tesvar";
const app = initializeApp({ apiKey: "demo-key", authDomain: `${project}.firebaseapp.com`, projectId: project, appId: "bench" });
export const db = initializeFirestore(app, { localCache: memoryLocalCache() });
const auth = getAuth(app);
const firestore = params.get("firestore");
const authHost = params.get("auth");
if (firestore) {
  const [host, port] = firestore.split(":");
  connectFirestoreEmulator(db, host ?? "127.0.0.1", Number(port));
}
if (authHost) connectAuthEmulator(auth, `http://${authHost}`, { disableWarnings: true });

let uid = "bench-user";

export async function signInForBench(): Promise<string> {
  const credential = GoogleAuthProvider.credential(JSON.stringify({ sub: "bench", email: "bench@example.com", email_verified: true }));
  uid = (await signInWithCredential(auth, credential)).user.uid;
  return uid;
}

export function signedInUid(): string | null {
  return uid;
}

export function retryWhenUnavailable<T>(operation: () => Promise<T>): Promise<T> {
  return operation();
}
