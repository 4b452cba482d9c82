import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { asError } from "../ui/errorText";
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
// A refresh that failed is tried again, sooner at first, and at once when the browser is back online.
export const REFRESH_RETRY_MS = 2000;
export const MAX_REFRESH_RETRY_MS = 60_000;
export const refreshRetryDelay = (failures: number) => Math.min(MAX_REFRESH_RETRY_MS, REFRESH_RETRY_MS * 2 ** failures);

// Exported so that tests of other components can provide a value of their own.
export const SessionContext = createContext<SessionContextValue | null>(null);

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
  // Failed refreshes in a row; the page asks the cloud again until one succeeds.
  const failures = useRef(0);
  const refreshRef = useRef<() => Promise<void>>(async () => {});

  const setCurrent = useCallback((session: SessionRecord | null) => {
    current.current = session;
    setCurrentSession(session);
  }, []);

  const retryLater = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    const delay = refreshRetryDelay(failures.current);
    failures.current += 1;
    timer.current = setTimeout(() => void refreshRef.current(), delay);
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
      failures.current = 0;
    } catch (failure) {
      if (stale()) return;
      setError(asError(failure));
      setCurrent(null);
      retryLater();
    } finally {
      if (generation.current === mine) {
        setLoading(false);
        inFlight.current = false;
      }
    }
  }, [endOf, finish, setCurrent, retryLater]);
  refreshRef.current = refresh;

  useEffect(() => {
    const online = () => {
      if (failures.current === 0 || inFlight.current) return;
      if (timer.current !== null) clearTimeout(timer.current);
      void refresh();
    };
    window.addEventListener("online", online);
    return () => window.removeEventListener("online", online);
  }, [refresh]);

  useEffect(() => {
    invalidate();
    failures.current = 0;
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
        // The cloud may hold a session this page has not picked up yet (it refuses a second
        // one): the overlay comes to show what the cloud holds before the failure is told.
        if (uidRef.current === forUid) await refresh();
        setError(reported);
        throw reported;
      } finally {
        setLoading(false);
      }
    },
    [invalidate, setCurrent, refresh],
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
        // The cloud may have ended the session although its answer was lost. Then the end is
        // the outcome, recorded as any other; only a session the cloud still holds failed to end.
        const forUid = uidRef.current;
        let next: SessionRecord | null = null;
        if (cleared.current !== session.id && current.current === session && forUid) {
          const held = await sessionService.getActiveSession(forUid).then(
            (found) => ({ found }),
            () => null,
          );
          if (!held) retryLater();
          else if (held.found?.id !== session.id) {
            cleared.current = session.id;
            next = held.found;
          }
        }
        if (cleared.current === session.id && current.current === session && uidRef.current === forUid) {
          finish(session, await endOf(session), next);
          return;
        }
        const reported = asError(failure);
        setError(reported);
        throw reported;
      } finally {
        endingId.current = null;
        setLoading(false);
      }
    },
    [invalidate, endOf, finish, retryLater],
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
