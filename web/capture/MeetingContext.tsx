import { useContext, type ReactNode } from "react";
import { MeetingCapture, MeetingContext, type CapturePreferences, type MeetingContextValue } from "./meetingCapture";

export type { MeetingContextValue } from "./meetingCapture";
export type { LivePhase, Segment } from "./liveController";
export { MeetingContext } from "./meetingCapture";

// Until the workspace provider and the record store are merged in, no meeting is served: the
// context stays idle and `toggle` answers "Start a meeting first.".
const WAITING_PREFERENCES: CapturePreferences = { saveHistory: true, microphoneDevice: "", transcriptionLanguage: "auto" };
const NO_STORE = {
  getRecord: () => Promise.resolve(undefined),
  meetingKey: (uid: string, id: string) => `${uid}/meeting/${id}`,
  saveMeetingLocally: () => Promise.resolve(),
  saveMeetingToCloud: () => Promise.resolve(),
};
const NO_SERVICES = {
  store: NO_STORE,
  capture: () => undefined,
  connect: () => Promise.reject(new Error("Live listening is not wired yet.")),
};

export function MeetingProvider({ children }: { children?: ReactNode }) {
  return (
    <MeetingCapture
      uid={null}
      session={null}
      lastEndedSessionId={null}
      preferences={WAITING_PREFERENCES}
      preferencesReady={false}
      services={NO_SERVICES}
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
