// The caller's uid comes only from the verified ID token of the call, never from its data.
import { HttpsError, type CallableRequest } from "firebase-functions/v2/https";

export function callerUid(request: CallableRequest<unknown>): string {
  const uid = request.auth?.uid;
  if (!uid) throw new HttpsError("unauthenticated", "Please sign in to continue.");
  return uid;
}

