// The per-user limit of AI requests: at most AI_REQUESTS_PER_MINUTE in each calendar minute and
// AI_REQUESTS_PER_DAY in each UTC day, counted in users/<uid>/aiUsage/counters (written by the
// functions alone; an account's deletion removes it with the rest of users/<uid>). A refused
// request is not counted. The texts say "rate limit", which the desktop client recognises.
//
// Each count is made in a transaction that reads the account's deletion mark beside the
// counters. A count therefore either commits before the deletion writes its mark, and so before
// the deletion removes users/<uid>, or it sees the mark and writes nothing: no counter outlives
// its account, and an account whose deletion began (or stopped half-way) is admitted nothing.
import type { Transaction } from "firebase-admin/firestore";

import { ACCOUNT_DELETED } from "./caller";
import { aiUsage, db, deletedAccount } from "./store";

export const AI_REQUESTS_PER_MINUTE = 30;
export const AI_REQUESTS_PER_DAY = 1000;

export interface Limited {
  error: string;
  retryAfterSeconds: number;
}

export interface Deleted {
  deleted: true;
  error: string;
}

interface Counters {
  minute: number;
  minuteCount: number;
  day: number;
  dayCount: number;
}

const MINUTE_MS = 60_000;
const DAY_MS = 24 * 60 * MINUTE_MS;
// Requests of one user that arrive together contend for the counters; each retry means another
// of them was counted meanwhile.
const MAX_ATTEMPTS = 10;

const count = (value: unknown) => (typeof value === "number" && Number.isInteger(value) && value > 0 ? value : 0);

// The counters after one more request, or why there is none.
function next(counters: Counters, now: number): Counters | Limited {
  const minute = now - (now % MINUTE_MS);
  const day = now - (now % DAY_MS);
  const inMinute = counters.minute === minute ? counters.minuteCount : 0;
  const inDay = counters.day === day ? counters.dayCount : 0;
  if (inDay >= AI_REQUESTS_PER_DAY)
    return {
      error: `AI rate limit reached: at most ${AI_REQUESTS_PER_DAY} requests a day. Please try again tomorrow.`,
      retryAfterSeconds: Math.ceil((day + DAY_MS - now) / 1000),
    };
  if (inMinute >= AI_REQUESTS_PER_MINUTE)
    return {
      error: `AI rate limit reached: at most ${AI_REQUESTS_PER_MINUTE} requests a minute. Please wait a moment and try again.`,
      retryAfterSeconds: Math.ceil((minute + MINUTE_MS - now) / 1000),
    };
  return { minute, minuteCount: inMinute + 1, day, dayCount: inDay + 1 };
}

// Counts one request of the user within `transaction`, which must not have written yet, or
// answers why it is refused.
export async function countAiRequest(transaction: Transaction, uid: string, now: number): Promise<Limited | Deleted | null> {
  const counters = aiUsage(uid);
  const [mark, stored] = await transaction.getAll(deletedAccount(uid), counters);
  if (mark?.exists) return { deleted: true, error: ACCOUNT_DELETED };
  const field = (name: keyof Counters) => count(stored?.get(name));
  const after = next({ minute: field("minute"), minuteCount: field("minuteCount"), day: field("day"), dayCount: field("dayCount") }, now);
  if ("error" in after) return after;
  transaction.set(counters, after);
  return null;
}

// Counts one request of the user, or answers why it is refused.
export function takeAiRequest(uid: string, now = Date.now()): Promise<Limited | Deleted | null> {
  return db().runTransaction((transaction) => countAiRequest(transaction, uid, now), { maxAttempts: MAX_ATTEMPTS });
}
