// The account layer's handles as this folder's records use them; one place to mock in tests.
import { auth, db, retryWhenUnavailable } from "./firebase";

export { db, retryWhenUnavailable };

export function signedInUid(): string | null {
  return auth.currentUser?.uid ?? null;
}
