// The meeting toolbar at the bottom of the overlay: listening, the live transcript, the question
// input with Assist and the ready-made prompts, the answer sources, and the screenshots.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toolbarPrompts } from "../../shared/prompts.json";
import { useSession } from "../account/SessionContext";
import { isDocumentEnabled, useWorkspace, type Preferences } from "../records/PreferencesContext";
import { useBridge } from "../host/BridgeContext";
import type { QaPair } from "../host/types";
import { cn, DeviceOptions, Icon } from "../ui/kit";
import { modifierKeyLabel } from "../ui/platformLabels";
import { useToast } from "../ui/toast";
import { useDesktopEvent } from "../ui/useDesktopEvent";
import { detectLatestQuestion } from "./detectQuestion";
import { isLive, type LivePhase, type Segment } from "./liveController";
import { useMeeting, useMeetingTranscript, type MeetingContextValue } from "./MeetingContext";
import { useMicrophoneOptions } from "./microphoneOptions";
import { ScreenshotStrip, useScreenshotQueue } from "./screenshotQueue";
import "./toolbar.css";

export interface InputSectionProps {
  chatInput: string;
  setChatInput: (text: string) => void;
  chatLoading: boolean;
  onChatSend: (text: string) => unknown;
  onStopAnswer: () => Promise<void>;
  getRecentContext: (n?: number) => QaPair[];
  isContentVisible: boolean;
  onToggleContent: () => void;
}

const SOURCES = [
  ["autoAnswerQuestions", "Auto-answer spoken questions"],
  ["includeScreen", "Include current screen"],
  ["research", "Research with sources"],
] as const;
export const AUTO_ANSWER_QUIET_MS = 1800;
export const AUTO_ANSWER_SPACING_MS = 10_000;
const MAX_QUESTION_CHARS = 2000;

const STATUS_TEXT: Partial<Record<LivePhase, string>> = {
  listening: "Listening",
  connecting: "Connecting…",
  recovering: "Reconnecting…",
};

const timeOfDay = (at: number) =>
  new Date(at).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });

// One box per segment, re-rendered only when its own text changes: a growing transcript then
// lays out its newest segment alone.
// Every publish hands over fresh copies, so the boxes compare what they show.
const TranscriptSegment = memo(
  function TranscriptSegment({ segment, first }: { segment: Segment; first: boolean }) {
    // Formatted once per segment, not with every word it grows by.
    const time = useMemo(() => ({ iso: new Date(segment.at).toISOString(), shown: timeOfDay(segment.at) }), [segment.at]);
    return (
      <span className={cn("transcript-segment", segment.gap && "transcript-gap")}>
        {!first && <span className="transcript-separator"> · </span>}
        <time dateTime={time.iso}>{time.shown}</time> {segment.text}
      </span>
    );
  },
  (before, after) =>
    before.first === after.first &&
    before.segment.text === after.segment.text &&
    before.segment.at === after.segment.at &&
    before.segment.gap === after.segment.gap,
);

// What the watching of spoken questions shares with the toolbar's own sends: whether the user is
// typing, and the question last answered.
interface Questions {
  typed: boolean;
  lastAnswered: { key: string; at: number };
}
type QuestionsRef = { readonly current: Questions };

// The toolbar renders again only when what it shows changes: a transcript commit renders the
// transcript box and the question watching alone.
export function InputSection(props: InputSectionProps) {
  const { phase, error, audioWarning, saveError, microphoneDevice, toggle } = useMeeting();
  const questions = useRef<Questions>({ typed: false, lastAnswered: { key: "", at: 0 } });
  return (
    <MeetingToolbar
      {...props}
      phase={phase}
      error={error}
      audioWarning={audioWarning}
      saveError={saveError}
      microphoneDevice={microphoneDevice}
      toggle={toggle}
      questions={questions}
    />
  );
}
InputSection.displayName = "InputSection";

type MeetingToolbarProps = InputSectionProps &
  Omit<MeetingContextValue, "segments"> & {
    questions: QuestionsRef;
  };

