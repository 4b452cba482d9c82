import { faComment } from "@fortawesome/free-solid-svg-icons";
import { lazy, memo, Suspense, useEffect, useMemo, useRef, useState, type FormEvent, type RefObject } from "react";
import { isDesktopShell } from "../host/detect";
import { listen } from "../host/event";
import { cn, Icon, SvgIcon } from "../ui/kit";
import { modifierKeyLabel } from "../ui/platformLabels";
import { promptCatalog } from "./catalog";
import { AnswerBoundary } from "./AnswerBoundary";
import type { ContentManager } from "./contentManager";
import type { ConversationItem } from "./ConversationContext";
import { itemTitle, typeLabel } from "./itemTitle";
import { loadMarkdown, scheduleMarkdownPreload } from "./markdownLoader";
import "./answers.css";

const MarkdownContent = lazy(loadMarkdown);

const REFINE_ACTIONS = promptCatalog.quickActions.filter((action) => action.id !== "diff_angle");

export interface AnswerViewProps {
  showContent: boolean;
  currentContent: ConversationItem | null;
  currentContentIndex: number;
  totalItems: number;
  isProcessing: boolean;
  streamingAnswer?: string;
  streamingContentId?: string | null;
  onPrevious: () => void;
  onNext: () => void;
  onJumpTo: (index: number) => void;
  contentItems?: ConversationItem[];
  onQuickAction?: (itemId: string, instruction: string) => void;
  isReplayMode?: boolean;
}

// The live form's props, read off the content manager.
export function liveAnswerViewProps(manager: ContentManager): AnswerViewProps {
  return {
    showContent: manager.showContent,
    currentContent: manager.currentContent,
    currentContentIndex: manager.currentContentIndex,
    totalItems: manager.contentItems.length,
    isProcessing: manager.isProcessing,
    streamingAnswer: manager.streamingAnswer,
    streamingContentId: manager.streamingContentId,
    onPrevious: manager.handlePrevious,
    onNext: manager.handleNext,
    onJumpTo: manager.handleJumpTo,
    contentItems: manager.contentItems,
    onQuickAction: (id, instruction) => void manager.handleQuickAction(id, instruction),
  };
}

function typedInto(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

// The follow-up shortcut's event comes straight from the host, and only inside the desktop shell.
function useFollowUpFocus(input: RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let ended = false;
    let stop: (() => Promise<void>) | null = null;
    listen("focus-followup-input", () => input.current?.focus()).then(
      (stopListening) => {
        if (ended) void stopListening().catch(() => {});
        else stop = stopListening;
      },
      () => {},
    );
    return () => {
      ended = true;
      void stop?.().catch(() => {});
    };
  }, [input]);
}

function StatusPanel({ processing, hasItems }: { processing: boolean; hasItems: boolean }) {
  if (processing)
    return (
      <div className="answer-view answer-status" role="status" aria-live="polite">
        <Icon name="loading" className="kit-spin answer-status-icon" />
        <h2>Processing...</h2>
        <p>Analyzing your request and generating a response</p>
      </div>
    );
  return (
    <div className="answer-view answer-status">
      <SvgIcon icon={faComment} className="answer-status-icon" />
      <h2>Ready to Help</h2>
      {hasItems ? (
        <p>Use the Analyse Screen button or type a message to get started</p>
      ) : (
        <>
          <p>
            Press <kbd>{modifierKeyLabel} H</kbd> to capture your screen
          </p>
          <p>or use the Transcribe button during a conversation</p>
        </>
      )}
    </div>
  );
}

function StreamingDots({ started }: { started: boolean }) {
  return (
    <div className="answer-streaming">
      <span className="answer-dots" aria-hidden="true">
        <span />
        <span />
        <span />
      </span>
      <span>{started ? "Streaming response..." : "Thinking..."}</span>
    </div>
  );
}

interface HistoryListProps {
  items: ConversationItem[];
  current: number;
  onJumpTo: (index: number) => void;
  onClose: () => void;
}

// An item's title, worked out once per item: a change of one item leaves the others' alone.
const titles = new WeakMap<ConversationItem, string>();
function titleOf(item: ConversationItem): string {
  let title = titles.get(item);
  if (title === undefined) {
    title = itemTitle(item);
    titles.set(item, title);
  }
  return title;
}

const HistoryRow = memo(function HistoryRow({ entry, index, current, onJumpTo, onClose }: {
  entry: ConversationItem;
  index: number;
  current: boolean;
  onJumpTo: (index: number) => void;
  onClose: () => void;
}) {
  const type = typeLabel(entry.type);
  return (
    <li>
      <button
        type="button"
        className={cn(current && "is-current")}
        onClick={() => {
          onJumpTo(index);
          onClose();
        }}
      >
        <span className="answer-history-number">{index + 1}</span>
        {type && <span className="answer-history-type">{type}</span>}
        <span className="answer-history-title">{titleOf(entry)}</span>
      </button>
    </li>
  );
});

// Only drawn while open, and memoised, so that a streamed update of the shown answer leaves a
// long list alone; each row draws again only when its own item changes.
const HistoryList = memo(function HistoryList({ items, current, onJumpTo, onClose }: HistoryListProps) {
  return (
    <ol className="answer-history">
      {items.map((entry, index) => (
        <HistoryRow key={entry.id + index} entry={entry} index={index} current={index === current} onJumpTo={onJumpTo} onClose={onClose} />
      ))}
    </ol>
  );
});

