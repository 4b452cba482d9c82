import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { DesktopAPI } from "../host/desktopAPI";
import type { ProblemExtracted, SolutionError, SolutionStart, SolutionSuccess } from "../host/types";
import { errorText, isQuotaError, QUOTA_MESSAGE } from "../shell/errorText";
import type { ShowToast } from "../shell/toast";
import { applyTemplate } from "./applyTemplate";
import { promptCatalog } from "./catalog";
import { useConversation, type AnswerStatus, type ConversationItem, type ConversationValue } from "./ConversationContext";
import { buildEvidence, historyBlock, type EvidenceDocument, type EvidenceSegment } from "./evidence";
import { usePipelineInputs } from "./pipelineInputs";
import { createStreamThrottle, type StreamThrottle } from "./streamThrottle";
import { usableSuggestions } from "./suggestions";

export const PARTIAL_MARKER = "Answer ended early because the AI connection was interrupted";
export const MAX_MESSAGE_LENGTH = 2000;

const ASSIST_FALLBACK = "We couldn't get a response. Check your connection and try again.";
const REFINE_FALLBACK = "We couldn't refine this answer. Please try again.";
const EMPTY_ANSWER = "The AI returned an empty answer. Please try Assist again.";
const NO_HOST = "The desktop host is not available in this page.";

export interface PipelineSession {
  id: string;
  isActive: boolean;
}

export interface PipelinePreferences {
  includeScreen: boolean;
  research: boolean;
  outputLanguage: string;
}

// What the pipeline reads from the account, session, workspace and meeting providers.
export interface PipelineInputs {
  session: PipelineSession | null;
  hasUserData: boolean;
  preferences: PipelinePreferences;
  documents: readonly EvidenceDocument[];
  segments: readonly EvidenceSegment[];
  showToast: ShowToast;
}

export interface ContentManager {
  contentItems: ConversationItem[];
  currentContentIndex: number;
  showContent: boolean;
  currentContent: ConversationItem | null;
  chatInput: string;
  setChatInput(text: string): void;
  chatLoading: boolean;
  isProcessing: boolean;
  streamingAnswer: string;
  streamingContentId: string | null;
  handleChatSend(text?: string): Promise<void>;
  handlePrevious(): void;
  handleNext(): void;
  handleJumpTo(index: number): void;
  handleQuickAction(itemId: string, instruction: string): Promise<void>;
}

const answerStatus = (answer: string): AnswerStatus => (answer.includes(PARTIAL_MARKER) ? "partial" : "complete");
const asText = (value: unknown): string => (typeof value === "string" ? value : "");

function bridge(): DesktopAPI {
  const api = window.desktopAPI;
  if (!api) throw new Error(NO_HOST);
  return api;
}

function analysisTitle(problemStatement: unknown): string {
  const text = asText(problemStatement);
  const at = text.indexOf("SUMMARY:");
  if (at < 0) return "Problem Statement";
  const rest = text.slice(at + "SUMMARY:".length).replace(/^[ \t\r\n]+/, "");
  return (rest.split(/\r?\n/)[0] ?? "").trim();
}

function solutionFields(solution: Record<string, unknown>) {
  const thoughts = Array.isArray(solution.thoughts) ? solution.thoughts.filter((entry) => typeof entry === "string") : [];
  const fields: Partial<ConversationItem> = { thoughts };
  if (typeof solution.time_complexity === "string") fields.timeComplexity = solution.time_complexity;
  if (typeof solution.space_complexity === "string") fields.spaceComplexity = solution.space_complexity;
  return fields;
}

export function useContentManager(): ContentManager {
  return useAnswerPipeline(useConversation(), usePipelineInputs());
}

