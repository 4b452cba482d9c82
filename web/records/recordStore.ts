// The page's IndexedDB database: one object store of {key, value} records whose keys begin
// with the owner's uid.

export const DATABASE_NAME = "tesvar-meetings";
export const DATABASE_VERSION = 1;
export const STORE_NAME = "records";

// The copy a rewrite of the database goes through (see rewriteDatabase).
export const COPY_DATABASE_NAME = "tesvar-meetings-copy";
const COPY_WHOLE_STORE = "whole";
const REWRITE_LOCK = "tesvar-meetings-rewrite";
const REWRITE_PAGE = 200;

export const QUOTA_MESSAGE_TEXT = "Not enough storage space on this device. Free disk space, then try again.";

export interface StoredRecord {
  key: string;
  value: unknown;
}

// What a transaction body can do; reads resolve while the transaction is still active, so a
// body may await them (and nothing else) between its writes.
export interface RecordTransaction {
  get(key: string): Promise<unknown>;
  list(prefix: string): Promise<StoredRecord[]>;
  put(key: string, value: unknown): void;
  remove(key: string): void;
  removePrefix(prefix: string): void;
}

let connection: Promise<IDBDatabase> | null = null;
let rewriteChecked: Promise<void> | null = null;

function forget(opening: Promise<IDBDatabase>): void {
  if (connection === opening) connection = null;
}

function storageError(error: unknown, fallback: string): Error {
  const name = error instanceof Error || error instanceof DOMException ? error.name : "";
  if (name === "QuotaExceededError") {
    const quota = new Error(QUOTA_MESSAGE_TEXT);
    quota.name = "QuotaExceededError";
    return quota;
  }
  if (error instanceof Error) return error;
  if (error instanceof DOMException) {
    const wrapped = new Error(error.message || fallback);
    wrapped.name = error.name;
    return wrapped;
  }
  return new Error(fallback);
}

export function openDatabase(): Promise<IDBDatabase> {
  if (connection) return connection;
  const opening: Promise<IDBDatabase> = rewriteFinished().then(() => openNamed(DATABASE_NAME, () => forget(opening)));
  connection = opening;
  opening.catch(() => forget(opening));
  return opening;
}

// Opens a database of the records' shape (the copy also has its mark of being whole); `gone`
// runs when the connection has closed.
function openNamed(name: string, gone: () => void = () => {}): Promise<IDBDatabase> {
  return new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(name, DATABASE_VERSION);
    } catch (error) {
      reject(storageError(error, "The local database could not be opened."));
      return;
    }
    // Creates only what is missing; an upgrade never deletes.
    request.onupgradeneeded = () => {
      const database = request.result;
      if (!database.objectStoreNames.contains(STORE_NAME)) database.createObjectStore(STORE_NAME, { keyPath: "key" });
      if (name === COPY_DATABASE_NAME && !database.objectStoreNames.contains(COPY_WHOLE_STORE))
        database.createObjectStore(COPY_WHOLE_STORE);
    };
    request.onsuccess = () => {
      const database = request.result;
      // Another page opening a newer version, or deleting the database, must not be blocked
      // by this connection.
      database.onversionchange = () => {
        database.close();
        gone();
      };
      database.onclose = gone;
      resolve(database);
    };
    request.onerror = () => reject(storageError(request.error, "The local database could not be opened."));
  });
}

// Closes the shared connection; the next operation opens the database again.
export async function forceCloseDatabase(): Promise<void> {
  const current = connection;
  connection = null;
  // The next open looks again for a rewrite cut short (another window's, or a test's new store).
  rewriteChecked = null;
  if (!current) return;
  try {
    (await current).close();
  } catch {
    // A failed open has nothing to close.
  }
}

function prefixRange(prefix: string): IDBKeyRange {
  return IDBKeyRange.bound(prefix, `${prefix}\uffff`);
}

