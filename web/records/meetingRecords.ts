import type { QueryDocumentSnapshot } from "firebase/firestore";
import { documentBounds, documentNames, paths, type MeetingDocument, type SliceDocument, type Unread } from "../account/callables.generated";
import { clampText, textSlices } from "../../shared/text";
import { SerialWrites, SLICE_LENGTH, withoutUndefined, writeInBatches, type PendingWrite } from "./cloudWrites";
import type { SignedInUid } from "../account/AuthContext";
import { firestore, type CloudFirestore } from "../account/firebase";
import { isObject, readMeeting, readSegment, type MeetingRecord, type Segment } from "./readers";
import { getRecord, keepUnreadable, withRecords, type RecordTransaction, type StoredRecord } from "./recordStore";

export type { MeetingRecord, Segment } from "./readers";
export { transcriptText } from "./transcriptText";

export const OWNER_CHANGED = "Meeting owner changed.";
export const MEETING_DELETED = "This meeting was deleted.";
export const NOTES_CONFLICT =
  "These notes changed on another device. Your draft is still here. Export it, then sync to review the newer version.";

export const WRITE_CACHE_LIMIT = 2000;
const PULL_PAGE = 100;

export function meetingKey(uid: string, id: string): string {
  return `${uid}/meeting/${id}`;
}

export function tombstoneKey(uid: string, id: string): string {
  return `${uid}/deleted/${id}`;
}

function segmentPrefix(uid: string, id: string): string {
  return `${meetingKey(uid, id)}/segment/`;
}

function requireOwner(owner: string, signedIn: SignedInUid): void {
  if (signedIn() !== owner) throw new Error(OWNER_CHANGED);
}

// The longer text wins; on equal length the later save (`b`) wins.
function pickSegment(a: Segment | undefined, b: Segment): Segment {
  return a && a.text.length > b.text.length ? a : b;
}

function byStart(a: Segment, b: Segment): number {
  return a.at - b.at;
}

export function mergeSegments(a: readonly Segment[], b: readonly Segment[]): Segment[] {
  const merged = new Map<string, Segment>();
  for (const segment of a) merged.set(segment.id, segment);
  for (const segment of b) merged.set(segment.id, pickSegment(merged.get(segment.id), segment));
  return [...merged.values()].sort(byStart);
}

export interface SegmentSlice extends Segment {
  offset: number;
}

export function assembleSegments(slices: readonly SegmentSlice[]): Segment[] {
  const ordered = [...slices].sort((x, y) => x.at - y.at || (x.id < y.id ? -1 : x.id > y.id ? 1 : 0) || x.offset - y.offset);
  const segments = new Map<string, Segment>();
  for (const { offset: _offset, ...slice } of ordered) {
    const found = segments.get(slice.id);
    if (found) found.text += slice.text;
    else segments.set(slice.id, { ...slice });
  }
  return [...segments.values()].sort(byStart);
}

function withoutSegments(meeting: MeetingRecord): Omit<MeetingRecord, "segments"> {
  const { segments: _segments, ...record } = meeting;
  return record;
}

async function readStoredMeeting(records: RecordTransaction, uid: string, id: string) {
  const key = meetingKey(uid, id);
  const raw = await records.get(key);
  if (raw === undefined) return { raw, meeting: null, whole: true };
  const read = readMeeting(raw, uid, key);
  return { raw, meeting: read?.value ?? null, whole: read?.whole ?? false };
}

function readSegmentRecords(records: readonly StoredRecord[]): Segment[] {
  const segments: Segment[] = [];
  for (const record of records) {
    const segment = readSegment(record.value);
    if (segment) segments.push(segment);
    else console.warn(`Skipped unreadable segment ${record.key}`);
  }
  return segments;
}

async function loadIn(records: RecordTransaction, uid: string, id: string): Promise<MeetingRecord | undefined> {
  const { meeting } = await readStoredMeeting(records, uid, id);
  if (!meeting) return undefined;
  const split = readSegmentRecords(await records.list(segmentPrefix(uid, id)));
  return { ...meeting, segments: mergeSegments(meeting.segments, split) };
}

// The whole meeting: its record and every segment record, read in one transaction.
export function loadMeeting(uid: string, id: string): Promise<MeetingRecord | undefined> {
  return withRecords("readonly", "Local read aborted.", (records) => loadIn(records, uid, id));
}

