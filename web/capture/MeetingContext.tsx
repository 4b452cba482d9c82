// What a meeting's capture shows its users: the live phase and transcript, its warnings and the
// listening toggle; and the transcript read on demand by those that must not render with it.
import { createContext, useContext } from "react";
import type { LivePhase, Segment } from "./liveController";

export type { LivePhase, Segment } from "./liveController";

export interface MeetingContextValue {
  phase: LivePhase;
  segments: Segment[];
  error: string | null;
  saveError: string | null;
  audioWarning: string | null;
  microphoneDevice: string | null;
  toggle(): Promise<void>;
}

export const MeetingContext = createContext<MeetingContextValue | null>(null);

// The transcript as last committed, read when it is needed (an answer's evidence, the session's
// end) by those that must not render again with every transcript commit. Outside a meeting
// provider there is no transcript.
const NO_SEGMENTS: Segment[] = [];
export const MeetingTranscriptContext = createContext<() => Segment[]>(() => NO_SEGMENTS);

// A meeting's whole transcript once its capture has closed and delivered its last words; for a
// meeting that never ran here, the transcript as last committed.
export type FinalTranscript = (meetingId: string) => Promise<Segment[]>;
export const MeetingFinalTranscriptContext = createContext<FinalTranscript>(() => Promise.resolve(NO_SEGMENTS));

export function useMeeting(): MeetingContextValue {
  const value = useContext(MeetingContext);
  if (!value) throw new Error("MeetingProvider missing");
  return value;
}

// Reads the transcript as last committed, without rendering again when it changes.
export function useMeetingTranscript(): () => Segment[] {
  return useContext(MeetingTranscriptContext);
}

// A meeting's transcript once its capture has closed and delivered its last words.
export function useMeetingFinalTranscript(): FinalTranscript {
  return useContext(MeetingFinalTranscriptContext);
}
