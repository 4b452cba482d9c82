// The uid the account layer has signed in now, for the checks that a queued write still
// belongs to it.
import { authService } from "./authService";

export function signedInUid(): string | null {
  return authService.currentUser()?.uid ?? null;
}
