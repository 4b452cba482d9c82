import { readCaptureInPage } from "./captureRead";
import { Channel, invokeOn, type CommandArgs, type CommandName, type CommandResult, type Invoke } from "./core";
import type { Events } from "./contract.generated";
import { isDesktopShell } from "./detect";
import { listen, type EventName, type StopListening } from "./event";
import { internals, type TesvarInternals } from "./internals";

// Ends the subscription. `listening` settles once the host registered the listener, and rejects
// with the host's error text when it could not (the subscription then never delivers).
export interface Unsubscribe {
  (): void;
  readonly listening: Promise<void>;
}
export type MessageHandler = (piece: string) => void;
type Subscribe<E extends EventName> = (callback: (payload: Events[E]) => void) => Unsubscribe;
type SubscribeBare = (callback: () => void) => Unsubscribe;
type Reply<K extends CommandName> = Promise<CommandResult<K>>;
type Arg<K extends CommandName, A extends keyof CommandArgs<K>> = CommandArgs<K>[A];

export interface DesktopAPI {
  readonly platform: string;
  readonly maxScreenshots: number;
  updateContentDimensions(dimensions: Arg<"update_content_dimensions", "dimensions">): Reply<"update_content_dimensions">;
  deleteScreenshot(path: Arg<"delete_screenshot", "path">): Reply<"delete_screenshot">;
  clearScreenshots(): Reply<"clear_screenshots">;
  takeScreenshot(): Reply<"take_screenshot">;
  showMainWindow(): Reply<"show_main_window">;
  quitApp(): Reply<"quit_app">;
  getOpacity(): Reply<"get_opacity">;
  setOpacity(value: Arg<"set_opacity", "value">): Reply<"set_opacity">;
  processScreenshots(
    recentContext: Arg<"process_screenshots", "recentContext">,
    sessionId: Arg<"process_screenshots", "sessionId">,
  ): Reply<"process_screenshots">;
  auth: { setToken(token: Arg<"auth_set_token", "token">): Reply<"auth_set_token"> };
  session: {
    generateSummary(
      sessionId: Arg<"generate_session_summary", "sessionId">,
      items: Arg<"generate_session_summary", "items">,
    ): Reply<"generate_session_summary">;
  };
  userContext: { set(prompt: Arg<"set_user_context", "prompt">): Reply<"set_user_context">; clear(): Reply<"clear_user_context"> };
  suggestions: {
    generate(question: Arg<"generate_suggestions", "question">, answer: Arg<"generate_suggestions", "answer">): Reply<"generate_suggestions">;
  };
  transcription: {
    start(
      includeMicrophone: Arg<"start_transcription_capture", "includeMicrophone">,
      microphoneDevice?: Arg<"start_transcription_capture", "microphoneDevice">,
    ): Reply<"start_transcription_capture">;
    listDevices(): Reply<"list_audio_input_devices">;
    readChunks(): Reply<"read_transcription_chunks">;
    stop(
      onMessage: MessageHandler,
      recentContext: Arg<"stop_transcription_capture", "recentContext">,
      liveTranscript: Arg<"stop_transcription_capture", "liveTranscript">,
    ): Reply<"stop_transcription_capture">;
    cancel(): Reply<"cancel_transcription_capture">;
  };
  permissions: {
    getMediaStatus(): Reply<"get_media_permission_status">;
    requestMicrophone(): Reply<"request_microphone_permission">;
    requestScreenCapture(): Reply<"request_screen_capture_permission">;
    openSettings(kind: Arg<"open_media_permission_settings", "kind">): Reply<"open_media_permission_settings">;
  };
  assist: {
    send(request: Arg<"assist_stream", "request">, onMessage: MessageHandler): Reply<"assist_stream">;
    cancel(id: Arg<"cancel_answer", "id">): Reply<"cancel_answer">;
  };
  chat: {
    sendStreaming(
      message: Arg<"gemini_chat_stream", "message">,
      onMessage: MessageHandler,
      recentContext: Arg<"gemini_chat_stream", "recentContext">,
    ): Reply<"gemini_chat_stream">;
  };
  shell: { openExternal(url: Arg<"plugin:opener|open_url", "url">): Reply<"plugin:opener|open_url"> };
  onScreenshotTaken: Subscribe<"screenshot-taken">;
  onAnalyzeScreenshots: SubscribeBare;
  onValidateSessionForScreenshot: SubscribeBare;
  onToggleTranscription: SubscribeBare;
  onFocusChatInput: SubscribeBare;
  onSolutionStart: Subscribe<"initial-start">;
  onSolutionError: Subscribe<"solution-error">;
  onProcessingNoScreenshots: SubscribeBare;
  onProblemExtracted: Subscribe<"problem-extracted">;
  onSolutionSuccess: Subscribe<"solution-success">;
}

declare global {
  interface Window {
    desktopAPI?: DesktopAPI;
  }
}

export const MAX_SCREENSHOTS = 5;

export function mapPlatform(name: string): string {
  if (name === "macos") return "darwin";
  if (name === "windows") return "win32";
  return name;
}

