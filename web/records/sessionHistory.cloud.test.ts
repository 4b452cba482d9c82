import { collection, doc, getDoc, getDocs, setDoc, Timestamp } from "firebase/firestore";
import { beforeEach, describe, expect, it } from "vitest";
import { cloudSuite, historyItem as item, historyMeta as meta, signedInOnPage } from "../testing/pageCloud";
import { getRecord } from "./recordStore";
import { listSessionHistory, loadSessionHistoryItems, NEWER_FORMAT_TEXT, saveSessionHistory } from "./sessionHistory";

const suite = cloudSuite("history-device", "history-user");
let uid = "";
const header = (sessionId: string) => doc(suite.device.db, "users", uid, "sessionHistory", sessionId);
// Headers of older and newer versions, which this version does not write.
const foreignHeader = (sessionId: string) => doc(suite.owner.db, "users", uid, "sessionHistory", sessionId);

beforeEach(() => {
  uid = suite.uid;
});

// Texts past the rules' bounds, of letters that take two bytes and of pairs of UTF-16 units.
const overlong = (units: number) => "é😀".repeat(Math.ceil(units / 3) + 1);

describe("history upload and readback", () => {
  it("keeps every text within the cloud's bounds, so a long context name still saves", async () => {
    const name = overlong(1000);
    const long = { contextName: name, interviewRole: name, interviewCompany: name };
    const question = overlong(100_000);
    await saveSessionHistory(uid, "bounded", [item("one", { question, timeComplexity: name, thoughts: Array(1200).fill("t") })], { ...meta, ...long }, signedInOnPage);
    expect(await getRecord(`${uid}/pending-history/bounded`)).toBeUndefined();
    const [listed] = await listSessionHistory(uid);
    expect(listed).toMatchObject({ id: "bounded", qaCount: 1 });
    for (const text of [listed!.contextName, listed!.interviewRole, listed!.interviewCompany]) expect(name.startsWith(text!)).toBe(true);
    expect(listed!.contextName!.length).toBe(1000);
    const [back] = await loadSessionHistoryItems(uid, "bounded");
    expect([back!.question.length, back!.thoughts!.length, back!.timeComplexity!.length]).toEqual([100_000, 1000, 1000]);
    expect(question.startsWith(back!.question)).toBe(true);
  });

  it("stores answered items in chunks under a header and reads them back identical", async () => {
    const long = `${"a".repeat(7999)}😀${"b".repeat(8000)}`;
    const items = [item("one", { answer: "x".repeat(16_001) }), item("two", { status: "failed" }), item("three", { answer: long, thoughts: ["think"] }), item("four", { answer: "" })];
    await saveSessionHistory(uid, "s1", items, meta, signedInOnPage);
    expect(await getRecord(`${uid}/pending-history/s1`)).toBeUndefined();
    const stored = (await getDoc(header("s1"))).data()!;
    expect(stored).toMatchObject({ id: "s1", durationSeconds: 125, interviewRole: "Engineer", qaItems: [], formatVersion: 2, qaCount: 3 });
    expect(stored).not.toHaveProperty("contextName");
    expect((stored.startedAt as Timestamp).toDate().toISOString()).toBe("2026-03-01T09:00:00.000Z");
    const chunks = (await getDocs(collection(header("s1"), "chunks"))).docs.map((d) => d.id.slice(stored.revision.length + 1)).sort();
    expect(chunks).toEqual(["0-0", "0-16000", "0-8000", "1-0", "1-15999", "1-7999", "2-0"]);
    const back = await loadSessionHistoryItems(uid, "s1");
    expect(back.map((i) => [i.id, i.answer.length])).toEqual([
      ["one", 16_001],
      ["three", long.length],
      ["four", 0],
    ]);
    expect(back[1]).toEqual({ id: "three", type: "chat", question: "Q three", answer: long, timestamp: 1, status: "complete", thoughts: ["think"] });
    expect(await listSessionHistory(uid)).toEqual([
      { id: "s1", startedAt: new Date("2026-03-01T09:00:00Z"), endedAt: null, durationSeconds: 125, interviewRole: "Engineer", qaCount: 3 },
    ]);
  });

  it("reads only the chunks of the header's revision after a second save", async () => {
    await saveSessionHistory(uid, "again", [item("old", { answer: "first" })], meta, signedInOnPage);
    await saveSessionHistory(uid, "again", [item("new", { answer: "second" })], meta, signedInOnPage);
    expect((await loadSessionHistoryItems(uid, "again")).map((i) => i.answer)).toEqual(["second"]);
  });

  it("replays the older inline format, with audio items as transcripts, and refuses a newer format", async () => {
    await setDoc(foreignHeader("old"), { id: "old", startedAt: Timestamp.now(), qaItems: [{ id: "a", type: "audio", answer: "heard", timestamp: 1 }, "junk", { id: "b", question: "Untyped?" }] });
    expect(await loadSessionHistoryItems(uid, "old")).toEqual([
      { id: "a", type: "transcript", question: "", answer: "heard", timestamp: 1 },
      { id: "b", type: "", question: "Untyped?", answer: "", timestamp: 0 },
    ]);
    await setDoc(foreignHeader("future"), { id: "future", startedAt: Timestamp.now(), formatVersion: 3, qaItems: [] });
    await expect(loadSessionHistoryItems(uid, "future")).rejects.toThrow(NEWER_FORMAT_TEXT);
    expect(await loadSessionHistoryItems(uid, "none")).toEqual([]);
  });
});
