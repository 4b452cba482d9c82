import { lazy, Suspense, useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { useAuth, type SignedInUid } from "../account/AuthContext";
import { useSession } from "../account/SessionContext";
import { AnswerView, liveAnswerViewProps } from "../answers/AnswerView";
import { useConversation } from "../answers/ConversationContext";
import { useContentManager } from "../answers/pipelineInputs";
import type { ConversationItem } from "../answers/item";
import { InputSection } from "../capture/InputSection";
import { useBridge } from "../host/BridgeContext";
import type { DesktopAPI } from "../host/desktopAPI";
import { useMeetingFinalTranscript } from "../capture/MeetingContext";
import { transcriptText } from "../records/transcriptText";
import { useWorkspacePreferences } from "../records/PreferencesContext";
import { getActiveContext, getActiveContextName } from "../context/activeContext";
import { isOnboardingDone } from "./tour/onboarding";
import { errorText } from "../ui/errorText";
import { Icon } from "../ui/kit";
import { CLOSED_SUMMARY, firstSightOfEnd, planSessionEnd, type SummaryState } from "./sessionEnd";
import { useToast, type ShowToast } from "../ui/toast";
import { TopHeader } from "./TopHeader";
import { useDesktopEvent } from "../ui/useDesktopEvent";

export const DEFAULT_OPACITY = 0.8;
export const FIT_DELAY_MS = 50;
export const HISTORY_FLUSH_INTERVAL_MS = 30_000;

const SessionHistoryGrid = lazy(() => import("../records/SessionHistoryGrid"));
const SummaryModal = lazy(() => import("./SummaryModal"));
const OnboardingModal = lazy(() => import("./tour/OnboardingModal"));
const ContextSetupModal = lazy(() => import("../context/ContextSetupModal"));
// Loaded on first use: the history code brings the cloud handles with it.
const historyStore = () => import("../records/sessionHistory");

export type HistoryView =
  | null
  | { kind: "grid"; ownerId: string }
  | { kind: "replay"; ownerId: string; sessionId: string; items: ConversationItem[] };

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// Keeps the native window as large as the shell: at once, after every resize (50 ms quiet),
// and 50 ms after the content is shown or hidden.
function useContentFitting(bridge: DesktopAPI | undefined, contentVisible: boolean) {
  const shell = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const measure = useCallback(() => {
    const element = shell.current;
    if (!element || !bridge) return;
    // The next measurement sends again.
    bridge.updateContentDimensions({ width: element.clientWidth, height: element.clientHeight }).catch(() => {});
  }, [bridge]);

  const measureSoon = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      measure();
    }, FIT_DELAY_MS);
  }, [measure]);

  useEffect(() => {
    measure();
    const element = shell.current;
    const observer = element && typeof ResizeObserver !== "undefined" ? new ResizeObserver(measureSoon) : null;
    if (element) observer?.observe(element);
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      observer?.disconnect();
    };
  }, [measure, measureSoon]);

  const firstVisibility = useRef(true);
  useEffect(() => {
    if (firstVisibility.current) {
      firstVisibility.current = false;
      return;
    }
    measureSoon();
  }, [contentVisible, measureSoon]);

  return shell;
}

