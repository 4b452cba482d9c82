// Points of the start-up that bench/page_start.mjs reads from the page's performance timeline.
export type StartupMark = "scripts" | "auth-restored" | "user-synced" | "loaded" | "reveal";

export function markStartup(name: StartupMark): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  if (performance.getEntriesByName(`tesvar:${name}`).length === 0) performance.mark(`tesvar:${name}`);
}
