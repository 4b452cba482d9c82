// The page's IndexedDB database: one object store of {key, value} records whose keys begin
// with the owner's uid.

export const DATABASE_NAME = "tesvar-meetings";
export const DATABASE_VERSION = 1;
export const STORE_NAME = "records";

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
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(DATABASE_NAME, DATABASE_VERSION);
    } catch (error) {
      reject(storageError(error, "The local database could not be opened."));
      return;
    }
    // Creates only what is missing; an upgrade never deletes.
    request.onupgradeneeded = () => {
      const database = request.result;
      if (!database.objectStoreNames.contains(STORE_NAME)) database.createObjectStore(STORE_NAME, { keyPath: "key" });
    };
    request.onsuccess = () => {
      const database = request.result;
      // Another page opening a newer version must not be blocked by this connection.
      database.onversionchange = () => {
        database.close();
        forget(opening);
      };
      database.onclose = () => forget(opening);
      resolve(database);
    };
    request.onerror = () => reject(storageError(request.error, "The local database could not be opened."));
  });
  connection = opening;
  opening.catch(() => forget(opening));
  return opening;
}

// Closes the shared connection; the next operation opens the database again.
export async function forceCloseDatabase(): Promise<void> {
  const current = connection;
  connection = null;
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
