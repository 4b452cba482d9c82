// The user's active AI context as the presets dialog stores it, per user on this device.

export const CONTEXT_CHANGED_EVENT = "tesvar:context-changed";

export const ContextKeys = {
  prompts: "tesvar_context_prompts",
  hiddenPresets: "tesvar_hidden_presets",
  active: "tesvar_active_context",
  activeName: "tesvar_active_context_name",
} as const;

export function contextKey(base: string, uid?: string | null): string {
  return uid ? `${base}:${uid}` : base;
}

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function getActiveContext(uid?: string | null): string | null {
  return read(contextKey(ContextKeys.active, uid));
}

export function getActiveContextName(uid?: string | null): string | null {
  return read(contextKey(ContextKeys.activeName, uid));
}

export function notifyContextChanged(): void {
  window.dispatchEvent(new Event(CONTEXT_CHANGED_EVENT));
}