function useOpacity(bridge: DesktopAPI | undefined) {
  const [opacity, setOpacity] = useState(DEFAULT_OPACITY);
  useEffect(() => {
    let current = true;
    bridge
      ?.getOpacity()
      .then((value) => {
        if (current && typeof value === "number" && value !== 0 && Number.isFinite(value)) setOpacity(value);
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [bridge]);
  const change = useCallback(
    (value: number) => {
      setOpacity(value);
      bridge?.setOpacity(value).catch(() => {});
    },
    [bridge],
  );
  return [opacity, change] as const;
}

function useUserContextHandOff(bridge: DesktopAPI | undefined, uid: string | null) {
  useEffect(() => {
    const group = bridge?.userContext;
    if (!group) return;
    const prompt = uid ? getActiveContext(uid) : null;
    (prompt ? group.set(prompt) : group.clear()).catch(() => {});
  }, [bridge, uid]);
}

// Each session whose history will not reach the cloud is told once, however many saves and
// flushes find it out.
const toldLost = new Set<string>();
function tellLostHistory(store: Awaited<ReturnType<typeof historyStore>>, failure: unknown, showToast: ShowToast) {
  const untold = store.lostHistorySessions(failure).filter((sessionId) => !toldLost.has(sessionId));
  if (untold.length === 0) return;
  for (const sessionId of untold) toldLost.add(sessionId);
  showToast("History not saved", errorText(failure, store.HISTORY_LOST_TEXT), "error");
}

function usePendingHistoryFlush(uid: string | null, signedIn: SignedInUid, saveHistory: boolean, showToast: ShowToast) {
  useEffect(() => {
    if (!uid || !saveHistory) return;
    // What stays pending is tried again; the user hears of what the cloud refuses for good.
    const flush = () =>
      void historyStore()
        .then((store) => store.flushPendingHistory(uid, signedIn).catch((failure: unknown) => tellLostHistory(store, failure, showToast)))
        .catch(() => {});
    flush();
    window.addEventListener("online", flush);
    const timer = setInterval(flush, HISTORY_FLUSH_INTERVAL_MS);
    return () => {
      window.removeEventListener("online", flush);
      clearInterval(timer);
    };
  }, [uid, signedIn, saveHistory, showToast]);
}

export function AssistantApp() {
  const bridge = useBridge();
  const { user, userData, signedInUid } = useAuth();
  const { currentSession, lastEndedSession, startSession } = useSession();
  const { showToast } = useToast();
  const preferences = useWorkspacePreferences();
  const manager = useContentManager();
  const { itemsAtEnd } = manager;
  const { getRecentContext } = useConversation();
  // Read at the session's end only: the root does not render again with each transcript commit.
  const finalTranscript = useMeetingFinalTranscript();
  const uid = user?.uid ?? null;

  const [opacity, changeOpacity] = useOpacity(bridge);
  const [contentVisible, setContentVisible] = useState(true);
  const [tourOpen, setTourOpen] = useState(() => !isOnboardingDone());
  const [contextSetupOpen, setContextSetupOpen] = useState(false);
  const [historyView, setHistoryView] = useState<HistoryView>(null);
  const [replayPosition, setReplayPosition] = useState(0);
  const [summary, setSummary] = useState<SummaryState>(CLOSED_SUMMARY);
  const shell = useContentFitting(bridge, contentVisible);

  const latest = useLatest({ currentSession, items: manager.contentItems, preferences, userData, signedInUid });

  // Each item the content manager comes to show opens the area the user may have collapsed;
  // the shown item only changing (its answer finishing, its follow-ups) leaves it as it is.
  const shownItemId = manager.showContent && manager.currentContent ? manager.currentContent.id : null;
  useEffect(() => {
    if (shownItemId !== null) setContentVisible(true);
  }, [shownItemId]);

  // A change of user forgets what belonged to the previous one.
  useEffect(() => {
    setHistoryView(null);
    setReplayPosition(0);
    setSummary(CLOSED_SUMMARY);
  }, [uid]);

  useUserContextHandOff(bridge, uid);
  usePendingHistoryFlush(userData?.uid ?? null, signedInUid, preferences?.saveHistory ?? false, showToast);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Each end is seen once, also by a root mounted again after a crash.
  useEffect(() => {
    if (!lastEndedSession || !firstSightOfEnd(lastEndedSession)) return;
    const ended = lastEndedSession;
    const inputs = (transcript: string) => {
      const now = latest.current;
      return {
        session: ended,
        items: itemsAtEnd(ended.id) ?? now.items,
        transcript,
        preferences: now.preferences,
        userData: now.userData,
        contextName: getActiveContextName(ended.userId),
      };
    };
    // The history holds no transcript: it is saved at once.
    const { history } = planSessionEnd(inputs(""));
    // What stays pending is uploaded later; the user hears of what will not be.
    if (history)
      historyStore()
        .then((store) =>
          store
            .saveSessionHistory(history.uid, history.sessionId, history.items, history.meta, latest.current.signedInUid)
            .catch((failure: unknown) => tellLostHistory(store, failure, showToast)),
        )
        .catch(() => {});
    // The summary shows the transcript with the last words the capture's close delivers.
    void finalTranscript(ended.id)
      .catch(() => [])
      .then((segments) => {
        const { summary } = planSessionEnd(inputs(transcriptText(segments)));
        if (summary && mounted.current) setSummary(summary);
      });
  }, [lastEndedSession, latest, itemsAtEnd, finalTranscript, showToast]);

  useDesktopEvent(bridge?.onValidateSessionForScreenshot, () => {
    if (!latest.current.currentSession) {
      showToast("No active session", "Start a session before capturing screenshots.", "neutral");
      return;
    }
    bridge?.takeScreenshot().catch((failure: unknown) => {
      showToast("Screenshot failed", errorText(failure, "We couldn't capture the screenshot. Please try again."), "error");
    });
  });

  const requestStartSession = useCallback(async () => {
    if (!latest.current.userData) return;
    try {
      await startSession({});
    } catch (failure) {
      showToast("Couldn't start session", errorText(failure, "We couldn't start your session. Please try again."), "error");
    }
  }, [latest, startSession, showToast]);

  const viewSessionHistory = useCallback(() => {
    if (uid) setHistoryView({ kind: "grid", ownerId: uid });
  }, [uid]);
  const openContextSetup = useCallback(() => setContextSetupOpen(true), []);

  const view = historyView && historyView.ownerId === uid ? historyView : null;
  const textSize = preferences?.textSize;
  const style: CSSProperties = {
    backgroundColor: `rgb(var(--night-surface) / ${opacity})`,
    ...(textSize !== undefined ? { fontSize: textSize } : {}),
  };

  return (
    <div ref={shell} className={contentVisible ? "assistant-shell" : "assistant-shell is-collapsed"} style={style}>
      <TopHeader
        onRequestStartSession={requestStartSession}
        onViewSessionHistory={viewSessionHistory}
        onOpenContextSetup={openContextSetup}
        opacity={opacity}
        onOpacityChange={changeOpacity}
      />
      {contentVisible && (
        <main className="assistant-content">
          {view?.kind === "grid" && (
            <Suspense fallback={null}>
              <SessionHistoryGrid
              onBack={() => setHistoryView(null)}
              onOpenReplay={(sessionId, items) => {
                if (!uid) return;
                setHistoryView({ kind: "replay", ownerId: uid, sessionId, items });
                  setReplayPosition(0);
                }}
              />
            </Suspense>
          )}
          {view?.kind === "replay" && (
            <>
              <div className="replay-bar">
                <button
                  type="button"
                  className="replay-back"
                  onClick={() => {
                    setHistoryView({ kind: "grid", ownerId: view.ownerId });
                    setReplayPosition(0);
                  }}
                >
                  <Icon name="left" />
                  <span>Back to History</span>
                </button>
                <span className="replay-separator">|</span>
                <span className="replay-label">Replay — read only</span>
              </div>
              <AnswerView
                showContent
                currentContent={view.items[replayPosition] ?? null}
                currentContentIndex={replayPosition}
                totalItems={view.items.length}
                isProcessing={false}
                onPrevious={() => setReplayPosition((position) => Math.max(0, position - 1))}
                onNext={() => setReplayPosition((position) => Math.min(Math.max(0, view.items.length - 1), position + 1))}
                onJumpTo={setReplayPosition}
                contentItems={view.items}
                isReplayMode
              />
            </>
          )}
          {!view && <AnswerView {...liveAnswerViewProps(manager)} />}
        </main>
      )}
      <InputSection
        chatInput={manager.chatInput}
        setChatInput={manager.setChatInput}
        chatLoading={manager.chatLoading}
        onChatSend={manager.handleChatSend}
        onStopAnswer={manager.stopAnswer}
        getRecentContext={getRecentContext}
        isContentVisible={contentVisible}
        onToggleContent={() => setContentVisible((shown) => !shown)}
      />
      {tourOpen && (
        <Suspense fallback={null}>
          <OnboardingModal onComplete={() => setTourOpen(false)} />
        </Suspense>
      )}
      {summary.open && summary.sessionId && summary.ownerId === uid && (
        <Suspense fallback={null}>
          <SummaryModal
            key={summary.sessionId}
            isOpen
            sessionId={summary.sessionId}
            contentItems={summary.items}
            sessionDuration={summary.durationSeconds}
            onClose={() => setSummary((state) => ({ ...state, open: false }))}
          />
        </Suspense>
      )}
      {contextSetupOpen && (
        <Suspense fallback={null}>
          <ContextSetupModal isOpen onClose={() => setContextSetupOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}
