import { beforeEach, describe, expect, it, vi } from "vitest";
import { textSlices } from "../../shared/text";
import { SLICE_LENGTH } from "./cloudWrites";
import {
  assembleSegments,
  deleteMeetingLocally,
  listLocalMeetings,
  loadMeeting,
  meetingKey,
  mergeSegments,
  OWNER_CHANGED,
  saveMeetingLocally,
  transcriptText,
  type MeetingRecord,
  type Segment,
} from "./meetingRecords";
import { putRecord } from "./recordStore";
import { freshIndexedDB, rawRecords } from "../testing/fakeStore";

const session = { uid: "u1" as string | null };
const signedIn = () => session.uid;

const segment = (id: string, at: number, text: string, gap?: true): Segment => (gap ? { id, at, text, gap } : { id, at, text });

function meeting(fields: Partial<MeetingRecord> = {}): MeetingRecord {
  return { id: "m1", owner: "u1", title: "Meeting", startedAt: 1000, updatedAt: 1000, segments: [], notes: "", ended: false, ...fields };
}

beforeEach(async () => {
  session.uid = "u1";
  await freshIndexedDB();
});

describe("mergeSegments", () => {
  const a = segment("x", 10, "a".repeat(120));
  it.each([
    ["keeps the longer stored text", [a], [segment("x", 10, "b".repeat(80))], [a]],
    ["takes the incoming text when longer", [segment("x", 10, "a")], [segment("x", 10, "bb")], [segment("x", 10, "bb")]],
    ["takes the incoming text on equal length", [segment("x", 10, "a")], [segment("x", 10, "b")], [segment("x", 10, "b")]],
    ["joins both sides ordered by start", [segment("late", 30, "l")], [segment("early", 5, "e")], [segment("early", 5, "e"), segment("late", 30, "l")]],
  ])("%s", (_name, stored, incoming, expected) => {
    expect(mergeSegments(stored, incoming)).toEqual(expected);
  });
});

describe("slices", () => {
  it.each([
    [8000, [0]],
    [8001, [0, 8000]],
    [20000, [0, 8000, 16000]],
    [0, []],
  ])("a text of %i units gives the offsets %j", (length, offsets) => {
    expect(textSlices("x".repeat(length), SLICE_LENGTH).map((slice) => slice.offset)).toEqual(offsets);
  });

  it("ends a slice one unit early rather than split an emoji, and reassembles the text", () => {
    const text = `${"x".repeat(7999)}😀${"y".repeat(10)}`;
    const slices = textSlices(text, SLICE_LENGTH);
    expect(slices.map((slice) => [slice.offset, slice.text.length])).toEqual([
      [0, 7999],
      [7999, 12],
    ]);
    const reversed = slices.map((slice) => ({ id: "s", at: 1, text: slice.text, offset: slice.offset })).reverse();
    expect(assembleSegments(reversed)).toEqual([{ id: "s", at: 1, text }]);
  });

  it("assembles slices by start, id and offset", () => {
    const slices = [
      { id: "b", at: 5, text: "B2", offset: 2 },
      { id: "a", at: 1, text: "A", offset: 0, gap: true as const },
      { id: "b", at: 5, text: "B1", offset: 0 },
    ];
    expect(assembleSegments(slices)).toEqual([segment("a", 1, "A", true), segment("b", 5, "B1B2")]);
  });
});

describe("transcriptText", () => {
  it("writes one line per segment with its local time and the gap note", () => {
    const at = new Date(2026, 2, 1, 9, 5, 7).getTime();
    expect(transcriptText([segment("a", at, "Hello"), segment("b", at, "lost audio", true)])).toBe(
      "[09:05:07] Hello\n[09:05:07] [Capture gap] lost audio",
    );
  });
});

