import { beforeEach, describe, expect, it, vi } from "vitest";
import { getRecord, putRecord } from "./recordStore";
import {
  assembleHistoryChunks,
  clearLegacyPendingHistory,
  flushPendingHistory,
  HISTORY_DISABLED,
  HISTORY_LIMIT_TEXT,
  HISTORY_OWNER_CHANGED,
  LEGACY_PENDING_KEY,
  saveSessionHistory,
} from "./sessionHistory";
import type { ConversationItem } from "../answers/item";
import { freshIndexedDB, rawRecords } from "../testing/fakeStore";
import { QUOTA_MESSAGE_TEXT } from "./recordStore";

const session = { uid: "u1" as string | null };
const signedIn = () => session.uid;

const item = (id: string, fields: Partial<ConversationItem> = {}): ConversationItem => ({ id, type: "chat", question: "Q", answer: "A", timestamp: 1, ...fields });
const meta = { startedAt: new Date("2026-03-01T09:00:00Z"), durationSeconds: 60 };

beforeEach(async () => {
  session.uid = "u1";
  localStorage.clear();
  await freshIndexedDB();
});

describe("saveSessionHistory", () => {
  it("keeps the saved fields of answered items and leaves the entry pending when saving is off", async () => {
    await putRecord("u1/preferences", { saveHistory: false });
    const items = [
      item("a", { status: "complete", suggestions: [{ label: "x", prompt: "y" }], suggestionsLoading: false, thoughts: [] }),
      item("b", { status: "failed" }),
      item("c", { question: "", thoughts: ["t"], timeComplexity: "O(n)", spaceComplexity: "", detectedType: "coding" }),
    ];
    await expect(saveSessionHistory("u1", "s1", items, { ...meta, contextName: "" }, signedIn)).rejects.toThrow(HISTORY_DISABLED);
    const pending = (await getRecord("u1/pending-history/s1")) as Record<string, unknown>;
    expect(pending).toMatchObject({
      userId: "u1",
      sessionId: "s1",
      meta: { startedAt: "2026-03-01T09:00:00.000Z", durationSeconds: 60 },
    });
    expect(pending.items).toEqual([
      { id: "a", type: "chat", question: "Q", answer: "A", timestamp: 1, status: "complete" },
      { id: "c", type: "chat", question: "", answer: "A", timestamp: 1, thoughts: ["t"], timeComplexity: "O(n)", detectedType: "coding" },
    ]);
    expect(pending.meta).not.toHaveProperty("contextName");
    expect(typeof pending.revision).toBe("string");
  });

  it("saves nothing past 2,000 answers, without a user or without items", async () => {
    const many = Array.from({ length: 2001 }, (_, n) => item(`i${n}`));
    await expect(saveSessionHistory("u1", "s1", many, meta, signedIn)).rejects.toThrow(HISTORY_LIMIT_TEXT);
    await saveSessionHistory(null, "s1", [item("a")], meta, signedIn);
    await saveSessionHistory("u1", "s1", [], meta, signedIn);
    expect(await rawRecords()).toEqual([]);
  });

  it("refuses a save for a user who is no longer signed in", async () => {
    session.uid = "u2";
    await expect(saveSessionHistory("u1", "s1", [item("a")], meta, signedIn)).rejects.toThrow(HISTORY_OWNER_CHANGED);
  });

  it("fails with the storage text when neither the pending write nor the direct upload succeeds", async () => {
    await putRecord("u1/preferences", { saveHistory: false });
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await expect(saveSessionHistory("u1", "s1", [item("a")], meta, signedIn)).rejects.toThrow(QUOTA_MESSAGE_TEXT);
  });
});

