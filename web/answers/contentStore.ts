import type { DesktopAPI } from "../host/desktopAPI";
import type { ProblemExtracted, QaPair, SolutionError, SolutionStart, SolutionSuccess } from "../host/types";
import { errorText, isQuotaError, QUOTA_MESSAGE } from "../ui/errorText";
import type { ShowToast } from "../ui/toast";
import { applyTemplate } from "../../shared/text";
import { promptCatalog } from "./catalog";
import type { AnswerStatus, ConversationItem } from "./ConversationContext";
import { buildEvidence, historyBlock, type EvidenceDocument, type EvidenceSegment } from "./evidence";
import { createStreamThrottle, type StreamThrottle } from "./streamThrottle";
import { usableSuggestions } from "./suggestions";

export const PARTIAL_MARKER = "Answer ended early because the AI connection was interrupted";
export const MAX_MESSAGE_LENGTH = 2000;

const ASSIST_FALLBACK = "We couldn't get a response. Check your connection and try again.";
const REFINE_FALLBACK = "We couldn't refine this answer. Please try again.";
const EMPTY_ANSWER = "The AI returned an empty answer. Please try Assist again.";
const NO_HOST = "The desktop host is not available in this page.";
const NO_DESKTOP_APP = "The desktop app is not available.";

export interface PipelineSession {
  id: string;
  isActive: boolean;
}

export interface PipelinePreferences {
  includeScreen: boolean;
  research: boolean;
  outputLanguage: string;
}

// What the pipeline reads from the account, session, workspace, meeting and toast providers.
export interface PipelineInputs {
  session: PipelineSession | null;
  hasUserData: boolean;
  preferences: PipelinePreferences;
  documents: readonly EvidenceDocument[];
  // The transcript as it stands when an answer is asked for.
  segments(): readonly EvidenceSegment[];
  showToast: ShowToast;
}

// The conversation's items as the provider keeps them; `items` is always the newest list.
export interface ItemsPort {
  items(): readonly ConversationItem[];
  add(item: ConversationItem): void;
  update(id: string, changes: Partial<ConversationItem>): void;
  recent(n: number): QaPair[];
  clear(): void;
}

export interface ManagerState {
  currentContentIndex: number;
  showContent: boolean;
  chatInput: string;
  chatLoading: boolean;
  isProcessing: boolean;
  // Present key = streaming now; value = the text streamed so far.
  streams: ReadonlyMap<string, string>;
}

const INITIAL_STATE: ManagerState = {
  currentContentIndex: -1,
  showContent: false,
  chatInput: "",
  chatLoading: false,
  isProcessing: false,
  streams: new Map(),
};

const answerStatus = (answer: string): AnswerStatus => (answer.includes(PARTIAL_MARKER) ? "partial" : "complete");
const asText = (value: unknown): string => (typeof value === "string" ? value : "");

export function analysisTitle(problemStatement: unknown): string {
  const text = asText(problemStatement);
  const at = text.indexOf("SUMMARY:");
  if (at < 0) return "Problem Statement";
  const rest = text.slice(at + "SUMMARY:".length).replace(/^[ \t\r\n]+/, "");
  return (rest.split(/\r?\n/)[0] ?? "").trim();
}

// Fields of a screenshot answer beyond its code, as far as the payload carries them as texts.
function solutionFields(solution: Record<string, unknown>): Partial<ConversationItem> {
  const thoughts = Array.isArray(solution.thoughts) ? solution.thoughts.filter((entry) => typeof entry === "string") : [];
  const fields: Partial<ConversationItem> = { thoughts };
  if (typeof solution.time_complexity === "string") fields.timeComplexity = solution.time_complexity;
  if (typeof solution.space_complexity === "string") fields.spaceComplexity = solution.space_complexity;
  return fields;
}

const DEFAULT_INPUTS: PipelineInputs = {
  session: null,
  hasUserData: false,
  preferences: { includeScreen: false, research: false, outputLanguage: "English" },
  documents: [],
  segments: () => [],
  showToast: () => {},
};

// The answer pipeline of one conversation: Assist, refinements and screenshot answers, each
// streaming into its own item, and the position the answer view shows.
export class ContentStore {
  #state: ManagerState = INITIAL_STATE;
  #listeners = new Set<() => void>();
  #inputs: PipelineInputs = DEFAULT_INPUTS;
  #nextIndex = 0;
  #sending = false;
  #runningAssist: string | null = null;
  #analysisSession: string | null = null;
  #analysisItem: { id: string; throttle: StreamThrottle } | null = null;
  #suggesting = new Map<string, symbol>();
  // The answer and status each refining item had before its refinement emptied it.
  #refining = new Map<string, { answer: string; status: AnswerStatus | undefined }>();
  #ended: { sessionId: string; items: ConversationItem[] } | null = null;
  #attached = 0;
  #stopEvents: (() => void) | null = null;