const MeetingToolbar = memo(function MeetingToolbar({
  chatInput,
  setChatInput,
  chatLoading,
  onChatSend,
  onStopAnswer,
  getRecentContext,
  isContentVisible,
  onToggleContent,
  phase,
  error,
  audioWarning,
  saveError,
  microphoneDevice,
  toggle,
  questions,
}: MeetingToolbarProps) {
  const { currentSession } = useSession();
  const { preferences, documents, update } = useWorkspace();
  const { showToast } = useToast();
  const meetingTranscript = useMeetingTranscript();
  const screenshots = useScreenshotQueue(getRecentContext);
  const microphones = useMicrophoneOptions(preferences.microphoneDevice);

  const [transcriptShown, setTranscriptShown] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);

  const live = isLive(phase);
  const hasSession = currentSession !== null;

  const latest = useRef({ chatInput, onChatSend, queued: 0 });
  latest.current = { chatInput, onChatSend, queued: screenshots.screenshotQueue.length };

  const send = useCallback(
    (text?: string) => {
      const question = detectLatestQuestion(meetingTranscript());
      if (question) questions.current.lastAnswered = { key: question.key, at: Date.now() };
      questions.current.typed = false;
      void latest.current.onChatSend(text ?? (latest.current.chatInput.trim() || toolbarPrompts.assist));
    },
    [questions, meetingTranscript],
  );

  const toggleListening = useCallback(async () => {
    setTranscriptShown(true);
    try {
      await toggle();
    } catch (failure) {
      showToast("Listening unavailable", String(failure), "error");
    }
  }, [toggle, showToast]);

  const api = useBridge();
  useDesktopEvent(api?.onToggleTranscription, () => void toggleListening());
  useDesktopEvent(api?.onFocusChatInput, () => inputRef.current?.focus());
  useDesktopEvent(api?.onAnalyzeScreenshots, () => {
    if (latest.current.queued === 0) send();
  });

  const stopAnswer = useCallback(async () => {
    try {
      await onStopAnswer();
    } catch (failure) {
      showToast("Could not stop answer", String(failure), "error");
    }
  }, [onStopAnswer, showToast]);

  const savePreference = useCallback(
    <K extends keyof Preferences>(key: K, value: Preferences[K]) => {
      update({ [key]: value } as Partial<Preferences>).catch(() => showToast("Settings not saved", "Please try again.", "error"));
    },
    [update, showToast],
  );

  const enabledDocuments = documents.filter(isDocumentEnabled).length;
  const queued = screenshots.screenshotQueue.length;
  const micTitle = live && microphoneDevice ? `Capturing from ${microphoneDevice}` : "Microphone used for listening";

  return (
    <section className="meeting-toolbar" aria-label="Meeting controls">
      <div className="meeting-controls">
        <button
          type="button"
          className={cn(live && "listening-control")}
          aria-pressed={live}
          title={`${modifierKeyLabel}+N`}
          disabled={!hasSession}
          onClick={() => void toggleListening()}
        >
          <Icon name={live ? "audio" : "mic"} />
          {live ? "Pause" : "Listen"}
        </button>
        <span role="status" className="meeting-status">
          <span className={cn("status-dot", live && "is-live")} />
          {STATUS_TEXT[phase] ?? "Ready when you are"}
        </span>
        <button
          type="button"
          onClick={() => {
            setTranscriptShown(true);
            setExpanded((value) => !value);
          }}
        >
          <Icon name="file" />
          {expanded ? "Collapse transcript" : "Transcript"}
        </button>
        <button
          type="button"
          aria-label={isContentVisible ? "Collapse answers" : "Show answers"}
          onClick={onToggleContent}
        >
          <Icon name={isContentVisible ? "close" : "plus"} />
        </button>
      </div>

      {error && (
        <p role="alert" className="meeting-warning">
          {error}
        </p>
      )}
      {audioWarning && (
        <p role="alert" className="meeting-warning">
          {audioWarning}
        </p>
      )}
      {saveError && (
        <p role="status" className="meeting-warning">
          {saveError}
        </p>
      )}

      <form
        className="meeting-question"
        onSubmit={(event) => {
          event.preventDefault();
          send();
        }}
      >
        <input
          ref={inputRef}
          value={chatInput}
          maxLength={MAX_QUESTION_CHARS}
          placeholder={live ? "Listening… your spoken question will appear here" : "Type a question or start listening…"}
          aria-label="Question for meeting assistant"
          onChange={(event) => {
            questions.current.typed = event.target.value !== "";
            setChatInput(event.target.value);
          }}
        />
        {chatLoading ? (
          <button type="button" onClick={() => void stopAnswer()}>
            Stop answer
          </button>
        ) : (
          <button type="submit" className="primary-action" title={`${modifierKeyLabel}+Enter`} disabled={!hasSession}>
            <Icon name="sparkle" />
            Assist
          </button>
        )}
      </form>

      <div className="meeting-controls meeting-prompts">
        {toolbarPrompts.quick.map((prompt, index) => (
          <button key={prompt.label} type="button" disabled={chatLoading || !hasSession} onClick={() => send(prompt.prompt)}>
            {/* The first is the reply to say aloud, the toolbar's own suggestion. */}
            {index === 0 && <Icon name="sparkle" />}
            {prompt.label}
          </button>
        ))}
      </div>

      <div className="meeting-controls meeting-sources">
        {SOURCES.map(([key, label]) => (
          <label key={key}>
            <input
              type="checkbox"
              checked={preferences[key] === true}
              onChange={(event) => savePreference(key, event.target.checked)}
            />
            {label}
          </label>
        ))}
        {microphones.supported && (
          <label>
            Mic{" "}
            <select
              aria-label="Meeting microphone"
              title={micTitle}
              value={preferences.microphoneDevice}
              onFocus={() => void microphones.refresh()}
              onChange={(event) => savePreference("microphoneDevice", event.target.value)}
            >
              <DeviceOptions devices={microphones.options} valueOf={(option) => option.name} />
            </select>
          </label>
        )}
        <button type="button" aria-expanded={panelOpen} onClick={() => setPanelOpen((open) => !open)}>
          <Icon name="plus" />
          Screenshots{queued > 0 ? ` (${queued})` : ""}
        </button>
      </div>

      {enabledDocuments > 0 && (
        <p className="context-hint">
          <Icon name="book" />
          {enabledDocuments} context documents enabled
        </p>
      )}

      <QuestionWatcher chatInput={chatInput} chatLoading={chatLoading} setChatInput={setChatInput} onChatSend={onChatSend} questions={questions} />
      {transcriptShown && <LiveTranscript expanded={expanded} />}

      {panelOpen && (
        <div className="screenshot-panel">
          <div className="meeting-controls">
            <button type="button" disabled={!hasSession} onClick={() => void screenshots.handleTakeScreenshot()}>
              Capture screen
            </button>
            <button
              type="button"
              disabled={queued === 0 || screenshots.isAnalyzing}
              onClick={() => void screenshots.handleAnalyzeScreenshots(false)}
            >
              Analyze batch
            </button>
          </div>
          <ScreenshotStrip
            screenshots={screenshots.screenshotQueue}
            onRemoveScreenshot={(path) => void screenshots.handleRemoveScreenshot(path)}
            onClearQueue={() => void screenshots.clearQueue()}
          />
        </div>
      )}
    </section>
  );
});

