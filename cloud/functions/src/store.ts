// Firestore and Auth handles and the per-user layout the functions own.
import { getApps, initializeApp, type App } from "firebase-admin/app";
import { getAuth, type Auth } from "firebase-admin/auth";
import { getFirestore, Timestamp, type Firestore } from "firebase-admin/firestore";

import { paths } from "./callables.generated";

const app = (): App => getApps()[0] ?? initializeApp();
export const db = (): Firestore => getFirestore(app());
export const auth = (): Auth => getAuth(app());

// The user document and the meetings are the page's too: their paths come from the contract.
export const userDoc = (uid: string) => db().doc(paths.user(uid));
export const sessions = (uid: string) => userDoc(uid).collection("sessions");
export const liveLeases = (uid: string) => userDoc(uid).collection("liveLeases");
export const meeting = (uid: string, meetingId: string) => db().doc(paths.meeting(uid, meetingId));
export const segments = (uid: string, meetingId: string) => db().collection(paths.segments(uid, meetingId));
export const aiUsage = (uid: string) => userDoc(uid).collection("aiUsage").doc("counters");
export const notesGenerations = (uid: string) => userDoc(uid).collection("notesGenerations");
// Outside users/<uid>, so that deleting the account's data leaves it.
export const deletedAccount = (uid: string) => db().collection("deletedAccounts").doc(uid);

export function isoOrNull(value: unknown): string | null {
  return value instanceof Timestamp ? value.toDate().toISOString() : null;
}
