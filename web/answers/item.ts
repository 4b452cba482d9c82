import type { AnswerStatus, SavedItem } from "../records/sessionHistory";

// The conversation item: one question and its answer, as the pipeline makes it, the session's
// end hands it to the summary and the history, and a saved session gives it back to the replay.
// Its saved fields are declared by the history that keeps them (which cannot import this folder
// without a cycle); the live card adds its follow-ups.
export type { AnswerStatus };
export type ConversationItemType = "chat" | "solution" | "transcript" | (string & {});

export interface Suggestion {
  label: string;
  prompt: string;
}

export interface ConversationItem extends SavedItem {
  type: ConversationItemType;
  suggestions?: Suggestion[];
  suggestionsLoading?: boolean;
}
