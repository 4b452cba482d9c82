// The per-user limit of AI requests: at most AI_REQUESTS_PER_MINUTE in each calendar minute and
// AI_REQUESTS_PER_DAY in each UTC day, counted in users/<uid>/aiUsage/counters (written by the
// functions alone; an account's deletion removes it with the rest of users/<uid>). A refused
// request is not counted. The texts say "rate limit", which the desktop client recognises.
//
// Every count is a write conditional on the counters being as this instance last saw them, so
// counts from all instances add up exactly; an instance remembers what it wrote, and a user's
// next request costs that one write instead of a transaction's read and commit.
import type { Timestamp } from "firebase-admin/firestore";

import { aiUsage } from "./store";

export const AI_REQUESTS_PER_MINUTE = 30;
export const AI_REQUESTS_PER_DAY = 1000;

export interface Limited {
  error: string;
  retryAfterSeconds: number;
}

interface Counters {
  minute: number;
  minuteCount: number;
  day: number;
  dayCount: number;
}

// The counters as last read or written, with their document's update time (null: no document).
interface Seen {
  counters: Counters;
  updateTime: Timestamp | null;
}

const MINUTE_MS = 60_000;
const DAY_MS = 24 * 60 * MINUTE_MS;
const REMEMBERED_USERS = 10_000;
// Each failed attempt means another request of the user was counted meanwhile.
const MAX_ATTEMPTS = 10;
// gRPC codes of a conditional write that found the document changed, created or gone.
const CHANGED = new Set([5, 6, 9, 10]);

const seen = new Map<string, Seen>();

const count = (value: unknown) => (typeof value === "number" && Number.isInteger(value) && value > 0 ? value : 0);

async function read(uid: string): Promise<Seen> {
  const snapshot = await aiUsage(uid).get();
  const field = (name: keyof Counters) => count(snapshot.get(name));
  return {
    counters: { minute: field("minute"), minuteCount: field("minuteCount"), day: field("day"), dayCount: field("dayCount") },
    updateTime: snapshot.exists ? (snapshot.updateTime ?? null) : null,
  };
}

function remember(uid: string, state: Seen) {
  seen.delete(uid);
  seen.set(uid, state);
  if (seen.size > REMEMBERED_USERS) seen.delete(seen.keys().next().value as string);
}

// The counters after one more request, or why there is none. Counts only grow within their
// window, so a refusal from remembered counters stands without asking Firestore.
function next({ counters }: Seen, now: number): Counters | Limited {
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

// Counts one request of the user, or answers why it is refused.
export async function takeAiRequest(uid: string, now = Date.now()): Promise<Limited | null> {
  const counters = aiUsage(uid);
  for (let attempt = 1; ; attempt += 1) {
    const state = seen.get(uid) ?? (await read(uid));
    const after = next(state, now);
    if ("error" in after) {
      remember(uid, state);
      return after;
    }
    try {
      const result = state.updateTime ? await counters.update({ ...after }, { lastUpdateTime: state.updateTime }) : await counters.create(after);
      remember(uid, { counters: after, updateTime: result.writeTime });
      return null;
    } catch (error) {
      seen.delete(uid);
      if (!CHANGED.has((error as { code?: unknown }).code as number) || attempt === MAX_ATTEMPTS) throw error;
    }
  }
}
