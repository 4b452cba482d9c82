// The conversation's items and its content manager, as the rest of the page uses them.
import { useContentManagerWith, type ContentManager } from "./contentManager";
import { usePipelineInputs } from "./pipelineInputs";

export * from "./conversation";
export type { ContentManager } from "./contentManager";

// Every caller shares the one pipeline of the surrounding ConversationProvider.
export function useContentManager(): ContentManager {
  return useContentManagerWith(usePipelineInputs());
}
