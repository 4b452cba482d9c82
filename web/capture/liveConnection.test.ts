import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  CONNECT_FAILED,
  CONNECT_TIMED_OUT,
  connectLiveTranscription,
  LiveConnection,
  TOKEN_INCOMPLETE,
  type LeaseCallables,
} from "./liveConnection";

vi.mock("firebase/functions", () => ({
  httpsCallable: vi.fn((_functions: unknown, name: string, options?: unknown) => Object.assign(() => {}, { callable: name, options })),
}));

class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static sockets: FakeSocket[] = [];
  static refuse = false;

  readyState = FakeSocket.CONNECTING;
  binaryType = "blob";
  sent: unknown[] = [];
  closeCalls = 0;
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;

  constructor(readonly url: string) {
    if (FakeSocket.refuse) throw new SyntaxError(`Refused to connect to ${url}`);
    FakeSocket.sockets.push(this);
  }

  send(text: string) {
    this.sent.push(JSON.parse(text));
  }

  close() {
    this.closeCalls += 1;
    this.readyState = FakeSocket.CLOSED;
  }

  // What the service does.
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }

  receive(message: unknown, binary = true) {
    const text = JSON.stringify(message);
    this.onmessage?.({ data: binary ? new TextEncoder().encode(text).buffer : text });
  }

  drop() {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.();
  }

  audio() {
    return this.sent.flatMap((message) => {
      const data = (message as { realtimeInput?: { audio?: { data: string } } }).realtimeInput?.audio?.data;
      return data ? [data] : [];
    });
  }
}

const lastSocket = () => {
  const socket = FakeSocket.sockets[FakeSocket.sockets.length - 1];
  if (!socket) throw new Error("no socket was opened");
  return socket;
};

const fragment = (text: string) => ({ serverContent: { inputTranscription: { text } } });

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.sockets = [];
  FakeSocket.refuse = false;
  vi.stubGlobal("WebSocket", FakeSocket);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

interface Harness {
  connection: LiveConnection;
  socket: FakeSocket;
  transcripts: string[];
  onError: ReturnType<typeof vi.fn>;
  onClose: ReturnType<typeof vi.fn>;
}

async function connected(readChunks: () => Promise<string[]> = async () => [], language = "auto"): Promise<Harness> {
  const transcripts: string[] = [];
  const onError = vi.fn();
  const onClose = vi.fn();
  const pending = LiveConnection.connect("lease-1.secret/+", "models/live", readChunks, (text) => transcripts.push(text), onError, language, onClose);
  const socket = lastSocket();
  socket.open();
  socket.receive({ setupComplete: {} });
  return { connection: await pending, socket, transcripts, onError, onClose };
}

describe("opening", () => {
  test.each([
    ["auto", []],
    ["en-US", ["en-US"]],
  ])("language %s sends languageCodes %j in the setup", async (language, codes) => {
    const { socket } = await connected(undefined, language);
    expect(socket.binaryType).toBe("arraybuffer");
    expect(socket.url).toBe(
      "wss://generativelanguage.googleapis.com/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContentConstrained?access_token=lease-1.secret%2F%2B",
    );
    expect(socket.sent).toEqual([
      {
        setup: {
          model: "models/live",
          generationConfig: { responseModalities: ["TEXT"] },
          inputAudioTranscription: { languageCodes: codes, mode: "SMART" },
        },
      },
    ]);
  });

  test("the build's origin setting is used", async () => {
    vi.stubEnv("VITE_LIVE_API_ORIGIN", "ws://127.0.0.1:9311");
    const { socket } = await connected();
    expect(socket.url.startsWith("ws://127.0.0.1:9311/ws/")).toBe(true);
  });

  test("is ready only on setupComplete; earlier frames and junk are ignored", async () => {
    const transcripts: string[] = [];
    let ready = false;
    const pending = LiveConnection.connect("t", "m", async () => [], (text) => transcripts.push(text), () => {}).then((c) => {
      ready = true;
      return c;
    });
    const socket = lastSocket();
    socket.open();
    socket.receive(fragment("early"));
    socket.onmessage?.({ data: "not json" });
    socket.onmessage?.({ data: new ArrayBuffer(0) });
    socket.receive({ setupComplete: false });
    await vi.advanceTimersByTimeAsync(100);
    expect(ready).toBe(false);
    socket.receive({ setupComplete: {} }, false);
    const connection = await pending;
    expect(connection.isConnected()).toBe(true);
    expect(transcripts).toEqual([]);
  });

  test.each([
    ["no acknowledgement within 8 seconds", (socket: FakeSocket) => (socket.open(), vi.advanceTimersByTimeAsync(8000)), CONNECT_TIMED_OUT],
    ["an error before ready", (socket: FakeSocket) => socket.onerror?.(), CONNECT_FAILED],
    ["a close before ready", (socket: FakeSocket) => (socket.open(), socket.drop()), CONNECT_FAILED],
  ])("%s fails and closes the socket", async (_name, event, text) => {
    const pending = LiveConnection.connect("t", "m", async () => [], () => {}, () => {});
    const outcome = pending.catch((failure: Error) => failure.message);
    const socket = lastSocket();
    await event(socket);
    expect(await outcome).toBe(text);
    expect(socket.closeCalls).toBe(1);
    // later outcomes do nothing
    socket.receive({ setupComplete: {} });
  });

  test("a socket the policy refuses (the constructor throws) is a connection failure, without the URL", async () => {
    FakeSocket.refuse = true;
    const failure = await LiveConnection.connect("secret-token", "m", async () => [], () => {}, () => {}).catch((error: Error) => error);
    expect((failure as Error).message).toBe(CONNECT_FAILED);
    expect(String(failure)).not.toContain("secret-token");
  });
});