export function deleteMeetingLocally(uid: string, id: string): Promise<void> {
  const key = meetingKey(uid, id);
  return withRecords("readwrite", "Local deletion aborted.", (records) => {
    records.remove(key);
    records.removePrefix(`${key}/`);
  });
}

export async function listLocalMeetings(uid: string): Promise<MeetingRecord[]> {
  const prefix = `${uid}/meeting/`;
  const stored = await withRecords("readonly", "Local read aborted.", (records) => records.list(prefix));
  const meetings = new Map<string, MeetingRecord>();
  const split = new Map<string, StoredRecord[]>();
  for (const record of stored) {
    const marker = record.key.indexOf("/segment/", prefix.length);
    if (marker >= 0) {
      const parent = record.key.slice(0, marker);
      const found = split.get(parent);
      if (found) found.push(record);
      else split.set(parent, [record]);
      continue;
    }
    const read = readMeeting(record.value, uid, record.key);
    if (read && record.key === meetingKey(uid, read.value.id)) meetings.set(record.key, read.value);
  }
  return [...meetings.entries()]
    .map(([key, meeting]) => ({ ...meeting, segments: mergeSegments(meeting.segments, readSegmentRecords(split.get(key) ?? [])) }))
    .sort((a, b) => b.startedAt - a.startedAt);
}

// Segment record key → the text this page last committed there; a live save writes only the
// segments whose text differs. Lost on reload, which costs one full write.
const committedSegments = new Map<string, string>();
const COMMITTED_LIMIT = 20_000;

function remember<K, V>(cache: Map<K, V>, key: K, value: V, limitSize: number): void {
  cache.delete(key);
  cache.set(key, value);
  while (cache.size > limitSize) {
    const oldest = cache.keys().next();
    if (oldest.done) break;
    cache.delete(oldest.value);
  }
}

export async function saveMeetingLocally(meeting: MeetingRecord, live: boolean, signedIn: SignedInUid): Promise<void> {
  const uid = meeting.owner;
  requireOwner(uid, signedIn);
  const key = meetingKey(uid, meeting.id);
  // One transaction: the tombstone is read inside it, so a deletion that lands first still wins.
  const written = await withRecords("readwrite", "Save aborted.", async (records) => {
    // A write that runs after a sign-out must not land in the old user's records.
    requireOwner(uid, signedIn);
    if ((await records.get(tombstoneKey(uid, meeting.id))) !== undefined) return [];
    const stored = await readStoredMeeting(records, uid, meeting.id);
    if (stored.raw !== undefined && !stored.whole) keepUnreadable(records, key, stored.raw);
    const inline = new Map((stored.meeting?.segments ?? []).map((segment) => [segment.id, segment]));
    const candidates =
      live && inline.size === 0
        ? meeting.segments.filter((segment) => committedSegments.get(`${key}/segment/${segment.id}`) !== segment.text)
        : meeting.segments;
    const segmentWrites: Array<[string, Segment]> = [];
    const writeSegment = async (incoming: Segment) => {
      const segmentKey = `${key}/segment/${incoming.id}`;
      const storedRaw = await records.get(segmentKey);
      const storedSegment = storedRaw === undefined ? undefined : (readSegment(storedRaw) ?? undefined);
      if (storedRaw !== undefined && !storedSegment) keepUnreadable(records, segmentKey, storedRaw);
      const merged = pickSegment(storedSegment, pickSegment(inline.get(incoming.id), incoming));
      inline.delete(incoming.id);
      if (!storedSegment || storedSegment.text !== merged.text) records.put(segmentKey, merged);
      segmentWrites.push([segmentKey, merged]);
    };
    for (const segment of candidates) await writeSegment(segment);
    // Inline segments of an older record move to records of their own.
    for (const segment of [...inline.values()]) await writeSegment(segment);
    records.put(key, withoutSegments(mergedRecord(stored.meeting, meeting, live)));
    return segmentWrites;
  });
  for (const [segmentKey, segment] of written) remember(committedSegments, segmentKey, segment.text, COMMITTED_LIMIT);
}

function mergedRecord(stored: MeetingRecord | null, incoming: MeetingRecord, live: boolean): MeetingRecord {
  if (!stored) return incoming;
  const base: MeetingRecord = { ...stored };
  if (!live) delete base.notesRevision;
  const record: MeetingRecord = { ...base, ...incoming, ended: stored.ended || incoming.ended };
  if (live) {
    record.title = stored.title;
    record.notes = stored.notes;
    if (stored.notesRevision === undefined) delete record.notesRevision;
    else record.notesRevision = stored.notesRevision;
  }
  return record;
}

