import { toDate } from "./authService";
import { call } from "./call";
import type { JobContext, Session, SessionEnd as SessionEndAnswer } from "./callables.generated";
import { currentAuthUser } from "./firebase";

export type { JobContext };

// One meeting or interview run with the assistant, as the page holds it: the callables' Session
// with its times as dates. Its id is also the meeting record's and the history entry's.
export interface SessionRecord extends Omit<Session, "startedAt" | "endedAt" | "pausedAt" | "createdAt" | "updatedAt"> {
  startedAt: Date;
  endedAt: Date | null;
  pausedAt: Date | null;
  createdAt: Date;
  updatedAt: Date;
}

export interface SessionEnd extends Pick<SessionEndAnswer, "durationSeconds" | "status"> {
  endedAt: Date;
}

export type EndReason = string;

const MALFORMED = "The session service sent an answer the app cannot read.";

const optionalDate = (value: string | null): Date | null => (value === null || value === undefined ? null : toDate(value));

// The answer comes over the network: one without an id is refused rather than held as a session.
export function toSessionRecord(session: Session): SessionRecord {
  if (session === null || typeof session !== "object" || typeof session.id !== "string" || !session.id) throw new Error(MALFORMED);
  return {
    ...session,
    startedAt: toDate(session.startedAt),
    endedAt: optionalDate(session.endedAt),
    pausedAt: optionalDate(session.pausedAt),
    createdAt: toDate(session.createdAt),
    updatedAt: toDate(session.updatedAt),
  };
}

export function toSessionEnd(end: SessionEndAnswer): SessionEnd {
  if (end === null || typeof end !== "object") throw new Error(MALFORMED);
  return { endedAt: toDate(end.endedAt), durationSeconds: end.durationSeconds, status: end.status };
}

function sessionField<T extends { session: unknown }>(data: T): T["session"] {
  if (data === null || typeof data !== "object" || !("session" in data)) throw new Error(MALFORMED);
  return data.session;
}

export const sessionService = {
  async startSession(uid: string, jobContext: JobContext = {}): Promise<SessionRecord> {
    if (currentAuthUser()?.uid !== uid) throw new Error("Unauthorized: Cannot create session for another user");
    return toSessionRecord(sessionField(await call("startSession", { jobContext })));
  },

  async getActiveSession(uid: string): Promise<SessionRecord | null> {
    if (currentAuthUser()?.uid !== uid) throw new Error("Unauthorized: Cannot read another user's active session");
    const session = sessionField(await call("getActiveSession", {}));
    return session === null ? null : toSessionRecord(session);
  },

  async endSession(sessionId: string, reason: EndReason = "user"): Promise<SessionEnd> {
    if (!currentAuthUser()) throw new Error("Unauthorized: User must be authenticated");
    return toSessionEnd(await call("endSession", { sessionId, reason }));
  },

  stopSession(sessionId: string): Promise<SessionEnd> {
    return sessionService.endSession(sessionId, "user");
  },
};

export type SessionService = typeof sessionService;
