import { assertFails, assertSucceeds } from "@firebase/rules-unit-testing";
import { deleteDoc, doc, getDoc, serverTimestamp, setDoc, Timestamp, updateDoc, writeBatch, type DocumentData } from "firebase/firestore";
import { beforeEach, describe, it } from "vitest";

import { owner, rulesEnvironment } from "./stack";

import type { HistoryChunkDocument, HistoryHeaderDocument, MeetingDocument, SliceDocument, UserDocument } from "../functions/src/callables.generated";

const profile = (uid: string) =>
  ({
    uid,
    email: `${uid}@tesvar.test`,
    displayName: "User",
    photoURL: "",
    activeSessionId: null,
    createdAt: serverTimestamp(),
    updatedAt: serverTimestamp(),
  }) satisfies UserDocument;

async function as(uid: string | null) {
  const environment = await rulesEnvironment();
  return (uid ? environment.authenticatedContext(uid) : environment.unauthenticatedContext()).firestore();
}

// The documents as the page writes them (web/records/meetingRecords.ts and sessionHistory.ts),
// changed as a case says.
const meetingRecord = (id: string, fields: DocumentData = {}) => ({
  ...({
    id,
    owner: "ana",
    title: "Meeting",
    startedAt: 1_700_000_000_000,
    updatedAt: 1_700_000_001_000,
    notes: "",
    ended: false,
  } satisfies MeetingDocument),
  ...fields,
});
const slice = (fields: DocumentData = {}) => ({
  ...({ id: "seg", at: 1_700_000_000_500, text: "Hello there.", offset: 0 } satisfies SliceDocument),
  ...fields,
});
const historyHeader = (id: string, fields: DocumentData = {}) => ({
  ...({
    id,
    startedAt: Timestamp.fromMillis(1_700_000_000_000),
    durationSeconds: 125,
    interviewRole: "Engineer",
    qaItems: [],
    formatVersion: 2,
    revision: "rev",
    qaCount: 1,
    savedAt: serverTimestamp(),
  } satisfies HistoryHeaderDocument),
  ...fields,
});
const chunk = (fields: DocumentData = {}) => ({
  ...({
    id: "item-1",
    type: "chat",
    question: "Q?",
    timestamp: 1_700_000_000_000,
    status: "complete",
    thoughts: ["first"],
    index: 0,
    offset: 0,
    revision: "rev",
    answer: "A.",
  } satisfies HistoryChunkDocument),
  ...fields,
});

