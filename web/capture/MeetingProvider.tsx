// The meeting capture of the running session, wired to the signed-in user, the preferences, the
// meeting records, the live speech service and the native capture commands.
import { useMemo, type ReactNode } from "react";
import { useAuth, type SignedInUid } from "../account/AuthContext";
import { cloudFunctions } from "../account/firebase";
import { useSession } from "../account/SessionContext";
import { useBridge } from "../host/BridgeContext";
import type { DesktopAPI } from "../host/desktopAPI";
import { useWorkspace } from "../records/PreferencesContext";
import { connectLiveTranscription } from "./liveConnection";
import { MeetingCapture, type MeetingServices } from "./meetingCapture";

// The meeting records' code loads with the first meeting, not with the page.
const records = () => import("../records/meetingRecords");

const meetingServices = (bridge: DesktopAPI | undefined, signedIn: SignedInUid): MeetingServices => ({
  store: {
    loadMeeting: (uid, id) => records().then((store) => store.loadMeeting(uid, id)),
    saveMeetingLocally: (meeting, live) => records().then((store) => store.saveMeetingLocally(meeting, live, signedIn)),
    saveMeetingToCloud: (meeting, live) => records().then((store) => store.saveMeetingToCloud(meeting, live, signedIn)),
  },
  capture: () => bridge?.transcription,
  connect: async (readChunks, onText, onError, language) => {
    const [{ functions }, { leaseCallables }] = await Promise.all([cloudFunctions(), import("./liveLease")]);
    return connectLiveTranscription(leaseCallables(functions), readChunks, onText, onError, language);
  },
});

export function MeetingProvider({ children }: { children?: ReactNode }) {
  const { user, signedInUid } = useAuth();
  const { currentSession, lastEndedSession } = useSession();
  const { preferences, ready } = useWorkspace();
  const bridge = useBridge();
  const services = useMemo(() => meetingServices(bridge, signedInUid), [bridge, signedInUid]);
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
