import { FunctionsError } from "firebase/functions";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { TranscriptionStart } from "../host/types";
import {
  CLOSED_BEFORE_LISTENING,
  INTERRUPTED_ERROR,
  INTERRUPTED_NOTE,
  LiveController,
  PAUSED_NOTE,
  RENEWED_NOTE,
  switchedNote,
  type LiveLink,
  type LivePhase,
  type Segment,
} from "./liveController";

class FakeLink implements LiveLink {
  connected = true;
  pumping = false;
  cancelled = false;
  finishText: string | null = null;
  // A paused capture has nothing to read: finishing then fails the connection.
  failOnFinish = false;

  constructor(
    readonly onText: (text: string) => void,
    readonly onError: () => void,
  ) {}

  isConnected() {
    return this.connected && !this.cancelled;
  }
  startAudioPump() {
    this.pumping = true;
  }
  pauseAudioPump() {
    this.pumping = false;
  }
  async finish() {
    if (this.failOnFinish) this.fail();
    this.cancel();
    return this.finishText;
  }
  cancel() {
    this.cancelled = true;
    this.pumping = false;
  }
  fail() {
    this.connected = false;
    this.onError();
  }
}

const HEALTHY: TranscriptionStart = { microphone: true, microphoneError: null, microphoneDevice: "Mic", microphoneNotice: null };

