// The store harness's stand-in for the account context: one user always signed in, whom the
// harness also hands to the store's writers as who is signed in. The page's build has no cloud
// configuration, so an upload the store falls back to fails as it would without a connection.
export const HARNESS_UID = "harness-user";

export const signedInUid = (): string => HARNESS_UID;

export function useAuth() {
  return { user: { uid: HARNESS_UID }, signedInUid };
}
