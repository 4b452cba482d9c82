// Requests to the AI proxy as the desktop client makes them, and its streamed replies.
import { expect } from "vitest";

// A 1x1 PNG, as the client sends screenshots: standard Base64.
export const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

export function ask(url: string, body: unknown, token?: string, headers: Record<string, string> = {}, signal?: AbortSignal): Promise<Response> {
  return fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
    body: typeof body === "string" ? body : JSON.stringify(body),
    ...(signal ? { signal } : {}),
  });
}

// The events of a streamed answer, split as the client splits them (LF LF).
export async function events(response: Response): Promise<string[]> {
  expect(response.status).toBe(200);
  expect(response.headers.get("content-type")).toMatch(/^text\/event-stream/);
  const text = await response.text();
  expect(text.endsWith("\n\n")).toBe(true);
  return text.slice(0, -2).split("\n\n");
}

export const pieceOf = (event: string): string => JSON.parse(event.replace(/^data: /, "")).t;

// Reads a response's body until its text so far holds `marker`; `rest()` reads the remainder.
export async function readUntil(response: Response, marker: string): Promise<{ text: string; rest: () => Promise<string>; cancel: () => Promise<void> }> {
  const reader = response.body!.getReader();
  const decoder = new TextDecoder();
  let text = "";
  while (!text.includes(marker)) {
    const { value, done } = await reader.read();
    if (done) throw new Error(`the body ended without ${JSON.stringify(marker)}: ${JSON.stringify(text)}`);
    text += decoder.decode(value, { stream: true });
  }
  return {
    text,
    rest: async () => {
      let more = "";
      for (let next = await reader.read(); !next.done; next = await reader.read()) more += decoder.decode(next.value, { stream: true });
      return more + decoder.decode();
    },
    cancel: () => reader.cancel(),
  };
}

// Resolves once `check` holds, asking again every few milliseconds (the test's time limit bounds it).
export async function eventually(check: () => Promise<boolean> | boolean): Promise<void> {
  while (!(await check())) await new Promise((resolve) => setTimeout(resolve, 10));
}
