// The store harness's stand-in for the account layer (the signed-in uid and the account
// context): one user always signed in. The page's build has no cloud configuration, so an upload
// the store falls back to fails as it would without a connection.
export const HARNESS_UID = "harness-user";

export function signedInUid(): string {
  return HARNESS_UID;
}

export function useAuth() {
  return { user: { uid: HARNESS_UID } };
}
