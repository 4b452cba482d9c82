import type { Suggestion } from "./item";

const filled = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

// The suggestion list comes from the model as any JSON; only entries with a label and a prompt make a chip.
export function usableSuggestions(list: unknown): Suggestion[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry: unknown) => {
    if (entry === null || typeof entry !== "object") return [];
    const { label, prompt } = entry as { label?: unknown; prompt?: unknown };
    return filled(label) && filled(prompt) ? [{ label, prompt }] : [];
  });
}
