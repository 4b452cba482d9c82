import { useContext, type ReactNode } from "react";
import { useAuth } from "../account/AuthContext";
import { cloudFunctions } from "../account/firebase";
import { useSession } from "../account/SessionContext";
import { useWorkspace } from "../records/WorkspaceContext";
import { connectLiveTranscription } from "./liveConnection";
import type { Segment } from "./liveController";
import {
  MeetingCapture,
  MeetingContext,
  MeetingFinalTranscriptContext,
  MeetingTranscriptContext,
  type FinalTranscript,
  type MeetingContextValue,
  type MeetingServices,
} from "./meetingCapture";

export type { MeetingContextValue } from "./meetingCapture";
export type { LivePhase, Segment } from "./liveController";
export { MeetingContext, MeetingTranscriptContext } from "./meetingCapture";

// The meeting records' code loads with the first meeting, not with the page.
const records = () => import("../records/meetingRecords");

const services: MeetingServices = {
  store: {
    loadMeeting: (uid, id) => records().then((store) => store.loadMeeting(uid, id)),
    saveMeetingLocally: (meeting, live) => records().then((store) => store.saveMeetingLocally(meeting, live)),
    saveMeetingToCloud: (meeting, live) => records().then((store) => store.saveMeetingToCloud(meeting, live)),
  },
  capture: () => window.desktopAPI?.transcription,
  connect: async (readChunks, onText, onError, language) => {
    const [{ functions }, { leaseCallables }] = await Promise.all([cloudFunctions(), import("./liveLease")]);
    return connectLiveTranscription(leaseCallables(functions), readChunks, onText, onError, language);
  },
};

export function MeetingProvider({ children }: { children?: ReactNode }) {
  const { user } = useAuth();
  const { currentSession, lastEndedSession } = useSession();
  const { preferences, ready } = useWorkspace();
  return (
    <MeetingCapture
      uid={user?.uid ?? null}
      session={currentSession}
      lastEndedSessionId={lastEndedSession?.id ?? null}
      preferences={preferences}
      preferencesReady={ready}
      services={services}
    >
      {children}
    </MeetingCapture>
  );
}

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
