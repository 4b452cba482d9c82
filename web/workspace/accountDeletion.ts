// Deleting the account: the cloud first (its failure stops everything), then sign-out, so
// that no writer of this device can bring records back, then every local trace of the user,
// and last the storage's files written anew without them. Once the cloud account is gone every
// step runs; the ones that failed are named.
import { rewriteDatabase } from "../records/recordStore";
import { queueStorageRewrite, writeLocalStorageAnew } from "../ui/storageFiles";

export interface DeletionSteps {
  deleteMyAccount: () => Promise<unknown>;
  signOut: () => Promise<unknown>;
  deleteLocalRecords: (prefix: string) => Promise<unknown>;
  clearLegacyPendingHistory: (uid: string) => void;
  storage: Pick<Storage, "length" | "key" | "removeItem">;
  rewriteStorageFiles: () => Promise<unknown>;
}

export function removeStorageKeysOf(storage: DeletionSteps["storage"], uid: string): void {
  const keys: string[] = [];
  for (let index = 0; index < storage.length; index++) {
    const key = storage.key(index);
    if (key !== null && key.includes(uid)) keys.push(key);
  }
  for (const key of keys) storage.removeItem(key);
}

export async function deleteAccount(uid: string, steps: DeletionSteps): Promise<string | null> {
  await steps.deleteMyAccount();
  const failed: string[] = [];
  const attempt = async (name: string, step: () => unknown) => {
    try {
      await step();
    } catch {
      failed.push(name);
    }
  };
  await attempt("signing out", steps.signOut);
  await attempt("saved meetings and settings on this device", () => steps.deleteLocalRecords(`${uid}/`));
  await attempt("pending history on this device", () => steps.clearLegacyPendingHistory(uid));
  await attempt("browser storage", () => removeStorageKeysOf(steps.storage, uid));
  await attempt("clearing the device's storage files", steps.rewriteStorageFiles);
  return failed.length ? `Your account was deleted, but these steps failed: ${failed.join(", ")}.` : null;
}

// Once an account's records and keys have gone: the record store's database and localStorage
// are written anew without them, and without the sign-in, whose sign-out left its files to this
// step.
export function rewriteDeviceStorage(): Promise<void> {
  return queueStorageRewrite(async () => {
    await rewriteDatabase();
    await writeLocalStorageAnew();
  });
}

// Signing out remounts the workspace while the local steps still run, so a problem goes to
// whichever workspace is mounted when it is known.
type NoticeListener = (text: string) => void;
let pendingNotice: string | null = null;
const listeners = new Set<NoticeListener>();

export function reportDeletionNotice(text: string): void {
  if (listeners.size === 0) pendingNotice = text;
  for (const listener of listeners) listener(text);
}

export function subscribeDeletionNotice(listener: NoticeListener): () => void {
  listeners.add(listener);
  if (pendingNotice !== null) {
    listener(pendingNotice);
    pendingNotice = null;
  }
  return () => listeners.delete(listener);
}