export function useAnswerPipeline(conversation: ConversationValue, inputs: PipelineInputs): ContentManager {
  const { contentItems, addContentItem, updateContentItem, getRecentContext, clearConversation } = conversation;
  const [currentContentIndex, setCurrentContentIndex] = useState(-1);
  const [showContent, setShowContent] = useState(false);
  const [chatInput, setChatInputState] = useState("");
  const [chatLoading, setChatLoading] = useState(false);
  const [isProcessing, setIsProcessing] = useState(false);
  // Present key = streaming now; value = the text streamed so far.
  const [streams, setStreams] = useState<ReadonlyMap<string, string>>(() => new Map());

  const latest = useRef({ inputs, contentItems, chatInput });
  latest.current = { inputs, contentItems, chatInput };
  const sessionId = useRef<string | null>(inputs.session?.id ?? null);
  sessionId.current = inputs.session?.id ?? null;
  const nextIndex = useRef(0);
  const sending = useRef(false);
  const runningAssist = useRef<string | null>(null);
  const analysisSession = useRef<string | null>(null);
  const analysisItem = useRef<{ id: string; throttle: StreamThrottle } | null>(null);

  useEffect(() => {
    nextIndex.current = contentItems.length;
  }, [contentItems]);

  const setChatInput = useCallback((text: string) => {
    latest.current.chatInput = text;
    setChatInputState(text);
  }, []);

  const beginStream = useCallback((id: string) => {
    setStreams((map) => (map.has(id) ? map : new Map(map).set(id, "")));
  }, []);
  const setStreamText = useCallback((id: string, text: string) => {
    setStreams((map) => (map.has(id) && map.get(id) !== text ? new Map(map).set(id, text) : map));
  }, []);
  const endStream = useCallback((id: string) => {
    setStreams((map) => {
      if (!map.has(id)) return map;
      const next = new Map(map);
      next.delete(id);
      return next;
    });
  }, []);
  // Streaming state as the handlers must see it before React has rendered it.
  const streamingIds = useRef(new Set<string>());
  const begin = useCallback(
    (id: string) => {
      streamingIds.current.add(id);
      beginStream(id);
    },
    [beginStream],
  );
  const end = useCallback(
    (id: string) => {
      streamingIds.current.delete(id);
      endStream(id);
    },
    [endStream],
  );

  const addForDisplay = useCallback(
    (item: ConversationItem) => {
      const index = nextIndex.current;
      nextIndex.current += 1;
      addContentItem(item);
      setCurrentContentIndex(index);
      setShowContent(true);
    },
    [addContentItem],
  );

  const requestSuggestions = useCallback(
    (itemId: string, question: string, answer: string) => {
      if (answer.trim().length < 10) return;
      updateContentItem(itemId, { suggestionsLoading: true });
      Promise.resolve()
        .then(() => bridge().suggestions.generate(question || "", answer))
        .then(
          (result) => {
            const suggestions = result?.success === true ? usableSuggestions(result.suggestions) : [];
            updateContentItem(itemId, suggestions.length > 0 ? { suggestions, suggestionsLoading: false } : { suggestionsLoading: false });
          },
          () => updateContentItem(itemId, { suggestionsLoading: false }),
        );
    },
    [updateContentItem],
  );

  const handleChatSend = useCallback(
    async (text?: string) => {
      const { inputs: now, chatInput: typed } = latest.current;
      const message = text ?? typed;
      if (sending.current) return;
      const { showToast } = now;
      if (message.trim() === "") return showToast("Nothing to send", "Enter a question, then try again.", "neutral");
      if (!now.hasUserData) return showToast("Sign in required", "Sign in before sending a chat message.", "neutral");
      if (message.trim().length > MAX_MESSAGE_LENGTH)
        return showToast("Message too long", `Shorten your message to ${MAX_MESSAGE_LENGTH} characters or fewer.`, "error");
      const session = now.session;
      if (!session?.isActive) return showToast("No active session", "Start a session before sending a chat message.", "neutral");

      sending.current = true;
      setChatLoading(true);
      const startedIn = session.id;
      if (message === typed) setChatInput("");

      const recent = getRecentContext(3);
      const id = `chat-${Date.now()}`;
      runningAssist.current = id;
      begin(id);
      addForDisplay({ id, type: "chat", question: message, answer: "", timestamp: Date.now() });

      let streamed = "";
      const throttle = createStreamThrottle((whole) => setStreamText(id, whole));
      try {
        const evidence = `${buildEvidence(message, now.segments, now.documents)}\n${historyBlock(recent)}`;
        const { includeScreen, research, outputLanguage } = now.preferences;
        const request = { id, question: message, evidence, includeScreen, research, outputLanguage };
        const answer = asText(
          await bridge().assist.send(request, (piece) => {
            if (typeof piece !== "string") return;
            streamed += piece;
            throttle.append(piece);
          }),
        );
        throttle.finalize();
        if (answer.trim() === "") throw new Error(EMPTY_ANSWER);
        if (sessionId.current === startedIn) {
          const status = answerStatus(answer);
          updateContentItem(id, { answer, status });
          if (status === "complete") requestSuggestions(id, message, answer);
        }
      } catch (failure) {
        if (sessionId.current === startedIn) {
          const text = errorText(failure, ASSIST_FALLBACK);
          const quota = isQuotaError(text);
          const reason = quota ? QUOTA_MESSAGE : text;
          updateContentItem(
            id,
            streamed !== ""
              ? { answer: `${streamed}\n\n_${reason}_`, status: "partial" }
              : { answer: `_Failed to get response: ${reason}_`, status: "failed" },
          );
          if (latest.current.chatInput.trim() === "") setChatInput(message);
          latest.current.inputs.showToast(quota ? "AI limit reached" : "Couldn't get a response", reason, "error");
        }
      } finally {
        throttle.finalize();
        if (runningAssist.current === id) {
          runningAssist.current = null;
          sending.current = false;
          setChatLoading(false);
        }
        end(id);
      }
    },
    [addForDisplay, begin, end, getRecentContext, requestSuggestions, setChatInput, setStreamText, updateContentItem],
  );

  const handleQuickAction = useCallback(
    async (itemId: string, instruction: string) => {
      const startedIn = sessionId.current;
      if (!latest.current.inputs.session?.isActive || startedIn === null) return;
      const item = latest.current.contentItems.find((entry) => entry.id === itemId);
      if (!item || streamingIds.current.has(itemId)) return;
      const { answer: previousAnswer, status: previousStatus } = item;
      begin(itemId);
      updateContentItem(itemId, { answer: "" });
      const question = item.question || item.type;
      const prompt = applyTemplate(promptCatalog.tasks.refinement, { question, answer: previousAnswer, instruction });
      const throttle = createStreamThrottle((whole) => setStreamText(itemId, whole));
      try {
        const result = asText(
          await bridge().chat.sendStreaming(
            prompt,
            (piece) => {
              if (typeof piece === "string") throttle.append(piece);
            },
            getRecentContext(3),
          ),
        );
        throttle.finalize();
        // A blank result would wipe the answer it was meant to improve.
        if (result.trim() === "") throw new Error(REFINE_FALLBACK);
        if (sessionId.current === startedIn) {
          const status = answerStatus(result);
          updateContentItem(itemId, { answer: result, status });
          if (status === "complete") requestSuggestions(itemId, question, result);
        }
      } catch (failure) {
        if (sessionId.current === startedIn) {
          updateContentItem(itemId, { answer: previousAnswer, status: previousStatus });
          const text = errorText(failure, REFINE_FALLBACK);
          if (isQuotaError(text)) latest.current.inputs.showToast("AI limit reached", QUOTA_MESSAGE, "error");
          else latest.current.inputs.showToast("Couldn't refine answer", text, "error");
        }
      } finally {
        throttle.finalize();
        end(itemId);
      }
    },
    [begin, end, getRecentContext, requestSuggestions, setStreamText, updateContentItem],
  );

  // Screenshot analysis: the native side streams one answer per analysis as events.
  useEffect(() => {
    const api = window.desktopAPI;
    if (!api) return;
    const forgetAnalysis = () => {
      analysisSession.current = null;
      analysisItem.current = null;
    };
    const onStart = (payload: SolutionStart) => {
      if (!payload || payload.session_id !== sessionId.current) return;
      analysisSession.current = payload.session_id;
      analysisItem.current = null;
      setIsProcessing(true);
      setShowContent(true);
    };
    const onExtracted = (payload: ProblemExtracted) => {
      const running = analysisSession.current;
      if (running === null || running !== sessionId.current || payload?.session_id !== running) return;
      const piece = asText(payload.problem_statement);
      if (piece === "") return;
      if (!analysisItem.current) {
        const id = `solution-${Date.now()}`;
        begin(id);
        analysisItem.current = { id, throttle: createStreamThrottle((whole) => setStreamText(id, whole)) };
        addForDisplay({ id, type: "solution", question: "Analyzing...", answer: "", timestamp: Date.now() });
      }
      analysisItem.current.throttle.append(piece);
    };
    const onSuccess = (payload: SolutionSuccess) => {
      const running = analysisSession.current;
      if (running === null || running !== sessionId.current || payload?.session_id !== running) {
        analysisSession.current = null;
        return;
      }
      setIsProcessing(false);
      analysisSession.current = null;
      const solution = payload.solution as unknown;
      if (solution === null || typeof solution !== "object") return;
      const fields = solutionFields(solution as Record<string, unknown>);
      const question = analysisTitle(payload.problem_statement);
      const answer = asText((solution as { code?: unknown }).code);
      const streamedItem = analysisItem.current;
      let id: string;
      if (streamedItem) {
        id = streamedItem.id;
        streamedItem.throttle.finalize();
        updateContentItem(id, { question, answer, ...fields, status: answerStatus(answer) });
        end(id);
        analysisItem.current = null;
      } else {
        id = `solution-${Date.now()}`;
        addForDisplay({ id, type: "solution", question, answer, ...fields, timestamp: Date.now(), status: "complete" });
      }
      if (!answer.includes(PARTIAL_MARKER)) requestSuggestions(id, question, answer);
    };
    const onError = (payload: SolutionError) => {
      const from = payload?.session_id;
      if (!from || from !== sessionId.current) return;
      if (analysisSession.current !== null && analysisSession.current !== from) return;
      setIsProcessing(false);
      const error = asText(payload.error).trim() === "" ? "Please try again." : asText(payload.error);
      const reason = isQuotaError(error) ? QUOTA_MESSAGE : error;
      const answer = `_Screenshot analysis failed: ${reason}_`;
      const streamedItem = analysisItem.current;
      if (streamedItem) {
        streamedItem.throttle.finalize();
        end(streamedItem.id);
        updateContentItem(streamedItem.id, { answer, status: "failed" });
      } else {
        addForDisplay({
          id: `solution-${Date.now()}`,
          type: "solution",
          question: "Screenshot analysis",
          answer,
          timestamp: Date.now(),
          status: "failed",
        });
      }
      forgetAnalysis();
    };
    const stops = [
      api.onSolutionStart(onStart),
      api.onProblemExtracted(onExtracted),
      api.onSolutionSuccess(onSuccess),
      api.onSolutionError(onError),
    ];
    return () => stops.forEach((stop) => stop());
  }, [addForDisplay, begin, end, requestSuggestions, setStreamText, updateContentItem]);

  // A running Assist belongs to its session; a new session (or leaving) stops it.
  const currentSessionId = inputs.session?.id ?? null;
  useEffect(
    () => () => {
      const id = runningAssist.current;
      if (id !== null) void window.desktopAPI?.assist.cancel(id).catch(() => {});
    },
    [currentSessionId],
  );

  const running = Boolean(inputs.session?.isActive);
  const wasRunning = useRef(running);
  useEffect(() => {
    const ended = wasRunning.current && !running;
    wasRunning.current = running;
    if (!ended) return;
    clearConversation();
    nextIndex.current = 0;
    setShowContent(false);
    setCurrentContentIndex(-1);
    setIsProcessing(false);
    setChatLoading(false);
    sending.current = false;
    runningAssist.current = null;
    streamingIds.current.clear();
    setStreams(new Map());
    analysisItem.current = null;
    analysisSession.current = null;
  }, [running, clearConversation]);

  const handlePrevious = useCallback(() => setCurrentContentIndex((index) => (index > 0 ? index - 1 : index)), []);
  const handleNext = useCallback(
    () => setCurrentContentIndex((index) => (index < latest.current.contentItems.length - 1 ? index + 1 : index)),
    [],
  );
  const handleJumpTo = useCallback((index: number) => {
    if (Number.isInteger(index) && index >= 0 && index < latest.current.contentItems.length) setCurrentContentIndex(index);
  }, []);

  const currentContent = (currentContentIndex >= 0 ? contentItems[currentContentIndex] : undefined) ?? null;
  const streamingContentId = currentContent && streams.has(currentContent.id) ? currentContent.id : null;
  const streamingAnswer = (currentContent && streams.get(currentContent.id)) || "";

  return useMemo(
    () => ({
      contentItems,
      currentContentIndex,
      showContent,
      currentContent,
      chatInput,
      setChatInput,
      chatLoading,
      isProcessing,
      streamingAnswer,
      streamingContentId,
      handleChatSend,
      handlePrevious,
      handleNext,
      handleJumpTo,
      handleQuickAction,
    }),
    [
      contentItems,
      currentContentIndex,
      showContent,
      currentContent,
      chatInput,
      setChatInput,
      chatLoading,
      isProcessing,
      streamingAnswer,
      streamingContentId,
      handleChatSend,
      handlePrevious,
      handleNext,
      handleJumpTo,
      handleQuickAction,
    ],
  );
}
