// Page half of bench/records.mjs: builds the fixture meeting and times the record operations
// in the browser; the driver calls window.recordsBench.
import { createRoot } from "react-dom/client";
import { assembleHistoryChunks, uploadHistoryEntry, type PendingHistoryEntry, type SavedItem } from "../../web/records/sessionHistory";
import { clearSegmentWriteCache, cloudSliceWrites, loadMeeting, saveMeetingLocally, saveMeetingToCloud, type MeetingRecord, type Segment } from "../../web/records/meetingRecords";
import { setCloudWait } from "../../web/records/cloudWrites";
import { putRecord } from "../../web/records/recordStore";
import { useWorkspace, WorkspaceProvider } from "../../web/records/PreferencesContext";
import { cloudAuth, firestore } from "../../web/account/firebase";
import { signInTestUser } from "../../web/testing/cloudStack";
import { signedInUid } from "./account";

// The bench user on the local stack, signed in with the page's own Authentication handle.
async function signInForBench(): Promise<string> {
  const { auth } = await cloudAuth();
  return (await signInTestUser(auth, { sub: "bench", email: "bench@example.com" })).uid;
}

// Whole-meeting and 1,000-answer writes to a shared emulator take longer than a live save may.
setCloudWait(300_000);

const WORDS = ["meeting", "roadmap", "customer", "release", "budget", "design", "review", "question", "answer", "team"];
const TOTAL_WORDS = 200_000;
const TRANSCRIPT_SEGMENTS = 40;
const MEETING_MINUTES = 180;

function words(count: number, seed: number): string {
  const out: string[] = [];
  for (let n = 0; n < count; n++) out.push(WORDS[(n * 7 + seed) % WORDS.length]!);
  return out.join(" ");
}

// The meeting as it stands after `minutes`: transcript segments with a gap note between each two.
function fixture(minutes: number, owner: string): MeetingRecord {
  const share = minutes / MEETING_MINUTES;
  const transcripts = Math.max(1, Math.round(TRANSCRIPT_SEGMENTS * share));
  const perSegment = Math.round((TOTAL_WORDS * share) / transcripts);
  const segments: Segment[] = [];
  const start = Date.UTC(2026, 2, 1, 9);
  for (let n = 0; n < transcripts; n++) {
    if (n > 0) segments.push({ id: `gap-${n}`, at: start + n * 270_000 - 1000, text: "Capture paused for 4 s.", gap: true });
    segments.push({ id: `seg-${n}`, at: start + n * 270_000, text: words(perSegment, n) });
  }
  return { id: `meeting-${minutes}`, owner, title: "Meeting", startedAt: start, updatedAt: start, segments, notes: "", ended: false };
}

function grow(meeting: MeetingRecord, step: number): MeetingRecord {
  const segments = [...meeting.segments];
  const last = segments[segments.length - 1]!;
  segments[segments.length - 1] = { ...last, text: `${last.text} ${words(20, step)}` };
  return { ...meeting, segments, updatedAt: meeting.updatedAt + 1000 };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? NaN;
}

const encoder = new TextEncoder();
const sizeOf = (value: unknown) => encoder.encode(JSON.stringify(value)).length;

// Every value handed to IndexedDB's put, so its size can be taken after the timing.
function capturePuts(): { values: unknown[]; stop: () => void } {
  const values: unknown[] = [];
  const original = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
    values.push(value);
    return original.call(this, value, key);
  };
  return { values, stop: () => (IDBObjectStore.prototype.put = original) };
}

async function localSaves(minutes: number, saves: number) {
  const owner = signedInUid();
  let meeting = fixture(minutes, owner);
  await saveMeetingLocally(meeting, true);
  const times: number[] = [];
  let worstExtra = 0;
  for (let n = 0; n < saves; n++) {
    meeting = grow(meeting, n);
    const puts = capturePuts();
    const started = performance.now();
    await saveMeetingLocally(meeting, true);
    times.push(performance.now() - started);
    puts.stop();
    const handed = puts.values.reduce<number>((sum, value) => sum + sizeOf(value), 0);
    const changed = sizeOf({ key: "", value: meeting.segments[meeting.segments.length - 1] });
    worstExtra = Math.max(worstExtra, handed - changed);
  }
  return { minutes, medianMs: median(times), worstBytesBeyondChangedSegment: worstExtra, textBytes: sizeOf(meeting.segments) };
}

async function loadMeetingTime(minutes: number, runs: number) {
  const owner = signedInUid();
  const meeting = fixture(minutes, owner);
  await saveMeetingLocally(meeting, false);
  const times: number[] = [];
  for (let n = 0; n < runs; n++) {
    const started = performance.now();
    const loaded = await loadMeeting(owner, meeting.id);
    times.push(performance.now() - started);
    if (loaded?.segments.length !== meeting.segments.length) throw new Error("loadMeeting lost segments");
  }
  return { medianMs: median(times) };
}

