import { Channel, invoke } from "./core";
import { isDesktopShell } from "./detect";
import { listen, type StopListening } from "./event";
import { internals } from "./internals";
import type {
  AssistRequest,
  AudioInputDevice,
  ContentDimensions,
  MediaPermissionStatus,
  ProblemExtracted,
  QaPair,
  ScreenshotAnalysisResult,
  ScreenshotDeletion,
  ScreenshotsCleared,
  ScreenshotTaken,
  SolutionError,
  SolutionStart,
  SolutionSuccess,
  SuggestionsResult,
  SummaryItem,
  SummaryResult,
  TranscriptAnswer,
  TranscriptionStart,
} from "./types";

export type Unsubscribe = () => void;
export type MessageHandler = (piece: string) => void;
type Subscribe<T> = (callback: (payload: T) => void) => Unsubscribe;
type SubscribeBare = (callback: () => void) => Unsubscribe;

export interface DesktopAPI {
  readonly platform: string;
  readonly maxScreenshots: number;
  updateContentDimensions(dimensions: ContentDimensions): Promise<null>;
  deleteScreenshot(path: string): Promise<ScreenshotDeletion>;
  clearScreenshots(): Promise<ScreenshotsCleared>;
  takeScreenshot(): Promise<null>;
  showMainWindow(): Promise<null>;
  quitApp(): Promise<null>;
  getOpacity(): Promise<number>;
  setOpacity(value: number): Promise<null>;
  processScreenshots(recentContext: QaPair[], sessionId: string): Promise<ScreenshotAnalysisResult>;
  auth: { setToken(token: string | null): Promise<null> };
  session: { generateSummary(sessionId: string, items: SummaryItem[]): Promise<SummaryResult> };
  userContext: { set(prompt: string): Promise<{ success: true }>; clear(): Promise<{ success: true }> };
  suggestions: { generate(question: string, answer: string): Promise<SuggestionsResult> };
  transcription: {
    start(includeMicrophone: boolean, microphoneDevice?: string | null): Promise<TranscriptionStart>;
    listDevices(): Promise<AudioInputDevice[]>;
    readChunks(): Promise<string[]>;
    stop(onMessage: MessageHandler, recentContext: QaPair[], liveTranscript: string): Promise<TranscriptAnswer>;
    cancel(): Promise<null>;
  };
  permissions: {
    getMediaStatus(): Promise<MediaPermissionStatus>;
    requestMicrophone(): Promise<string>;
    requestScreenCapture(): Promise<string>;
    openSettings(kind: string): Promise<null>;
  };
  assist: { send(request: AssistRequest, onMessage: MessageHandler): Promise<string>; cancel(id: string): Promise<null> };
  chat: { sendStreaming(message: string, onMessage: MessageHandler, recentContext: QaPair[]): Promise<string> };
  shell: { openExternal(url: string): Promise<null> };
  onScreenshotTaken: Subscribe<ScreenshotTaken>;
  onAnalyzeScreenshots: SubscribeBare;
  onValidateSessionForScreenshot: SubscribeBare;
  onToggleTranscription: SubscribeBare;
  onFocusChatInput: SubscribeBare;
  onSolutionStart: Subscribe<SolutionStart>;
  onSolutionError: Subscribe<SolutionError>;
  onProcessingNoScreenshots: SubscribeBare;
  onProblemExtracted: Subscribe<ProblemExtracted>;
  onSolutionSuccess: Subscribe<SolutionSuccess>;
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

function streaming<T>(cmd: string, onMessage: MessageHandler, args: Record<string, unknown>): Promise<T> {
  const onEvent = new Channel<string>(onMessage);
  return invoke<T>(cmd, { ...args, onEvent });
}

// The subscription can be ended before the host confirmed it; the listener is then
// removed as soon as the confirmation arrives. Ending it twice does nothing.
function subscribe<T>(event: string, deliver: (payload: T) => void): Unsubscribe {
  let ended = false;
  let stop: StopListening | null = null;
  void listen<T>(event, (record) => deliver(record.payload)).then((stopListening) => {
    if (ended) void stopListening();
    else stop = stopListening;
  });
  return () => {
    if (ended) return;
    ended = true;
    if (stop) void stop();
  };
}

const withPayload =
  <T>(event: string): Subscribe<T> =>
  (callback) =>
    subscribe<T>(event, callback);

const withoutPayload =
  (event: string): SubscribeBare =>
  (callback) =>
    subscribe<unknown>(event, () => callback());

export function createDesktopAPI(): DesktopAPI {
  return {
    platform: mapPlatform(internals().os.platform),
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
      readChunks: () => invoke("read_transcription_chunks"),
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
    onScreenshotTaken: withPayload<ScreenshotTaken>("screenshot-taken"),
    onAnalyzeScreenshots: withoutPayload("analyze-screenshots"),
    onValidateSessionForScreenshot: withoutPayload("validate-session-for-screenshot"),
    onToggleTranscription: withoutPayload("toggle-transcription"),
    onFocusChatInput: withoutPayload("focus-chat-input"),
    onSolutionStart: withPayload<SolutionStart>("initial-start"),
    onSolutionError: withPayload<SolutionError>("solution-error"),
    onProcessingNoScreenshots: withoutPayload("processing-no-screenshots"),
    onProblemExtracted: withPayload<ProblemExtracted>("problem-extracted"),
    onSolutionSuccess: withPayload<SolutionSuccess>("solution-success"),
  };
}

// Outside the desktop shell nothing is installed and `window.desktopAPI` stays undefined.
export function installDesktopAPI(): void {
  if (!isDesktopShell()) return;
  window.desktopAPI = createDesktopAPI();
}
