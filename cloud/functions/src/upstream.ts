// The one HTTP client of AI answers: streamed generation of the generative-language API
// (POST <origin>/v1beta/models/<model>:streamGenerateContent?alt=sse), spoken by Google's API
// and by the development model alike. Failures come back as values with the status and the
// sentence the caller answers; the key travels in a header, never in the URL or a log line.
import { logger } from "firebase-functions";

import type { AiRequest, Op, Turn } from "./aiRequest";
import { addGrounding, noGrounding, type Grounding } from "./grounding";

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
  // The model itself stopped before the end of its answer (a limit, a filter): the text so far
  // is its own and may stand, marked with the sentence.
  cut?: true;
}

// The end of one answer, with the web sources a searched answer drew on.
export type Outcome = ({ ok: true } | { ok: false; failure: UpstreamFailure }) & { grounding: Grounding };

// The longest silence of the model once its answer has begun, and by default before that.
export const UPSTREAM_IDLE_MS = 60_000;

export interface GenerateOptions {
  cancelled?: AbortSignal;
  // How long the model may think before the answer's first text, for a caller that keeps its own
  // client waiting that long.
  thinkingMs?: number;
}

export const FAILURES = {
  notConfigured: { status: 500, error: "The AI service is not configured on the server." },
  unreachable: { status: 502, error: "The AI service could not be reached. Please try again." },
  timedOut: { status: 504, error: "The AI service did not answer in time. Please try again." },
  rateLimited: { status: 429, error: "The AI service is over its rate limit right now. Please try again in a minute." },
  interrupted: { status: 502, error: "The AI connection was interrupted." },
  declined: { status: 502, error: "The AI model declined to answer this request." },
  empty: { status: 502, error: "The AI model returned no answer." },
  // A stream that ends without the model's reason to stop was cut on its way.
  unfinished: { status: 502, error: "The AI model's answer ended before it was finished." },
  lengthLimit: { status: 502, error: "The AI model stopped: the answer reached its length limit.", cut: true },
  flagged: { status: 502, error: "The AI model stopped: its safety filters flagged the answer.", cut: true },
  recitation: { status: 502, error: "The AI model stopped: the answer repeated a published source too closely.", cut: true },
  stopped: { status: 502, error: "The AI model stopped before the end of its answer.", cut: true },
  proxyFailed: { status: 500, error: "The AI proxy failed while answering. Please try again." },
  refused: (status: number) => ({ status: 502, error: `The AI service could not answer (${status}). Please try again.` }),
} as const;

// Why the model stopped (a candidate's finishReason): only STOP ends a whole answer. Any other
// reason, one this list does not know included, stopped it early.
const FINISHED = "STOP";
const STOPPED_EARLY: Record<string, UpstreamFailure> = {
  MAX_TOKENS: FAILURES.lengthLimit,
  SAFETY: FAILURES.flagged,
  IMAGE_SAFETY: FAILURES.flagged,
  BLOCKLIST: FAILURES.flagged,
  PROHIBITED_CONTENT: FAILURES.flagged,
  SPII: FAILURES.flagged,
  RECITATION: FAILURES.recitation,
};
const stoppedEarly = (reason: string): UpstreamFailure => STOPPED_EARLY[reason] ?? FAILURES.stopped;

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

// What one `data:` event of the API's stream says: the answer's text, the model's reason to
// stop, the sources of a searched answer, or a failure (a reported error, a blocked prompt, an
// event that is not the API's).
interface Event {
  pieces: string[];
  finishReason?: string;
  groundingMetadata?: unknown;
  failure?: UpstreamFailure;
}

interface Candidate {
  content?: { parts?: { text?: unknown; thought?: unknown }[] };
  finishReason?: unknown;
  groundingMetadata?: unknown;
}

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
  return {
    pieces,
    ...(typeof reason === "string" && reason ? { finishReason: reason } : {}),
    ...(candidate?.groundingMetadata !== undefined ? { groundingMetadata: candidate.groundingMetadata } : {}),
  };
}

async function failureOf(response: Response): Promise<UpstreamFailure> {
  await response.body?.cancel().catch(() => undefined);
  return response.status === 429 ? FAILURES.rateLimited : FAILURES.refused(response.status);
}

// Streams one answer: `onPiece` gets every text piece as it arrives. An answer without any
// text is a failure, so no caller reports an empty success, and so is one the model did not end
// itself (its text so far was delivered).
export async function generate(
  settings: UpstreamSettings,
  request: AiRequest,
  onPiece: (piece: string) => void,
  { cancelled, thinkingMs = UPSTREAM_IDLE_MS }: GenerateOptions = {},
): Promise<Outcome> {
  const grounding = noGrounding();
  const fail = (failure: UpstreamFailure, detail: Record<string, unknown> = {}): Outcome => {
    if (!cancelled?.aborted) logger.warn("AI upstream failed", { upstream: settings.kind, op: request.op, status: failure.status, ...detail });
    return { ok: false, failure, grounding };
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
  let answered = false;
  const wait = () => {
    clearTimeout(idle);
    idle = setTimeout(
      () => {
        timedOut = true;
        abort.abort();
      },
      answered ? UPSTREAM_IDLE_MS : thinkingMs,
    );
  };
  const stop = () => abort.abort();
  cancelled?.addEventListener("abort", stop);
  if (cancelled?.aborted) stop();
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
    let finishReason: string | undefined;
    const handle = (text: string): UpstreamFailure | undefined => {
      const event = readEvent(text);
      for (const piece of event.pieces) {
        answered = true;
        onPiece(piece);
      }
      finishReason = event.finishReason ?? finishReason;
      addGrounding(grounding, event.groundingMetadata);
      return event.failure;
    };
    try {
      for await (const chunk of response.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let end: RegExpExecArray | null;
        while ((end = /\r?\n\r?\n/.exec(buffer))) {
          const failure = handle(buffer.slice(0, end.index));
          buffer = buffer.slice(end.index + end[0].length);
          if (failure) return fail(failure);
        }
        wait();
      }
    } catch {
      return fail(timedOut ? FAILURES.timedOut : FAILURES.interrupted);
    }
    const failure = handle(buffer + decoder.decode());
    if (failure) return fail(failure);
    if (finishReason !== undefined && finishReason !== FINISHED) return fail(stoppedEarly(finishReason), { finishReason });
    if (!answered) return fail(FAILURES.empty);
    return finishReason === FINISHED ? { ok: true, grounding } : fail(FAILURES.unfinished);
  } finally {
    clearTimeout(idle);
    cancelled?.removeEventListener("abort", stop);
    abort.abort();
  }
}

export type TextAnswer = { ok: true; text: string } | { ok: false; failure: UpstreamFailure; text: string };

// A whole answer as one text (suggestions, summaries, meeting notes); a failure keeps the text
// that came before it.
export async function generateText(settings: UpstreamSettings, request: AiRequest, options: GenerateOptions = {}): Promise<TextAnswer> {
  let text = "";
  const outcome = await generate(settings, request, (piece) => (text += piece), options);
  return outcome.ok ? { ok: true, text } : { ok: false, failure: outcome.failure, text };
}