describe("local meeting saves", () => {
  it("keeps each segment as its own record and loads the meeting whole", async () => {
    await saveMeetingLocally(meeting({ segments: [segment("s1", 1, "one"), segment("s2", 2, "two")] }), true, signedIn);
    const keys = (await rawRecords()).map((record) => record.key);
    expect(keys).toEqual(["u1/meeting/m1", "u1/meeting/m1/segment/s1", "u1/meeting/m1/segment/s2"]);
    expect((await rawRecords())[0]?.value).not.toHaveProperty("segments");
    expect(await loadMeeting("u1", "m1")).toEqual(meeting({ segments: [segment("s1", 1, "one"), segment("s2", 2, "two")] }));
  });

  it("writes only the segments whose text changed since the last live save", async () => {
    const first = [segment("s1", 1, "one"), segment("s2", 2, "two")];
    await saveMeetingLocally(meeting({ segments: first }), true, signedIn);
    const put = vi.spyOn(IDBObjectStore.prototype, "put");
    await saveMeetingLocally(meeting({ segments: [first[0]!, segment("s2", 2, "two more")] }), true, signedIn);
    expect(put.mock.calls.map(([record]) => (record as { key: string }).key)).toEqual(["u1/meeting/m1/segment/s2", "u1/meeting/m1"]);
  });

  it("keeps the workspace's title and notes and the longer text on a live save", async () => {
    await saveMeetingLocally(meeting({ segments: [segment("s1", 1, "a".repeat(120))] }), false, signedIn);
    await saveMeetingLocally(meeting({ title: "Design review", notes: "Decisions", notesRevision: 2 }), false, signedIn);
    await saveMeetingLocally(meeting({ segments: [segment("s1", 1, "b".repeat(80)), segment("s2", 2, "new")], ended: true }), true, signedIn);
    await saveMeetingLocally(meeting({ title: "Design review", notes: "Decisions", notesRevision: 2, ended: false }), false, signedIn);
    expect(await loadMeeting("u1", "m1")).toEqual(
      meeting({ title: "Design review", notes: "Decisions", notesRevision: 2, ended: true, segments: [segment("s1", 1, "a".repeat(120)), segment("s2", 2, "new")] }),
    );
  });

  it("reads an older record with inline segments and splits it when next saved", async () => {
    await putRecord(meetingKey("u1", "m1"), { ...meeting({ segments: [segment("s1", 1, "old")] }), extra: "kept" });
    expect((await loadMeeting("u1", "m1"))?.segments).toEqual([segment("s1", 1, "old")]);
    await saveMeetingLocally(meeting({ segments: [segment("s2", 2, "new")] }), true, signedIn);
    const records = await rawRecords();
    expect(records.map((record) => record.key)).toEqual(["u1/meeting/m1", "u1/meeting/m1/segment/s1", "u1/meeting/m1/segment/s2"]);
    expect(records[0]?.value).toEqual({ ...meeting(), segments: undefined, extra: "kept" } as object);
  });

  it("does nothing for a deleted meeting and refuses another user's", async () => {
    await putRecord("u1/deleted/m1", true);
    await saveMeetingLocally(meeting({ segments: [segment("s1", 1, "x")] }), true, signedIn);
    expect(await loadMeeting("u1", "m1")).toBeUndefined();
    await expect(saveMeetingLocally(meeting({ owner: "u2" }), false, signedIn)).rejects.toThrow(OWNER_CHANGED);
    session.uid = null;
    await expect(saveMeetingLocally(meeting({ id: "m2" }), false, signedIn)).rejects.toThrow(OWNER_CHANGED);
  });

  it("drops a save whose user signed out while it waited for its transaction", async () => {
    const saving = saveMeetingLocally(meeting({ segments: [segment("s1", 1, "x")] }), true, signedIn);
    session.uid = null;
    await expect(saving).rejects.toThrow(OWNER_CHANGED);
    expect(await rawRecords()).toEqual([]);
  });

  it("deletes a meeting and its segments but not a meeting whose id is longer", async () => {
    await saveMeetingLocally(meeting({ segments: [segment("s1", 1, "x")] }), false, signedIn);
    await saveMeetingLocally(meeting({ id: "m10", segments: [segment("s9", 1, "y")] }), false, signedIn);
    await deleteMeetingLocally("u1", "m1");
    expect((await rawRecords()).map((record) => record.key)).toEqual(["u1/meeting/m10", "u1/meeting/m10/segment/s9"]);
  });

  it("lists whole meetings newest first, skipping unreadable values with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await saveMeetingLocally(meeting({ id: "old", startedAt: 1, segments: [segment("s", 1, "x")] }), false, signedIn);
    await saveMeetingLocally(meeting({ id: "new", startedAt: 2 }), false, signedIn);
    await putRecord("u1/meeting/bad", "not a meeting");
    await putRecord("u1/meeting/stranger", { id: "stranger", owner: "u2" });
    const listed = await listLocalMeetings("u1");
    expect(listed.map((m) => [m.id, m.segments.length])).toEqual([
      ["new", 0],
      ["old", 1],
    ]);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("keeps a stored value it could not read whole before replacing it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Date, "now").mockReturnValue(42);
    const stored = { id: "m1", owner: "u1", title: 7, segments: [{ id: "broken" }] };
    await putRecord(meetingKey("u1", "m1"), stored);
    await saveMeetingLocally(meeting(), true, signedIn);
    const copies = (await rawRecords()).filter((record) => record.key.startsWith("u1/unreadable/"));
    expect(copies).toEqual([{ key: "u1/unreadable/meeting/m1/42", value: stored }]);
  });
});
