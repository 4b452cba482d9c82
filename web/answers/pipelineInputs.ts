import { useToast } from "../shell/toast";
import type { PipelineInputs } from "./contentManager";

const DEFAULT_PREFERENCES = { includeScreen: false, research: false, outputLanguage: "English" };

// Until the account, session, workspace and meeting providers are merged in, the pipeline runs
// without a user or a session: every send ends at its first check.
export function usePipelineInputs(): PipelineInputs {
  const { showToast } = useToast();
  return { session: null, hasUserData: false, preferences: DEFAULT_PREFERENCES, documents: [], segments: [], showToast };
}
