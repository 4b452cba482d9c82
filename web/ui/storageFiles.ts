// What the page removes from its storage must leave the storage's files too. WebKit keeps a
// removed localStorage entry readable in its database's write-ahead log and old pages until the
// database is next opened at start-up, and an IndexedDB record the same way until that database
// is next opened. So after a sign-out, and after an account's records went, the page has the
// files written anew with what it keeps.
import { invoke } from "../host/core";
import { isDesktopShell } from "../host/detect";

// The Authentication SDK's own record of the signed-in user (its refresh token with it): never
// written back, whatever a window still held.
const SIGN_IN_KEY_PREFIX = "firebase:authUser:";

export type PageStorage = Pick<Storage, "length" | "key" | "getItem" | "setItem">;

let rewriting: Promise<void> = Promise.resolve();

// One rewrite at a time in this window: a second waits for the first.
export function queueStorageRewrite(rewrite: () => Promise<void>): Promise<void> {
  const next = rewriting.catch(() => {}).then(rewrite);
  rewriting = next;
  return next;
}

// Settles once the rewrites begun so far have ended; quitting waits for it, so that what the
// page keeps is written back before the program ends.
export function storageRewritten(): Promise<void> {
  return rewriting.catch(() => {});
}

function entriesOf(storage: PageStorage): Array<[string, string]> {
  const entries: Array<[string, string]> = [];
  for (let index = 0; index < storage.length; index++) {
    const key = storage.key(index);
    if (key === null || key.startsWith(SIGN_IN_KEY_PREFIX)) continue;
    const value = storage.getItem(key);
    if (value !== null) entries.push([key, value]);
  }
  return entries;
}

// Empties localStorage's files through the host (every window's localStorage with them), then
// writes back every entry the page keeps. A value another window wrote after the files were
// emptied is newer, and stays. Inside a queued rewrite only.
export async function writeLocalStorageAnew(storage: PageStorage = window.localStorage): Promise<void> {
  if (!isDesktopShell()) return;
  const kept = entriesOf(storage);
  await invoke("clear_local_storage");
  for (const [key, value] of kept) if (storage.getItem(key) === null) storage.setItem(key, value);
}

export function rewriteLocalStorage(storage: PageStorage = window.localStorage): Promise<void> {
  return queueStorageRewrite(() => writeLocalStorageAnew(storage));
}