// A failed request is left to abort its transaction (cancelling its error event would let the
// other writes commit), so the transaction's own outcome answers the operation.
function settle<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// Runs `body` in one transaction over the records store. Resolves with the body's result when
// the transaction completes; a body that throws aborts it, and nothing it wrote is kept.
export async function withRecords<T>(
  mode: IDBTransactionMode,
  abortText: string,
  body: (records: RecordTransaction) => Promise<T> | T,
): Promise<T> {
  const database = await openDatabase();
  let transaction: IDBTransaction;
  try {
    transaction = database.transaction(STORE_NAME, mode);
  } catch (error) {
    // A connection closed under us (versionchange) is forgotten; the next call opens anew.
    await forceCloseDatabase();
    throw storageError(error, abortText);
  }
  const store = transaction.objectStore(STORE_NAME);
  let bodyFailure: unknown = null;
  const done = new Promise<void>((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    // A failed request aborts with its error; the body then only sees the aborted reads after it.
    transaction.onabort = () =>
      reject(transaction.error ? storageError(transaction.error, abortText) : (bodyFailure ?? storageError(null, abortText)));
  });
  // Awaited once the body has ended; an abort while the body still runs is no unhandled failure.
  done.catch(() => {});
  const records: RecordTransaction = {
    get: (key) => settle(store.get(key)).then((record) => (record as StoredRecord | undefined)?.value),
    list: async (prefix) =>
      ((await settle(store.getAll(prefixRange(prefix)))) as StoredRecord[]).filter((record) =>
        record.key.startsWith(prefix),
      ),
    put: (key, value) => {
      void settle(store.put({ key, value })).catch(() => {});
    },
    remove: (key) => {
      void settle(store.delete(key)).catch(() => {});
    },
    removePrefix: (prefix) => {
      void settle(store.delete(prefixRange(prefix))).catch(() => {});
    },
  };
  let result: T;
  try {
    result = await body(records);
  } catch (error) {
    bodyFailure = storageError(error, abortText);
    try {
      transaction.abort();
    } catch {
      // Already finished or aborted by the store itself.
    }
    // Rejects with the transaction's error, else the body's; resolves only when the transaction
    // had already committed before the body failed.
    await done;
    throw bodyFailure;
  }
  await done;
  return result;
}

export function putRecord(key: string, value: unknown): Promise<void> {
  return withRecords("readwrite", "Local save aborted.", (records) => records.put(key, value));
}

export function getRecord(key: string): Promise<unknown> {
  return withRecords("readonly", "Local read aborted.", (records) => records.get(key));
}

export function listRecords(prefix: string): Promise<StoredRecord[]> {
  return withRecords("readonly", "Local read aborted.", (records) => records.list(prefix));
}

export function deletePrefix(prefix: string): Promise<void> {
  return withRecords("readwrite", "Local deletion aborted.", (records) => records.removePrefix(prefix));
}

export function deleteIfRevision(key: string, revision: string): Promise<void> {
  return withRecords("readwrite", "Local acknowledgement aborted.", async (records) => {
    const value = await records.get(key);
    if (value !== null && typeof value === "object" && (value as { revision?: unknown }).revision === revision)
      records.remove(key);
  });
}

// Keeps a copy of a value that a reader could not take whole before a write replaces it.
export function keepUnreadable(records: RecordTransaction, key: string, value: unknown, now = Date.now()): void {
  const slash = key.indexOf("/");
  const uid = slash < 0 ? key : key.slice(0, slash);
  const rest = slash < 0 ? "" : key.slice(slash + 1);
  records.put(`${uid}/unreadable/${rest}/${now}`, value);
}

// ---- writing the database anew -----------------------------------------------------------------
//
// Deleting a database is the one way the page has to make WebKit remove its files, with the old
// pages of every record removed before. So the database is written anew through a copy: every
// record goes into the copy, whose last transaction marks it whole; the database is deleted and
// made again from the copy; the copy is deleted. A rewrite cut short (the window closed, the
// program ended) is finished from a whole copy, or its partial copy dropped, before the store
// is next used, so no record is lost and none is kept twice.

