// The one HTTP client of AI answers: streamed generation of the generative-language API
// (POST <origin>/v1beta/models/<model>:streamGenerateContent?alt=sse), spoken by Google's API
// and by the development model alike. Failures come back as values with the status and the
// sentence the caller answers; the key travels in a header, never in the URL or a log line.
import { logger } from "firebase-functions";

import type { AiRequest, Op, Turn } from "./aiRequest";

export type UpstreamKind = "gemini" | "development";

export interface UpstreamSettings {
  kind: UpstreamKind;
  origin: string;
  // Read only when a request is made, and only for "gemini".
  apiKey: () => string;
  models: Record<Op, string>;
}

export interface UpstreamFailure {
  status: number;
  error: string;
}

export type Outcome = { ok: true } | { ok: false; failure: UpstreamFailure };

// The client waits this long for the response head and between two chunks.
export const UPSTREAM_IDLE_MS = 60_000;

export const FAILURES = {
  notConfigured: { status: 500, error: "The AI service is not configured on the server." },
  unreachable: { status: 502, error: "The AI service could not be reached. Please try again." },
  timedOut: { status: 504, error: "The AI service did not answer in time. Please try again." },
  rateLimited: { status: 429, error: "The AI service is over its rate limit right now. Please try again in a minute." },
  interrupted: { status: 502, error: "The AI connection was interrupted." },
  declined: { status: 502, error: "The AI model declined to answer this request." },
  empty: { status: 502, error: "The AI model returned no answer." },
  refused: (status: number) => ({ status: 502, error: `The AI service could not answer (${status}). Please try again.` }),
} as const;

// Finish reasons of a whole answer; any other stops it early.
const FINISHED = new Set(["STOP", "MAX_TOKENS", "FINISH_REASON_UNSPECIFIED"]);

const SUGGESTIONS_SCHEMA = {
  type: "ARRAY",
  items: {
    type: "OBJECT",
    properties: { label: { type: "STRING" }, prompt: { type: "STRING" } },
    required: ["label", "prompt"],
  },
};

// The API refuses empty text parts, which the client sends for an earlier answer that came back
// empty; a turn left without parts keeps its place in the conversation.
const EMPTY_TURN = "(empty)";
const sendable = (turn: Turn): Turn => {
  const parts = turn.parts.filter((part) => !("text" in part) || part.text !== "");
  return { role: turn.role, parts: parts.length > 0 ? parts : [{ text: EMPTY_TURN }] };
};

// The API's request: the turns, the instruction as its own content; research may search the
// web, and suggestions come back as the JSON list the client reads.
export function generationBody(request: AiRequest): Record<string, unknown> {
  return {
    contents: request.contents.map(sendable),
    ...(request.systemInstruction ? { systemInstruction: { parts: [{ text: request.systemInstruction }] } } : {}),
    ...(request.op === "research" ? { tools: [{ googleSearch: {} }] } : {}),
    ...(request.op === "suggestions"
      ? { generationConfig: { responseMimeType: "application/json", responseSchema: SUGGESTIONS_SCHEMA } }
      : {}),
  };
}

type Event = { pieces: string[]; failure?: UpstreamFailure };

interface Candidate {
  content?: { parts?: { text?: unknown; thought?: unknown }[] };
  finishReason?: unknown;
}

// One `data:` event of the API's stream: the answer's text, a reported error, a blocked prompt
// or an answer stopped for another reason than its end.
function readEvent(text: string): Event {
  const data = text
    .split(/\r?\n/)
    .filter((line) => line.startsWith("data:"))
    .map((line) => line.slice(5).trim())
    .join("\n");
  if (!data) return { pieces: [] };
  let value: { candidates?: Candidate[]; promptFeedback?: { blockReason?: unknown }; error?: unknown };
  try {
    value = JSON.parse(data);
  } catch {
    return { pieces: [], failure: FAILURES.interrupted };
  }
  if (value.error) return { pieces: [], failure: FAILURES.interrupted };
  if (value.promptFeedback?.blockReason) return { pieces: [], failure: FAILURES.declined };
  const candidate = value.candidates?.[0];
  const pieces = (candidate?.content?.parts ?? [])
    .filter((part) => typeof part.text === "string" && part.text && part.thought !== true)
    .map((part) => part.text as string);
  const reason = candidate?.finishReason;
  return typeof reason === "string" && !FINISHED.has(reason) ? { pieces, failure: FAILURES.declined } : { pieces };
}

