import { act, render } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthContextValue } from "./AuthContext";
import type { SessionEnd, SessionRecord } from "./sessionService";

const service = vi.hoisted(() => ({
  getActiveSession: vi.fn<(uid: string) => Promise<unknown>>(),
  startSession: vi.fn<(uid: string, jobContext: unknown) => Promise<unknown>>(),
  endSession: vi.fn<(id: string, reason?: string) => Promise<unknown>>(),
}));

vi.mock("./sessionService", () => ({ sessionService: service }));

const { AuthContext } = await import("./AuthContext");
const { SessionProvider, useSession, REFRESH_DELAY_MS } = await import("./SessionContext");
const { deferred, sessionRecord } = await import("../testing/render");
type SessionValue = ReturnType<typeof useSession>;

const record = (id: string) => sessionRecord({ id });
const storedEnd: SessionEnd = { endedAt: new Date("2026-03-01T09:30:00Z"), durationSeconds: 1800, status: "ended" };

let session: SessionValue;
// What the consumers saw, render by render: the running session's id and the last ended one's.
let seen: Array<[string | null, string | null]>;
let setActiveSessionId: (id: string | null) => void;
let setDocumentLoaded: (loaded: boolean) => void;

function Probe() {
  const value = useSession();
  useEffect(() => {
    session = value;
    seen.push([value.currentSession?.id ?? null, value.lastEndedSession?.id ?? null]);
  });
  return null;
}

// The account context as the provider reads it, with the user document's activeSessionId in the test's hand.
function Harness({ initial }: { initial: string | null }) {
  const [activeSessionId, setId] = useState(initial);
  const [loaded, setLoaded] = useState(true);
  setActiveSessionId = setId;
  setDocumentLoaded = setLoaded;
  const value = {
    user: { uid: "ada" },
    userData: loaded ? { uid: "ada", activeSessionId } : null,
  } as unknown as AuthContextValue;
  return (
    <AuthContext.Provider value={value}>
      <SessionProvider>
        <Probe />
      </SessionProvider>
    </AuthContext.Provider>
  );
}

const mount = (initial: string | null = null) => render(<Harness initial={initial} />);
const change = (id: string | null) => act(async () => setActiveSessionId(id));
const elapse = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  seen = [];
  vi.useFakeTimers();
  service.getActiveSession.mockReset().mockImplementation(async () => record("s1"));
  service.startSession.mockReset().mockImplementation(async () => record("s2"));
  service.endSession.mockReset().mockResolvedValue(storedEnd);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("refresh rule", () => {
  it("finds the running session 100 ms after activeSessionId names it, and asks once per burst", async () => {
    mount();
    await change("s0");
    await change("s1");
    await elapse(REFRESH_DELAY_MS - 1);
    expect(service.getActiveSession).not.toHaveBeenCalled();
    await elapse(1);
    expect(service.getActiveSession).toHaveBeenCalledTimes(1);
    expect(session.currentSession?.id).toBe("s1");
    expect(session.loading).toBe(false);
  });

  it("makes no call when activeSessionId names the session already held", async () => {
    mount();
    await act(() => session.startSession({}));
    await change("s2");
    await elapse(1000);
    expect(service.getActiveSession).not.toHaveBeenCalled();
    expect(service.startSession).toHaveBeenCalledWith("ada", {});
  });

  it("drops a refresh still in flight when activeSessionId becomes null", async () => {
    const late = deferred<SessionRecord>();
    service.getActiveSession.mockReturnValue(late.promise);
    mount();
    await change("s1");
    await elapse(REFRESH_DELAY_MS);
    await change(null);
    expect(session.currentSession).toBeNull();
    await act(async () => late.resolve(record("s1")));
    expect(session.currentSession).toBeNull();
    expect(session.lastEndedSession).toBeNull();
  });

  it("keeps a refresh failure and no session", async () => {
    service.getActiveSession.mockRejectedValue(new Error("functions/unavailable"));
    mount("s1");
    await elapse(REFRESH_DELAY_MS);
    expect(session.currentSession).toBeNull();
    expect(session.error?.message).toBe("functions/unavailable");
  });
});

describe("a session that ends elsewhere", () => {
  it("reaches lastEndedSession with the end the cloud stored", async () => {
    mount("s1");
    await elapse(REFRESH_DELAY_MS);
    await change(null);
    expect(session.currentSession).toBeNull();
    expect(service.endSession).toHaveBeenCalledWith("s1", "user");
    expect(session.lastEndedSession).toMatchObject({ id: "s1", isActive: false, durationSeconds: 1800, endedAt: storedEnd.endedAt });
  });

  it("ends with this page's own reckoning when the cloud cannot answer", async () => {
    service.endSession.mockRejectedValue(new Error("offline"));
    mount("s1");
    await elapse(REFRESH_DELAY_MS);
    vi.setSystemTime(new Date("2026-03-01T09:10:00Z"));
    await change(null);
    expect(session.lastEndedSession).toMatchObject({ id: "s1", isActive: false, durationSeconds: 600, status: "ended" });
  });

  it("is recorded when the cloud reports another session running", async () => {
    mount("s1");
    await elapse(REFRESH_DELAY_MS);
    service.getActiveSession.mockResolvedValue(record("s9"));
    await change("s9");
    await elapse(REFRESH_DELAY_MS);
    expect(session.currentSession?.id).toBe("s9");
    expect(session.lastEndedSession?.id).toBe("s1");
  });

  it("is not taken for an end when the user document is lost", async () => {
    mount("s1");
    await elapse(REFRESH_DELAY_MS);
    await act(async () => setDocumentLoaded(false));
    expect(session.currentSession).toBeNull();
    expect(service.endSession).not.toHaveBeenCalled();
    expect(session.lastEndedSession).toBeNull();
  });
});