// The windows share the database: one rewrite, or one look for an unfinished one, at a time.
function withRewriteLock<T>(work: () => Promise<T>): Promise<T> {
  const locks = typeof navigator === "undefined" ? undefined : navigator.locks;
  return locks ? (locks.request(REWRITE_LOCK, work) as Promise<T>) : work();
}

function completion(transaction: IDBTransaction, abortText: string): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(storageError(transaction.error, abortText));
  });
}

function deleteNamed(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(name);
    // Blocked only until the other windows' connections close, which they do on versionchange.
    request.onsuccess = () => resolve();
    request.onerror = () => reject(storageError(request.error, "The local database could not be deleted."));
  });
}

async function copyRecords(from: IDBDatabase, to: IDBDatabase, markWhole: boolean): Promise<void> {
  let after: string | null = null;
  for (;;) {
    const range: IDBKeyRange | undefined = after === null ? undefined : IDBKeyRange.lowerBound(after, true);
    const page = (await settle(from.transaction(STORE_NAME, "readonly").objectStore(STORE_NAME).getAll(range, REWRITE_PAGE))) as StoredRecord[];
    const last = page.length < REWRITE_PAGE;
    const stores = last && markWhole ? [STORE_NAME, COPY_WHOLE_STORE] : [STORE_NAME];
    const transaction = to.transaction(stores, "readwrite");
    for (const record of page) transaction.objectStore(STORE_NAME).put(record);
    if (last && markWhole) transaction.objectStore(COPY_WHOLE_STORE).put(true, "whole");
    await completion(transaction, "Local rewrite aborted.");
    if (last) return;
    after = page[page.length - 1]!.key;
  }
}

// Deletes the database and makes it again from the whole copy, then deletes the copy. Every
// connection to the database, this window's too, closes on the deletion's versionchange.
async function restoreFromCopy(copy: IDBDatabase): Promise<void> {
  await deleteNamed(DATABASE_NAME);
  const fresh = await openNamed(DATABASE_NAME);
  try {
    await copyRecords(copy, fresh, false);
  } finally {
    fresh.close();
  }
  copy.close();
  await deleteNamed(COPY_DATABASE_NAME);
}

async function copyExists(): Promise<boolean> {
  // Without the list of databases nothing can be unfinished: such an engine never rewrote.
  if (typeof indexedDB.databases !== "function") return false;
  return (await indexedDB.databases()).some((database) => database.name === COPY_DATABASE_NAME);
}

async function finishInterruptedRewrite(): Promise<void> {
  if (!(await copyExists())) return;
  await withRewriteLock(async () => {
    if (!(await copyExists())) return;
    const copy = await openNamed(COPY_DATABASE_NAME);
    const whole = copy.objectStoreNames.contains(COPY_WHOLE_STORE)
      ? (await settle(copy.transaction(COPY_WHOLE_STORE, "readonly").objectStore(COPY_WHOLE_STORE).get("whole"))) === true
      : false;
    if (whole) return restoreFromCopy(copy);
    copy.close();
    await deleteNamed(COPY_DATABASE_NAME);
  });
}

// Once per page, before the store is first used.
function rewriteFinished(): Promise<void> {
  rewriteChecked ??= finishInterruptedRewrite().catch((failure: unknown) => {
    rewriteChecked = null;
    throw failure;
  });
  return rewriteChecked;
}

// Writes the database anew with the records it holds now, so that nothing removed from it stays
// readable in its files.
export async function rewriteDatabase(): Promise<void> {
  // A rewrite cut short is finished first, outside the lock it takes itself.
  await rewriteFinished();
  await withRewriteLock(async () => {
    await deleteNamed(COPY_DATABASE_NAME);
    const copy = await openNamed(COPY_DATABASE_NAME);
    try {
      const current = await openNamed(DATABASE_NAME);
      try {
        await copyRecords(current, copy, true);
      } finally {
        current.close();
      }
    } catch (failure) {
      copy.close();
      await deleteNamed(COPY_DATABASE_NAME).catch(() => {});
      throw failure;
    }
    await restoreFromCopy(copy);
  });
}
