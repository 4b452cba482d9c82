import type { DocumentData, DocumentReference } from "firebase/firestore";
import { documentBounds } from "../account/callables.generated";
import type { CloudFirestore } from "../account/firebase";

// A segment's text goes to the cloud in slices of this many units at most.
export const SLICE_LENGTH = documentBounds.SliceDocument.text;
export const BATCH_WRITES = 400;
// Firestore refuses requests above 10 MiB; a batch closes well before.
export const BATCH_BYTES = 9 * 1024 * 1024;
export const CLOUD_WAIT_MS = 15_000;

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

interface Turn<T> {
  kind: string;
  work: () => Promise<T>;
  done: Promise<T>;
  settle(outcome: Promise<T>): void;
}

function turn<T>(kind: string, work: () => Promise<T>): Turn<T> {
  let settle: (outcome: Promise<T>) => void = () => {};
  const done = new Promise<T>((resolve) => (settle = resolve));
  return { kind, work, done, settle };
}

// Cloud writes of one document, one at a time and in order of arrival: a write that arrives while
// another is in flight waits for its turn. A waiting write of the same kind gives way to the
// newer one, whose outcome then answers both; writes of other kinds keep their own turns. Each
// caller is answered after the bounded wait at most, while its work still runs.
export class SerialWrites<T> {
  // Per key: the running turn first, then the waiting ones.
  private readonly lines = new Map<string, Turn<T>[]>();

  start(key: string, work: () => Promise<T>, kind = ""): Promise<T> {
    const line = this.lines.get(key);
    if (!line) {
      const first = turn(kind, work);
      const started = [first];
      this.lines.set(key, started);
      void this.drain(key, started);
      return boundedWait(first.done);
    }
    const waiting = line.slice(1).find((queued) => queued.kind === kind);
    if (waiting) {
      waiting.work = work;
      return boundedWait(waiting.done);
    }
    const next = turn(kind, work);
    line.push(next);
    return boundedWait(next.done);
  }

  private async drain(key: string, line: Turn<T>[]): Promise<void> {
    for (let current = line[0]; current; current = line[0]) {
      const outcome = Promise.resolve().then(current.work);
      await outcome.catch(() => {});
      current.settle(outcome);
      line.shift();
    }
    this.lines.delete(key);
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
  { sdk, db }: CloudFirestore,
  writes: Iterable<PendingWrite<Pair>>,
  committed: (pairs: Pair[]) => void = () => {},
): Promise<number> {
  let batch = sdk.writeBatch(db);
  let count = 0;
  let bytes = 0;
  let pairs: Pair[] = [];
  let commits = 0;
  const commit = async () => {
    if (count === 0) return;
    const done = pairs;
    const sent = batch.commit().then(() => committed(done));
    commits += 1;
    batch = sdk.writeBatch(db);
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
