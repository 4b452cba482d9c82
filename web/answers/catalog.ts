import { contextPresets, quickActions, tasks } from "../../shared/prompts.json";

export interface QuickAction {
  id: string;
  label: string;
  prompt: string;
}

// The catalog both halves build in; the page reads the refinement template and the quick actions.
export const promptCatalog: {
  tasks: { refinement: string };
  quickActions: readonly QuickAction[];
  contextPresets: readonly { name: string; prompt: string }[];
} = { tasks, quickActions, contextPresets };