// Offers or answers the latest spoken question; renders nothing.
function QuestionWatcher({
  chatInput,
  chatLoading,
  setChatInput,
  onChatSend,
  questions,
}: Pick<InputSectionProps, "chatInput" | "chatLoading" | "setChatInput" | "onChatSend"> & { questions: QuestionsRef }) {
  const { phase, segments } = useMeeting();
  const { currentSession } = useSession();
  const { preferences } = useWorkspace();
  const lastOffered = useRef({ key: "", value: "" });
  const detected = useMemo(() => detectLatestQuestion(segments), [segments]);
  const lastText = segments[segments.length - 1]?.text ?? "";
  const autoAnswer = preferences.autoAnswerQuestions === true;
  const latest = useRef(onChatSend);
  latest.current = onChatSend;

  // Auto-answer off: a newly detected question is offered in the input, unless the user is typing.
  useEffect(() => {
    if (phase !== "listening" || autoAnswer || !detected || chatLoading || questions.current.typed) return;
    if (detected.key === lastOffered.current.key) return;
    if (chatInput !== "" && chatInput !== lastOffered.current.value) return;
    lastOffered.current = { key: detected.key, value: detected.question };
    setChatInput(detected.question);
  }, [detected, phase, autoAnswer, chatInput, chatLoading, setChatInput]);

  // Auto-answer on: the question is sent once the transcript has stayed unchanged long enough.
  const sessionId = currentSession?.id ?? null;
  useEffect(() => {
    if (!autoAnswer || phase !== "listening" || chatLoading || !sessionId || !detected) return;
    if (detected.key === questions.current.lastAnswered.key) return;
    const delay = Math.max(AUTO_ANSWER_QUIET_MS, AUTO_ANSWER_SPACING_MS - (Date.now() - questions.current.lastAnswered.at));
    const timer = setTimeout(() => {
      // Sent by hand meanwhile: the toolbar's own send does not run this check again.
      if (detected.key === questions.current.lastAnswered.key) return;
      questions.current.lastAnswered = { key: detected.key, at: Date.now() };
      void latest.current(detected.question);
    }, delay);
    return () => clearTimeout(timer);
  }, [detected, lastText, autoAnswer, phase, chatLoading, sessionId]);
  return null;
}

function LiveTranscript({ expanded }: { expanded: boolean }) {
  const { segments } = useMeeting();
  const transcriptRef = useRef<HTMLDivElement>(null);
  const lastText = segments[segments.length - 1]?.text ?? "";

  // Expanded, the newest line shows at the bottom; collapsed to one line, the newest words at the
  // right. Reading the size lays the page out at once: a hidden page, which lays out nothing
  // otherwise, scrolls when it shows again instead of once per transcript commit.
  useEffect(() => {
    const transcript = transcriptRef.current;
    if (!transcript) return;
    const showNewest = () => {
      if (expanded) transcript.scrollTop = transcript.scrollHeight;
      else transcript.scrollLeft = transcript.scrollWidth;
    };
    if (document.visibilityState !== "hidden") {
      showNewest();
      return;
    }
    document.addEventListener("visibilitychange", showNewest, { once: true });
    return () => document.removeEventListener("visibilitychange", showNewest);
  }, [expanded, segments.length, lastText]);

  return (
    <div
      ref={transcriptRef}
      className={cn("meeting-transcript", expanded && "is-expanded")}
      role="log"
      aria-label="Live transcript"
      aria-live="polite"
    >
      {segments.length === 0
        ? "Speak or play call audio to see the transcript here."
        : segments.map((segment, index) => <TranscriptSegment key={segment.id} segment={segment} first={index === 0} />)}
    </div>
  );
}
