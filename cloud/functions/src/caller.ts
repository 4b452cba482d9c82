// The caller's uid comes only from the verified ID token of the call, never from its data.
import type { Transaction } from "firebase-admin/firestore";
import { HttpsError, type CallableRequest } from "firebase-functions/v2/https";

import { deletedAccount } from "./store";

export const ACCOUNT_DELETED = "This account has been deleted.";

export function callerUid(request: CallableRequest<unknown>): string {
  const uid = request.auth?.uid;
  if (!uid) throw new HttpsError("unauthenticated", "Please sign in to continue.");
  return uid;
}

// An ID token stays valid until it expires, also after its account was deleted: the mark the
// deletion leaves refuses it. Inside a transaction the read also orders the call against a
// deletion that runs at the same time.
export async function refuseDeletedAccount(uid: string, transaction?: Transaction): Promise<void> {
  const mark = transaction ? await transaction.get(deletedAccount(uid)) : await deletedAccount(uid).get();
  if (mark.exists) throw new HttpsError("unauthenticated", ACCOUNT_DELETED);
}
