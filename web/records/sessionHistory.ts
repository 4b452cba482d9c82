import type { DocumentData, DocumentReference } from "firebase/firestore";
import {
  documentBounds,
  documentNames,
  paths,
  type HistoryChunkDocument,
  type HistoryHeaderDocument,
  type Unread,
} from "../account/callables.generated";
import type { SignedInUid } from "../account/AuthContext";
import { firestore, retryWhenUnavailable, type CloudFirestore } from "../account/firebase";
import { clampText, textSlices } from "../../shared/text";
import { clampDuration } from "../account/cloudBounds";
import { SerialWrites, withoutUndefined, writeInBatches, type PendingWrite } from "./cloudWrites";
import { tombstoneKey } from "./meetingRecords";
import { errorCode, errorText } from "../ui/errorText";
import { isObject, readPreferences, warnUnreadable } from "./readers";
import { deleteIfRevision, getRecord, listRecords, putRecord, withRecords } from "./recordStore";

export const LEGACY_PENDING_KEY = "tesvar_pending_session_history_v1";
// The answers a session keeps at most: what its history header counts.
export const HISTORY_LIMIT = documentBounds.HistoryHeaderDocument.qaCount;
export const HISTORY_LIMIT_TEXT = "This session exceeds the 2,000-answer history limit. Export it before closing.";
export const HISTORY_OWNER_CHANGED = "History owner changed.";
export const HISTORY_DISABLED = "History saving is disabled.";
export const HISTORY_REFUSED_TEXT =
  "The cloud refused a session's history, so it will not appear in Session History. Export the session's summary to keep a copy.";
export const HISTORY_LOST_TEXT = "This session's history could not be kept. Export the summary to keep it.";
export const NEWER_FORMAT_TEXT = "This session was saved by a newer version of Tesvar. Update the app to replay it.";
const LIST_LIMIT = 20;

export type AnswerStatus = "complete" | "partial" | "failed";
const ANSWER_STATUSES: readonly AnswerStatus[] = ["complete", "partial", "failed"];

// What a saved session keeps of a conversation item (answers/item.ts builds the item on it):
// its question and answer with a screenshot answer's reasoning, complexities and detected type.
export interface SavedItem {
  id: string;
  type: string;
  question: string;
  answer: string;
  // Absent while the item's first answer streams.
  status?: AnswerStatus;
  timestamp: number;
  thoughts?: string[];
  timeComplexity?: string;
  spaceComplexity?: string;
  detectedType?: string;
}

export interface HistoryMeta {
  startedAt: string;
  durationSeconds: number;
  contextName?: string;
  interviewRole?: string;
  interviewCompany?: string;
}

export interface HistoryMetaInput extends Omit<HistoryMeta, "startedAt"> {
  startedAt: Date | number | string;
}

export interface PendingHistoryEntry {
  userId: string;
  sessionId: string;
  items: SavedItem[];
  revision?: string;
  meta: HistoryMeta;
  // The cloud refused its upload for good: it stays on the device and is not sent again.
  refused?: true;
}

// A failure after which nothing of the session's history waits for upload.
class HistoryLostError extends Error {
  readonly sessionIds: readonly string[];
  constructor(message: string, ...sessionIds: string[]) {
    super(message);
    this.sessionIds = sessionIds;
  }
}

// The sessions whose history will not reach the cloud, as the failure tells them.
export function lostHistorySessions(failure: unknown): readonly string[] {
  return failure instanceof HistoryLostError ? failure.sessionIds : [];
}

function isRefusal(failure: unknown): boolean {
  return errorCode(failure) === "permission-denied";
}

export interface HistoryListEntry {
  id: string;
  startedAt: Date;
  endedAt: null;
  durationSeconds: number;
  contextName?: string;
  interviewRole?: string;
  interviewCompany?: string;
  qaCount: number;
}

