import { act, render } from "@testing-library/react";
import { useEffect } from "react";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorText } from "../ui/errorText";
import { deferred, eventually } from "../testing/render";
import { emulatorClient, processStack, resetEmulators, signInTestUser } from "../testing/cloudStack";
import { AuthProvider } from "./AuthContext";
import { authService } from "./authService";
import { callable } from "./callables";
import { cloudAuth } from "./firebase";
import { SessionProvider, useSession } from "./SessionContext";
import { sessionService } from "./sessionService";

const { auth } = await cloudAuth();
const elsewhere = emulatorClient(processStack(), "second-window");

beforeEach(async () => {
  await authService.signOut();
  await elsewhere.auth.signOut();
  authService.clearCache();
  await resetEmulators(processStack());
});
afterEach(() => vi.restoreAllMocks());
afterAll(() => elsewhere.close());

describe("session service", () => {
  it("starts, reads and ends a session with dates for its times", async () => {
    const user = await signInTestUser(auth, { sub: "runner" });
    await authService.syncUserDocument(user);
    const started = await sessionService.startSession(user.uid, {});
    expect(started).toMatchObject({ userId: user.uid, isActive: true, endedAt: null });
    expect(started.startedAt).toBeInstanceOf(Date);
    expect((await sessionService.getActiveSession(user.uid))?.id).toBe(started.id);
    const end = await sessionService.stopSession(started.id);
    expect(end.endedAt).toBeInstanceOf(Date);
    expect(end.status).toBe("ended");
    expect(await sessionService.getActiveSession(user.uid)).toBeNull();
  });

  it.each([
    ["start", () => sessionService.startSession("someone-else", {}), "Unauthorized: Cannot create session for another user"],
    ["read", () => sessionService.getActiveSession("someone-else"), "Unauthorized: Cannot read another user's active session"],
  ])("refuses to %s another user's session before any call", async (_, attempt, text) => {
    await signInTestUser(auth, { sub: "me" });
    await expect(attempt()).rejects.toThrow(text);
  });

  it("words a second start by the function's own sentence, without the status the SDK adds", async () => {
    const user = await signInTestUser(auth, { sub: "twice" });
    await authService.syncUserDocument(user);
    await sessionService.startSession(user.uid, {});
    const refused = await sessionService.startSession(user.uid, {}).catch((failure: unknown) => failure);
    expect((refused as Error).message).toMatch(/\[\d+\]$/);
    expect(errorText(refused, "We couldn't start your session. Please try again.")).toBe(
      "You already have an active session. Please end it first.",
    );
  });

  it("refuses to end without a user", async () => {
    await expect(sessionService.endSession("s1")).rejects.toThrow("Unauthorized: User must be authenticated");
  });
});

describe("SessionProvider on the emulators", () => {
  let value: ReturnType<typeof useSession>;
  function Probe() {
    const current = useSession();
    useEffect(() => {
      value = current;
    });
    return null;
  }

  const mountSignedIn = async (sub: string) => {
    const user = await signInTestUser(auth, { sub });
    render(
      <AuthProvider>
        <SessionProvider>
          <Probe />
        </SessionProvider>
      </AuthProvider>,
    );
    await signInTestUser(elsewhere.auth, { sub });
    return user;
  };

  it("takes a session ended in another window into lastEndedSession with its stored end", async () => {
    const user = await mountSignedIn("two-windows");
    await eventually(() => !value.loading && authService.userDataCache.has(user.uid), "the user document");
    const started = await act(() => value.startSession({}));
    await eventually(() => value.currentSession?.id === started.id, "the running session");

    const { data } = await callable(elsewhere.functions, "endSession")({ sessionId: started.id, reason: "user" });
    const ended = await eventually(() => value.lastEndedSession, "the end to arrive");
    expect(value.currentSession).toBeNull();
    expect(ended).toMatchObject({
      id: started.id,
      isActive: false,
      status: "ended",
      durationSeconds: data.durationSeconds,
    });
    expect(ended.endedAt?.toISOString()).toBe(data.endedAt);
  });

  it("shows the session the cloud holds after a Start pressed while the page still picks it up", async () => {
    // The session runs already, started in another window; this page's first look at it is held up.
    const firstLook = deferred();
    const read = sessionService.getActiveSession.bind(sessionService);
    const reads = vi.spyOn(sessionService, "getActiveSession").mockImplementationOnce(async (uid) => {
      await firstLook.promise;
      return read(uid);
    });
    const starts = vi.spyOn(sessionService, "startSession");
    const user = await mountSignedIn("restarted");
    const { data } = await callable(elsewhere.functions, "startSession")({ jobContext: {} });
    await eventually(() => reads.mock.calls.length > 0, "the page asking for the running session");

    const refused = await act(() => value.startSession({}).catch((failure: unknown) => failure));
    expect(errorText(refused, "")).toBe("You already have an active session. Please end it first.");
    expect(starts).toHaveBeenCalledTimes(1);
    expect(value.currentSession).toMatchObject({ id: data.session.id, isActive: true, userId: user.uid });
    firstLook.resolve();
  });

  it("asks again after a failed look at the running session until the cloud answers", async () => {
    const read = sessionService.getActiveSession.bind(sessionService);
    vi.spyOn(sessionService, "getActiveSession")
      .mockRejectedValueOnce(new Error("Failed to get document because the client is offline."))
      .mockImplementation(read);
    await mountSignedIn("offline-at-restore");
    const { data } = await callable(elsewhere.functions, "startSession")({ jobContext: {} });
    await eventually(() => value.error, "the failed look");
    expect(value.currentSession).toBeNull();
    await eventually(() => value.currentSession?.id === data.session.id, "the running session, asked for again");
    expect(value.error).toBeNull();
  });

  it("takes an end whose answer was lost for the end it was: no failure, the session recorded as ended", async () => {
    const user = await mountSignedIn("lost-answer");
    await eventually(() => !value.loading && authService.userDataCache.has(user.uid), "the user document");
    const started = await act(() => value.startSession({}));
    await eventually(() => value.currentSession?.id === started.id, "the running session");
    const end = sessionService.endSession.bind(sessionService);
    vi.spyOn(sessionService, "endSession").mockImplementationOnce(async (id, reason) => {
      await end(id, reason);
      throw new Error("Failed to fetch");
    });
    await act(() => value.stopSession());
    expect(value.currentSession).toBeNull();
    expect(value.lastEndedSession).toMatchObject({ id: started.id, isActive: false, status: "ended" });
    expect(value.error).toBeNull();
  });
});
