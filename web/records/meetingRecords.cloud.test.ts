import { deleteDoc, doc, getDoc, setDoc, writeBatch } from "firebase/firestore";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bringPageOnline, cloudSuite, loadRules, OWN_RULES, REFUSING_RULES, signedInOnPage, takePageOffline } from "../testing/pageCloud";
import { setCloudWait } from "./cloudWrites";
import {
  clearSegmentWriteCache,
  listLocalMeetings,
  loadMeeting,
  MEETING_DELETED,
  NOTES_CONFLICT,
  pullMeetings,
  saveMeetingLocally,
  saveMeetingToCloud,
  type MeetingRecord,
} from "./meetingRecords";
import { documentIds, processStack } from "../testing/cloudStack";
import { putRecord } from "./recordStore";

const suite = cloudSuite("records-device", "records-user");
const { device, owner } = suite;
let uid = "";

function meeting(fields: Partial<MeetingRecord> = {}): MeetingRecord {
  return { id: "m1", owner: uid, title: "Meeting", startedAt: 1000, updatedAt: 1000, segments: [], notes: "", ended: false, ...fields };
}

const path = (...parts: string[]) => ["users", uid, "meetings", ...parts].join("/");
// Read over REST: a listen stream polled while the page commits can be garbled by the emulator.
const segmentIds = (id = "m1") => documentIds(processStack(), path(id, "segments"));

beforeEach(() => {
  uid = suite.uid;
  clearSegmentWriteCache();
});

describe("cloud meeting saves", () => {
  it("keeps a title and notes within the cloud's bounds, here and in the cloud", async () => {
    const title = "é😀".repeat(100);
    const notes = "é😀".repeat(10_001);
    for (const live of [true, false]) {
      const id = live ? "bounded-live" : "bounded";
      const saved = await saveMeetingToCloud(meeting({ id, title, notes }), live, signedInOnPage);
      const stored = (await getDoc(doc(owner.db, path(id)))).data()!;
      // Cut whole: the title's 200th unit would halve a pair, so it ends one unit early.
      expect([stored.title.length, stored.notes.length]).toEqual([199, 30_000]);
      expect(title.startsWith(stored.title) && notes.startsWith(stored.notes)).toBe(true);
      if (!live) expect([saved.title, saved.notes, (await loadMeeting(uid, id))?.title]).toEqual([stored.title, stored.notes, stored.title]);
    }
  });

  it("writes the meeting without segments and each segment in slices of 8,000 characters", async () => {
    const segments = [
      { id: "long", at: 1, text: "x".repeat(8001) },
      { id: "exact", at: 2, text: "y".repeat(8000) },
      { id: "empty", at: 3, text: "" },
      { id: "emoji", at: 4, text: `${"z".repeat(7999)}😀`, gap: true as const },
    ];
    await saveMeetingLocally(meeting({ segments }), false, signedInOnPage);
    const saved = await saveMeetingToCloud(meeting({ notes: "First notes" }), false, signedInOnPage);
    expect(saved.notesRevision).toBe(0);
    const stored = (await getDoc(doc(device.db, path("m1")))).data();
    expect(stored).toEqual({ id: "m1", owner: uid, title: "Meeting", startedAt: 1000, updatedAt: 1000, notes: "First notes", ended: false, notesRevision: 0 });
    expect(await segmentIds()).toEqual(["emoji-0", "emoji-7999", "exact-0", "long-0", "long-8000"]);
    expect((await getDoc(doc(device.db, path("m1", "segments", "emoji-7999")))).data()).toEqual({ id: "emoji", at: 4, gap: true, text: "😀", offset: 7999 });
    expect((await loadMeeting(uid, "m1"))?.notesRevision).toBe(0);
  });

  it("writes only the meeting document when no text changed", async () => {
    const segments = [{ id: "s", at: 1, text: "hello" }];
    await saveMeetingToCloud(meeting({ segments }), true, signedInOnPage);
    // Gone behind the page's back: a save that skips the slice leaves it gone.
    await deleteDoc(doc(owner.db, path("m1", "segments", "s-0")));
    await saveMeetingToCloud(meeting({ segments, updatedAt: 2000, ended: true }), true, signedInOnPage);
    expect(await segmentIds()).toEqual([]);
    expect((await getDoc(doc(device.db, path("m1")))).data()).toMatchObject({ updatedAt: 2000, ended: true });
  });

  it("refuses notes edited on another device from the same revision, and passes equal notes", async () => {
    await saveMeetingToCloud(meeting({ notes: "v0" }), false, signedInOnPage);
    await setDoc(doc(device.db, path("m1")), { notes: "from elsewhere", notesRevision: 3 }, { merge: true });
    await expect(saveMeetingToCloud(meeting({ notes: "mine", notesRevision: 2 }), false, signedInOnPage)).rejects.toThrow(NOTES_CONFLICT);
    expect((await loadMeeting(uid, "m1"))?.notes).toBe("v0");
    const same = await saveMeetingToCloud(meeting({ notes: "from elsewhere", notesRevision: 2 }), false, signedInOnPage);
    expect(same.notesRevision).toBe(3);
    const edited = await saveMeetingToCloud(meeting({ notes: "next", notesRevision: 3 }), false, signedInOnPage);
    expect(edited.notesRevision).toBe(4);
  });

  it("keeps a live save from touching the cloud's notes and refuses a deleted meeting", async () => {
    await saveMeetingToCloud(meeting({ title: "Review", notes: "kept" }), false, signedInOnPage);
    await saveMeetingToCloud(meeting({ title: "Meeting", notes: "", updatedAt: 5000 }), true, signedInOnPage);
    expect((await getDoc(doc(device.db, path("m1")))).data()).toMatchObject({ title: "Review", notes: "kept", updatedAt: 5000 });
    await putRecord(`${uid}/deleted/m1`, true);
    await expect(saveMeetingToCloud(meeting(), false, signedInOnPage)).rejects.toThrow(MEETING_DELETED);
  });

  it("fails with unavailable while offline, lets local saves go on, and lands the write later", async () => {
    setCloudWait(1000);
    const segments = [{ id: "s", at: 1, text: "offline text" }];
    await takePageOffline();
    await expect(saveMeetingToCloud(meeting({ segments }), true, signedInOnPage)).rejects.toMatchObject({ code: "unavailable" });
    // A second save waits behind the first and is answered by the same bounded wait.
    await expect(saveMeetingToCloud(meeting({ segments }), true, signedInOnPage)).rejects.toMatchObject({ code: "unavailable" });
    await saveMeetingLocally(meeting({ segments: [...segments, { id: "t", at: 2, text: "still saving" }] }), true, signedInOnPage);
    expect((await loadMeeting(uid, "m1"))?.segments).toHaveLength(2);
    await bringPageOnline();
    await vi.waitFor(async () => expect(await segmentIds()).toEqual(["s-0"]), { timeout: 20_000, interval: 200 });
    await vi.waitFor(() => saveMeetingToCloud(meeting({ segments, updatedAt: 3000 }), true, signedInOnPage), { timeout: 20_000, interval: 200 });
  });

  it("runs saves that arrive during another after it, the newest content once, so the final save lands", async () => {
    const first = { id: "s1", at: 1, text: "first words" };
    // Offline, the first save stays in flight for certain while the others arrive.
    await takePageOffline();
    const running = saveMeetingToCloud(meeting({ segments: [first] }), true, signedInOnPage);
    const superseded = saveMeetingToCloud(meeting({ segments: [first, { id: "between", at: 2, text: "older copy" }], updatedAt: 2000 }), true, signedInOnPage);
    const final = saveMeetingToCloud(meeting({ segments: [first, { id: "last", at: 3, text: "last words" }], updatedAt: 3000, ended: true }), true, signedInOnPage);
    await bringPageOnline();
    await running;
    // The one waiting in between gives way to the newest copy and is answered with its outcome.
    expect(await superseded).toMatchObject({ ended: true, updatedAt: 3000 });
    expect(await final).toMatchObject({ ended: true });
    expect((await getDoc(doc(device.db, path("m1")))).data()).toMatchObject({ ended: true, updatedAt: 3000 });
    expect(await segmentIds()).toEqual(["last-0", "s1-0"]);
  });

  it("passes a refusal from the rules to the caller and keeps the local copy", async () => {
    await saveMeetingLocally(meeting({ notes: "local" }), false, signedInOnPage);
    await loadRules(REFUSING_RULES);
    try {
      await expect(saveMeetingToCloud(meeting({ notes: "local" }), false, signedInOnPage)).rejects.toMatchObject({ code: "permission-denied" });
    } finally {
      await loadRules(OWN_RULES);
    }
    expect((await loadMeeting(uid, "m1"))?.notes).toBe("local");
  });
});

