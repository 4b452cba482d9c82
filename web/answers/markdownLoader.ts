import type { ComponentType } from "react";

type MarkdownModule = { default: ComponentType<{ content: string; streaming?: boolean }> };

export const PRELOAD_IDLE_TIMEOUT_MS = 2000;
export const PRELOAD_FALLBACK_MS = 500;

let pending: Promise<MarkdownModule> | null = null;

// The Markdown renderer's chunk, fetched once; a failed fetch is tried again when next needed.
export function loadMarkdown(): Promise<MarkdownModule> {
  pending ??= import("./MarkdownContent").catch((failure: unknown) => {
    pending = null;
    throw failure;
  });
  return pending;
}

type IdleWindow = Window & {
  requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
};

// Fetches the chunk early, in idle time once the page has loaded (WebKitGTK has no idle
// callbacks: there a timer stands in). An early failure is left to the fetch on demand.
export function scheduleMarkdownPreload(target: IdleWindow = window, load: () => Promise<unknown> = loadMarkdown): () => void {
  const preload = () => void load().catch(() => {});
  let cancel = () => {};
  const schedule = () => {
    if (typeof target.requestIdleCallback === "function") {
      const handle = target.requestIdleCallback(preload, { timeout: PRELOAD_IDLE_TIMEOUT_MS });
      cancel = () => target.cancelIdleCallback?.(handle);
    } else {
      const timer = setTimeout(preload, PRELOAD_FALLBACK_MS);
      cancel = () => clearTimeout(timer);
    }
  };
  if (target.document.readyState === "complete") {
    schedule();
    return () => cancel();
  }
  target.addEventListener("load", schedule, { once: true });
  return () => {
    target.removeEventListener("load", schedule);
    cancel();
  };
}
