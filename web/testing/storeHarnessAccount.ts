// The store harness's stand-in for the account layer (its cloud handles, the signed-in uid and
// the account context): one user always signed in, and no cloud at all, so that an upload the
// store falls back to fails as it would without a connection.
import type { Firestore } from "firebase/firestore";

export const HARNESS_UID = "harness-user";

export const db = {} as Firestore;

export function signedInUid(): string {
  return HARNESS_UID;
}

export function retryWhenUnavailable<T>(operation: () => Promise<T>): Promise<T> {
  return operation();
}

export function useAuth() {
  return { user: { uid: HARNESS_UID } };
}
