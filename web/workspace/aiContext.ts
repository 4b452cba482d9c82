// The active AI context and the user's saved contexts, per user in localStorage. The native side
// gets the active prompt with every change; the window hears "tesvar:context-changed".
import { promptCatalog } from "../answers/catalog";

export interface ContextPreset {
  name: string;
  prompt: string;
}

export interface SavedContext {
  id: string;
  name: string;
  prompt: string;
}

export const CONTEXT_PROMPTS_KEY = "tesvar_context_prompts";
export const HIDDEN_PRESETS_KEY = "tesvar_hidden_presets";
export const ACTIVE_CONTEXT_KEY = "tesvar_active_context";
export const ACTIVE_CONTEXT_NAME_KEY = "tesvar_active_context_name";
export const CONTEXT_CHANGED_EVENT = "tesvar:context-changed";
export const MAX_CONTEXT_PROMPT = 4_000;

export const CONTEXT_PRESETS: readonly ContextPreset[] = promptCatalog.contextPresets;

export const contextKey = (base: string, uid: string | null | undefined) => (uid ? `${base}:${uid}` : base);

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage refused: the choice holds for this window until it reloads.
  }
}

function readList(key: string): unknown[] {
  try {
    const value: unknown = JSON.parse(read(key) ?? "[]");
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

export const getActiveContext = (uid: string | null | undefined) => read(contextKey(ACTIVE_CONTEXT_KEY, uid));
export const getActiveContextName = (uid: string | null | undefined) => read(contextKey(ACTIVE_CONTEXT_NAME_KEY, uid));
export const notifyContextChanged = () => window.dispatchEvent(new Event(CONTEXT_CHANGED_EVENT));

const isText = (value: unknown): value is string => typeof value === "string";

export function loadSavedContexts(uid: string | null | undefined): SavedContext[] {
  return readList(contextKey(CONTEXT_PROMPTS_KEY, uid)).filter(
    (entry): entry is SavedContext =>
      entry !== null && typeof entry === "object" && isText((entry as SavedContext).id) && isText((entry as SavedContext).name) && isText((entry as SavedContext).prompt),
  );
}

export const storeSavedContexts = (uid: string | null | undefined, list: readonly SavedContext[]) =>
  write(contextKey(CONTEXT_PROMPTS_KEY, uid), JSON.stringify(list));

export const loadHiddenPresets = (uid: string | null | undefined) => readList(contextKey(HIDDEN_PRESETS_KEY, uid)).filter(isText);

export const storeHiddenPresets = (uid: string | null | undefined, names: readonly string[]) =>
  write(contextKey(HIDDEN_PRESETS_KEY, uid), JSON.stringify(names));

// Presets first, then saved contexts; "Custom" when neither holds the prompt.
export function contextNameFor(prompt: string, saved: readonly SavedContext[], presets: readonly ContextPreset[] = CONTEXT_PRESETS): string {
  return presets.find((preset) => preset.prompt === prompt)?.name ?? saved.find((entry) => entry.prompt === prompt)?.name ?? "Custom";
}

export function activateContext(uid: string | null | undefined, prompt: string, name: string | undefined, saved: readonly SavedContext[]): void {
  write(contextKey(ACTIVE_CONTEXT_KEY, uid), prompt);
  write(contextKey(ACTIVE_CONTEXT_NAME_KEY, uid), name || contextNameFor(prompt, saved));
  notifyContextChanged();
  window.desktopAPI?.userContext.set(prompt).catch(() => {});
}

export function clearActiveContext(uid: string | null | undefined): void {
  write(contextKey(ACTIVE_CONTEXT_KEY, uid), null);
  write(contextKey(ACTIVE_CONTEXT_NAME_KEY, uid), null);
  notifyContextChanged();
  window.desktopAPI?.userContext.clear().catch(() => {});
}