describe("flushPendingHistory with the older localStorage list", () => {
  const legacy = (userId: string, sessionId: string) => ({ userId, sessionId, items: [item("a")], meta: { startedAt: "2026-03-01T09:00:00Z", durationSeconds: 1 } });

  it("uploads the user's entries, prunes them from the list and removes their store records", async () => {
    // A deleted meeting's session is skipped as uploaded, so this runs without the cloud.
    await putRecord("u1/deleted/s1", true);
    await putRecord("u1/deleted/s2", true);
    await putRecord("u1/pending-history/s2", { ...legacy("u1", "s2"), revision: "r1" });
    localStorage.setItem(LEGACY_PENDING_KEY, JSON.stringify([legacy("u1", "s1"), legacy("u2", "s9")]));
    await flushPendingHistory("u1", signedIn);
    expect(JSON.parse(localStorage.getItem(LEGACY_PENDING_KEY)!)).toEqual([legacy("u2", "s9")]);
    expect(await getRecord("u1/pending-history/s2")).toBeUndefined();
  });

  it("leaves an unreadable list alone and stops on nothing", async () => {
    localStorage.setItem(LEGACY_PENDING_KEY, "{not json");
    await flushPendingHistory("u1", signedIn);
    clearLegacyPendingHistory("u1");
    expect(localStorage.getItem(LEGACY_PENDING_KEY)).toBe("{not json");
  });

  it("clears only the user's entries", () => {
    localStorage.setItem(LEGACY_PENDING_KEY, JSON.stringify([legacy("u1", "s1"), legacy("u2", "s2")]));
    clearLegacyPendingHistory("u1");
    expect(JSON.parse(localStorage.getItem(LEGACY_PENDING_KEY)!)).toEqual([legacy("u2", "s2")]);
  });

  it("keeps going past a failing entry and fails with the first failure", async () => {
    await putRecord("u1/preferences", { saveHistory: false });
    await putRecord("u1/deleted/s2", true);
    await putRecord("u1/pending-history/s1", { ...legacy("u1", "s1"), revision: "r1" });
    await putRecord("u1/pending-history/s2", { ...legacy("u1", "s2"), revision: "r2" });
    await expect(flushPendingHistory("u1", signedIn)).rejects.toThrow(HISTORY_DISABLED);
    expect(await getRecord("u1/pending-history/s1")).toBeDefined();
    expect(await getRecord("u1/pending-history/s2")).toBeUndefined();
  });

  it("keeps an entry pending whose user signed out before its upload ran", async () => {
    await putRecord("u1/preferences", { saveHistory: false });
    await putRecord("u1/pending-history/s1", { ...legacy("u1", "s1"), revision: "r1" });
    const flushing = flushPendingHistory("u1", signedIn);
    session.uid = null;
    await expect(flushing).rejects.toThrow(HISTORY_OWNER_CHANGED);
    expect(await getRecord("u1/pending-history/s1")).toBeDefined();
  });
});

describe("assembleHistoryChunks", () => {
  it("orders chunks by index and offset, joins the answers of one item and reads what each item kept", () => {
    const solved = { thoughts: ["Hash the complements", 7], timeComplexity: "O(n)", spaceComplexity: "O(n)", detectedType: "coding" };
    const chunks = [
      { index: 1, offset: 0, revision: "r", id: "b", type: "solution", question: "Two-sum", answer: "B", timestamp: 2, status: "complete", ...solved },
      { index: 0, offset: 7999, revision: "r", id: "a", type: "chat", answer: "😀 end", timestamp: 1 },
      { index: 0, offset: 0, revision: "r", id: "a", type: "chat", answer: "start ", timestamp: 1, status: "streaming", suggestions: [] },
      { index: 2, offset: 0, revision: "r", type: "chat", answer: "no id" },
    ];
    expect(assembleHistoryChunks(chunks)).toEqual([
      // Written before the reasoning was kept, by an older version.
      { id: "a", type: "chat", question: "", answer: "start 😀 end", timestamp: 1 },
      { id: "b", type: "solution", question: "Two-sum", answer: "B", timestamp: 2, status: "complete", ...solved, thoughts: ["Hash the complements"] },
    ]);
  });
});
