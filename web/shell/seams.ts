// Where the other feature folders join the overlay. Each stands absent until its owner's module
// lands; the owner replaces the one line of its seam (the shape named here is what the root
// reads). An absent seam renders nothing and saves nothing.
import { lazy, type ComponentType } from "react";
import { LiveAnswerView, ReplayAnswerView, useAnswerContent } from "../answers/shellViews";
import { useWorkspacePreferences } from "../account/WorkspaceContext";
import { InputSectionSeam } from "../capture/toolbarSeam";

// One question-and-answer card as the root hands it to the end flow and the dialogs.
export interface ShellItem {
  id: string;
  type: string;
  question: string;
  answer: string;
  status: string;
  timestamp: number;
}

export interface ShellPreferences {
  textSize: number | string;
  saveHistory: boolean;
}

export interface HistoryMeta {
  startedAt: Date;
  durationSeconds: number;
  contextName?: string;
  interviewRole?: string;
  interviewCompany?: string;
}

export interface HistoryStore {
  flushPendingHistory(uid: string): Promise<unknown>;
  saveSessionHistory(uid: string, sessionId: string, items: ShellItem[], meta: HistoryMeta): Promise<unknown>;
}

export interface ContentShown {
  // The id of the item the content manager shows, or null while it shows none.
  shownItemId: string | null;
  items: ShellItem[];
}

// Preferences of web/account/WorkspaceContext.
export function useShellPreferences(): ShellPreferences | null {
  return useWorkspacePreferences();
}

// Conversation items: the content manager of web/answers/ConversationContext.
export function useShellContent(): ContentShown | null {
  return useAnswerContent();
}

// The meeting's transcript text: transcriptText(useMeeting().segments) (web/capture, web/account).
export { useShellTranscript } from "../capture/toolbarSeam";

// web/account/sessionHistory: flushPendingHistory, saveSessionHistory.
// Loaded on first use: the history code brings the cloud handles with it.
const history = () => import("../account/sessionHistory");
export const historyStore: HistoryStore | null = {
  flushPendingHistory: (uid) => history().then((module) => module.flushPendingHistory(uid)),
  saveSessionHistory: (uid, sessionId, items, meta) => history().then((module) => module.saveSessionHistory(uid, sessionId, items, meta)),
};

// Views, each mounted by the root at its place. Lazily loaded ones are given as
// lazy(() => import(...)) components.
export interface LiveAnswersProps {
  contentVisible: boolean;
}
export const LiveAnswers: ComponentType<LiveAnswersProps> | null = LiveAnswerView;

export interface ReplayProps {
  items: ShellItem[];
  position: number;
  onPrevious: () => void;
  onNext: () => void;
  onJump: (index: number) => void;
}
export const ReplayAnswers: ComponentType<ReplayProps> | null = ReplayAnswerView;

export interface InputSectionSeamProps {
  contentVisible: boolean;
  onToggleContent: () => void;
}
export const InputSection: ComponentType<InputSectionSeamProps> | null = InputSectionSeam;

export interface SessionHistoryGridProps {
  onBack: () => void;
  onOpenReplay: (sessionId: string, items: ShellItem[]) => void;
}
export const SessionHistoryGrid: ComponentType<SessionHistoryGridProps> | null = lazy(() => import("../account/SessionHistoryGrid"));

export interface SummaryModalProps {
  isOpen: boolean;
  sessionId: string;
  contentItems: ShellItem[];
  sessionDuration: number;
  onClose: () => void;
}
export const SummaryModal: ComponentType<SummaryModalProps> | null = lazy(() => import("../workspace/SummaryModal"));

export const OnboardingModal: ComponentType<{ onComplete: () => void }> | null = lazy(() => import("../workspace/OnboardingModal"));

export const ContextSetupModal: ComponentType<{ isOpen: boolean; onClose: () => void }> | null = lazy(
  () => import("../workspace/ContextSetupModal"),
);

export const WorkspaceDashboard: ComponentType | null = lazy(() => import("../workspace/WorkspaceDashboard"));

export const ONBOARDING_FLAG = "tesvar_onboarding_v1";

export function isOnboardingDone(): boolean {
  try {
    return window.localStorage.getItem(ONBOARDING_FLAG) === "done";
  } catch {
    return false;
  }
}