type StreamingCommand = { [K in CommandName]: CommandArgs<K> extends { onEvent: Channel<string> } ? K : never }[CommandName];

// The subscription can be ended before the host confirmed it; the listener is then
// removed as soon as the confirmation arrives. Ending it twice does nothing.
function subscribe<E extends EventName>(host: TesvarInternals, event: E, deliver: (payload: Events[E]) => void): Unsubscribe {
  let ended = false;
  let stop: StopListening | null = null;
  const listening = listen(event, (record) => deliver(record.payload), host).then((stopListening) => {
    if (ended) void stopListening();
    else stop = stopListening;
  });
  // A failure is the caller's to read through `listening`; unread, it is no unhandled rejection.
  listening.catch(() => {});
  const unsubscribe = () => {
    if (ended) return;
    ended = true;
    if (stop) void stop();
  };
  return Object.assign(unsubscribe, { listening });
}

// The bridge over one page interface: the one the host injected into this page, or a test's.
export function createDesktopAPI(host: TesvarInternals = internals()): DesktopAPI {
  const invoke: Invoke = invokeOn(host);
  const streaming = <K extends StreamingCommand>(cmd: K, onMessage: MessageHandler, args: Omit<CommandArgs<K>, "onEvent">): Reply<K> => {
    const onEvent = new Channel<string>(onMessage, host);
    return invoke<StreamingCommand>(cmd, { ...args, onEvent } as CommandArgs<K>) as Reply<K>;
  };
  const withPayload =
    <E extends EventName>(event: E): Subscribe<E> =>
    (callback) =>
      subscribe(host, event, callback);
  const withoutPayload =
    (event: EventName): SubscribeBare =>
    (callback) =>
      subscribe(host, event, () => callback());
  return {
    platform: mapPlatform(host.os.platform),
    maxScreenshots: MAX_SCREENSHOTS,
    updateContentDimensions: (dimensions) => invoke("update_content_dimensions", { dimensions }),
    deleteScreenshot: (path) => invoke("delete_screenshot", { path }),
    clearScreenshots: () => invoke("clear_screenshots"),
    takeScreenshot: () => invoke("take_screenshot"),
    showMainWindow: () => invoke("show_main_window"),
    quitApp: () => invoke("quit_app"),
    getOpacity: () => invoke("get_opacity"),
    setOpacity: (value) => invoke("set_opacity", { value }),
    processScreenshots: (recentContext, sessionId) => invoke("process_screenshots", { recentContext, sessionId }),
    auth: { setToken: (token) => invoke("auth_set_token", { token }) },
    session: { generateSummary: (sessionId, items) => invoke("generate_session_summary", { sessionId, items }) },
    userContext: {
      set: (prompt) => invoke("set_user_context", { prompt }),
      clear: () => invoke("clear_user_context"),
    },
    suggestions: { generate: (question, answer) => invoke("generate_suggestions", { question, answer }) },
    transcription: {
      start: (includeMicrophone, microphoneDevice) =>
        invoke("start_transcription_capture", { includeMicrophone, microphoneDevice: microphoneDevice || null }),
      listDevices: () => invoke("list_audio_input_devices"),
      readChunks: () => readCaptureInPage() ?? invoke("read_transcription_chunks"),
      stop: (onMessage, recentContext, liveTranscript) =>
        streaming("stop_transcription_capture", onMessage, { recentContext, liveTranscript }),
      cancel: () => invoke("cancel_transcription_capture"),
    },
    permissions: {
      getMediaStatus: () => invoke("get_media_permission_status"),
      requestMicrophone: () => invoke("request_microphone_permission"),
      requestScreenCapture: () => invoke("request_screen_capture_permission"),
      openSettings: (kind) => invoke("open_media_permission_settings", { kind }),
    },
    assist: {
      send: (request, onMessage) => streaming("assist_stream", onMessage, { request }),
      cancel: (id) => invoke("cancel_answer", { id }),
    },
    chat: {
      sendStreaming: (message, onMessage, recentContext) =>
        streaming("gemini_chat_stream", onMessage, { message, recentContext }),
    },
    shell: { openExternal: (url) => invoke("plugin:opener|open_url", { url }) },
    onScreenshotTaken: withPayload("screenshot-taken"),
    onAnalyzeScreenshots: withoutPayload("analyze-screenshots"),
    onValidateSessionForScreenshot: withoutPayload("validate-session-for-screenshot"),
    onToggleTranscription: withoutPayload("toggle-transcription"),
    onFocusChatInput: withoutPayload("focus-chat-input"),
    onSolutionStart: withPayload("initial-start"),
    onSolutionError: withPayload("solution-error"),
    onProcessingNoScreenshots: withoutPayload("processing-no-screenshots"),
    onProblemExtracted: withPayload("problem-extracted"),
    onSolutionSuccess: withPayload("solution-success"),
  };
}

// Built once before the page mounts and handed to the page's root, which gives it to its users.
// Outside the desktop shell there is none and `window.desktopAPI` stays undefined.
export function installDesktopAPI(): DesktopAPI | undefined {
  if (!isDesktopShell()) return undefined;
  window.desktopAPI = createDesktopAPI();
  return window.desktopAPI;
}
