// The account layer's handles as this folder's records use them; one place to mock in tests.
export { db, retryWhenUnavailable } from "./firebase";
export { signedInUid } from "./currentUser";
