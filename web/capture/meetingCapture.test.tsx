import { act, cleanup, render } from "@testing-library/react";
import { useContext, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { loadMeeting, saveMeetingLocally, type MeetingRecord } from "../records/meetingRecords";
import { freshIndexedDB } from "../testing/fakeStore";
import type { LiveLink } from "./liveController";
import {
  CLOUD_REFUSED,
  CLOUD_UNAVAILABLE,
  COMMIT_INTERVAL_MS,
  HIDDEN_FRAME_MS,
  MeetingCapture,
  NO_AUDIO,
  MISSED_FRAME_MS,
  NO_MEETING,
  STORAGE_UNAVAILABLE,
  type CapturePreferences,
  type MeetingServices,
} from "./meetingCapture";
import { MeetingContext, type MeetingContextValue } from "./MeetingContext";

// Who the account layer has signed in, as the meeting services hand it to the store.
const account = { uid: "ada" as string | null };
const signedIn = () => account.uid;

class FakeLink implements LiveLink {
  cancelled = false;
  finishText: string | null = null;
  constructor(
    readonly readChunks: () => Promise<string[]>,
    readonly onText: (text: string) => void,
    readonly onError: () => void = () => {},
  ) {}
  isConnected = () => !this.cancelled;
  startAudioPump() {}
  pauseAudioPump() {}
  finish = async () => this.finishText;
  cancel() {
    this.cancelled = true;
  }
}

const PREFERENCES: CapturePreferences = { saveHistory: true, microphoneDevice: "", transcriptionLanguage: "auto" };
const SESSION = { id: "s1", startedAt: new Date(1_000_000) };

function setup() {
  const links: FakeLink[] = [];
  const capture = {
    start: vi.fn(async (_mic: boolean, device?: string | null) => ({
      microphone: true,
      microphoneError: null,
      microphoneDevice: device ?? "Built-in",
      microphoneNotice: null,
    })),
    readChunks: vi.fn(async (): Promise<string[]> => []),
    cancel: vi.fn(async () => null),
  };
  const saveMeetingToCloud = vi.fn(async (meeting: MeetingRecord, _live: boolean) => meeting);
  const services: MeetingServices = {
    store: {
      loadMeeting: (uid, id) => loadMeeting(uid, id),
      saveMeetingLocally: (meeting, live) => saveMeetingLocally(meeting, live, signedIn),
      saveMeetingToCloud,
    },
    capture: () => capture,
    connect: vi.fn(async (readChunks, onText, onError, language) => {
      expect(language).toBe(current.preferences.transcriptionLanguage);
      const link = new FakeLink(readChunks, onText, onError);
      links.push(link);
      return link;
    }),
  };
  const current = {
    uid: "ada" as string | null,
    session: SESSION as typeof SESSION | null,
    lastEndedSessionId: null as string | null,
    preferences: PREFERENCES,
    ready: true,
  };
  let meeting: MeetingContextValue | null = null;
  // Every context value the consumers were rendered with, in order.
  const published: MeetingContextValue[] = [];
  function Probe() {
    meeting = useContext(MeetingContext);
    if (meeting && published[published.length - 1] !== meeting) published.push(meeting);
    return null;
  }
  const tree = (): ReactNode => (
    <MeetingCapture
      uid={current.uid}
      session={current.session}
      lastEndedSessionId={current.lastEndedSessionId}
      preferences={current.preferences}
      preferencesReady={current.ready}
      services={services}
    >
      <Probe />
    </MeetingCapture>
  );
  const view = render(tree());
  const rerender = async (changes: Partial<typeof current>) => {
    Object.assign(current, changes);
    await act(async () => view.rerender(tree()));
  };
  const value = () => {
    if (!meeting) throw new Error("no meeting context");
    return meeting;
  };
  const link = () => {
    const last = links[links.length - 1];
    if (!last) throw new Error("no connection");
    return last;
  };
  return { capture, services, saveMeetingToCloud, links, link, value, published, rerender, current };
}

// The store's transactions run on the real setImmediate; the provider's timers on the fake clock.
const realTurn = () => new Promise<void>((resolve) => setImmediate(resolve));
async function settle() {
  for (let turn = 0; turn < 30; turn += 1)
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
      await realTurn();
    });
}
async function advance(ms: number) {
  for (let passed = 0; passed < ms; passed += 1000) {
    await act(() => vi.advanceTimersByTimeAsync(Math.min(1000, ms - passed)));
    await settle();
  }
  await settle();
}
const stored = () => loadMeeting("ada", "s1");
const FRAME_MS = 16;
// A change that may wait goes at the frame after the transcript's pace allows it.
const NEXT_COMMIT_MS = COMMIT_INTERVAL_MS + FRAME_MS;

beforeEach(async () => {
  account.uid = "ada";
  await freshIndexedDB();
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame"],
  });
});
// A meeting's last save runs after it unmounts: let it land before the next test's database.
afterEach(async () => {
  cleanup();
  await settle();
  vi.useRealTimers();
});