// Slice document path → text last committed there.
const segmentWriteCache = new Map<string, string>();
const cloudSaves = new SerialWrites<MeetingRecord>();

export function clearSegmentWriteCache(): void {
  segmentWriteCache.clear();
}

// Title and notes within the rules' bounds; a longer value the cloud already holds may stay.
function withinMeetingBounds(meeting: MeetingRecord, cloud: Unread<MeetingDocument> | undefined): MeetingRecord {
  const bound = (field: "title" | "notes") =>
    cloud?.[field] === meeting[field] ? meeting[field] : clampText(meeting[field], documentBounds.MeetingDocument[field]);
  const title = bound("title");
  const notes = bound("notes");
  return title === meeting.title && notes === meeting.notes ? meeting : { ...meeting, title, notes };
}

function cloudFields(meeting: MeetingRecord): MeetingDocument {
  const { id, owner, title, startedAt, updatedAt, notes, ended, notesRevision } = meeting;
  return withoutUndefined<MeetingDocument>({ id, owner, title, startedAt, updatedAt, notes, ended, notesRevision });
}

// The slice writes a cloud save of this meeting makes: slices the write cache already holds
// with the same text are left out.
export function* cloudSliceWrites({ sdk, db }: CloudFirestore, uid: string, meeting: MeetingRecord): Generator<PendingWrite<[string, string]>> {
  for (const segment of meeting.segments) {
    const { text, ...fields } = segment;
    for (const slice of textSlices(text, SLICE_LENGTH)) {
      const data = withoutUndefined<SliceDocument>({ ...fields, text: slice.text, offset: slice.offset });
      const path = paths.slice(uid, meeting.id, documentNames.SliceDocument(data));
      if (segmentWriteCache.get(path) === slice.text) continue;
      yield { ref: sdk.doc(db, path), data, pair: [path, slice.text] };
    }
  }
}

async function writeMeetingToCloud(uid: string, meeting: MeetingRecord, live: boolean, signedIn: SignedInUid): Promise<MeetingRecord> {
  const store = await firestore();
  const ref = store.sdk.doc(store.db, paths.meeting(uid, meeting.id));
  const saved = await store.sdk.runTransaction(store.db, async (transaction) => {
    const snapshot = await transaction.get(ref);
    const cloud: Unread<MeetingDocument> | undefined = snapshot.exists() ? snapshot.data() : undefined;
    if (live) {
      if (cloud) {
        const fields: Pick<MeetingDocument, "updatedAt" | "ended"> = { updatedAt: meeting.updatedAt, ended: cloud.ended === true || meeting.ended };
        transaction.set(ref, fields, { merge: true });
      } else transaction.set(ref, cloudFields(withinMeetingBounds(meeting, undefined)), { merge: true });
      return meeting;
    }
    const bounded = withinMeetingBounds(meeting, cloud);
    const cloudRevision = typeof cloud?.notesRevision === "number" ? cloud.notesRevision : 0;
    const changed = cloud !== undefined && (cloud.notes !== bounded.notes || cloud.title !== bounded.title);
    if (changed && cloudRevision !== (bounded.notesRevision ?? 0)) throw new Error(NOTES_CONFLICT);
    const notesRevision = cloud === undefined ? 0 : changed ? cloudRevision + 1 : cloudRevision;
    const next = { ...bounded, notesRevision };
    transaction.set(ref, cloudFields(next), { merge: true });
    return next;
  });
  if (!live) await saveMeetingLocally(saved, false, signedIn);
  await writeInBatches(store, cloudSliceWrites(store, uid, saved), (pairs) => {
    for (const [path, text] of pairs) remember(segmentWriteCache, path, text, WRITE_CACHE_LIMIT);
  });
  return saved;
}

// One cloud save of a meeting at a time. A waiting save gives way only to a newer one of its own
// kind: a live save leaves the notes alone, so it cannot stand in for a save of notes.
export async function saveMeetingToCloud(meeting: MeetingRecord, live: boolean, signedIn: SignedInUid): Promise<MeetingRecord> {
  requireOwner(meeting.owner, signedIn);
  const path = paths.meeting(meeting.owner, meeting.id);
  return cloudSaves.start(path, () => saveWhenItsTurnComes(meeting, live, signedIn), live ? "live" : "notes");
}

