// How the AI proxy answers its client. A refusal is a status outside 2xx with {"error": sentence}.
// An answer holds its response head back until it has something to say, so that a model that
// fails at once is still a refusal; a model that thinks longer than `keepAliveMs` gets the head
// and then, every `keepAliveMs` of silence, something the client skips (the client gives up
// after 60 s without a byte): a comment event in a stream, white space before a JSON object.
// Once the head is out, a failure travels in the body: the stream's `error` event, or the
// object {"error": sentence} in place of {"text": answer}.
//
// The client is gone when its connection closes before the answer's end or a write to it fails;
// `gone` then stops the model's work. Some hosts pass neither on (the Functions emulator keeps
// the connection to the function open after its client left).
import type { ServerResponse } from "node:http";

export type AnswerKind = "stream" | "json";

const HEADS: Record<AnswerKind, Record<string, string>> = {
  stream: { "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-store, no-transform", "X-Accel-Buffering": "no" },
  json: { "Content-Type": "application/json; charset=utf-8", "Cache-Control": "no-store" },
};
const KEEP_ALIVE: Record<AnswerKind, string> = { stream: ": keep-alive\n\n", json: "\n" };

export function reply(response: ServerResponse, status: number, body: Record<string, string> | null, headers: Record<string, string> = {}) {
  response.writeHead(status, {
    "Cache-Control": "no-store",
    ...(body ? { "Content-Type": "application/json; charset=utf-8" } : {}),
    ...headers,
  });
  response.end(body ? JSON.stringify(body) : undefined);
}

export interface AnswerReply {
  // Aborted once the client has gone.
  gone: AbortSignal;
  // One `data: {"t": piece}` event of a stream.
  piece(text: string): void;
  // The whole answer: a stream's `data: [DONE]`, or {"text": text}.
  finish(text?: string): void;
  fail(failure: { status: number; error: string }): void;
}

export function answerReply(response: ServerResponse, kind: AnswerKind, keepAliveMs: number): AnswerReply {
  const left = new AbortController();
  let quiet: NodeJS.Timeout | undefined;
  left.signal.addEventListener("abort", () => clearTimeout(quiet));
  response.on("close", () => {
    if (!response.writableFinished) left.abort();
  });
  if (response.destroyed) left.abort();

  const open = () => !left.signal.aborted && !response.writableEnded;
  const keepAlive = () => {
    clearTimeout(quiet);
    if (open()) quiet = setTimeout(() => write(KEEP_ALIVE[kind]), keepAliveMs);
  };
  function write(text: string) {
    if (!open()) return;
    if (!response.headersSent) response.writeHead(200, HEADS[kind]);
    response.write(text, (error) => {
      if (error) left.abort();
    });
    keepAlive();
  }
  const end = (text: string) => {
    clearTimeout(quiet);
    if (!open()) return;
    if (!response.headersSent) response.writeHead(200, HEADS[kind]);
    response.end(text);
  };
  keepAlive();

  return {
    gone: left.signal,
    piece: (text) => write(`data: ${JSON.stringify({ t: text })}\n\n`),
    finish: (text = "") => end(kind === "stream" ? "data: [DONE]\n\n" : JSON.stringify({ text })),
    fail: ({ status, error }) => {
      if (!response.headersSent) {
        clearTimeout(quiet);
        if (open()) reply(response, status, { error });
      } else end(kind === "stream" ? `data: ${JSON.stringify({ error })}\n\n` : JSON.stringify({ error }));
    },
  };
}