describe("Firestore rules", () => {
  beforeEach(async () => {
    await (await rulesEnvironment()).clearFirestore();
    await owner(async (db) => {
      await db.doc("users/ana").set({ ...profile("ana"), activeSessionId: "s1", createdAt: new Date(0) });
      await db.doc("users/ana/sessions/s1").set({ userId: "ana", isActive: true });
      await db.doc("users/ana/liveLeases/l1").set({ uid: "ana", leaseId: "l1" });
      await db.doc("users/ana/meetings/m1").set(meetingRecord("m1"));
      await db.doc("users/ana/meetings/m1/segments/seg-0").set(slice());
      await db.doc("users/ana/sessionHistory/h1").set({ ...historyHeader("h1"), savedAt: new Date(0) });
      await db.doc("users/ana/sessionHistory/h1/chunks/rev-0-0").set(chunk());
    });
  });

  it("a user creates their own document with no active session, and keeps the functions' fields", async () => {
    const ben = await as("ben");
    await assertFails(setDoc(doc(ben, "users/ben"), { ...profile("ben"), activeSessionId: "s9" }));
    await assertFails(setDoc(doc(ben, "users/ben"), { ...profile("ana") }));
    await assertFails(setDoc(doc(ben, "users/ben"), { uid: "ben" }));
    await assertFails(setDoc(doc(ben, "users/ben"), { ...profile("ben"), tokenSha256: "planted" }));
    await assertSucceeds(setDoc(doc(ben, "users/ben"), profile("ben")));

    const ana = await as("ana");
    await assertSucceeds(updateDoc(doc(ana, "users/ana"), { displayName: "Ana", photoURL: "https://x.test/a.png", updatedAt: serverTimestamp() }));
    await assertFails(updateDoc(doc(ana, "users/ana"), { activeSessionId: null }));
    await assertFails(updateDoc(doc(ana, "users/ana"), { uid: "other" }));
    await assertFails(updateDoc(doc(ana, "users/ana"), { createdAt: serverTimestamp() }));
    await assertFails(updateDoc(doc(ana, "users/ana"), { planted: "x".repeat(100_000) }));
    await assertFails(deleteDoc(doc(ana, "users/ana")));
  });

  // Only the server's time of the write: what the page writes with serverTimestamp().
  const nested = (depth: number): DocumentData => (depth === 0 ? { at: 1 } : { deeper: nested(depth - 1) });
  it.each<[string, unknown]>([
    ["a text of 900,000 characters", "x".repeat(900_000)],
    ["a map nested 19 deep", nested(19)],
    ["a number", 1_700_000_000_000],
    ["a timestamp of the client's", Timestamp.fromMillis(1_700_000_000_000)],
    ["null", null],
  ])("the user document's createdAt and updatedAt as %s: refused", async (_, value) => {
    const ben = await as("ben");
    await assertFails(setDoc(doc(ben, "users/ben"), { ...profile("ben"), createdAt: value }));
    await assertFails(setDoc(doc(ben, "users/ben"), { ...profile("ben"), updatedAt: value }));
    await assertFails(updateDoc(doc(await as("ana"), "users/ana"), { updatedAt: value }));
    await assertSucceeds(setDoc(doc(ben, "users/ben"), profile("ben")));
  });

  it.each([
    ["users/ana"],
    ["users/ana/meetings/m1"],
    ["users/ana/meetings/m1/segments/seg-0"],
    ["users/ana/sessionHistory/h1"],
    ["users/ana/sessionHistory/h1/chunks/rev-0-0"],
  ])("%s: the owner reads it, another user and nobody do not", async (path) => {
    await assertSucceeds(getDoc(doc(await as("ana"), path)));
    await assertFails(getDoc(doc(await as("ben"), path)));
    await assertFails(getDoc(doc(await as(null), path)));
  });

  // What the page writes: the live save's first write and its merge, the notes save, slices of
  // every shape, the history header of each kind of entry, and its chunks.
  it.each<[string, string, DocumentData, boolean]>([
    ["a new meeting", "users/ana/meetings/m2", meetingRecord("m2"), false],
    ["a live save's merge", "users/ana/meetings/m1", { updatedAt: 1_700_000_900_000, ended: true }, true],
    ["a notes save", "users/ana/meetings/m1", meetingRecord("m1", { title: "T".repeat(200), notes: "N".repeat(30_000), notesRevision: 3 }), true],
    ["a slice", "users/ana/meetings/m1/segments/seg-8000", slice({ text: "a".repeat(8000), offset: 8000 }), false],
    ["a slice of 4,000 emoji", "users/ana/meetings/m1/segments/emoji-0", slice({ id: "emoji", text: "😀".repeat(4000) }), false],
    ["a gap slice", "users/ana/meetings/m1/segments/gap-0", slice({ id: "gap", gap: true, text: "Capture paused." }), false],
    ["a history header", "users/ana/sessionHistory/h2", historyHeader("h2", { contextName: "Sales call" }), false],
    ["a legacy entry's header", "users/ana/sessionHistory/h3", historyHeader("h3", { revision: "legacy", interviewRole: undefined }), false],
    ["a chunk", "users/ana/sessionHistory/h1/chunks/rev-1-8000", chunk({ index: 1, offset: 8000, answer: "b".repeat(8000) }), false],
    ["a bare chunk", "users/ana/sessionHistory/h1/chunks/rev-2-0", { id: "i", type: "transcript", timestamp: 5, index: 2, offset: 0, revision: "rev", answer: "" }, false],
  ])("%s: the owner writes it, another user and nobody do not", async (_, path, data, merge) => {
    const fields = Object.fromEntries(Object.entries(data).filter(([, value]) => value !== undefined));
    const write = (db: Awaited<ReturnType<typeof as>>) => setDoc(doc(db, path), fields, { merge });
    await assertFails(write(await as("ben")));
    await assertFails(write(await as(null)));
    await assertSucceeds(write(await as("ana")));
  });

  it("a whole cloud save of 400 slices in one batch passes", async () => {
    const ana = await as("ana");
    const batch = writeBatch(ana);
    for (let index = 0; index < 400; index += 1)
      batch.set(doc(ana, `users/ana/meetings/m1/segments/s${index}-0`), slice({ id: `s${index}`, text: `Line ${index}.` }));
    await assertSucceeds(batch.commit());
  });

  // A user reaches no other document than the page's own kinds, in no other shape.
  it.each<[string, string, DocumentData, boolean?]>([
    ["a lease under a meeting", "users/ana/meetings/m1/liveLeases/x", { uid: "ana", leaseId: "x", tokenSha256: "0".repeat(64), expiresAt: new Date(9e12), releasedAt: null, usedAt: null }],
    ["a document below a slice", "users/ana/meetings/m1/segments/seg-0/more/x", slice()],
    ["a document below a chunk", "users/ana/sessionHistory/h1/chunks/rev-0-0/more/x", chunk()],
    ["another collection under a meeting", "users/ana/meetings/m1/notes/x", { text: "hi" }],
    ["a meeting with a field of its own", "users/ana/meetings/m2", meetingRecord("m2", { leaseId: "x" })],
    ["a meeting under another id", "users/ana/meetings/m2", meetingRecord("m9")],
    ["a meeting of another owner", "users/ana/meetings/m2", meetingRecord("m2", { owner: "ben" })],
    ["a meeting without notes", "users/ana/meetings/m2", { id: "m2", owner: "ana", title: "Meeting", startedAt: 1, updatedAt: 1, ended: false }],
    ["notes longer than the workspace takes", "users/ana/meetings/m1", { notes: "n".repeat(30_001) }, true],
    ["a title longer than the workspace takes", "users/ana/meetings/m1", { title: "t".repeat(201) }, true],
    ["a text revision", "users/ana/meetings/m1", { notesRevision: "3" }, true],
    ["a slice of 8,001 characters", "users/ana/meetings/m1/segments/seg-0", slice({ text: "a".repeat(8001) })],
    ["a slice under another offset", "users/ana/meetings/m1/segments/seg-8000", slice()],
    ["a slice with a field of its own", "users/ana/meetings/m1/segments/seg-0", slice({ leaseId: "x" })],
    ["a slice whose gap is false", "users/ana/meetings/m1/segments/seg-0", slice({ gap: false })],
    ["a header with inline items", "users/ana/sessionHistory/h2", historyHeader("h2", { qaItems: [{ id: "x" }] })],
    ["a header of another format", "users/ana/sessionHistory/h2", historyHeader("h2", { formatVersion: 3 })],
    ["a header with a saved time of its own", "users/ana/sessionHistory/h2", historyHeader("h2", { savedAt: Timestamp.fromMillis(0) })],
    ["a header with a field of its own", "users/ana/sessionHistory/h2", historyHeader("h2", { tokenSha256: "x" })],
    ["a chunk of 8,001 characters", "users/ana/sessionHistory/h1/chunks/rev-0-0", chunk({ answer: "a".repeat(8001) })],
    ["a chunk under another name", "users/ana/sessionHistory/h1/chunks/other-0-0", chunk()],
    ["a chunk with a field of its own", "users/ana/sessionHistory/h1/chunks/rev-0-0", chunk({ leaseId: "x" })],
  ])("%s: refused", async (_, path, data, merge = false) => {
    await assertFails(setDoc(doc(await as("ana"), path), data, { merge }));
  });

  it.each([["users/ana/meetings/m1"], ["users/ana/meetings/m1/segments/seg-0"], ["users/ana/sessionHistory/h1"], ["users/ana/sessionHistory/h1/chunks/rev-0-0"]])(
    "%s: deleted by the functions only",
    async (path) => {
      await assertFails(deleteDoc(doc(await as("ana"), path)));
    },
  );

  it.each([["users/ana/sessions/s1"], ["users/ana/liveLeases/l1"], ["deletedAccounts/ana"], ["other/x"]])(
    "%s: written and read by the functions only",
    async (path) => {
      const ana = await as("ana");
      await assertFails(getDoc(doc(ana, path)));
      await assertFails(setDoc(doc(ana, path), { isActive: false }));
      await assertFails(deleteDoc(doc(ana, path)));
    },
  );

  it("a deleted account's token reads and writes nothing, not even a new user document", async () => {
    await owner(async (db) => {
      await db.doc("deletedAccounts/ana").set({ deletedAt: new Date() });
      await db.doc("users/ana").delete();
    });
    const ana = await as("ana");
    await assertFails(setDoc(doc(ana, "users/ana"), { ...profile("ana") }));
    await assertFails(setDoc(doc(ana, "users/ana/meetings/m2"), meetingRecord("m2")));
    await assertFails(setDoc(doc(ana, "users/ana/meetings/m1/segments/seg-8000"), slice({ offset: 8000 })));
    await assertFails(setDoc(doc(ana, "users/ana/sessionHistory/h2"), historyHeader("h2")));
    await assertFails(getDoc(doc(ana, "users/ana/meetings/m1")));
    await assertSucceeds(setDoc(doc(await as("ben"), "users/ben"), profile("ben")));
  });
});