describe("pullMeetings", () => {
  it("reads 230 cloud meetings in pages, skips deleted ones and keeps a newer local draft", async () => {
    for (let first = 0; first < 230; first += 100) {
      const batch = writeBatch(device.db);
      for (let n = first; n < Math.min(first + 100, 230); n++)
        batch.set(doc(device.db, path(`c${n}`)), { id: `c${n}`, owner: uid, title: `Cloud ${n}`, startedAt: n, updatedAt: 10, notes: "cloud", ended: true, notesRevision: 1 });
      await batch.commit();
    }
    await setDoc(doc(device.db, path("c5", "segments", "s-0")), { id: "s", at: 1, text: "from the cloud", offset: 0 });
    await putRecord(`${uid}/deleted/c7`, true);
    await saveMeetingLocally(meeting({ id: "c9", notes: "my draft", updatedAt: 20, notesRevision: 0 }), false, signedInOnPage);
    await pullMeetings(uid, signedInOnPage);
    const local = await listLocalMeetings(uid);
    expect(local).toHaveLength(229);
    expect(local.map((m) => m.id)).not.toContain("c7");
    expect(local.find((m) => m.id === "c5")?.segments).toEqual([{ id: "s", at: 1, text: "from the cloud" }]);
    expect(local.find((m) => m.id === "c9")).toMatchObject({ notes: "cloud", notesRevision: 1 });
    const { listRecords } = await import("./recordStore");
    const drafts = await listRecords(`${uid}/draft/c9/`);
    expect(drafts.map((d) => (d.value as MeetingRecord).notes)).toEqual(["my draft"]);
  });

  it("skips an unreadable cloud meeting, goes on, and then fails naming it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await setDoc(doc(device.db, path("good")), { id: "good", owner: uid, title: "Good", startedAt: 2, updatedAt: 2, notes: "", ended: false });
    await setDoc(doc(device.db, path("bad")), { id: "bad", owner: uid, title: "Bad", startedAt: 1, updatedAt: 1, notes: "", ended: false });
    // Written by an older version: a slice without text.
    await setDoc(doc(owner.db, path("bad", "segments", "s-0")), { id: "s", at: 1, offset: 0 });
    await expect(pullMeetings(uid, signedInOnPage)).rejects.toThrow(/bad/);
    expect((await listLocalMeetings(uid)).map((m) => m.id)).toEqual(["good"]);
  });
});
