// The user's saved contexts and hidden presets, and activating or clearing the context, per user
// in localStorage. The native side gets the active prompt with every change.
import { documentBounds } from "../account/callables.generated";
import { promptCatalog } from "../answers/catalog";
import type { DesktopAPI } from "../host/desktopAPI";
import { ContextKeys, contextKey, notifyContextChanged } from "./activeContext";

export { contextKey, getActiveContext, getActiveContextName } from "./activeContext";

export interface ContextPreset {
  name: string;
  prompt: string;
}

export interface SavedContext {
  id: string;
  name: string;
  prompt: string;
}

export const MAX_CONTEXT_PROMPT = 4_000;
// A session's history keeps the active context's name; the cloud takes names of this length.
export const MAX_CONTEXT_NAME = documentBounds.HistoryHeaderDocument.contextName;

export const CONTEXT_PRESETS: readonly ContextPreset[] = promptCatalog.contextPresets;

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


const isText = (value: unknown): value is string => typeof value === "string";

export function loadSavedContexts(uid: string | null | undefined): SavedContext[] {
  return readList(contextKey(ContextKeys.prompts, uid)).filter(
    (entry): entry is SavedContext =>
      entry !== null && typeof entry === "object" && isText((entry as SavedContext).id) && isText((entry as SavedContext).name) && isText((entry as SavedContext).prompt),
  );
}

export const storeSavedContexts = (uid: string | null | undefined, list: readonly SavedContext[]) =>
  write(contextKey(ContextKeys.prompts, uid), JSON.stringify(list));

export const loadHiddenPresets = (uid: string | null | undefined) => readList(contextKey(ContextKeys.hiddenPresets, uid)).filter(isText);

export const storeHiddenPresets = (uid: string | null | undefined, names: readonly string[]) =>
  write(contextKey(ContextKeys.hiddenPresets, uid), JSON.stringify(names));

// Presets first, then saved contexts; "Custom" when neither holds the prompt.
export function contextNameFor(prompt: string, saved: readonly SavedContext[], presets: readonly ContextPreset[] = CONTEXT_PRESETS): string {
  return presets.find((preset) => preset.prompt === prompt)?.name ?? saved.find((entry) => entry.prompt === prompt)?.name ?? "Custom";
}

// The native half's side of the active context; undefined outside the desktop shell.
export type UserContextBridge = DesktopAPI["userContext"] | undefined;

export function activateContext(
  native: UserContextBridge,
  uid: string | null | undefined,
  prompt: string,
  name: string | undefined,
  saved: readonly SavedContext[],
): void {
  write(contextKey(ContextKeys.active, uid), prompt);
  write(contextKey(ContextKeys.activeName, uid), name || contextNameFor(prompt, saved));
  notifyContextChanged();
  native?.set(prompt).catch(() => {});
}

export function clearActiveContext(native: UserContextBridge, uid: string | null | undefined): void {
  write(contextKey(ContextKeys.active, uid), null);
  write(contextKey(ContextKeys.activeName, uid), null);
  notifyContextChanged();
  native?.clear().catch(() => {});
}