  // `bridge` is undefined outside the desktop shell: every answer then fails with its message.
  constructor(
    private readonly port: ItemsPort,
    private readonly bridge: DesktopAPI | undefined,
  ) {}

  #desktop(): DesktopAPI {
    if (!this.bridge) throw new Error(NO_HOST);
    return this.bridge;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): ManagerState => this.#state;

  // Called after every change of the items.
  itemsChanged(count: number): void {
    this.#nextIndex = count;
  }

  #set(changes: Partial<ManagerState>): void {
    this.#state = { ...this.#state, ...changes };
    for (const listener of this.#listeners) listener();
  }

  #sessionId(): string | null {
    return this.#inputs.session?.id ?? null;
  }

  setInputs(inputs: PipelineInputs): void {
    const before = this.#inputs.session;
    this.#inputs = inputs;
    const after = inputs.session;
    if ((before?.id ?? null) !== (after?.id ?? null)) this.#cancelAssist();
    // Another session, even one that follows without an inactive step, starts with nothing of the last one.
    if (before?.isActive && (!after?.isActive || after.id !== before.id)) this.#sessionEnded(before.id);
  }

  // The items of a session as they stood when it ended, as the user saw them: a streaming answer
  // keeps the text shown so far (partial), a refining item the answer it had before.
  itemsAtEnd = (sessionId: string): ConversationItem[] | null =>
    this.#ended?.sessionId === sessionId ? this.#ended.items : null;

  #settledItems(): ConversationItem[] {
    const { streams } = this.#state;
    return this.port.items().map((item) => {
      const previous = this.#refining.get(item.id);
      if (previous) return { ...item, answer: previous.answer, status: previous.status };
      const shown = streams.get(item.id);
      return shown === undefined ? item : { ...item, answer: shown, status: "partial" };
    });
  }

  // Mounted users of the pipeline; the first one subscribes to the analysis events, the last one leaving stops a running Assist.
  attach(): () => void {
    this.#attached += 1;
    if (this.#attached === 1) this.#stopEvents = this.#listenToAnalysis();
    let attached = true;
    return () => {
      if (!attached) return;
      attached = false;
      this.#attached -= 1;
      if (this.#attached > 0) return;
      this.#stopEvents?.();
      this.#stopEvents = null;
      this.#cancelAssist();
    };
  }

  #cancelAssist(): void {
    const id = this.#runningAssist;
    if (id !== null) void this.bridge?.assist.cancel(id).catch(() => {});
  }

  // The toolbar's Stop: cancels the Assist answer that runs now, if one does.
  stopAnswer = async (): Promise<void> => {
    const id = this.#runningAssist;
    if (id === null) return;
    if (!this.bridge) throw new Error(NO_DESKTOP_APP);
    await this.bridge.assist.cancel(id);
  };

  #sessionEnded(sessionId: string): void {
    this.#ended = { sessionId, items: this.#settledItems() };
    this.#refining.clear();
    this.port.clear();
    this.#nextIndex = 0;
    this.#sending = false;
    this.#runningAssist = null;
    this.#analysisItem = null;
    this.#analysisSession = null;
    this.#suggesting.clear();
    this.#set({ showContent: false, currentContentIndex: -1, isProcessing: false, chatLoading: false, streams: new Map() });
  }

  setChatInput = (text: string): void => {
    if (text !== this.#state.chatInput) this.#set({ chatInput: text });
  };

  #begin(id: string): void {
    if (!this.#state.streams.has(id)) this.#set({ streams: new Map(this.#state.streams).set(id, "") });
  }

  #stream(id: string, text: string): void {
    const { streams } = this.#state;
    if (streams.has(id) && streams.get(id) !== text) this.#set({ streams: new Map(streams).set(id, text) });
  }

  #end(id: string): void {
    if (!this.#state.streams.has(id)) return;
    const streams = new Map(this.#state.streams);
    streams.delete(id);
    this.#set({ streams });
  }

  #addForDisplay(item: ConversationItem): void {
    const index = this.#nextIndex;
    this.#nextIndex += 1;
    this.port.add(item);
    this.#set({ currentContentIndex: index, showContent: true });
  }

  // A result counts only for the newest request of its item, and only while the item still holds
  // the answer it was asked about: an older request resolving last leaves a refined answer alone.
  requestSuggestions(itemId: string, question: string, answer: string): void {
    if (answer.trim().length < 10) return;
    const request = Symbol(itemId);
    this.#suggesting.set(itemId, request);
    this.port.update(itemId, { suggestionsLoading: true });
    const settle = (list: unknown) => {
      if (this.#suggesting.get(itemId) !== request) return;
      this.#suggesting.delete(itemId);
      const asked = this.port.items().find((item) => item.id === itemId)?.answer === answer;
      const suggestions = asked ? usableSuggestions(list) : [];
      this.port.update(itemId, suggestions.length > 0 ? { suggestions, suggestionsLoading: false } : { suggestionsLoading: false });
    };
    Promise.resolve()
      .then(() => this.#desktop().suggestions.generate(question || "", answer))
      .then(
        (result) => settle(result?.success === true ? result.suggestions : []),
        () => settle([]),
      );
  }

  handleChatSend = async (text?: string): Promise<void> => {
    const typed = this.#state.chatInput;
    const message = text ?? typed;
    if (this.#sending) return;
    const { showToast, session, hasUserData } = this.#inputs;
    if (message.trim() === "") return showToast("Nothing to send", "Enter a question, then try again.", "neutral");
    if (!hasUserData) return showToast("Sign in required", "Sign in before sending a chat message.", "neutral");
    if (message.trim().length > MAX_MESSAGE_LENGTH)
      return showToast("Message too long", `Shorten your message to ${MAX_MESSAGE_LENGTH} characters or fewer.`, "error");
    if (!session?.isActive) return showToast("No active session", "Start a session before sending a chat message.", "neutral");

    this.#sending = true;
    this.#set({ chatLoading: true });
    const startedIn = session.id;
    // The toolbar sends the typed text trimmed.
    if (message.trim() === typed.trim()) this.setChatInput("");

    const recent = this.port.recent(3);
    const id = `chat-${Date.now()}`;
    this.#runningAssist = id;
    this.#begin(id);
    this.#addForDisplay({ id, type: "chat", question: message, answer: "", timestamp: Date.now() });

    let streamed = "";
    const throttle = createStreamThrottle((whole) => this.#stream(id, whole));
    try {
      const { segments, documents, preferences } = this.#inputs;
      const evidence = `${buildEvidence(message, segments(), documents)}\n${historyBlock(recent)}`;
      const { includeScreen, research, outputLanguage } = preferences;
      const request = { id, question: message, evidence, includeScreen, research, outputLanguage };
      const answer = asText(
        await this.#desktop().assist.send(request, (piece) => {
          if (typeof piece !== "string") return;
          streamed += piece;
          throttle.append(piece);
        }),
      );
      throttle.finalize();
      if (answer.trim() === "") throw new Error(EMPTY_ANSWER);
      if (this.#sessionId() === startedIn) {
        const status = answerStatus(answer);
        this.port.update(id, { answer, status });
        if (status === "complete") this.requestSuggestions(id, message, answer);
      }
    } catch (failure) {
      if (this.#sessionId() === startedIn) {
        const text = errorText(failure, ASSIST_FALLBACK);
        const quota = isQuotaError(text);
        const reason = quota ? QUOTA_MESSAGE : text;
        this.port.update(
          id,
          streamed !== ""
            ? { answer: `${streamed}\n\n_${reason}_`, status: "partial" }
            : { answer: `_Failed to get response: ${reason}_`, status: "failed" },
        );
        if (this.#state.chatInput.trim() === "") this.setChatInput(message);
        this.#inputs.showToast(quota ? "AI limit reached" : "Couldn't get a response", reason, "error");
      }
    } finally {
      throttle.finalize();
      if (this.#runningAssist === id) {
        this.#runningAssist = null;
        this.#sending = false;
        this.#set({ chatLoading: false });
      }
      this.#end(id);
    }
  };

  handleQuickAction = async (itemId: string, instruction: string): Promise<void> => {
    const startedIn = this.#sessionId();
    if (!this.#inputs.session?.isActive || startedIn === null) return;
    const item = this.port.items().find((entry) => entry.id === itemId);
    if (!item || this.#state.streams.has(itemId)) return;
    const { answer: previousAnswer, status: previousStatus } = item;
    const refinement = { answer: previousAnswer, status: previousStatus };
    this.#refining.set(itemId, refinement);
    this.#begin(itemId);
    this.port.update(itemId, { answer: "" });
    const question = item.question || item.type;
    const prompt = applyTemplate(promptCatalog.tasks.refinement, { question, answer: previousAnswer, instruction });
    const throttle = createStreamThrottle((whole) => this.#stream(itemId, whole));
    try {
      const result = asText(
        await this.#desktop().chat.sendStreaming(
          prompt,
          (piece) => {
            if (typeof piece === "string") throttle.append(piece);
          },
          this.port.recent(3),
        ),
      );
      throttle.finalize();
      // A blank result would wipe the answer it was meant to improve.
      if (result.trim() === "") throw new Error(REFINE_FALLBACK);
      if (this.#sessionId() === startedIn) {
        const status = answerStatus(result);
        this.port.update(itemId, { answer: result, status });
        if (status === "complete") this.requestSuggestions(itemId, question, result);
      }
    } catch (failure) {
      if (this.#sessionId() === startedIn) {
        this.port.update(itemId, { answer: previousAnswer, status: previousStatus });
        const text = errorText(failure, REFINE_FALLBACK);
        if (isQuotaError(text)) this.#inputs.showToast("AI limit reached", QUOTA_MESSAGE, "error");
        else this.#inputs.showToast("Couldn't refine answer", text, "error");
      }
    } finally {
      throttle.finalize();
      if (this.#refining.get(itemId) === refinement) this.#refining.delete(itemId);
      this.#end(itemId);
    }
  };

  handlePrevious = (): void => {
    const index = this.#state.currentContentIndex;
    if (index > 0) this.#set({ currentContentIndex: index - 1 });
  };

  handleNext = (): void => {
    const index = this.#state.currentContentIndex;
    if (index < this.port.items().length - 1) this.#set({ currentContentIndex: index + 1 });
  };

  handleJumpTo = (index: number): void => {
    if (Number.isInteger(index) && index >= 0 && index < this.port.items().length) this.#set({ currentContentIndex: index });
  };

  // Screenshot analysis: the native side streams one answer per analysis as events of its session.
  #listenToAnalysis(): () => void {
    const api = this.bridge;
    if (!api) return () => {};
    const stops = [
      api.onSolutionStart((payload) => this.#onStart(payload)),
      api.onProblemExtracted((payload) => this.#onExtracted(payload)),
      api.onSolutionSuccess((payload) => this.#onSuccess(payload)),
      api.onSolutionError((payload) => this.#onError(payload)),
    ];
    return () => stops.forEach((stop) => stop());
  }

  #onStart(payload: SolutionStart): void {
    if (!payload || payload.session_id !== this.#sessionId()) return;
    this.#analysisSession = payload.session_id;
    this.#analysisItem = null;
    this.#set({ isProcessing: true, showContent: true });
  }

  #runs(payload: { session_id?: unknown } | null | undefined): boolean {
    const running = this.#analysisSession;
    return running !== null && running === this.#sessionId() && payload?.session_id === running;
  }

  #onExtracted(payload: ProblemExtracted): void {
    if (!this.#runs(payload)) return;
    const piece = asText(payload.problem_statement);
    if (piece === "") return;
    if (!this.#analysisItem) {
      const id = `solution-${Date.now()}`;
      this.#begin(id);
      this.#analysisItem = { id, throttle: createStreamThrottle((whole) => this.#stream(id, whole)) };
      this.#addForDisplay({ id, type: "solution", question: "Analyzing...", answer: "", timestamp: Date.now() });
    }
    this.#analysisItem.throttle.append(piece);
  }

  #onSuccess(payload: SolutionSuccess): void {
    if (!this.#runs(payload)) {
      this.#analysisSession = null;
      return;
    }
    this.#analysisSession = null;
    this.#set({ isProcessing: false });
    const solution: unknown = payload.solution;
    if (solution === null || typeof solution !== "object") return;
    const fields = solutionFields(solution as Record<string, unknown>);
    const question = analysisTitle(payload.problem_statement);
    const answer = asText((solution as { code?: unknown }).code);
    const streamed = this.#analysisItem;
    let id: string;
    if (streamed) {
      id = streamed.id;
      streamed.throttle.finalize();
      this.port.update(id, { question, answer, ...fields, status: answerStatus(answer) });
      this.#end(id);
      this.#analysisItem = null;
    } else {
      id = `solution-${Date.now()}`;
      this.#addForDisplay({ id, type: "solution", question, answer, ...fields, timestamp: Date.now(), status: "complete" });
    }
    if (!answer.includes(PARTIAL_MARKER)) this.requestSuggestions(id, question, answer);
  }

  #onError(payload: SolutionError): void {
    const from = payload?.session_id;
    if (!from || from !== this.#sessionId()) return;
    if (this.#analysisSession !== null && this.#analysisSession !== from) return;
    this.#set({ isProcessing: false });
    const error = asText(payload.error);
    const stated = error.trim() === "" ? "Please try again." : error;
    const reason = isQuotaError(stated) ? QUOTA_MESSAGE : stated;
    const answer = `_Screenshot analysis failed: ${reason}_`;
    const streamed = this.#analysisItem;
    if (streamed) {
      streamed.throttle.finalize();
      this.#end(streamed.id);
      this.port.update(streamed.id, { answer, status: "failed" });
    } else {
      const item = { id: `solution-${Date.now()}`, type: "solution", question: "Screenshot analysis", answer, timestamp: Date.now() };
      this.#addForDisplay({ ...item, status: "failed" });
    }
    this.#analysisItem = null;
    this.#analysisSession = null;
  }
}
