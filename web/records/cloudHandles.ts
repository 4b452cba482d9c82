// The account layer's handles as this folder's records use them; one place to mock in tests.
export { db, retryWhenUnavailable } from "../account/firebase";
export { signedInUid } from "../account/currentUser";
