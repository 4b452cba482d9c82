import { invoke } from "./core";

// The host's scale: Trace 1 .. Error 5.
export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

export interface SourceLocation {
  location: string;
  file: string | null;
  line: number | null;
}

interface Frame {
  name: string;
  file: string;
  line: number;
  column: number;
}

// "    at name (file:1:2)" (Chromium) or "name@file:1:2" (WebKit).
function parseFrame(text: string): Frame | null {
  const chromium = /^\s*at (?:(?:async )?(.+?) \()?(.+?):(\d+):(\d+)\)?$/.exec(text);
  const webkit = chromium ? null : /^(.*?)@(.+?):(\d+):(\d+)$/.exec(text.trim());
  const match = chromium ?? webkit;
  if (!match) return null;
  return { name: match[1] ?? "", file: match[2] ?? "", line: Number(match[3]), column: Number(match[4]) };
}

// The first stack frame outside this module: the code that asked for the record.
export function callerLocation(stack: string | undefined): SourceLocation {
  const frames = (stack ?? "").split("\n").map(parseFrame).filter((frame): frame is Frame => frame !== null);
  const own = frames[0]?.file;
  const caller = frames.find((frame) => frame.file !== own);
  if (!caller) return { location: "unknown", file: null, line: null };
  const where = `${caller.file}:${caller.line}:${caller.column}`;
  return { location: caller.name ? `${caller.name}@${where}` : where, file: caller.file, line: caller.line };
}

export async function log(level: LogLevel, message: string): Promise<void> {
  const { location, file, line } = callerLocation(new Error().stack);
  await invoke("plugin:log|log", { level, message, location, file, line });
}

export function error(message: string): Promise<void> {
  return log(LogLevel.error, message);
}