export function pendingHistoryKey(uid: string, sessionId: string): string {
  return `${uid}/pending-history/${sessionId}`;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

// The saved fields of an item (a live card's suggestions are not kept), read the same way from an
// item of this session and from what this version, an older one or another device stored:
// optional fields it lacks stay absent, a missing type, question or answer is the empty text;
// null without an id.
export function savedItem(value: unknown): SavedItem | null {
  if (!isObject(value) || typeof value.id !== "string") return null;
  const status = ANSWER_STATUSES.find((known) => known === value.status);
  const thoughts = Array.isArray(value.thoughts) ? value.thoughts.filter((t): t is string => typeof t === "string") : [];
  return withoutUndefined({
    id: value.id,
    type: typeof value.type === "string" ? value.type : "",
    question: typeof value.question === "string" ? value.question : "",
    answer: typeof value.answer === "string" ? value.answer : "",
    timestamp: typeof value.timestamp === "number" ? value.timestamp : 0,
    status,
    thoughts: thoughts.length > 0 ? thoughts : undefined,
    timeComplexity: text(value.timeComplexity),
    spaceComplexity: text(value.spaceComplexity),
    detectedType: text(value.detectedType),
  });
}

// A pending entry from the store or the older localStorage list; null (with a warning) when
// it cannot be uploaded as it stands.
export function readPendingEntry(value: unknown, uid: string, key: string): PendingHistoryEntry | null {
  const unusable = (reason: string) => {
    warnUnreadable("pending history", key, reason);
    return null;
  };
  if (!isObject(value)) return unusable("not an object");
  if (value.userId !== uid) return unusable("owned by another user");
  if (typeof value.sessionId !== "string" || !value.sessionId) return unusable("no session id");
  if (!Array.isArray(value.items)) return unusable("items not a list");
  const meta = value.meta;
  if (!isObject(meta) || typeof meta.startedAt !== "string" || Number.isNaN(Date.parse(meta.startedAt)))
    return unusable("no start time");
  const items: SavedItem[] = [];
  for (const stored of value.items) {
    // What waits for upload is whole, as this version wrote it.
    const item = isObject(stored) && typeof stored.type === "string" && typeof stored.timestamp === "number" ? savedItem(stored) : null;
    if (!item) return unusable("malformed item");
    items.push(item);
  }
  const entry: PendingHistoryEntry = {
    userId: uid,
    sessionId: value.sessionId,
    items,
    meta: withoutUndefined({
      startedAt: meta.startedAt,
      durationSeconds: typeof meta.durationSeconds === "number" ? meta.durationSeconds : 0,
      contextName: text(meta.contextName),
      interviewRole: text(meta.interviewRole),
      interviewCompany: text(meta.interviewCompany),
    }),
  };
  if (typeof value.revision === "string" && value.revision) entry.revision = value.revision;
  if (value.refused === true) entry.refused = true;
  return entry;
}

// The older list: read and pruned, never added to; an unreadable value is left as it is.
function readLegacyList(): unknown[] | null {
  let raw: string | null;
  try {
    raw = localStorage.getItem(LEGACY_PENDING_KEY);
  } catch {
    return null;
  }
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

function pruneLegacy(keep: (entry: unknown) => boolean): void {
  const list = readLegacyList();
  if (!list) return;
  const kept = list.filter(keep);
  if (kept.length === list.length) return;
  try {
    if (kept.length === 0) localStorage.removeItem(LEGACY_PENDING_KEY);
    else localStorage.setItem(LEGACY_PENDING_KEY, JSON.stringify(kept));
  } catch {
    // Storage refused: the entry uploads again, under the same header.
  }
}

function belongsTo(entry: unknown, uid: string, sessionId?: string): boolean {
  return isObject(entry) && entry.userId === uid && (sessionId === undefined || entry.sessionId === sessionId);
}

export function clearLegacyPendingHistory(uid: string): void {
  pruneLegacy((entry) => !belongsTo(entry, uid));
}

const cut = (value: string | undefined, max: number) => (value === undefined ? undefined : clampText(value, max));

// An item's fields within the bounds the rules set on a chunk (the answer is sliced apart).
function withinChunkBounds(item: SavedItem): SavedItem {
  const b = documentBounds.HistoryChunkDocument;
  return withoutUndefined({
    ...item,
    id: clampText(item.id, b.id),
    type: clampText(item.type, b.type),
    question: clampText(item.question, b.question),
    thoughts: item.thoughts?.slice(0, b.thoughts),
    timeComplexity: cut(item.timeComplexity, b.timeComplexity),
    spaceComplexity: cut(item.spaceComplexity, b.spaceComplexity),
    detectedType: cut(item.detectedType, b.detectedType),
  });
}

function chunkWrites({ sdk, db }: CloudFirestore, uid: string, entry: PendingHistoryEntry, revision: string): Generator<PendingWrite<never>> {
  return (function* () {
    for (const [index, item] of entry.items.entries()) {
      const { answer, ...fields } = withinChunkBounds(item);
      const slices = textSlices(answer, documentBounds.HistoryChunkDocument.answer);
      for (const slice of slices.length > 0 ? slices : [{ offset: 0, text: "" }]) {
        const data: HistoryChunkDocument = { ...fields, index, offset: slice.offset, revision, answer: slice.text };
        yield { ref: sdk.doc(db, paths.historyChunk(uid, entry.sessionId, documentNames.HistoryChunkDocument(data))), data };
      }
    }
  })();
}

export function uploadHistoryEntry(entry: PendingHistoryEntry, signedIn: SignedInUid): Promise<void> {
  return queueUpload(entry, () => sendEntry(entry, signedIn));
}

const uploads = new SerialWrites<void>();

// One upload of a session's history at a time, in order, so the newest revision's header lands
// last. A waiting upload gives way only to a newer upload of the same revision. The work holds
// everything that must happen when it lands, so a caller who stopped waiting loses none of it.
function queueUpload(entry: PendingHistoryEntry, work: () => Promise<void>): Promise<void> {
  return uploads.start(`users/${entry.userId}/sessionHistory/${entry.sessionId}`, work, entry.revision ?? "legacy");
}

async function sendEntry(entry: PendingHistoryEntry, signedIn: SignedInUid): Promise<void> {
  const uid = entry.userId;
  if (signedIn() !== uid) throw new Error(HISTORY_OWNER_CHANGED);
  // The session's meeting was deleted on this device: nothing to upload, and nothing pending.
  if ((await getRecord(tombstoneKey(uid, entry.sessionId))) !== undefined) return;
  if (!readPreferences(await getRecord(`${uid}/preferences`)).value.saveHistory) throw new Error(HISTORY_DISABLED);
  const store = await firestore();
  await writeEntry(store, uid, entry, store.sdk.doc(store.db, paths.historyHeader(uid, entry.sessionId)));
}

// A queued entry is uploaded only while it is still pending (an earlier upload that landed after
// its flush gave up has removed it), and leaves the queue as soon as its upload lands.
function uploadPending(uid: string, entry: PendingHistoryEntry, signedIn: SignedInUid): Promise<void> {
  return queueUpload(entry, async () => {
    if (!(await stillPending(uid, entry))) return;
    try {
      await sendEntry(entry, signedIn);
    } catch (failure) {
      if (!isRefusal(failure)) throw failure;
      await keepRefused(uid, entry);
      throw new HistoryLostError(HISTORY_REFUSED_TEXT, entry.sessionId);
    }
    pruneLegacy((stored) => !belongsTo(stored, uid, entry.sessionId));
    if (entry.revision) await deleteIfRevision(pendingHistoryKey(uid, entry.sessionId), entry.revision);
  });
}

// A refused entry is kept on the device, marked, and no flush sends it again; a newer save of the
// session made meanwhile stays as it is. One from the older list moves into the store, where the
// mark can be kept, unless the store already holds a newer save.
async function keepRefused(uid: string, entry: PendingHistoryEntry): Promise<void> {
  const key = pendingHistoryKey(uid, entry.sessionId);
  const refused: PendingHistoryEntry = { ...entry, revision: entry.revision ?? crypto.randomUUID(), refused: true };
  await withRecords("readwrite", "Local save aborted.", async (records) => {
    const stored = await records.get(key);
    const current = isObject(stored) ? stored.revision : undefined;
    if (entry.revision ? current === entry.revision : current === undefined) records.put(key, refused);
  });
  if (!entry.revision) pruneLegacy((stored) => !belongsTo(stored, uid, entry.sessionId));
}

async function stillPending(uid: string, entry: PendingHistoryEntry): Promise<boolean> {
  if (!entry.revision) return (readLegacyList() ?? []).some((stored) => belongsTo(stored, uid, entry.sessionId));
  const stored = await getRecord(pendingHistoryKey(uid, entry.sessionId));
  return isObject(stored) && stored.revision === entry.revision;
}

// Chunks first, then the header that names their revision: readers never see a partial upload.
async function writeEntry(store: CloudFirestore, uid: string, entry: PendingHistoryEntry, ref: DocumentReference): Promise<void> {
  const revision = entry.revision ?? "legacy";
  await writeInBatches(store, chunkWrites(store, uid, entry, revision));
  const { sdk } = store;
  const { meta } = entry;
  const metaText = (field: "contextName" | "interviewRole" | "interviewCompany") =>
    cut(text(meta[field]), documentBounds.HistoryHeaderDocument[field]);
  const header = withoutUndefined<HistoryHeaderDocument>({
    id: entry.sessionId,
    startedAt: sdk.Timestamp.fromDate(new Date(meta.startedAt)),
    durationSeconds: clampDuration(meta.durationSeconds),
    contextName: metaText("contextName"),
    interviewRole: metaText("interviewRole"),
    interviewCompany: metaText("interviewCompany"),
    qaItems: [],
    formatVersion: 2,
    revision,
    qaCount: entry.items.length,
    savedAt: sdk.serverTimestamp(),
  });
  await retryWhenUnavailable(() => sdk.setDoc(ref, header));
}

async function flush(uid: string, signedIn: SignedInUid): Promise<void> {
  const gathered = new Map<string, PendingHistoryEntry>();
  for (const [position, stored] of (readLegacyList() ?? []).entries()) {
    if (!belongsTo(stored, uid)) continue;
    const entry = readPendingEntry(stored, uid, `${LEGACY_PENDING_KEY}[${position}]`);
    if (entry) gathered.set(entry.sessionId, { ...entry, revision: undefined });
  }
  for (const record of await listRecords(`${uid}/pending-history/`)) {
    const entry = readPendingEntry(record.value, uid, record.key);
    if (!entry) continue;
    if (entry.refused) gathered.delete(entry.sessionId);
    else gathered.set(entry.sessionId, entry);
  }
  let failure: { error: unknown } | null = null;
  const lost: string[] = [];
  for (const entry of gathered.values()) {
    try {
      await uploadPending(uid, entry, signedIn);
    } catch (error) {
      lost.push(...lostHistorySessions(error));
      failure ??= { error };
    }
  }
  // Entries refused for good are told above any failure that is only tried again.
  if (lost.length > 0) throw new HistoryLostError(HISTORY_REFUSED_TEXT, ...lost);
  if (failure) throw failure.error;
}

const flushes = new Map<string, Promise<void>>();

export function flushPendingHistory(uid: string, signedIn: SignedInUid): Promise<void> {
  const running = flushes.get(uid);
  if (running) return running;
  const started = flush(uid, signedIn).finally(() => flushes.delete(uid));
  flushes.set(uid, started);
  return started;
}

function isoStart(startedAt: Date | number | string): string {
  const date = startedAt instanceof Date ? startedAt : new Date(startedAt);
  if (Number.isNaN(date.getTime())) throw new Error("The session has no valid start time.");
  return date.toISOString();
}

export async function saveSessionHistory(
  uid: string | null | undefined,
  sessionId: string | null | undefined,
  items: readonly SavedItem[],
  meta: HistoryMetaInput,
  signedIn: SignedInUid,
): Promise<void> {
  if (!uid || !sessionId || items.length === 0) return;
  const kept = items.filter((item) => item.status !== "failed").flatMap((item) => savedItem(item) ?? []);
  if (kept.length > HISTORY_LIMIT) throw new HistoryLostError(HISTORY_LIMIT_TEXT, sessionId);
  if (signedIn() !== uid) throw new Error(HISTORY_OWNER_CHANGED);
  const entry: PendingHistoryEntry = {
    userId: uid,
    sessionId,
    items: kept,
    revision: crypto.randomUUID(),
    meta: withoutUndefined({
      startedAt: isoStart(meta.startedAt),
      durationSeconds: meta.durationSeconds,
      contextName: text(meta.contextName),
      interviewRole: text(meta.interviewRole),
      interviewCompany: text(meta.interviewCompany),
    }),
  };
  const key = pendingHistoryKey(uid, sessionId);
  try {
    await putRecord(key, entry);
  } catch (stored) {
    // Nothing keeps the entry once the session is cleared: upload it from memory now.
    try {
      await uploadHistoryEntry(entry, signedIn);
    } catch (failure) {
      throw new HistoryLostError(isRefusal(failure) ? HISTORY_REFUSED_TEXT : errorText(stored, HISTORY_LOST_TEXT), sessionId);
    }
    return;
  }
  const refused = async () => {
    const stored = await getRecord(key);
    return isObject(stored) && stored.revision === entry.revision && stored.refused === true;
  };
  try {
    await flushPendingHistory(uid, signedIn);
    if ((await getRecord(key)) !== undefined) await flushPendingHistory(uid, signedIn);
  } catch (failure) {
    if (await refused().catch(() => false)) throw new HistoryLostError(HISTORY_REFUSED_TEXT, sessionId);
    throw failure;
  }
}

function toDate({ sdk }: CloudFirestore, value: unknown): Date {
  if (value instanceof sdk.Timestamp) return value.toDate();
  if (typeof value === "string" || typeof value === "number") {
    const date = new Date(value);
    if (!Number.isNaN(date.getTime())) return date;
  }
  return new Date(0);
}

export async function listSessionHistory(uid: string): Promise<HistoryListEntry[]> {
  const store = await firestore();
  const { sdk, db } = store;
  const headers = sdk.query(
    sdk.collection(db, paths.sessionHistory(uid)),
    sdk.orderBy("startedAt" satisfies keyof HistoryHeaderDocument, "desc"),
    sdk.limit(LIST_LIMIT),
  );
  return (await sdk.getDocsFromServer(headers)).docs.map((snapshot) => {
    const data: Unread<HistoryHeaderDocument> = snapshot.data();
    return withoutUndefined({
      id: typeof data.id === "string" && data.id ? data.id : snapshot.id,
      startedAt: toDate(store, data.startedAt),
      endedAt: null,
      durationSeconds: typeof data.durationSeconds === "number" ? data.durationSeconds : 0,
      contextName: text(data.contextName),
      interviewRole: text(data.interviewRole),
      interviewCompany: text(data.interviewCompany),
      qaCount: typeof data.qaCount === "number" ? data.qaCount : 0,
    });
  });
}

interface Chunk {
  index: number;
  offset: number;
  fields: DocumentData;
}

export function assembleHistoryChunks(chunks: readonly DocumentData[]): SavedItem[] {
  const readable: Chunk[] = [];
  for (const data of chunks) {
    const { index, offset, revision: _revision, ...fields } = data;
    if (!Number.isInteger(index) || !Number.isInteger(offset) || typeof fields.answer !== "string") {
      console.warn("Skipped an unreadable history chunk");
      continue;
    }
    readable.push({ index, offset, fields });
  }
  readable.sort((a, b) => a.index - b.index || a.offset - b.offset);
  const assembled: DocumentData[] = [];
  let current: { index: number; item: DocumentData } | null = null;
  for (const chunk of readable) {
    if (current && current.index === chunk.index) {
      current.item.answer += chunk.fields.answer;
      continue;
    }
    current = { index: chunk.index, item: { ...chunk.fields } };
    assembled.push(current.item);
  }
  return readSavedItems(assembled);
}

// Saved items in their order; one that cannot be read is left out with a warning.
function readSavedItems(stored: readonly unknown[], { audioAsTranscript = false } = {}): SavedItem[] {
  return stored.flatMap((value) => {
    const item = savedItem(value);
    if (!item) {
      console.warn("Skipped an unreadable history item");
      return [];
    }
    // The oldest inline format named captured speech "audio".
    return audioAsTranscript && item.type === "audio" ? [{ ...item, type: "transcript" }] : [item];
  });
}

export async function loadSessionHistoryItems(uid: string, sessionId: string): Promise<SavedItem[]> {
  const { sdk, db } = await firestore();
  const header = await sdk.getDocFromServer(sdk.doc(db, paths.historyHeader(uid, sessionId)));
  if (!header.exists()) return [];
  const data: Unread<HistoryHeaderDocument> = header.data();
  const version = data.formatVersion;
  if (typeof version === "number" && version > 2) throw new Error(NEWER_FORMAT_TEXT);
  if (version === 2) {
    const chunks = await sdk.getDocsFromServer(
      sdk.query(sdk.collection(db, paths.historyChunks(uid, sessionId)), sdk.where("revision" satisfies keyof HistoryChunkDocument, "==", data.revision)),
    );
    return assembleHistoryChunks(chunks.docs.map((chunk) => chunk.data()));
  }
  return readSavedItems(Array.isArray(data.qaItems) ? data.qaItems : [], { audioAsTranscript: true });
}