describe("messages", () => {
  test("binary frames are decoded in arrival order; repeats and blanks add nothing", async () => {
    const { socket, transcripts } = await connected();
    for (const text of ["Hello", ", how", "are you", "are you", "   "]) socket.receive(fragment(text));
    expect(transcripts).toEqual(["Hello", "Hello, how", "Hello, how are you"]);
  });

  test.each([["goAway"], ["error"]])("%s fails once, closes the socket and calls onClose once", async (key) => {
    const { connection, socket, onError, onClose } = await connected();
    socket.receive({ [key]: { message: "bye" } });
    socket.drop();
    socket.onerror?.();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(socket.closeCalls).toBe(1);
    expect(connection.isConnected()).toBe(false);
  });

  test("an unexpected close while ready fails the connection", async () => {
    const { socket, onError, onClose } = await connected();
    socket.drop();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("audio pump", () => {
  test("reads start about every 20 ms, never overlap, and send each chunk in order", async () => {
    const reads: number[] = [];
    let n = 0;
    const { connection, socket } = await connected(async () => {
      reads.push(Date.now());
      n += 1;
      return [`c${n}a`, `c${n}b`];
    });
    const start = Date.now();
    connection.startAudioPump();
    connection.startAudioPump();
    await vi.advanceTimersByTimeAsync(61);
    expect(reads.map((at) => at - start)).toEqual([0, 20, 40, 60]);
    expect(socket.audio()).toEqual(["c1a", "c1b", "c2a", "c2b", "c3a", "c3b", "c4a", "c4b"]);
    expect(socket.sent[1]).toEqual({ realtimeInput: { audio: { data: "c1a", mimeType: "audio/pcm;rate=16000" } } });
  });

  test("a slow read delays the next one instead of piling up", async () => {
    const reads: number[] = [];
    const { connection } = await connected(async () => {
      reads.push(Date.now());
      await new Promise((resolve) => setTimeout(resolve, 50));
      return [];
    });
    const start = Date.now();
    connection.startAudioPump();
    await vi.advanceTimersByTimeAsync(160);
    expect(reads[0]).toBe(start);
    const gaps = reads.slice(1).map((at, i) => at - (reads[i] ?? start));
    expect(reads).toHaveLength(4);
    expect(gaps.every((gap) => gap >= 50 && gap <= 52)).toBe(true);
  });

  test("pausing with a read in flight still sends its chunks and starts no further read", async () => {
    let release: (chunks: string[]) => void = () => {};
    const readChunks = vi.fn(() => new Promise<string[]>((resolve) => (release = resolve)));
    const { connection, socket } = await connected(readChunks);
    connection.startAudioPump();
    await vi.advanceTimersByTimeAsync(0);
    connection.pauseAudioPump();
    release(["late"]);
    await vi.advanceTimersByTimeAsync(100);
    expect(socket.audio()).toEqual(["late"]);
    expect(readChunks).toHaveBeenCalledTimes(1);
    expect(connection.isConnected()).toBe(true);
  });

  test("a failed read fails and closes the connection", async () => {
    const { connection, onError, onClose } = await connected(() => Promise.reject(new Error("No audio capture is running.")));
    connection.startAudioPump();
    await vi.advanceTimersByTimeAsync(0);
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("finishing", () => {
  test("sends what was captured, then the end of audio, and waits at most 750 ms", async () => {
    const { connection, socket, onClose } = await connected(async () => ["last"]);
    socket.receive(fragment("so far"));
    let result: string | null | undefined;
    void connection.finish().then((text) => (result = text));
    await vi.advanceTimersByTimeAsync(749);
    expect(result).toBeUndefined();
    expect(socket.sent.slice(1)).toEqual([
      { realtimeInput: { audio: { data: "last", mimeType: "audio/pcm;rate=16000" } } },
      { realtimeInput: { audioStreamEnd: true } },
    ]);
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe("so far");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(socket.closeCalls).toBe(1);
  });

  test("a late fragment ends the wait after 75 quiet ms; the reply's turnComplete does not end it", async () => {
    const { connection, socket } = await connected();
    let result: string | null | undefined;
    void connection.finish().then((text) => (result = text));
    await vi.advanceTimersByTimeAsync(0);
    socket.receive({ serverContent: { modelTurn: { parts: [{ text: "Sure." }] }, turnComplete: true } });
    await vi.advanceTimersByTimeAsync(200);
    socket.receive(fragment("late"));
    await vi.advanceTimersByTimeAsync(74);
    socket.receive(fragment("words"));
    await vi.advanceTimersByTimeAsync(74);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe("late words");
  });

  test("a read that fails while finishing marks the connection failed and still ends it", async () => {
    const { connection, onError, onClose } = await connected(() => Promise.reject(new Error("gone")));
    const done = connection.finish();
    await vi.advanceTimersByTimeAsync(750);
    expect(await done).toBeNull();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test("finishing a closed connection returns what it heard", async () => {
    const { connection, socket } = await connected();
    socket.receive(fragment("heard"));
    connection.cancel();
    expect(await connection.finish()).toBe("heard");
    expect(connection.snapshot()).toBe("heard");
  });
});

describe("connectLiveTranscription", () => {
  const callables = (answer: unknown, releases: Array<"ok" | "fail"> = []) => {
    const release = vi.fn(async () => {
      if (releases.shift() === "fail") throw new Error("unavailable");
    });
    const create = vi.fn(async () => ({ data: answer }));
    return { create, release } satisfies LeaseCallables;
  };

  test("an incomplete token answer fails and releases once, retried once after 500 ms", async () => {
    const calls = callables({ token: "t", leaseId: "lease-9" }, ["fail", "fail"]);
    const failure = connectLiveTranscription(calls, async () => [], () => {}, () => {}).catch((error: Error) => error.message);
    expect(await failure).toBe(TOKEN_INCOMPLETE);
    expect(calls.release).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(calls.release).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.release).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.release).toHaveBeenCalledTimes(2);
    expect(calls.release).toHaveBeenLastCalledWith({ leaseId: "lease-9" });
  });

  test("passes the language, and releases once when the connection closes", async () => {
    const calls = callables({ token: "t", model: "m", leaseId: "lease-1" });
    const onError = vi.fn();
    const pending = connectLiveTranscription(calls, async () => [], () => {}, onError, "de-DE");
    await vi.advanceTimersByTimeAsync(0);
    const socket = lastSocket();
    socket.open();
    socket.receive({ setupComplete: {} });
    const connection = await pending;
    expect(calls.create).toHaveBeenCalledWith({ language: "de-DE" });
    socket.receive({ goAway: {} });
    connection.cancel();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(calls.release).toHaveBeenCalledTimes(1);
  });

  test("a failed connection releases the lease; a failed token call has nothing to release", async () => {
    const calls = callables({ token: "t", model: "m", leaseId: "lease-2" });
    const pending = connectLiveTranscription(calls, async () => [], () => {}, () => {}).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(8000);
    expect(await pending).toBe(CONNECT_TIMED_OUT);
    expect(calls.release).toHaveBeenCalledTimes(1);

    const refused = { create: vi.fn(() => Promise.reject(new Error("functions/unauthenticated"))), release: vi.fn() };
    await expect(connectLiveTranscription(refused, async () => [], () => {}, () => {})).rejects.toThrow("functions/unauthenticated");
    expect(refused.release).not.toHaveBeenCalled();
  });

  test("the release callable is limited to 5,000 ms", async () => {
    const { leaseCallables } = await import("./liveLease");
    const built = leaseCallables({} as never) as unknown as Record<string, { callable: string; options?: unknown }>;
    expect([built.create?.callable, built.create?.options]).toEqual(["createLiveTranscriptionToken", undefined]);
    expect([built.release?.callable, built.release?.options]).toEqual(["releaseLiveTranscriptionToken", { timeout: 5000 }]);
  });
});
