import { writeBatch, type DocumentData, type DocumentReference, type Firestore } from "firebase/firestore";

export const SLICE_LENGTH = 8000;
export const BATCH_WRITES = 400;
// Firestore refuses requests above 10 MiB; a batch closes well before.
export const BATCH_BYTES = 9 * 1024 * 1024;
export const CLOUD_WAIT_MS = 15_000;

export interface TextSlice {
  offset: number;
  text: string;
}

// Cuts text into slices of at most `length` UTF-16 units; a slice that would end between the
// two halves of a surrogate pair ends one unit early, so every slice is valid text.
export function sliceText(text: string, length = SLICE_LENGTH): TextSlice[] {
  if (!text) return [];
  const slices: TextSlice[] = [];
  let offset = 0;
  while (offset < text.length) {
    let end = Math.min(offset + length, text.length);
    if (end < text.length && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end)) && end - 1 > offset)
      end -= 1;
    slices.push({ offset, text: text.slice(offset, end) });
    offset = end;
  }
  return slices;
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// Firestore refuses `undefined` field values; optional fields are left out instead.
export function withoutUndefined<T extends object>(fields: T): T {
  const copy: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(fields)) if (value !== undefined) copy[name] = value;
  return copy as T;
}

// Rough size of a document in a request: UTF-8 of its texts plus a little per field.
export function documentBytes(fields: object): number {
  let bytes = 64;
  for (const [name, value] of Object.entries(fields)) {
    bytes += name.length + 16;
    if (typeof value === "string") bytes += value.length * 3;
    else if (Array.isArray(value)) bytes += value.reduce((sum: number, item: unknown) => sum + String(item).length * 3 + 8, 0);
  }
  return bytes;
}

// The cloud's own error shape for a write that the SDK still holds while offline.
export class CloudUnavailableError extends Error {
  readonly code = "unavailable";
  constructor(message = "The cloud did not answer. The save goes on when the connection returns.") {
    super(message);
    this.name = "FirebaseError";
  }
}

let cloudWaitMs = CLOUD_WAIT_MS;

// Tests and benchmarks shorten the wait; the program keeps the default.
export function setCloudWait(ms: number): void {
  cloudWaitMs = ms;
}

// The SDK settles no commit while offline; the caller is answered after the wait at most, while
// the work itself goes on.
export function boundedWait<T>(work: Promise<T>): Promise<T> {
  // A late failure, after the caller was answered, is the SDK's to retry, not an unhandled one.
  work.catch(() => {});
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new CloudUnavailableError()), cloudWaitMs);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

// Work in flight per document path: while one is outstanding (offline, the SDK holds it), a new
// one fails at once instead of queueing the same writes again.
export class OutstandingWrites {
  private readonly running = new Map<string, Promise<unknown>>();

  start<T>(path: string, work: () => Promise<T>): Promise<T> {
    if (this.running.has(path)) return Promise.reject(new CloudUnavailableError());
    const started = work();
    this.running.set(path, started);
    const done = () => {
      if (this.running.get(path) === started) this.running.delete(path);
    };
    started.then(done, done);
    return boundedWait(started);
  }
}

export interface PendingWrite<Pair> {
  ref: DocumentReference;
  data: DocumentData;
  pair?: Pair;
}

// Writes documents in batches of at most 400 writes and about 9 MiB, one batch after another;
// `committed` receives each batch's pairs once its commit succeeded, however late.
export async function writeInBatches<Pair>(
  db: Firestore,
  writes: Iterable<PendingWrite<Pair>>,
  committed: (pairs: Pair[]) => void = () => {},
): Promise<number> {
  let batch = writeBatch(db);
  let count = 0;
  let bytes = 0;
  let pairs: Pair[] = [];
  let commits = 0;
  const commit = async () => {
    if (count === 0) return;
    const done = pairs;
    const sent = batch.commit().then(() => committed(done));
    commits += 1;
    batch = writeBatch(db);
    count = 0;
    bytes = 0;
    pairs = [];
    await sent;
  };
  for (const write of writes) {
    const size = documentBytes(write.data);
    if (count > 0 && (count >= BATCH_WRITES || bytes + size > BATCH_BYTES)) await commit();
    batch.set(write.ref, write.data);
    count += 1;
    bytes += size;
    if (write.pair !== undefined) pairs.push(write.pair);
  }
  await commit();
  return commits;
}
