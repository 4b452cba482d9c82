import { useAuth } from "../account/AuthContext";
import { useSession } from "../account/SessionContext";
import { useWorkspace } from "../account/WorkspaceContext";
import { useMeeting } from "../capture/MeetingContext";
import { useToast } from "../shell/toast";
import type { PipelineInputs } from "./contentStore";

export function usePipelineInputs(): PipelineInputs {
  const { userData } = useAuth();
  const { currentSession } = useSession();
  const { preferences, documents } = useWorkspace();
  const { segments } = useMeeting();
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
