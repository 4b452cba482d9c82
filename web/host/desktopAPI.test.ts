import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { createDesktopAPI, installDesktopAPI, type DesktopAPI } from "./desktopAPI";

let fake: FakeHost;
let api: DesktopAPI;

beforeEach(() => {
  fake = installFakeHost();
  api = createDesktopAPI();
});

const lastCall = () => fake.calls[fake.calls.length - 1]!;
const settle = () => new Promise((resolve) => setTimeout(resolve, 5));
const qa = [{ question: "Why?", answer: "Because." }];
const request = {
  id: "a1",
  question: "What next?",
  evidence: "notes",
  includeScreen: false,
  research: true,
  outputLanguage: "English",
};

describe("command members", () => {
  it("sends a command with its arguments under the contract's names and resolves with its result", async () => {
    fake.handlers.process_screenshots = () => ({ success: true, reason: null });
    await expect(api.processScreenshots(qa, "s1")).resolves.toEqual({ success: true, reason: null });
    expect(fake.calls).toEqual([{ cmd: "process_screenshots", args: { recentContext: qa, sessionId: "s1" } }]);
  });

  it("refuses a reply of another kind than the command's result", async () => {
    fake.handlers.get_opacity = () => "0.8";
    await expect(api.getOpacity()).rejects.toBe("Command get_opacity answered string where number was expected");
  });

  it("passes the command's error text through unchanged", async () => {
    fake.handlers.start_transcription_capture = () => {
      throw "Audio capture is already running.";
    };
    await expect(api.transcription.start(false)).rejects.toBe("Audio capture is already running.");
  });

  it("rejects a command the host does not know", async () => {
    await expect(api.quitApp()).rejects.toBe("Command quit_app not found");
  });

  it.each([
    ["an empty name", ""],
    ["no name", undefined],
    ["null", null],
  ])("sends %s as a null microphone device", async (_name, device) => {
    fake.handlers.start_transcription_capture = () => ({ microphone: false, microphoneError: null, microphoneDevice: null, microphoneNotice: null });
    await api.transcription.start(true, device);
    expect(lastCall().args).toEqual({ includeMicrophone: true, microphoneDevice: null });
  });
});

describe("reading the capture", () => {
  const chunk = "A".repeat(856);

  it.each([
    ["the page's own read answers the chunks", () => [chunk], { chunks: [chunk], asked: false }],
    ["the page's own read answers an error text", () => "No audio capture is running.", { error: "No audio capture is running.", asked: false }],
    ["the page's own read cannot reach the capture", () => null, { chunks: ["from the command"], asked: true }],
    ["the page has no read of its own", undefined, { chunks: ["from the command"], asked: true }],
  ])("%s", async (_name, read, expected) => {
    fake.handlers.read_transcription_chunks = () => ["from the command"];
    window.__TESVAR_CAPTURE_READ__ = read;
    try {
      const answered = await api.transcription.readChunks().then((chunks) => ({ chunks }), (error: unknown) => ({ error }));
      expect({ ...answered, asked: fake.calls.length > 0 }).toEqual(expected);
    } finally {
      delete window.__TESVAR_CAPTURE_READ__;
    }
  });
});

describe("streaming members", () => {
  it("hands every piece to the handler in order, then the whole result", async () => {
    const seen: string[] = [];
    fake.handlers.gemini_chat_stream = (sent, host) => {
      // Pieces may reach the page out of order; the channel restores the order.
      host.send(sent.onEvent, 1, "lo ");
      host.send(sent.onEvent, 0, "Hel");
      host.send(sent.onEvent, 2, "world");
      host.end(sent.onEvent, 3);
      return "Hello world";
    };
    const result = await api.chat.sendStreaming("Shorter please", (piece) => seen.push(piece), qa);
    expect(result).toBe("Hello world");
    expect(seen).toEqual(["Hel", "lo ", "world"]);
    const { onEvent, ...rest } = lastCall().args;
    expect(rest).toEqual({ message: "Shorter please", recentContext: qa });
    expect(onEvent).toMatch(/^__CHANNEL__:\d+$/);
  });

  it("keeps two streams apart", async () => {
    fake.handlers.assist_stream = (sent, host) => {
      host.send(sent.onEvent, 0, (sent.request as { id: string }).id);
      return "";
    };
    const first: string[] = [];
    const second: string[] = [];
    await Promise.all([
      api.assist.send({ ...request, id: "one" }, (piece) => first.push(piece)),
      api.assist.send({ ...request, id: "two" }, (piece) => second.push(piece)),
    ]);
    expect([first, second]).toEqual([["one"], ["two"]]);
  });
});

