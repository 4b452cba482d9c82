import type { UserData } from "../account/AuthContext";
import type { SessionRecord } from "../account/SessionContext";
import type { ConversationItem } from "../answers/item";
import type { HistoryMetaInput } from "../records/sessionHistory";
import type { Preferences } from "../records/PreferencesContext";

export const TRANSCRIPT_QUESTION = "Captured meeting transcript (source, not AI suggestions)";

export interface SummaryState {
  open: boolean;
  items: ConversationItem[];
  durationSeconds: number;
  sessionId: string | null;
  ownerId: string | null;
}

export const CLOSED_SUMMARY: SummaryState = { open: false, items: [], durationSeconds: 0, sessionId: null, ownerId: null };

export interface SessionEndInputs {
  session: SessionRecord;
  items: ConversationItem[];
  transcript: string;
  preferences: Pick<Preferences, "saveHistory"> | null;
  userData: UserData | null;
  contextName: string | null;
}

export interface SessionEndPlan {
  summary: SummaryState | null;
  history: { uid: string; sessionId: string; items: ConversationItem[]; meta: HistoryMetaInput } | null;
}

// The ends already acted on. The session provider sits above the crash boundary, so a root
// mounted again by "Try again" finds the same ended record and must not open its summary again.
const seenEnds = new WeakSet<SessionRecord>();

export function firstSightOfEnd(session: SessionRecord): boolean {
  if (seenEnds.has(session)) return false;
  seenEnds.add(session);
  return true;
}

// What the end of a session opens and saves: the dialog when there is anything to show,
// the history (without the transcript item) when the user keeps one.
export function planSessionEnd({ session, items, transcript, preferences, userData, contextName }: SessionEndInputs): SessionEndPlan {
  const uid = session.userId;
  if (!uid || userData?.uid !== uid) return { summary: null, history: null };
  const transcriptItem: ConversationItem | null = transcript.trim()
    ? {
        id: `meeting-${session.id}`,
        type: "transcript",
        question: TRANSCRIPT_QUESTION,
        answer: transcript,
        timestamp: session.startedAt.getTime(),
        status: "complete",
      }
    : null;
  const shown = transcriptItem ? [transcriptItem, ...items] : items;
  const summary: SummaryState | null = shown.length
    ? { open: true, items: shown, durationSeconds: session.durationSeconds, sessionId: session.id, ownerId: uid }
    : null;
  const meta: HistoryMetaInput = { startedAt: session.startedAt, durationSeconds: session.durationSeconds };
  if (contextName) meta.contextName = contextName;
  if (session.interviewRole !== undefined) meta.interviewRole = session.interviewRole;
  if (session.interviewCompany !== undefined) meta.interviewCompany = session.interviewCompany;
  const history = preferences?.saveHistory && items.length ? { uid, sessionId: session.id, items, meta } : null;
  return { summary, history };
}