function harness(options: { segments?: Segment[] } = {}) {
  const links: FakeLink[] = [];
  const calls: string[] = [];
  const published: Array<{ phase: LivePhase; segments: Segment[]; error: string | null }> = [];
  const connectTimes: number[] = [];
  const startedAt = Date.now();
  const plan = {
    connectFailures: 0,
    // Thrown by the next connect instead of the usual failure text.
    connectFailure: null as unknown,
    startFailure: null as string | null,
    stopFailure: null as string | null,
    status: HEALTHY,
    // Runs inside deps.start, before it answers (a connection failing while capture starts).
    duringStart: null as (() => void) | null,
    holdConnect: null as Promise<void> | null,
  };
  const deps = {
    start: vi.fn(async () => {
      calls.push("start");
      plan.duringStart?.();
      plan.duringStart = null;
      if (plan.startFailure) throw plan.startFailure;
      return plan.status;
    }),
    stop: vi.fn(async () => {
      calls.push("stop");
      if (plan.stopFailure) throw new Error(plan.stopFailure);
    }),
    connect: vi.fn(async (onText: (text: string) => void, onError: () => void) => {
      calls.push("connect");
      connectTimes.push(Date.now() - startedAt);
      if (plan.holdConnect) await plan.holdConnect;
      if (plan.connectFailure) {
        const failure = plan.connectFailure;
        plan.connectFailure = null;
        throw failure;
      }
      if (plan.connectFailures > 0) {
        plan.connectFailures -= 1;
        throw new Error("Live transcription connection failed.");
      }
      const link = new FakeLink(onText, onError);
      links.push(link);
      return link;
    }),
    changed: (phase: LivePhase, segments: Segment[], error: string | null) => published.push({ phase, segments, error }),
  };
  const controller = new LiveController(deps, options.segments);
  const last = () => published[published.length - 1] ?? { phase: "idle" as LivePhase, segments: [], error: null };
  const link = (index = links.length - 1) => {
    const found = links[index];
    if (!found) throw new Error(`no connection ${index}`);
    return found;
  };
  const view = () => ({
    phase: last().phase,
    error: last().error,
    segments: last().segments.map((segment) => (segment.gap ? `gap: ${segment.text}` : segment.text)),
  });
  return { controller, deps, plan, calls, published, links, link, last, view, connectTimes };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("transitions", () => {
  type Harness = ReturnType<typeof harness>;
  const cases: Array<{
    name: string;
    run: (h: Harness) => Promise<unknown>;
    phase: LivePhase;
    segments: string[];
    error?: string | null;
    calls?: string[];
    connections?: number;
  }> = [
    {
      name: "start: connect, then native capture, then listening",
      run: async (h) => {
        await h.controller.start();
        h.link().onText("hello");
      },
      phase: "listening",
      segments: ["hello"],
      error: null,
      calls: ["connect", "start"],
    },
    {
      name: "a blank transcript text never creates a segment",
      run: async (h) => {
        await h.controller.start();
        h.link().onText("   ");
      },
      phase: "listening",
      segments: [],
    },
    {
      name: "pause and start 10 s later continue on one connection in one segment, one gap note",
      run: async (h) => {
        await h.controller.start();
        h.link().onText("hello");
        await h.controller.pause();
        await vi.advanceTimersByTimeAsync(10_000);
        await h.controller.start();
        h.link().onText("hello world");
      },
      phase: "listening",
      segments: ["hello world", `gap: ${PAUSED_NOTE}`],
      calls: ["connect", "start", "stop", "start"],
      connections: 1,
    },
    {
      name: "pause while connecting: the connection is cancelled when ready, capture never starts, no note",
      run: async (h) => {
        let open = () => {};
        h.plan.holdConnect = new Promise((resolve) => (open = resolve));
        const started = h.controller.start();
        await settle();
        const paused = h.controller.pause();
        open();
        await started;
        await paused;
        expect(h.link().cancelled).toBe(true);
      },
      phase: "paused",
      segments: [],
      calls: ["connect", "stop"],
    },
    {
      name: "a failed connection while listening: gap note, error, recovery after 2 s in a new segment",
      run: async (h) => {
        await h.controller.start();
        h.link().onText("before");
        h.link().fail();
        await settle();
        expect(h.view()).toMatchObject({ phase: "recovering", error: INTERRUPTED_ERROR });
        await vi.advanceTimersByTimeAsync(1999);
        expect(h.links).toHaveLength(1);
        await vi.advanceTimersByTimeAsync(1);
        h.link().onText("after");
      },
      phase: "listening",
      segments: ["before", `gap: ${INTERRUPTED_NOTE}`, "after"],
      error: null,
      connections: 2,
    },
    ...[
      ["without a network", new FunctionsError("internal", "internal [0]"), "Live transcription connection failed."],
      ["with the function's sentence", new FunctionsError("resource-exhausted", "Too many live sessions. [429]"), "Too many live sessions."],
    ].map(([situation, failure, shown]) => ({
      name: `a token lease refused ${situation}: the sentence shown carries none of the SDK's codes`,
      run: async (h: Harness) => {
        h.plan.connectFailure = failure;
        await h.controller.start();
        expect(h.view()).toMatchObject({ phase: "recovering", error: shown });
      },
      phase: "recovering" as LivePhase,
      segments: [],
    })),
    {
      name: "native start failure: capture cancelled first, its text shown, retry after 2 s",
      run: async (h) => {
        h.plan.startFailure = "Audio capture is already running.";
        await h.controller.start();
        expect(h.view()).toMatchObject({ phase: "recovering", error: "Audio capture is already running." });
        expect(h.link(0).cancelled).toBe(true);
        h.plan.startFailure = null;
        await vi.advanceTimersByTimeAsync(2000);
      },
      phase: "listening",
      segments: [],
      calls: ["connect", "start", "stop", "stop", "connect", "start"],
    },
    {
      name: "a microphone problem is no failure: listening with its text shown",
      run: async (h) => {
        h.plan.status = { ...HEALTHY, microphone: false, microphoneError: "Microphone unavailable." };
        await h.controller.start();
      },
      phase: "listening",
      segments: [],
      error: "Microphone unavailable.",
    },
    {
      name: "renewal while listening: final text kept, a gap note, a new connection and segment",
      run: async (h) => {
        await h.controller.start();
        h.link().onText("one");
        h.link().finishText = "one two";
        await vi.advanceTimersByTimeAsync(270_000);
        h.link().onText("three");
      },
      phase: "listening",
      segments: ["one two", `gap: ${RENEWED_NOTE}`, "three"],
      connections: 2,
    },
    {
      name: "renewal while paused closes the idle connection; no interruption note; the next start opens anew",
      run: async (h) => {
        await h.controller.start();
        h.link().onText("one");
        await h.controller.pause();
        h.link().failOnFinish = true;
        await vi.advanceTimersByTimeAsync(270_000);
        expect(h.view()).toMatchObject({ phase: "paused", error: null });
        expect(h.link(0).cancelled).toBe(true);
        await vi.advanceTimersByTimeAsync(10_000);
        await h.controller.start();
        h.link().onText("two");
      },
      phase: "listening",
      segments: ["one", `gap: ${PAUSED_NOTE}`, "two"],
      connections: 2,
    },
    {
      name: "the renewal timer of a failed connection does nothing during recovery",
      run: async (h) => {
        await h.controller.start();
        await vi.advanceTimersByTimeAsync(269_000);
        h.link().fail();
        h.plan.connectFailures = 1;
        await vi.advanceTimersByTimeAsync(1000);
        expect(h.view().phase).toBe("recovering");
      },
      phase: "recovering",
      segments: [`gap: ${INTERRUPTED_NOTE}`],
      error: INTERRUPTED_ERROR,
      connections: 1,
    },
    {
      name: "a connection failing while capture starts does not end listening; the retry reconnects",
      run: async (h) => {
        h.plan.duringStart = () => h.link().fail();
        await h.controller.start();
        expect(h.view()).toMatchObject({ phase: "recovering", error: CLOSED_BEFORE_LISTENING });
        expect(h.calls.slice(-1)).toEqual(["stop"]);
        await vi.advanceTimersByTimeAsync(2000);
      },
      phase: "listening",
      segments: [`gap: ${INTERRUPTED_NOTE}`],
      error: null,
      connections: 2,
    },
    {
      name: "switching the microphone while listening: one note naming it, same connection and segment",
      run: async (h) => {
        await h.controller.start();
        h.link().onText("a");
        await h.controller.switchMicrophone("Headset");
        expect(h.link().pumping).toBe(true);
        h.link().onText("a b");
      },
      phase: "listening",
      segments: ["a b", `gap: ${switchedNote("Headset")}`],
      calls: ["connect", "start", "stop", "start"],
      connections: 1,
    },
    {
      name: "switching the microphone while paused does nothing",
      run: async (h) => {
        await h.controller.start();
        await h.controller.pause();
        await h.controller.switchMicrophone("the system default");
      },
      phase: "paused",
      segments: [`gap: ${PAUSED_NOTE}`],
      calls: ["connect", "start", "stop"],
    },
    {
      name: "a failure in a serialized task leaves listening paused with its message",
      run: async (h) => {
        await h.controller.start();
        h.plan.stopFailure = "cancel failed";
        await h.controller.pause();
      },
      phase: "paused",
      segments: [],
      error: "cancel failed",
    },
    {
      name: "late callbacks of a replaced connection change nothing",
      run: async (h) => {
        await h.controller.start();
        await vi.advanceTimersByTimeAsync(270_000);
        h.link(0).onText("stale");
        h.link(0).onError();
        await settle();
      },
      phase: "listening",
      segments: [`gap: ${RENEWED_NOTE}`],
      connections: 2,
    },
    {
      name: "a stored transcript is continued after a reload",
      run: async (h) => {
        await h.controller.start();
        h.link().onText("new");
      },
      phase: "listening",
      segments: ["old", "new"],
    },
  ];

  test.each(cases)("$name", async ({ name, run, phase, segments, error, calls, connections }) => {
    const stored = name.includes("reload") ? [{ id: "s0", at: 1, text: "old" }] : undefined;
    const h = harness({ segments: stored });
    await run(h);
    await settle();
    const view = h.view();
    expect(view.phase).toBe(phase);
    expect(view.segments).toEqual(segments);
    if (error !== undefined) expect(view.error).toBe(error);
    if (calls) expect(h.calls).toEqual(calls);
    if (connections !== undefined) expect(h.links).toHaveLength(connections);
  });
});

describe("back-off", () => {
  test("six failed starts wait 2, 4, 8, 16, 32 and 60 s; the seventh 60 s too; success resets it", async () => {
    const h = harness();
    h.plan.connectFailures = 7;
    await h.controller.start();
    await vi.advanceTimersByTimeAsync(2000 + 4000 + 8000 + 16_000 + 32_000 + 60_000 + 60_000);
    const waits = h.connectTimes.slice(1).map((at, i) => at - (h.connectTimes[i] ?? 0));
    expect(waits).toEqual([2000, 4000, 8000, 16_000, 32_000, 60_000, 60_000]);
    expect(h.view().phase).toBe("listening");

    h.link().fail();
    h.plan.connectFailures = 1;
    await vi.advanceTimersByTimeAsync(2000 + 2000);
    expect(h.connectTimes.slice(-2).map((at) => at - (h.connectTimes[h.connectTimes.length - 3] ?? 0))).toEqual([2000, 4000]);
  });

  test("pausing during recovery cancels the retry", async () => {
    const h = harness();
    h.plan.connectFailures = 1;
    await h.controller.start();
    await h.controller.pause();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.deps.connect).toHaveBeenCalledTimes(1);
    expect(h.view().phase).toBe("paused");
  });
});

describe("close", () => {
  test("while listening: returns the segments with the final text, cancels capture, publishes nothing more", async () => {
    const h = harness();
    await h.controller.start();
    h.link().onText("partial");
    h.link().finishText = "partial and final";
    const count = h.published.length;
    const segments = await h.controller.close();
    expect(segments.map((segment) => segment.text)).toEqual(["partial and final"]);
    expect(h.calls.slice(-1)).toEqual(["stop"]);
    expect(h.published).toHaveLength(count);
    await h.controller.start();
    expect(h.deps.connect).toHaveBeenCalledTimes(1);
  });

  test("while a start is pending: the queued start finishes first and its connection is cancelled", async () => {
    const h = harness();
    let open = () => {};
    h.plan.holdConnect = new Promise((resolve) => (open = resolve));
    void h.controller.start();
    await settle();
    const closed = h.controller.close();
    open();
    expect(await closed).toEqual([]);
    expect(h.link().cancelled).toBe(true);
    expect(h.deps.start).not.toHaveBeenCalled();
  });
});
