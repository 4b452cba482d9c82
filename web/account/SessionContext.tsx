import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useAuth } from "./AuthContext";
import { sessionService, type JobContext, type SessionEnd, type SessionRecord } from "./sessionService";

export type { JobContext, SessionEnd, SessionRecord } from "./sessionService";

export interface SessionContextValue {
  currentSession: SessionRecord | null;
  // The session that ended most recently in this provider, here or elsewhere.
  lastEndedSession: SessionRecord | null;
  loading: boolean;
  error: Error | null;
  startSession(jobContext?: JobContext): Promise<SessionRecord>;
  endSession(reason?: string): Promise<void>;
  stopSession(): Promise<void>;
}

export const REFRESH_DELAY_MS = 100;

// Exported so that tests of other components can provide a value of their own.
export const SessionContext = createContext<SessionContextValue | null>(null);

function asError(failure: unknown): Error {
  if (failure instanceof Error) return failure;
  return new Error(typeof failure === "string" && failure ? failure : "Something went wrong. Please try again.");
}

export function endedRecord(session: SessionRecord, end: SessionEnd): SessionRecord {
  return {
    ...session,
    isActive: false,
    endedAt: end.endedAt,
    durationSeconds: end.durationSeconds,
    status: end.status,
    updatedAt: end.endedAt,
  };
}

// The end as this page saw it, for when the cloud cannot tell its own.
export function localEnd(session: SessionRecord, now: Date = new Date()): SessionEnd {
  return {
    endedAt: now,
    durationSeconds: Math.max(0, Math.round((now.getTime() - session.startedAt.getTime()) / 1000)),
    status: "ended",
  };
}

export function SessionProvider({ children }: { children?: ReactNode }) {
  const { user, userData } = useAuth();
  const uid = user?.uid ?? null;
  const documentLoaded = userData !== null && userData.uid === uid;
  const activeSessionId = documentLoaded ? userData.activeSessionId : null;

  const [currentSession, setCurrentSession] = useState<SessionRecord | null>(null);
  const [lastEndedSession, setLastEndedSession] = useState<SessionRecord | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<Error | null>(null);

  // Only the newest refresh, start or end may change the current session.
  const generation = useRef(0);
  const inFlight = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const current = useRef<SessionRecord | null>(null);
  const endingId = useRef<string | null>(null);
  // The id of the held session that the user document no longer names.
  const cleared = useRef<string | null>(null);
  const storedEnd = useRef<{ id: string; end: Promise<SessionEnd> } | null>(null);
  const uidRef = useRef(uid);
  uidRef.current = uid;

  const setCurrent = useCallback((session: SessionRecord | null) => {
    current.current = session;
    setCurrentSession(session);
  }, []);

  const invalidate = useCallback(() => {
    generation.current += 1;
    inFlight.current = false;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  // The end of the held session reaches every consumer in one render: the end flow still reads
  // the session's answers, and the meeting closes knowing that its session ended.
  const finish = useCallback(
    (session: SessionRecord, end: SessionEnd, next: SessionRecord | null) => {
      setLastEndedSession(endedRecord(session, end));
      setCurrent(next);
    },
    [setCurrent],
  );

  // A session that stopped running without this page ending it still goes through the end
  // flow. The cloud answers an ended session's stored end; asked once per session.
  const endOf = useCallback((session: SessionRecord) => {
    if (storedEnd.current?.id !== session.id)
      storedEnd.current = {
        id: session.id,
        end: sessionService.endSession(session.id, "user").catch(() => localEnd(session)),
      };
    return storedEnd.current.end;
  }, []);

  const refresh = useCallback(async () => {
    timer.current = null;
    const forUid = uidRef.current;
    if (inFlight.current || !forUid) return;
    const mine = ++generation.current;
    const stale = () => generation.current !== mine || uidRef.current !== forUid;
    inFlight.current = true;
    setLoading(true);
    try {
      const found = await sessionService.getActiveSession(forUid);
      if (stale()) return;
      const previous = current.current;
      if (previous?.isActive && found?.id !== previous.id && endingId.current !== previous.id) {
        const end = await endOf(previous);
        if (stale()) return;
        if (current.current === previous) finish(previous, end, found);
        else setCurrent(found);
      } else setCurrent(found);
      setError(null);
    } catch (failure) {
      if (stale()) return;
      setError(asError(failure));
      setCurrent(null);
    } finally {
      if (generation.current === mine) {
        setLoading(false);
        inFlight.current = false;
      }
    }
  }, [endOf, finish, setCurrent]);

  useEffect(() => {
    invalidate();
    const held = current.current;
    if (uid && activeSessionId) {
      if (held?.id === activeSessionId && held.isActive) return;
      timer.current = setTimeout(() => void refresh(), REFRESH_DELAY_MS);
      return;
    }
    // The loaded user document names no running session: the one held here has ended. It stays
    // current until its end is known, so that its answers are still there when the end is
    // recorded; while this page ends it, its own end records it.
    if (uid && documentLoaded && held?.isActive) {
      cleared.current = held.id;
      if (endingId.current === held.id) return;
      void endOf(held).then((end) => {
        if (current.current === held && endingId.current !== held.id) finish(held, end, null);
      });
      return;
    }
    setCurrent(null);
    setLoading(false);
    // documentLoaded only qualifies a change of activeSessionId: read here, not watched.
  }, [uid, activeSessionId, invalidate, refresh, endOf, finish, setCurrent]);

  useEffect(() => invalidate, [invalidate]);

  const startSession = useCallback(
    async (jobContext: JobContext = {}) => {
      const forUid = uidRef.current;
      if (!forUid) throw new Error("User must be authenticated to start a session");
      if (current.current?.isActive) throw new Error("You already have an active session. Please end it first.");
      invalidate();
      setError(null);
      setLoading(true);
      try {
        const session = await sessionService.startSession(forUid, jobContext);
        setLastEndedSession(null);
        setCurrent(session);
        return session;
      } catch (failure) {
        const reported = asError(failure);
        setError(reported);
        throw reported;
      } finally {
        setLoading(false);
      }
    },
    [invalidate, setCurrent],
  );

  const endSession = useCallback(
    async (reason = "user") => {
      const session = current.current;
      if (!session) return;
      invalidate();
      endingId.current = session.id;
      setError(null);
      setLoading(true);
      try {
        const end = await sessionService.endSession(session.id, reason);
        finish(session, end, current.current === session ? null : current.current);
      } catch (failure) {
        // The cloud may have ended the session although its answer was lost: the user document
        // no longer names it. Its end is recorded all the same.
        if (cleared.current === session.id && current.current === session) finish(session, await endOf(session), null);
        const reported = asError(failure);
        setError(reported);
        throw reported;
      } finally {
        endingId.current = null;
        setLoading(false);
      }
    },
    [invalidate, endOf, finish],
  );

  const stopSession = useCallback(() => endSession("user"), [endSession]);

  const value = useMemo<SessionContextValue>(
    () => ({ currentSession, lastEndedSession, loading, error, startSession, endSession, stopSession }),
    [currentSession, lastEndedSession, loading, error, startSession, endSession, stopSession],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionContextValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error("useSession must be used within a SessionProvider");
  return value;
}
