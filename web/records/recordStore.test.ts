import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  deleteIfRevision,
  deletePrefix,
  forceCloseDatabase,
  getRecord,
  listRecords,
  putRecord,
  QUOTA_MESSAGE_TEXT,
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
