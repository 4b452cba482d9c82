// Test aid: every test starts with an empty IndexedDB and no open connection.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { forceCloseDatabase } from "../records/recordStore";

export async function freshIndexedDB(): Promise<IDBFactory> {
  await forceCloseDatabase();
  const factory = new IDBFactory();
  globalThis.indexedDB = factory;
  return factory;
}

// Resolves with the raw records of the store, bypassing the module under test.
export function rawRecords(): Promise<Array<{ key: string; value: unknown }>> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open("tesvar-meetings");
    // No database yet: leave none behind.
    open.onupgradeneeded = () => {
      open.transaction?.abort();
      resolve([]);
    };
    open.onerror = () => (open.error?.name === "AbortError" ? undefined : reject(open.error));
    open.onsuccess = () => {
      const database = open.result;
      const request = database.transaction("records").objectStore("records").getAll();
      request.onsuccess = () => {
        database.close();
        resolve(request.result as Array<{ key: string; value: unknown }>);
      };
      request.onerror = () => reject(request.error);
    };
  });
}
