// The object the desktop host injects into every frame before any page script runs.
// Page code reaches it only through this folder.

export interface InternalsChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  toJSON(): string;
}

export interface TesvarInternals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  Channel: new () => InternalsChannel;
  os: { platform: string };
}

declare global {
  interface Window {
    __TESVAR_INTERNALS__?: TesvarInternals;
  }
}

export function internals(): TesvarInternals {
  const host = typeof window === "undefined" ? undefined : window.__TESVAR_INTERNALS__;
  if (!host) throw new Error("The desktop host is not available in this page.");
  return host;
}