describe("MeetingCapture", () => {
  test("listens, saves the changed record every second and to the cloud every 30 seconds", async () => {
    const h = setup();
    await advance(0);
    expect(h.value().phase).toBe("idle");
    await act(() => h.value().toggle());
    expect(h.value().phase).toBe("listening");
    expect(h.capture.start).toHaveBeenCalledWith(true, null);
    expect(h.value().microphoneDevice).toBe("Built-in");
    act(() => h.link().onText("hello there"));
    expect(await stored()).toBeUndefined();
    await advance(1000);
    expect((await stored())?.segments.map((segment) => segment.text)).toEqual(["hello there"]);
    expect(h.saveMeetingToCloud).not.toHaveBeenCalled();
    await advance(29_000);
    expect(h.saveMeetingToCloud).toHaveBeenCalledTimes(1);
    expect(h.saveMeetingToCloud.mock.calls[0]?.[1]).toBe(true);
    await act(() => h.value().toggle());
    expect(h.value().phase).toBe("paused");
  });

  test("transcript pieces arriving within one frame reach the consumers as one commit", async () => {
    const h = setup();
    await advance(0);
    await act(() => h.value().toggle());
    const before = h.published.length;
    for (const text of ["one", "one two", "one two three"]) act(() => h.link().onText(text));
    expect(h.published.length).toBe(before);
    await advance(NEXT_COMMIT_MS);
    expect(h.published.slice(before).map((value) => value.segments.map((segment) => segment.text))).toEqual([["one two three"]]);
  });

  test("words arriving steadily commit at most four times a second, each commit whole, the last one too", async () => {
    const h = setup();
    await advance(0);
    await act(() => h.value().toggle());
    await advance(1000);
    const before = h.published.length;
    const words: string[] = [];
    // A word every 40 ms for two seconds, as a fast speaker's pieces come.
    for (let i = 1; i <= 50; i += 1) {
      words.push(`w${i}`);
      act(() => h.link().onText(words.join(" ")));
      await act(() => vi.advanceTimersByTimeAsync(40));
    }
    await act(() => vi.advanceTimersByTimeAsync(NEXT_COMMIT_MS));
    const commits = h.published.slice(before).map((value) => value.segments.map((segment) => segment.text).join(""));
    // Every commit holds the words up to some word, none missing, and the last holds them all.
    for (const text of commits) expect(words.join(" ").startsWith(text)).toBe(true);
    expect(commits[commits.length - 1]).toBe(words.join(" "));
    // Two seconds of words: a commit every quarter of a second, not one per word nor one at the end.
    expect(commits.length).toBeGreaterThanOrEqual(6);
    expect(commits.length).toBeLessThanOrEqual(1 + (50 * 40) / COMMIT_INTERVAL_MS);
  });

  test("a lost connection shows at the next frame, without waiting for the transcript's pace", async () => {
    const h = setup();
    await advance(0);
    await act(() => h.value().toggle());
    act(() => h.link().onText("one"));
    await act(() => vi.advanceTimersByTimeAsync(FRAME_MS));
    act(() => h.link().onText("one two"));
    act(() => h.link().onError());
    await act(() => vi.advanceTimersByTimeAsync(FRAME_MS));
    expect(h.value().phase).toBe("recovering");
    expect(h.value().segments.filter((segment) => !segment.gap).map((segment) => segment.text)).toEqual(["one two"]);
  });

  // Where no frames are drawn (a hidden page's frame callbacks wait until it shows again), the
  // transcript still reaches the consumers, a burst of pieces as one commit.
  describe("without frames", () => {
    const hide = () => Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    beforeEach(() => {
      vi.stubGlobal("requestAnimationFrame", () => 1);
      vi.stubGlobal("cancelAnimationFrame", () => {});
    });
    afterEach(() => {
      vi.unstubAllGlobals();
      delete (document as { visibilityState?: string }).visibilityState;
    });
    const texts = (values: MeetingContextValue[]) => values.map((value) => value.segments.map((segment) => segment.text));

    test.each([
      ["hidden before the pieces arrive", true, HIDDEN_FRAME_MS],
      ["hidden after the frame was asked for", false, MISSED_FRAME_MS],
    ])("%s: one commit with the last text", async (_name, hiddenFirst, wait) => {
      const h = setup();
      await advance(0);
      await act(() => h.value().toggle());
      // Past the pace of the toggle's own commit, the first piece asks for the next frame at once.
      await act(() => vi.advanceTimersByTimeAsync(COMMIT_INTERVAL_MS));
      if (hiddenFirst) hide();
      const before = h.published.length;
      act(() => h.link().onText("one"));
      if (!hiddenFirst) hide();
      for (const text of ["one two", "one two three"]) act(() => h.link().onText(text));
      await act(() => vi.advanceTimersByTimeAsync(wait));
      expect(texts(h.published.slice(before))).toEqual([["one two three"]]);
      act(() => h.link().onText("one two three four"));
      await act(() => vi.advanceTimersByTimeAsync(COMMIT_INTERVAL_MS + HIDDEN_FRAME_MS));
      expect(texts(h.published.slice(before))).toEqual([["one two three"], ["one two three four"]]);
    });
  });

  test("with saveHistory off nothing is saved, and listening still works", async () => {
    const h = setup();
    await h.rerender({ preferences: { ...PREFERENCES, saveHistory: false } });
    await advance(0);
    await act(() => h.value().toggle());
    act(() => h.link().onText("private"));
    await advance(31_000);
    await h.rerender({ session: null, lastEndedSessionId: "s1" });
    await advance(1000);
    expect(await stored()).toBeUndefined();
    expect(h.saveMeetingToCloud).not.toHaveBeenCalled();
  });

  test("a reload continues the stored transcript after its segments", async () => {
    await saveMeetingLocally({
      id: "s1",
      owner: "ada",
      title: "Edited title",
      startedAt: 1,
      updatedAt: 1,
      segments: [{ id: "old", at: 5, text: "before the reload" }],
      notes: "",
      ended: false,
    }, false, signedIn);
    const h = setup();
    await advance(0);
    expect(h.value().segments.map((segment) => segment.text)).toEqual(["before the reload"]);
    await act(() => h.value().toggle());
    act(() => h.link().onText("after"));
    await advance(1000);
    const record = await stored();
    expect(record?.segments.map((segment) => segment.text)).toEqual(["before the reload", "after"]);
    expect(record?.title).toBe("Edited title");
  });

  test("the session's end closes listening and saves the final text, marked ended", async () => {
    const h = setup();
    await advance(0);
    await act(() => h.value().toggle());
    act(() => h.link().onText("last words"));
    h.link().finishText = "last words of the meeting";
    await h.rerender({ session: null, lastEndedSessionId: "s1" });
    await advance(0);
    expect(h.capture.cancel).toHaveBeenCalled();
    const record = await stored();
    expect(record?.ended).toBe(true);
    expect(record?.segments.map((segment) => segment.text)).toEqual(["last words of the meeting"]);
    expect(h.saveMeetingToCloud.mock.calls.at(-1)?.[0]).toMatchObject({ ended: true });
  });

  test("after a sign-out the final save is refused: the record keeps the last save of every second, not ended", async () => {
    const h = setup();
    await advance(0);
    await act(() => h.value().toggle());
    act(() => h.link().onText("saved each second"));
    await advance(1000);
    act(() => h.link().onText("saved each second and then some"));
    account.uid = null;
    await h.rerender({ uid: null, session: null });
    await advance(1000);
    account.uid = "ada";
    const record = await stored();
    expect(record?.ended).toBe(false);
    expect(record?.segments.map((segment) => segment.text)).toEqual(["saved each second"]);
  });

  test("warns when no audio arrives for 8 seconds while listening; the first chunk clears it", async () => {
    const h = setup();
    await advance(0);
    await act(() => h.value().toggle());
    await advance(8000);
    expect(h.value().audioWarning).toBeNull();
    // Silent again after the first chunk, the warning comes back, and the next audio clears it again.
    for (const silence of [1000, 9000]) {
      await advance(silence);
      expect(h.value().audioWarning).toBe(NO_AUDIO);
      h.capture.readChunks.mockResolvedValueOnce(["chunk"]);
      await act(async () => {
        await h.link().readChunks();
      });
      expect(h.value().audioWarning).toBeNull();
    }
  });

  test.each([
    [{ code: "permission-denied" }, CLOUD_REFUSED],
    [new Error("offline"), CLOUD_UNAVAILABLE],
  ])("a cloud save failure (%o) shows its text until a later save succeeds", async (failure, text) => {
    const h = setup();
    h.saveMeetingToCloud.mockRejectedValueOnce(failure);
    await advance(30_000);
    expect(h.value().saveError).toBe(text);
    act(() => {});
    await advance(30_000);
    expect(h.value().saveError).toBeNull();
  });

  test("a store that cannot be read: the storage text, and toggle asks for a meeting", async () => {
    const h = setup();
    h.services.store.loadMeeting = () => Promise.reject(new Error("QuotaExceeded"));
    await h.rerender({ session: { id: "s2", startedAt: new Date(2) } });
    await advance(0);
    expect(h.value().error).toBe(STORAGE_UNAVAILABLE);
    await expect(h.value().toggle()).rejects.toThrow(NO_MEETING);
  });

  test("a new microphone is used at the next start while paused, at once while listening", async () => {
    const h = setup();
    await advance(0);
    await h.rerender({ preferences: { ...PREFERENCES, microphoneDevice: "Headset" } });
    expect(h.capture.start).not.toHaveBeenCalled();
    await act(() => h.value().toggle());
    expect(h.capture.start).toHaveBeenLastCalledWith(true, "Headset");
    await h.rerender({ preferences: { ...PREFERENCES, microphoneDevice: "" } });
    await advance(NEXT_COMMIT_MS);
    expect(h.capture.start).toHaveBeenCalledTimes(2);
    expect(h.value().segments.map((segment) => segment.text)).toEqual([
      "Switched microphone to the system default; a brief capture gap is possible.",
    ]);
  });
});
