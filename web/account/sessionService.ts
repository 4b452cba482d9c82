import { toDate } from "./authService";
import { cloudFunctions, currentAuthUser } from "./firebase";

// One meeting or interview run with the assistant; its id is also the meeting record's
// and the history entry's.
export interface SessionRecord {
  id: string;
  userId: string;
  isActive: boolean;
  startedAt: Date;
  endedAt: Date | null;
  pausedAt: Date | null;
  createdAt: Date;
  updatedAt: Date;
  durationSeconds: number;
  status: string;
  interviewRole?: string;
  interviewCompany?: string;
}

export interface SessionEnd {
  endedAt: Date;
  durationSeconds: number;
  status: string;
}

export type JobContext = Record<string, unknown>;
export type EndReason = string;

const MALFORMED = "The session service sent an answer the app cannot read.";

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === "object";
const optionalDate = (value: unknown): Date | null => (value === null || value === undefined ? null : toDate(value));

export function toSessionRecord(value: unknown): SessionRecord {
  if (!isObject(value) || typeof value.id !== "string" || !value.id) throw new Error(MALFORMED);
  const record: SessionRecord = {
    id: value.id,
    userId: typeof value.userId === "string" ? value.userId : "",
    isActive: value.isActive === true,
    startedAt: toDate(value.startedAt),
    endedAt: optionalDate(value.endedAt),
    pausedAt: optionalDate(value.pausedAt),
    createdAt: toDate(value.createdAt),
    updatedAt: toDate(value.updatedAt),
    durationSeconds: typeof value.durationSeconds === "number" ? value.durationSeconds : 0,
    status: typeof value.status === "string" ? value.status : "",
  };
  if (typeof value.interviewRole === "string") record.interviewRole = value.interviewRole;
  if (typeof value.interviewCompany === "string") record.interviewCompany = value.interviewCompany;
  return record;
}

export function toSessionEnd(value: unknown): SessionEnd {
  if (!isObject(value)) throw new Error(MALFORMED);
  return {
    endedAt: toDate(value.endedAt),
    durationSeconds: typeof value.durationSeconds === "number" ? value.durationSeconds : 0,
    status: typeof value.status === "string" ? value.status : "",
  };
}

async function call(name: string, request: Record<string, unknown>): Promise<unknown> {
  const { sdk, functions } = await cloudFunctions();
  const { data } = await sdk.httpsCallable(functions, name)(request);
  return data;
}

function sessionField(data: unknown): unknown {
  if (!isObject(data) || !("session" in data)) throw new Error(MALFORMED);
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
