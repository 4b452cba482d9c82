// Where the other feature folders join the overlay. Each stands absent until its owner's module
// lands; the owner replaces the one line of its seam (the shape named here is what the root
// reads). An absent seam renders nothing and saves nothing.
import type { ComponentType } from "react";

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
  // Whether the content manager shows content and has a current item.
  showsCurrentItem: boolean;
  items: ShellItem[];
}

// Preferences: `const { preferences } = useWorkspace()` (web/account/WorkspaceContext).
export function useShellPreferences(): ShellPreferences | null {
  return null;
}

// Conversation items: the content manager of web/answers/ConversationContext.
export function useShellContent(): ContentShown | null {
  return null;
}

// The meeting's transcript text: transcriptText(useMeeting().segments) (web/capture, web/account).
export function useShellTranscript(): string {
  return "";
}

// web/account/sessionHistory: flushPendingHistory, saveSessionHistory.
export const historyStore: HistoryStore | null = null;

// Views, each mounted by the root at its place. Lazily loaded ones are given as
// lazy(() => import(...)) components.
export interface LiveAnswersProps {
  contentVisible: boolean;
}
export const LiveAnswers: ComponentType<LiveAnswersProps> | null = null;

export interface ReplayProps {
  items: ShellItem[];
  position: number;
  onPrevious: () => void;
  onNext: () => void;
  onJump: (index: number) => void;
}
export const ReplayAnswers: ComponentType<ReplayProps> | null = null;

export interface InputSectionSeamProps {
  contentVisible: boolean;
  onToggleContent: () => void;
}
export const InputSection: ComponentType<InputSectionSeamProps> | null = null;

export interface SessionHistoryGridProps {
  onBack: () => void;
  onOpenReplay: (sessionId: string, items: ShellItem[]) => void;
}
export const SessionHistoryGrid: ComponentType<SessionHistoryGridProps> | null = null;

export interface SummaryModalProps {
  isOpen: boolean;
  sessionId: string;
  contentItems: ShellItem[];
  sessionDuration: number;
  onClose: () => void;
}
export const SummaryModal: ComponentType<SummaryModalProps> | null = null;

export const OnboardingModal: ComponentType<{ onComplete: () => void }> | null = null;

export const ContextSetupModal: ComponentType<{ isOpen: boolean; onClose: () => void }> | null = null;

export const WorkspaceDashboard: ComponentType | null = null;

export const ONBOARDING_FLAG = "tesvar_onboarding_v1";

export function isOnboardingDone(): boolean {
  try {
    return window.localStorage.getItem(ONBOARDING_FLAG) === "done";
  } catch {
    return false;
  }
}
