// Firestore and Auth handles and the per-user layout the functions own.
import { getApps, initializeApp, type App } from "firebase-admin/app";
import { getAuth, type Auth } from "firebase-admin/auth";
import { getFirestore, Timestamp, type Firestore } from "firebase-admin/firestore";

const app = (): App => getApps()[0] ?? initializeApp();
export const db = (): Firestore => getFirestore(app());
export const auth = (): Auth => getAuth(app());

export const userDoc = (uid: string) => db().collection("users").doc(uid);
export const sessions = (uid: string) => userDoc(uid).collection("sessions");
export const liveLeases = (uid: string) => userDoc(uid).collection("liveLeases");
export const meetings = (uid: string) => userDoc(uid).collection("meetings");
export const aiUsage = (uid: string) => userDoc(uid).collection("aiUsage").doc("counters");

export function isoOrNull(value: unknown): string | null {
  return value instanceof Timestamp ? value.toDate().toISOString() : null;
}
