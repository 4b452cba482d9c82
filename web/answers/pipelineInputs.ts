import { useAuth } from "../account/AuthContext";
import { useSession } from "../account/SessionContext";
import { useWorkspace } from "../records/PreferencesContext";
import { useMeetingTranscript } from "../capture/MeetingContext";
import { useToast } from "../ui/toast";
import { useContentManagerWith, type ContentManager } from "./contentManager";
import type { PipelineInputs } from "./contentStore";

export function usePipelineInputs(): PipelineInputs {
  const { userData } = useAuth();
  const { currentSession } = useSession();
  const { preferences, documents } = useWorkspace();
  // Read when an answer is asked for: the transcript's commits do not render the pipeline's users.
  const segments = useMeetingTranscript();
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

// Every caller shares the one pipeline of the surrounding ConversationProvider.
export function useContentManager(): ContentManager {
  return useContentManagerWith(usePipelineInputs());
}
