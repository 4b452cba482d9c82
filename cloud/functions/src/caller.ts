// The caller's uid comes only from the verified ID token of the call, never from its data.
import { HttpsError, type CallableRequest } from "firebase-functions/v2/https";

export function callerUid(request: CallableRequest<unknown>): string {
  const uid = request.auth?.uid;
  if (!uid) throw new HttpsError("unauthenticated", "Please sign in to continue.");
  return uid;
}

// The ID token the call carried (the callable protocol sends it as a bearer header); the
// SDK has verified it before the handler runs.
export function callerIdToken(request: CallableRequest<unknown>): string {
  const header = request.rawRequest.headers.authorization ?? "";
  const match = /^Bearer (.+)$/.exec(header);
  if (!match?.[1]) throw new HttpsError("unauthenticated", "Please sign in to continue.");
  return match[1];
}