// Checks again what may have changed while the save waited: the user and the tombstone.
async function saveWhenItsTurnComes(meeting: MeetingRecord, live: boolean, signedIn: SignedInUid): Promise<MeetingRecord> {
  const uid = meeting.owner;
  requireOwner(uid, signedIn);
  if ((await getRecord(tombstoneKey(uid, meeting.id))) !== undefined) throw new Error(MEETING_DELETED);
  let target = meeting;
  if (!live) {
    const stored = await loadMeeting(uid, meeting.id);
    if (stored) target = { ...meeting, segments: stored.segments, ended: stored.ended || meeting.ended };
  }
  requireOwner(uid, signedIn);
  return writeMeetingToCloud(uid, target, live, signedIn);
}

function readCloudSlice(data: Unread<SliceDocument>): SegmentSlice | null {
  const segment = readSegment(data);
  if (!segment || typeof data.offset !== "number" || !Number.isInteger(data.offset) || data.offset < 0) return null;
  return { ...segment, offset: data.offset };
}

async function readCloudMeeting({ sdk, db }: CloudFirestore, uid: string, snapshot: QueryDocumentSnapshot): Promise<MeetingRecord | null> {
  const data: Unread<MeetingDocument> = snapshot.data();
  const read = readMeeting({ ...data, id: isObject(data) && typeof data.id === "string" ? data.id : snapshot.id, owner: uid }, uid, snapshot.ref.path);
  if (!read) return null;
  const slices: SegmentSlice[] = [];
  for (const slice of (await sdk.getDocsFromServer(sdk.collection(db, paths.segments(uid, snapshot.id)))).docs) {
    const read = readCloudSlice(slice.data());
    if (!read) {
      console.warn(`Skipped unreadable segment slice ${slice.ref.path}`);
      return null;
    }
    slices.push(read);
  }
  return { ...read.value, segments: assembleSegments(slices) };
}

async function pullOne(
  store: CloudFirestore,
  uid: string,
  snapshot: QueryDocumentSnapshot,
  signedIn: SignedInUid,
): Promise<"ok" | "unreadable" | "signed-out"> {
  const id = snapshot.id;
  if ((await getRecord(tombstoneKey(uid, id))) !== undefined) return "ok";
  const data: Unread<MeetingDocument> = snapshot.data();
  const cloudUpdatedAt = typeof data.updatedAt === "number" ? data.updatedAt : 0;
  const cloudRevision = typeof data.notesRevision === "number" ? data.notesRevision : 0;
  const localRaw = await getRecord(meetingKey(uid, id));
  const local = localRaw === undefined ? null : readMeeting(localRaw, uid, meetingKey(uid, id))?.value ?? null;
  if (local && local.updatedAt >= cloudUpdatedAt && (local.notesRevision ?? 0) >= cloudRevision) return "ok";
  const cloud = await readCloudMeeting(store, uid, snapshot);
  if (!cloud) return "unreadable";
  if (local && local.notes !== cloud.notes && local.updatedAt > cloud.updatedAt) {
    const full = await loadMeeting(uid, id);
    if (full) {
      const now = Date.now();
      await withRecords("readwrite", "Local save aborted.", (records) => records.put(`${uid}/draft/${id}/${now}`, full));
    }
  }
  if (signedIn() !== uid) return "signed-out";
  await saveMeetingLocally({ ...cloud, id, owner: uid }, false, signedIn);
  return "ok";
}

export async function pullMeetings(uid: string, signedIn: SignedInUid): Promise<void> {
  const store = await firestore();
  const { sdk } = store;
  const meetings = sdk.collection(store.db, paths.meetings(uid));
  const unreadable: string[] = [];
  let after: QueryDocumentSnapshot | undefined;
  for (;;) {
    const page = sdk.query(meetings, sdk.orderBy("startedAt" satisfies keyof MeetingDocument, "desc"), ...(after ? [sdk.startAfter(after)] : []), sdk.limit(PULL_PAGE));
    const snapshots = (await sdk.getDocsFromServer(page)).docs;
    for (const snapshot of snapshots) {
      const outcome = await pullOne(store, uid, snapshot, signedIn);
      if (outcome === "signed-out") return;
      if (outcome === "unreadable") unreadable.push(snapshot.id);
    }
    if (snapshots.length < PULL_PAGE) break;
    after = snapshots[snapshots.length - 1];
  }
  if (unreadable.length > 0)
    throw new Error(`Some cloud meetings could not be read: ${unreadable.join(", ")}. The others were synced.`);
}
