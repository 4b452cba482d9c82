import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  COPY_DATABASE_NAME,
  deleteIfRevision,
  deletePrefix,
  forceCloseDatabase,
  getRecord,
  listRecords,
  putRecord,
  QUOTA_MESSAGE_TEXT,
  rewriteDatabase,
  withRecords,
} from "./recordStore";
import { freshIndexedDB, rawRecords } from "../testing/fakeStore";

beforeEach(async () => {
  await freshIndexedDB();
});

function openRaw(version?: number, upgrade?: (database: IDBDatabase) => void): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open("tesvar-meetings", version);
    request.onupgradeneeded = () => upgrade?.(request.result);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

describe("record store", () => {
  it("puts, gets, lists by prefix and deletes a prefix", async () => {
    await putRecord("u1/meeting/a", { id: "a" });
    await putRecord("u1/meeting/ab", { id: "ab" });
    await putRecord("u1/meeting/a/segment/s", { id: "s" });
    await putRecord("u2/meeting/a", { id: "other" });
    expect(await getRecord("u1/meeting/a")).toEqual({ id: "a" });
    expect(await getRecord("u1/missing")).toBeUndefined();
    expect((await listRecords("u1/meeting/a")).map((r) => r.key)).toEqual([
      "u1/meeting/a",
      "u1/meeting/a/segment/s",
      "u1/meeting/ab",
    ]);
    await deletePrefix("u1/");
    expect((await rawRecords()).map((r) => r.key)).toEqual(["u2/meeting/a"]);
  });

  it("deletes a record only while its revision is the given one", async () => {
    await putRecord("u/pending-history/s", { revision: "r2" });
    await deleteIfRevision("u/pending-history/s", "r1");
    expect(await getRecord("u/pending-history/s")).toEqual({ revision: "r2" });
    await deleteIfRevision("u/pending-history/s", "r2");
    expect(await getRecord("u/pending-history/s")).toBeUndefined();
  });

  it("forgets a failed open, and a closed connection, so the next call opens again", async () => {
    const open = vi.spyOn(indexedDB, "open").mockImplementationOnce(() => {
      throw new DOMException("disk gone", "UnknownError");
    });
    await expect(putRecord("u/k", 1)).rejects.toThrow("disk gone");
    open.mockRestore();
    await putRecord("u/k", 2);
    await forceCloseDatabase();
    expect(await getRecord("u/k")).toBe(2);
  });

  it("fails to open a newer database with its error and leaves it untouched", async () => {
    const newer = await openRaw(2, (database) => database.createObjectStore("records", { keyPath: "key" }).put({ key: "u/k", value: "kept" }));
    newer.close();
    await expect(getRecord("u/k")).rejects.toMatchObject({ name: "VersionError" });
    const again = await openRaw();
    expect(again.version).toBe(2);
    again.close();
    expect(await rawRecords()).toEqual([{ key: "u/k", value: "kept" }]);
  });

  it("closes its connection when another page upgrades the database", async () => {
    await putRecord("u/k", "v");
    const upgraded = await openRaw(2);
    upgraded.close();
    await expect(getRecord("u/k")).rejects.toMatchObject({ name: "VersionError" });
  });

  it("fails a put that exceeds the quota with the storage text and keeps the stored value", async () => {
    await putRecord("u/k", "old");
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementationOnce(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    const failure = await putRecord("u/k", "new").catch((error: Error) => error);
    expect(failure).toMatchObject({ name: "QuotaExceededError", message: QUOTA_MESSAGE_TEXT });
    expect(await getRecord("u/k")).toBe("old");
  });

  it("keeps nothing of a transaction whose body fails", async () => {
    await expect(
      withRecords("readwrite", "Local save aborted.", async (records) => {
        records.put("u/a", 1);
        await records.get("u/a");
        throw new Error("changed my mind");
      }),
    ).rejects.toThrow("changed my mind");
    expect(await rawRecords()).toEqual([]);
  });
});

describe("writing the database anew", () => {
  const databaseNames = async () => (await indexedDB.databases()).map((database) => database.name).sort();

  it("keeps every record, lets another window's connection go, and leaves no copy behind", async () => {
    const records = Array.from({ length: 450 }, (_, index) => ({ key: `u2/meeting/${String(index).padStart(3, "0")}`, value: { index } }));
    for (const { key, value } of records) await putRecord(key, value);
    await putRecord("u2/documents", [{ id: "d", name: "brief.txt", text: "x".repeat(150_000) }]);
    const otherWindow = await openRaw();
    const closed = new Promise((resolve) => (otherWindow.onversionchange = () => resolve(otherWindow.close())));

    await rewriteDatabase();
    await closed;
    expect(await rawRecords()).toEqual([...records, { key: "u2/documents", value: [{ id: "d", name: "brief.txt", text: "x".repeat(150_000) }] }].sort((a, b) => (a.key < b.key ? -1 : 1)));
    expect(await databaseNames()).toEqual(["tesvar-meetings"]);
    expect(await getRecord("u2/meeting/449")).toEqual({ index: 449 });
  });

  it("finishes a rewrite cut short once its copy was whole, at the next use", async () => {
    await putRecord("u2/meeting/a", { id: "a" });
    await putRecord("u2/meeting/b", { id: "b" });
    const deleteDatabase = indexedDB.deleteDatabase.bind(indexedDB);
    // The database goes, and the window with it before it is made again.
    const cut = vi.spyOn(indexedDB, "deleteDatabase").mockImplementation((name) => {
      const request = deleteDatabase(name);
      if (name === "tesvar-meetings") throw new DOMException("the window closed", "AbortError");
      return request;
    });
    await expect(rewriteDatabase()).rejects.toThrow("the window closed");
    cut.mockRestore();
    expect(await databaseNames()).toEqual([COPY_DATABASE_NAME, "tesvar-meetings"].sort());

    await forceCloseDatabase();
    expect((await listRecords("u2/")).map((record) => record.key)).toEqual(["u2/meeting/a", "u2/meeting/b"]);
    expect(await databaseNames()).toEqual(["tesvar-meetings"]);
  });

  it("drops a copy that was never whole and keeps the database as it was", async () => {
    await putRecord("u2/meeting/a", { id: "a" });
    await forceCloseDatabase();
    const partial = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open(COPY_DATABASE_NAME, 1);
      request.onupgradeneeded = () => {
        request.result.createObjectStore("records", { keyPath: "key" });
        request.result.createObjectStore("whole");
        request.transaction!.objectStore("records").put({ key: "u2/meeting/stale", value: {} });
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    partial.close();

    expect((await listRecords("u2/")).map((record) => record.key)).toEqual(["u2/meeting/a"]);
    expect(await databaseNames()).toEqual(["tesvar-meetings"]);
  });
});