export function AnswerView({
  showContent,
  currentContent,
  currentContentIndex,
  totalItems,
  isProcessing,
  streamingAnswer = "",
  streamingContentId = null,
  onPrevious,
  onNext,
  onJumpTo,
  contentItems = [],
  onQuickAction,
  isReplayMode = false,
}: AnswerViewProps) {
  const [historyOpen, setHistoryOpen] = useState(false);
  const followUp = useRef<HTMLInputElement>(null);
  const answerArea = useRef<HTMLElement>(null);
  const latest = useRef({ showContent, currentContentIndex, totalItems, onPrevious, onNext });
  latest.current = { showContent, currentContentIndex, totalItems, onPrevious, onNext };

  useEffect(() => scheduleMarkdownPreload(), []);
  useFollowUpFocus(followUp);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      if (!now.showContent || typedInto(event.target)) return;
      if (event.key === "ArrowLeft" && now.currentContentIndex > 0) {
        event.preventDefault();
        now.onPrevious();
      } else if (event.key === "ArrowRight" && now.currentContentIndex < now.totalItems - 1) {
        event.preventDefault();
        now.onNext();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    answerArea.current?.scrollTo?.({ top: 0 });
  }, [currentContentIndex]);

  useEffect(() => {
    if (!showContent) setHistoryOpen(false);
  }, [showContent]);

  const closeHistory = useMemo(() => () => setHistoryOpen(false), []);

  if (!showContent || !currentContent)
    return <StatusPanel processing={showContent && isProcessing} hasItems={contentItems.length > 0 || totalItems > 0} />;

  const item = currentContent;
  const streaming = streamingContentId !== null && item.id === streamingContentId;
  const shownText = streaming && streamingAnswer !== "" ? streamingAnswer : item.answer;
  const refine = !isReplayMode && onQuickAction ? onQuickAction : null;
  const suggestions = item.suggestions ?? [];

  const sendFollowUp = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const input = followUp.current;
    const text = input?.value.trim() ?? "";
    if (!input || text === "" || !refine) return;
    refine(item.id, text);
    input.value = "";
  };

  return (
    <main className="answer-view answer-card">
      <nav className="answer-nav" aria-label="Content navigation">
        <div className="answer-nav-row">
          <button type="button" className="answer-nav-button" aria-label="Previous" disabled={currentContentIndex <= 0} onClick={onPrevious}>
            <Icon name="left" />
          </button>
          <span className="answer-counter">
            {currentContentIndex + 1} / {totalItems}
          </span>
          <button
            type="button"
            className="answer-nav-button"
            aria-label="Next"
            disabled={currentContentIndex >= totalItems - 1}
            onClick={onNext}
          >
            <Icon name="right" />
          </button>
          {totalItems > 1 && (
            <button
              type="button"
              className={cn("answer-history-toggle", historyOpen && "is-open")}
              aria-label="Toggle history"
              aria-pressed={historyOpen}
              onClick={() => setHistoryOpen((open) => !open)}
            >
              <Icon name="clock" />
              <span>History</span>
            </button>
          )}
        </div>
        {/* A refinement empties the answer while it streams; its controls stay, disabled. */}
        {(item.answer !== "" || (streaming && item.status !== undefined)) && refine && (
          <form className="answer-refine" onSubmit={sendFollowUp}>
            {REFINE_ACTIONS.map((action) => (
              <button key={action.id} type="button" disabled={streaming} onClick={() => refine(item.id, action.prompt)}>
                {action.label}
              </button>
            ))}
            <input
              ref={followUp}
              name="navQuery"
              placeholder="Ask a follow-up..."
              spellCheck={false}
              autoCorrect="off"
              autoCapitalize="off"
              autoComplete="off"
              disabled={streaming}
            />
            <button type="submit" aria-label="Send follow-up" disabled={streaming}>
              →
            </button>
          </form>
        )}
      </nav>
      {historyOpen && contentItems.length > 0 && (
        <HistoryList items={contentItems} current={currentContentIndex} onJumpTo={onJumpTo} onClose={closeHistory} />
      )}
      <article className="answer-area" ref={answerArea}>
        <div className="markdown-content">
          <AnswerBoundary text={shownText}>
            <Suspense fallback={null}>
              <MarkdownContent content={shownText} streaming={streaming} />
            </Suspense>
          </AnswerBoundary>
        </div>
        {streaming && item.answer === "" && <StreamingDots started={streamingAnswer !== ""} />}
        {refine && item.suggestionsLoading && <p className="answer-suggestions-loading">Preparing follow-ups…</p>}
        {refine && suggestions.length > 0 && (
          <div className="answer-suggestions">
            {suggestions.map((suggestion, index) => (
              <button key={index} type="button" disabled={streaming} onClick={() => refine(item.id, suggestion.prompt)}>
                {suggestion.label}
              </button>
            ))}
          </div>
        )}
        {item.thoughts && item.thoughts.length > 0 && (
          <section className="answer-box">
            <h3>Thought Process</h3>
            <ul>
              {item.thoughts.map((thought, index) => (
                <li key={index}>{thought}</li>
              ))}
            </ul>
          </section>
        )}
        {(item.timeComplexity || item.spaceComplexity) && (
          <section className="answer-box">
            <h3>Complexity Analysis</h3>
            {item.timeComplexity && (
              <p>
                <strong>Time:</strong> {item.timeComplexity}
              </p>
            )}
            {item.spaceComplexity && (
              <p>
                <strong>Space:</strong> {item.spaceComplexity}
              </p>
            )}
          </section>
        )}
      </article>
    </main>
  );
}
