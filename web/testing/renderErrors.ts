import { vi } from "vitest";

const swallow = (event: ErrorEvent) => event.preventDefault();

// React reports a render error it caught (or rethrows) through the console and the window's
// error event; tests that throw on purpose keep both quiet. Undone after each test.
export function silenceRenderErrors(): void {
  vi.spyOn(console, "error").mockImplementation(() => {});
  window.addEventListener("error", swallow);
}

export function restoreRenderErrors(): void {
  window.removeEventListener("error", swallow);
}