async function failureOf(response: Response): Promise<UpstreamFailure> {
  await response.body?.cancel().catch(() => undefined);
  return response.status === 429 ? FAILURES.rateLimited : FAILURES.refused(response.status);
}

// Streams one answer: `onPiece` gets every text piece as it arrives. An answer without any
// text is a failure, so no caller reports an empty success.
export async function generate(
  settings: UpstreamSettings,
  request: AiRequest,
  onPiece: (piece: string) => void,
  cancelled?: AbortSignal,
): Promise<Outcome> {
  const fail = (failure: UpstreamFailure, detail: Record<string, unknown> = {}): Outcome => {
    if (!cancelled?.aborted) logger.warn("AI upstream failed", { upstream: settings.kind, op: request.op, status: failure.status, ...detail });
    return { ok: false, failure };
  };
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (settings.kind === "gemini") {
    const key = settings.apiKey();
    if (!key) return fail(FAILURES.notConfigured);
    headers["x-goog-api-key"] = key;
  }

  const abort = new AbortController();
  let idle: NodeJS.Timeout | undefined;
  let timedOut = false;
  const wait = () => {
    clearTimeout(idle);
    idle = setTimeout(() => {
      timedOut = true;
      abort.abort();
    }, UPSTREAM_IDLE_MS);
  };
  const stop = () => abort.abort();
  cancelled?.addEventListener("abort", stop);
  const model = encodeURIComponent(settings.models[request.op]);
  try {
    wait();
    let response: Response;
    try {
      response = await fetch(`${settings.origin}/v1beta/models/${model}:streamGenerateContent?alt=sse`, {
        method: "POST",
        headers,
        body: JSON.stringify(generationBody(request)),
        signal: abort.signal,
      });
    } catch (error) {
      return fail(timedOut ? FAILURES.timedOut : FAILURES.unreachable, { cause: String((error as Error).cause ?? error) });
    }
    if (!response.ok || !response.body) {
      const failure = await failureOf(response);
      return fail(failure, { upstreamStatus: response.status });
    }

    const decoder = new TextDecoder();
    let buffer = "";
    let answered = false;
    const handle = (text: string): UpstreamFailure | undefined => {
      const event = readEvent(text);
      for (const piece of event.pieces) {
        answered = true;
        onPiece(piece);
      }
      return event.failure;
    };
    try {
      for await (const chunk of response.body) {
        wait();
        buffer += decoder.decode(chunk, { stream: true });
        let end: RegExpExecArray | null;
        while ((end = /\r?\n\r?\n/.exec(buffer))) {
          const failure = handle(buffer.slice(0, end.index));
          buffer = buffer.slice(end.index + end[0].length);
          if (failure) return fail(failure);
        }
      }
    } catch {
      return fail(timedOut ? FAILURES.timedOut : FAILURES.interrupted);
    }
    const failure = handle(buffer + decoder.decode());
    if (failure) return fail(failure);
    return answered ? { ok: true } : fail(FAILURES.empty);
  } finally {
    clearTimeout(idle);
    cancelled?.removeEventListener("abort", stop);
    abort.abort();
  }
}

// A whole answer as one text (suggestions, summaries, meeting notes).
export async function generateText(
  settings: UpstreamSettings,
  request: AiRequest,
  cancelled?: AbortSignal,
): Promise<{ ok: true; text: string } | { ok: false; failure: UpstreamFailure }> {
  let text = "";
  const outcome = await generate(settings, request, (piece) => (text += piece), cancelled);
  return outcome.ok ? { ok: true, text } : outcome;
}
