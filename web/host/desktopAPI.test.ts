import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../e2e/fake-host.js";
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
  const cases: Array<[string, (api: DesktopAPI) => Promise<unknown>, string, Record<string, unknown>]> = [
    ["updateContentDimensions", (a) => a.updateContentDimensions({ width: 360, height: 420 }), "update_content_dimensions", { dimensions: { width: 360, height: 420 } }],
    ["deleteScreenshot", (a) => a.deleteScreenshot("/tmp/1-ab.png"), "delete_screenshot", { path: "/tmp/1-ab.png" }],
    ["clearScreenshots", (a) => a.clearScreenshots(), "clear_screenshots", {}],
    ["takeScreenshot", (a) => a.takeScreenshot(), "take_screenshot", {}],
    ["showMainWindow", (a) => a.showMainWindow(), "show_main_window", {}],
    ["quitApp", (a) => a.quitApp(), "quit_app", {}],
    ["getOpacity", (a) => a.getOpacity(), "get_opacity", {}],
    ["setOpacity", (a) => a.setOpacity(0.65), "set_opacity", { value: 0.65 }],
    ["processScreenshots", (a) => a.processScreenshots(qa, "s1"), "process_screenshots", { recentContext: qa, sessionId: "s1" }],
    ["auth.setToken", (a) => a.auth.setToken("tok"), "auth_set_token", { token: "tok" }],
    ["auth.setToken(null)", (a) => a.auth.setToken(null), "auth_set_token", { token: null }],
    ["session.generateSummary", (a) => a.session.generateSummary("s1", [{ question: "q", answer: "a", type: "assist" }]), "generate_session_summary", { sessionId: "s1", items: [{ question: "q", answer: "a", type: "assist" }] }],
    ["userContext.set", (a) => a.userContext.set("Be brief."), "set_user_context", { prompt: "Be brief." }],
    ["userContext.clear", (a) => a.userContext.clear(), "clear_user_context", {}],
    ["suggestions.generate", (a) => a.suggestions.generate("q", "a"), "generate_suggestions", { question: "q", answer: "a" }],
    ["transcription.start", (a) => a.transcription.start(true, "USB Mic"), "start_transcription_capture", { includeMicrophone: true, microphoneDevice: "USB Mic" }],
    ["transcription.listDevices", (a) => a.transcription.listDevices(), "list_audio_input_devices", {}],
    ["transcription.readChunks", (a) => a.transcription.readChunks(), "read_transcription_chunks", {}],
    ["transcription.cancel", (a) => a.transcription.cancel(), "cancel_transcription_capture", {}],
    ["permissions.getMediaStatus", (a) => a.permissions.getMediaStatus(), "get_media_permission_status", {}],
    ["permissions.requestMicrophone", (a) => a.permissions.requestMicrophone(), "request_microphone_permission", {}],
    ["permissions.requestScreenCapture", (a) => a.permissions.requestScreenCapture(), "request_screen_capture_permission", {}],
    ["permissions.openSettings", (a) => a.permissions.openSettings("microphone"), "open_media_permission_settings", { kind: "microphone" }],
    ["assist.cancel", (a) => a.assist.cancel("a1"), "cancel_answer", { id: "a1" }],
    ["shell.openExternal", (a) => a.shell.openExternal("https://example.com/"), "plugin:opener|open_url", { url: "https://example.com/" }],
  ];

  it.each(cases)("%s sends its command with exactly its arguments", async (_name, call, cmd, args) => {
    fake.handlers[cmd] = () => ({ answered: cmd });
    await expect(call(api)).resolves.toEqual({ answered: cmd });
    expect(fake.calls).toEqual([{ cmd, args }]);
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
    fake.handlers.start_transcription_capture = () => null;
    await api.transcription.start(true, device);
    expect(lastCall().args).toEqual({ includeMicrophone: true, microphoneDevice: null });
  });
});

describe("streaming members", () => {
  const cases: Array<[string, (api: DesktopAPI, onMessage: (piece: string) => void) => Promise<unknown>, string, Record<string, unknown>]> = [
    ["transcription.stop", (a, on) => a.transcription.stop(on, qa, "so the question is"), "stop_transcription_capture", { recentContext: qa, liveTranscript: "so the question is" }],
    ["assist.send", (a, on) => a.assist.send(request, on), "assist_stream", { request }],
    ["chat.sendStreaming", (a, on) => a.chat.sendStreaming("Shorter please", on, qa), "gemini_chat_stream", { message: "Shorter please", recentContext: qa }],
  ];

  it.each(cases)("%s hands every piece to the handler in order, then the whole result", async (_name, call, cmd, args) => {
    const seen: string[] = [];
    fake.handlers[cmd] = (sent, host) => {
      // Pieces may reach the page out of order; the channel restores the order.
      host.send(sent.onEvent, 1, "lo ");
      host.send(sent.onEvent, 0, "Hel");
      host.send(sent.onEvent, 2, "world");
      host.end(sent.onEvent, 3);
      return "Hello world";
    };
    const result = await call(api, (piece) => seen.push(piece));
    expect(result).toBe("Hello world");
    expect(seen).toEqual(["Hel", "lo ", "world"]);
    const { onEvent, ...rest } = lastCall().args;
    expect(rest).toEqual(args);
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
  const withPayload: Array<[keyof DesktopAPI, string]> = [
    ["onScreenshotTaken", "screenshot-taken"],
    ["onSolutionStart", "initial-start"],
    ["onSolutionError", "solution-error"],
    ["onProblemExtracted", "problem-extracted"],
    ["onSolutionSuccess", "solution-success"],
  ];
  const withoutPayload: Array<[keyof DesktopAPI, string]> = [
    ["onAnalyzeScreenshots", "analyze-screenshots"],
    ["onValidateSessionForScreenshot", "validate-session-for-screenshot"],
    ["onToggleTranscription", "toggle-transcription"],
    ["onFocusChatInput", "focus-chat-input"],
    ["onProcessingNoScreenshots", "processing-no-screenshots"],
  ];
  type Subscribe = (callback: (...args: unknown[]) => void) => () => void;

  it.each(withPayload)("%s listens to %s for any target and passes the payload", async (member, event) => {
    const callback = vi.fn();
    (api[member] as Subscribe)(callback);
    await settle();
    expect(fake.calls[0]).toEqual({ cmd: "plugin:event|listen", args: { event, target: { kind: "Any" }, handler: expect.any(Number) } });
    fake.emit(event, { session_id: "s1" });
    expect(callback).toHaveBeenCalledWith({ session_id: "s1" });
  });

  it.each(withoutPayload)("%s listens to %s and calls back with nothing", async (member, event) => {
    const callback = vi.fn();
    (api[member] as Subscribe)(callback);
    await settle();
    expect(fake.calls[0]!.args.event).toBe(event);
    fake.emit(event, { ignored: true });
    expect(callback).toHaveBeenCalledTimes(1);
    expect(callback.mock.calls[0]).toEqual([]);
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
