// The bench page's stand-in for who is signed in: the bench user once signed in on the local
// stack (the page's own handles, connected to it by the build's values), else a fixed local user.
import { currentAuthUser } from "../../web/account/firebase";

export function signedInUid(): string {
  return currentAuthUser()?.uid ?? "bench-user";
}

export function useAuth() {
  return { user: { uid: signedInUid() } };
}