describe("the end of a session reaches every consumer in one step", () => {
  // The first render without s1 running already names s1 as ended, and s1 ran until then.
  function expectOneStep(next: string | null = null) {
    const from = seen.findIndex(([running]) => running === "s1");
    const after = seen.slice(from).find(([running]) => running !== "s1");
    expect(from).toBeGreaterThanOrEqual(0);
    expect(after).toEqual([next, "s1"]);
  }

  const running = async () => {
    mount("s1");
    await elapse(REFRESH_DELAY_MS);
  };

  it.each<[string, () => Promise<void>, string | null]>([
    [
      "the user document clears it, and it runs until the cloud tells its end",
      async () => {
        const end = deferred<SessionEnd>();
        service.endSession.mockReturnValueOnce(end.promise);
        await change(null);
        expect(session.currentSession?.id).toBe("s1");
        await act(async () => end.resolve(storedEnd));
      },
      null,
    ],
    [
      "the cloud reports another session running, and the first runs until the cloud tells its end",
      async () => {
        const end = deferred<SessionEnd>();
        service.endSession.mockReturnValueOnce(end.promise);
        service.getActiveSession.mockResolvedValue(record("s9"));
        await change("s9");
        await elapse(REFRESH_DELAY_MS);
        expect(session.currentSession?.id).toBe("s1");
        await act(async () => end.resolve(storedEnd));
      },
      "s9",
    ],
    [
      "the user's End fails after the user document cleared it",
      async () => {
        service.endSession.mockRejectedValueOnce(new Error("functions/deadline-exceeded"));
        await act(async () => {
          const ending = session.stopSession().catch(() => {});
          setActiveSessionId(null);
          await ending;
        });
      },
      null,
    ],
    [
      "the user's End fails while the end of a cleared session is still asked",
      async () => {
        const asked = deferred<SessionEnd>();
        service.endSession.mockReturnValueOnce(asked.promise).mockRejectedValueOnce(new Error("functions/unavailable"));
        await change(null);
        await act(async () => {
          const ending = session.stopSession().catch(() => {});
          asked.resolve(storedEnd);
          await ending;
        });
      },
      null,
    ],
  ])("%s", async (_, end, next) => {
    await running();
    await end();
    expectOneStep(next);
    expect(session.lastEndedSession).toMatchObject({ id: "s1", isActive: false });
  });
});

describe("starting and ending", () => {
  it("refuses a second start while a session runs", async () => {
    mount();
    await act(() => session.startSession({}));
    await expect(session.startSession({})).rejects.toThrow("You already have an active session. Please end it first.");
    expect(service.startSession).toHaveBeenCalledTimes(1);
  });

  // A running session whose end is under way when the user document clears it; the test answers the end.
  async function endWhileTheDocumentClears() {
    const end = deferred<SessionEnd>();
    service.endSession.mockReturnValueOnce(end.promise);
    mount();
    await act(() => session.startSession({}));
    await change("s2");
    let ending!: Promise<void>;
    await act(async () => {
      ending = session.stopSession().catch(() => {});
      setActiveSessionId(null);
    });
    return { end, ending };
  }

  it("records its own end once, even when the document clears activeSessionId first", async () => {
    const { end, ending } = await endWhileTheDocumentClears();
    // Still current while the end is under way: its answers are recorded with the end.
    expect(session.currentSession?.id).toBe("s2");
    await act(async () => {
      end.resolve(storedEnd);
      await ending;
    });
    expect(service.endSession).toHaveBeenCalledTimes(1);
    expect(session.lastEndedSession).toMatchObject({ id: "s2", isActive: false, updatedAt: storedEnd.endedAt });
    expect(session.currentSession).toBeNull();
  });

  it("keeps the session when ending fails and the cloud still runs it", async () => {
    mount();
    await act(() => session.startSession({}));
    service.getActiveSession.mockImplementation(async () => record("s2"));
    service.endSession.mockRejectedValue(new Error("functions/internal"));
    await act(() => session.endSession().catch(() => {}));
    expect(session.currentSession?.id).toBe("s2");
    expect(session.lastEndedSession).toBeNull();
    expect(session.error?.message).toBe("functions/internal");
  });

  it("records the end the cloud stored when ending fails after the document cleared the session", async () => {
    const { end, ending } = await endWhileTheDocumentClears();
    await act(async () => {
      end.reject(new Error("functions/unavailable"));
      await ending;
    });
    expect(session.currentSession).toBeNull();
    expect(session.lastEndedSession).toMatchObject({ id: "s2", isActive: false, updatedAt: storedEnd.endedAt });
    expect(service.endSession).toHaveBeenCalledTimes(2);
  });

  it("does nothing without a current session", async () => {
    mount();
    await act(() => session.endSession());
    expect(service.endSession).not.toHaveBeenCalled();
  });
});
