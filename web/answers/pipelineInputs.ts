import { useContext } from "react";
import { useAuth } from "../account/AuthContext";
import { useSession } from "../account/SessionContext";
import { useWorkspace } from "../records/WorkspaceContext";
import { MeetingContext } from "../capture/MeetingContext";
import { useToast } from "../ui/toast";
import type { PipelineInputs } from "./contentStore";

const NO_SEGMENTS: never[] = [];

export function usePipelineInputs(): PipelineInputs {
  const { userData } = useAuth();
  const { currentSession } = useSession();
  const { preferences, documents } = useWorkspace();
  // Without a meeting provider there is no transcript to ground answers in.
  const segments = useContext(MeetingContext)?.segments ?? NO_SEGMENTS;
  const { showToast } = useToast();
  return {
    session: currentSession ? { id: currentSession.id, isActive: currentSession.isActive } : null,
    hasUserData: userData !== null,
    preferences,
    documents,
    segments,
    showToast,
  };
}
