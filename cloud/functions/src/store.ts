// Firestore handles and the per-user layout the functions own.
import { getApps, initializeApp } from "firebase-admin/app";
import { getFirestore, Timestamp, type Firestore } from "firebase-admin/firestore";

export function db(): Firestore {
  if (getApps().length === 0) initializeApp();
  return getFirestore();
}

export const userDoc = (uid: string) => db().collection("users").doc(uid);
export const sessions = (uid: string) => userDoc(uid).collection("sessions");
export const liveLeases = (uid: string) => userDoc(uid).collection("liveLeases");
export const meetings = (uid: string) => userDoc(uid).collection("meetings");
export const notesGenerations = (uid: string) => userDoc(uid).collection("notesGenerations");
// Outside users/<uid>, so that deleting the account's data leaves it.
export const deletedAccount = (uid: string) => db().collection("deletedAccounts").doc(uid);

export function isoOrNull(value: unknown): string | null {
  return value instanceof Timestamp ? value.toDate().toISOString() : null;
}