// Counts the documents a save hands to Firestore (transaction and batch writes).
async function countWrites() {
  const { sdk, db } = await firestore();
  const batchProto = Object.getPrototypeOf(sdk.writeBatch(db)) as { set: (...args: unknown[]) => unknown };
  let transactionProto: { set: (...args: unknown[]) => unknown } | null = null;
  await sdk.runTransaction(db, async (transaction) => {
    transactionProto = Object.getPrototypeOf(transaction);
  });
  const patched = [batchProto, transactionProto!];
  const originals = patched.map((proto) => proto.set);
  const batchCommit = (batchProto as unknown as { commit: (...args: unknown[]) => unknown }).commit;
  let writes = 0;
  let commits = 0;
  patched.forEach((proto, n) => {
    proto.set = function (this: unknown, ...args: unknown[]) {
      writes += 1;
      return originals[n]!.apply(this, args);
    };
  });
  (batchProto as unknown as { commit: (...args: unknown[]) => unknown }).commit = function (this: unknown, ...args: unknown[]) {
    commits += 1;
    return batchCommit.apply(this, args);
  };
  return {
    get writes() {
      return writes;
    },
    get commits() {
      return commits;
    },
    stop: () => {
      patched.forEach((proto, n) => (proto.set = originals[n]!));
      (batchProto as unknown as { commit: unknown }).commit = batchCommit;
    },
  };
}

// Live cloud saves of the 3-hour meeting: the writes each save makes, the page's own work
// before the commit (slicing and the write cache's checks) and the whole save.
async function cloudSaves(saves: number) {
  const owner = await signInForBench();
  clearSegmentWriteCache();
  let meeting = { ...fixture(MEETING_MINUTES, owner), id: `cloud-${Date.now()}` };
  await saveMeetingLocally(meeting, true);
  await saveMeetingToCloud(meeting, true);
  const writes: number[] = [];
  const pageMs: number[] = [];
  const totalMs: number[] = [];
  const counter = await countWrites();
  const store = await firestore();
  for (let n = 0; n < saves; n++) {
    meeting = grow(meeting, n);
    const slicing = performance.now();
    const changed = [...cloudSliceWrites(store, owner, meeting)].length;
    pageMs.push(performance.now() - slicing);
    const before = counter.writes;
    const started = performance.now();
    await saveMeetingToCloud(meeting, true);
    totalMs.push(performance.now() - started);
    writes.push(counter.writes - before - changed);
  }
  counter.stop();
  return { medianWritesBeyondChangedSlices: median(writes), medianPageMsBeforeCommit: median(pageMs), medianSaveMs: median(totalMs) };
}

function answers(count: number): SavedItem[] {
  return Array.from({ length: count }, (_, n) => ({
    id: `chat-${n}`,
    type: "chat",
    question: `Question ${n}?`,
    answer: "a".repeat(200 + Math.floor(((20_000 - 200) * n) / (count - 1))),
    timestamp: 1_770_000_000_000 + n,
    status: "complete",
  }));
}

async function history(count: number, cloud: boolean) {
  const owner = cloud ? await signInForBench() : signedInUid();
  const items = answers(count);
  const entry: PendingHistoryEntry = {
    userId: owner,
    sessionId: `history-${Date.now()}`,
    items: items.map(({ status: _status, ...item }) => item),
    revision: "bench",
    meta: { startedAt: new Date().toISOString(), durationSeconds: 3600 },
  };
  const started = performance.now();
  await putRecord(`${owner}/pending-history/${entry.sessionId}`, entry);
  const pendingMs = performance.now() - started;
  const result: Record<string, number> = { pendingWriteMs: pendingMs, answerChars: items.reduce((sum, item) => sum + item.answer.length, 0) };
  // Chunk documents as the upload writes them, for the assembly alone.
  const chunks = entry.items.flatMap((item, index) => {
    const out: Array<Record<string, unknown>> = [];
    for (let offset = 0; offset < item.answer.length; offset += 8000)
      out.push({ ...item, index, offset, revision: "bench", answer: item.answer.slice(offset, offset + 8000) });
    return out;
  });
  chunks.reverse();
  const assembleStarted = performance.now();
  const assembled = assembleHistoryChunks(chunks);
  result.assemblyMs = performance.now() - assembleStarted;
  result.chunks = chunks.length;
  if (assembled.length !== count) throw new Error("assembly lost items");
  if (cloud) {
    const counted = await countWrites();
    const uploadStarted = performance.now();
    await uploadHistoryEntry(entry);
    result.uploadMs = performance.now() - uploadStarted;
    counted.stop();
    result.uploadWrites = counted.writes;
    result.uploadCommits = counted.commits;
  }
  return result;
}

// Times a provider load (as on every window focus) with 20 documents of 150,000 characters.
async function providerLoad(runs: number) {
  const owner = signedInUid();
  const documents = Array.from({ length: 20 }, (_, n) => ({ id: `doc-${n}`, name: `doc-${n}.pdf`, text: words(25_000, n).slice(0, 150_000) }));
  await putRecord(`${owner}/documents`, documents);
  let seen = 0;
  let loaded: (() => void) | null = null;
  function Probe() {
    const { documents: shown, ready } = useWorkspace();
    if (ready && shown.length === 20) {
      seen += 1;
      loaded?.();
    }
    return null;
  }
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const first = new Promise<void>((resolve) => (loaded = resolve));
  root.render(
    <WorkspaceProvider>
      <Probe />
    </WorkspaceProvider>,
  );
  await first;
  const times: number[] = [];
  for (let n = 0; n < runs; n++) {
    const before = seen;
    const next = new Promise<void>((resolve) => (loaded = () => seen > before && resolve()));
    const started = performance.now();
    window.dispatchEvent(new Event("focus"));
    await next;
    times.push(performance.now() - started);
  }
  root.unmount();
  return { medianMs: median(times), documentChars: 20 * 150_000 };
}

Object.assign(window, { recordsBench: { localSaves, loadMeetingTime, cloudSaves, history, providerLoad } });
