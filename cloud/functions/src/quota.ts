// The per-user limit of AI requests: at most AI_REQUESTS_PER_MINUTE in each calendar minute and
// AI_REQUESTS_PER_DAY in each UTC day, counted in users/<uid>/aiUsage/counters (written by the
// functions alone; an account's deletion removes it with the rest of users/<uid>). A refused
// request is not counted. The texts say "rate limit", which the desktop client recognises.
import { aiUsage, db } from "./store";

export const AI_REQUESTS_PER_MINUTE = 30;
export const AI_REQUESTS_PER_DAY = 1000;

export interface Limited {
  error: string;
  retryAfterSeconds: number;
}

const MINUTE_MS = 60_000;
const DAY_MS = 24 * 60 * MINUTE_MS;

const count = (value: unknown) => (typeof value === "number" && Number.isInteger(value) && value > 0 ? value : 0);

// Counts one request of the user, or answers why it is refused.
export function takeAiRequest(uid: string, now = Date.now()): Promise<Limited | null> {
  const counters = aiUsage(uid);
  const minute = now - (now % MINUTE_MS);
  const day = now - (now % DAY_MS);
  return db().runTransaction(async (transaction) => {
    const current = await transaction.get(counters);
    const inMinute = current.get("minute") === minute ? count(current.get("minuteCount")) : 0;
    const inDay = current.get("day") === day ? count(current.get("dayCount")) : 0;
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
    transaction.set(counters, { minute, minuteCount: inMinute + 1, day, dayCount: inDay + 1 });
    return null;
  });
}
