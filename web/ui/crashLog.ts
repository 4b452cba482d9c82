import { isDesktopShell } from "../host/detect";

interface CrashDetails {
  name: string;
  message: string;
  stack: string | null;
}

// A render may throw anything; the record still needs a name and a message.
export function crashDetails(thrown: unknown): CrashDetails {
  if (thrown !== null && typeof thrown === "object") {
    const { name, message, stack } = thrown as { name?: unknown; message?: unknown; stack?: unknown };
    return {
      name: typeof name === "string" && name ? name : "Error",
      message: typeof message === "string" ? message : "",
      stack: typeof stack === "string" && stack ? stack : null,
    };
  }
  return { name: "Error", message: thrown === undefined ? "" : String(thrown), stack: null };
}

export function crashRecord(thrown: unknown, componentStack: string | null): string {
  const { name, message, stack } = crashDetails(thrown);
  return `[crash] ${name}: ${message}\ncomponent stack:${componentStack ?? " (unavailable)"}\nstack: ${stack ?? "(unavailable)"}`;
}

// Writes the record into the program's log file as an error; outside the desktop shell, nowhere.
export async function logCrash(text: string): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    const log = await import("../host/log");
    await log.error(text);
  } catch {
    // The crash panel tells the user where the stack went; a failed write must not hide it.
  }
}