describe("event members", () => {
  it("listens to an event for any target and passes the payload", async () => {
    const callback = vi.fn();
    await api.onScreenshotTaken(callback).listening;
    expect(fake.calls[0]).toEqual({
      cmd: "plugin:event|listen",
      args: { event: "screenshot-taken", target: { kind: "Any" }, handler: expect.any(Number) },
    });
    fake.emit("screenshot-taken", { path: "p", preview: "data:" });
    expect(callback).toHaveBeenCalledWith({ path: "p", preview: "data:" });
  });

  it("calls back with nothing for an event without payload", async () => {
    const callback = vi.fn();
    await api.onToggleTranscription(callback).listening;
    fake.emit("toggle-transcription", { ignored: true });
    expect(callback.mock.calls).toEqual([[]]);
  });

  it("rejects `listening` when the host refuses the listener, and leaves no unhandled rejection", async () => {
    const host = window.__TESVAR_INTERNALS__!;
    window.__TESVAR_INTERNALS__ = Object.create(host, {
      invoke: {
        value: (cmd: string, args?: Record<string, unknown>) =>
          cmd === "plugin:event|listen" ? Promise.reject("event listening is not permitted") : host.invoke(cmd, args),
      },
    });
    api = createDesktopAPI();
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      const watched = api.onSolutionError(vi.fn());
      api.onFocusChatInput(vi.fn()); // nobody reads this one's failure
      await expect(watched.listening).rejects.toBe("event listening is not permitted");
      // Rejections left unhandled are reported before the next turn of the event loop.
      await new Promise((resolve) => setImmediate(resolve));
      expect(unhandled).not.toHaveBeenCalled();
      expect(fake.callbackCount()).toBe(0);
      watched(); // ending a subscription that never started does nothing
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it("ends a subscription that the host has not confirmed yet once the confirmation arrives", async () => {
    fake.holdListens = true;
    const callback = vi.fn();
    const unsubscribe = api.onScreenshotTaken(callback);
    unsubscribe();
    await settle();
    expect(fake.calls.map((call) => call.cmd)).toEqual(["plugin:event|listen"]);

    fake.releaseListens();
    await settle();
    expect(fake.calls.map((call) => call.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
    expect(fake.calls[1]!.args).toEqual({ event: "screenshot-taken", eventId: 1 });
    expect(fake.listeners.size).toBe(0);
    expect(fake.callbackCount()).toBe(0);
    fake.emit("screenshot-taken", { path: "p", preview: "data:" });
    expect(callback).not.toHaveBeenCalled();
  });

  it("does nothing when unsubscribed a second time", async () => {
    const callback = vi.fn();
    const unsubscribe = api.onToggleTranscription(callback);
    await settle();
    unsubscribe();
    unsubscribe();
    await settle();
    expect(fake.calls.filter((call) => call.cmd === "plugin:event|unlisten")).toHaveLength(1);
    fake.emit("toggle-transcription");
    expect(callback).not.toHaveBeenCalled();
  });
});

describe("constants and installation", () => {
  it.each([
    ["macos", "darwin"],
    ["windows", "win32"],
    ["linux", "linux"],
    ["ios", "ios"],
    ["android", "android"],
  ])("maps the platform %s to %s", (name, expected) => {
    installFakeHost({ platform: name });
    expect(createDesktopAPI().platform).toBe(expected);
  });

  it("offers the size of the native screenshot queue", () => {
    expect(api.maxScreenshots).toBe(5);
  });

  it("installs the bridge only inside the desktop shell", () => {
    delete window.__TESVAR_INTERNALS__;
    installDesktopAPI();
    expect(window.desktopAPI).toBeUndefined();

    installFakeHost();
    installDesktopAPI();
    expect(window.desktopAPI?.platform).toBe("linux");
  });
});
