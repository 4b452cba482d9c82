// The bench page's stand-in for the account context: the bench user is always signed in.
import { signedInUid } from "./cloudHandles";

export function useAuth() {
  return { user: { uid: signedInUid() ?? "" } };
}
