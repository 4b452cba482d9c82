// The uid the account layer has signed in now, for the checks that a queued write still
// belongs to it.
import { currentAuthUser } from "./firebase";

export function signedInUid(): string | null {
  return currentAuthUser()?.uid ?? null;
}
