// The AI proxy: an HTTPS endpoint (not a callable) for the desktop client. POST a JSON body
// {op, parts, systemInstruction?, sessionId?} with "Authorization: Bearer <Firebase ID token>".
// chat, image and research answer a stream of `data: {"t": piece}` events ending with
// `data: [DONE]`, or with `data: {"error": text}` when the answer failed or the model stopped
// early (after the text it gave, and for a stop of its own a piece that says why); a searched
// answer ends with its sources and searches as Markdown. suggestions and summary answer
// {"text": answer}; a summary the model stopped early is marked at its end. Every refusal is a
// status outside 2xx with {"error": sentence}; how an answer is kept alive while the model thinks
// is in ./proxyReply. HEAD (the client's connection prewarm) answers 204 at once.
// Nothing of a token, prompt or answer is logged.
import type { IncomingMessage, ServerResponse } from "node:http";

import { logger } from "firebase-functions";

import { upstreamSettings } from "./ai";
import { checkRequest, STREAMED, type AiRequest } from "./aiRequest";
import { groundingMarkdown } from "./grounding";
import { fenceClosing } from "./markdownFence";
import { AI_KEEPALIVE_DEFAULT_MS, aiKeepAliveMs } from "./params";
import { answerReply, reply, type AnswerReply } from "./proxyReply";
import { takeAiRequest } from "./quota";
import { auth } from "./store";
import { FAILURES, generate, generateText, type GenerateOptions, type UpstreamFailure, type UpstreamSettings } from "./upstream";

// Five screenshots of the client's queue fit; the generative-language API takes no larger
// inline request.
export const MAX_BODY_BYTES = 20 * 1024 * 1024;

export interface ProxyRequest extends IncomingMessage {
  // The body as received and, for a JSON content type, as parsed (the functions framework's).
  rawBody?: Buffer;
  body?: unknown;
}

const ALLOW = "POST, HEAD";
const SIGN_IN = "Please sign in to use AI features.";
const SIGNED_OUT = "Your sign-in is no longer valid. Please sign in again to use AI features.";

// The client keeps the answer alive, so the model may think this long before its first text.
const THINKING_MS = 300_000;
// A deployment always has the parameter's value; a handler run without the CLI may have none.
const keepAliveMs = () => aiKeepAliveMs.value() || AI_KEEPALIVE_DEFAULT_MS;

const unauthorized = (response: ServerResponse, error: string) =>
  reply(response, 401, { error }, { "WWW-Authenticate": 'Bearer realm="aiProxy"' });
const refuse = (response: ServerResponse, failure: UpstreamFailure) => reply(response, failure.status, { error: failure.error });

// The verified caller's uid: a current ID token of this project whose account exists and has
// not revoked it. An account whose deletion began is refused where the request is counted.
async function caller(header: string | undefined): Promise<{ uid: string } | { error: string }> {
  const token = /^Bearer ([^\s]+)$/.exec(header ?? "")?.[1];
  if (!token) return { error: SIGN_IN };
  try {
    return { uid: (await auth().verifyIdToken(token, true)).uid };
  } catch {
    return { error: SIGNED_OUT };
  }
}

function parsedBody(request: ProxyRequest): unknown {
  const json = /^application\/json\b/i.test(request.headers["content-type"] ?? "");
  if (json && request.body !== undefined && !Buffer.isBuffer(request.body)) return request.body;
  try {
    return JSON.parse((request.rawBody ?? Buffer.alloc(0)).toString("utf8"));
  } catch {
    return undefined;
  }
}

// Pieces as they come; then, after text, the sources of a searched answer, and for a model that
// stopped early the sentence that says why, as the answer's last words before the `error` event
// (after the fence of a code block the model left open, so that they do not read as code).
async function stream(settings: UpstreamSettings, request: AiRequest, answer: AnswerReply, options: GenerateOptions) {
  let answered = false;
  let text = "";
  const outcome = await generate(
    settings,
    request,
    (piece) => {
      answered = true;
      text += piece;
      answer.piece(piece);
    },
    options,
  );
  if (!answered) return answer.fail(outcome.ok ? FAILURES.empty : outcome.failure);
  const endings = [!outcome.ok && outcome.failure.cut ? `\n\n_${outcome.failure.error}_` : "", groundingMarkdown(outcome.grounding)].filter(Boolean);
  const closing = endings.length > 0 ? fenceClosing(text) : "";
  endings.forEach((ending, index) => answer.piece(index === 0 ? closing + ending : ending));
  if (outcome.ok) answer.finish();
  else answer.fail(outcome.failure);
}

// The whole answer at once. Suggestions are a JSON list that is of use only whole; a summary the
// model stopped early keeps its text, marked where the model stopped.
async function whole(settings: UpstreamSettings, request: AiRequest, answer: AnswerReply, options: GenerateOptions) {
  const outcome = await generateText(settings, request, options);
  if (outcome.ok) return answer.finish(outcome.text);
  const { failure, text } = outcome;
  const kept = text.trimEnd();
  if (request.op === "summary" && failure.cut && kept) return answer.finish(`${kept}${fenceClosing(kept)}\n\n_${failure.error}_`);
  answer.fail(failure);
}

export async function serveAiProxy(request: ProxyRequest, response: ServerResponse): Promise<void> {
  if (request.method === "HEAD") return reply(response, 204, null, { Allow: ALLOW });
  if (request.method !== "POST") return reply(response, 405, { error: "The AI proxy answers POST requests only." }, { Allow: ALLOW });

  const who = await caller(request.headers.authorization);
  if ("error" in who) return unauthorized(response, who.error);
  if ((request.rawBody?.length ?? 0) > MAX_BODY_BYTES)
    return reply(response, 413, { error: `The request body must be at most ${MAX_BODY_BYTES / 1024 / 1024} MiB.` });
  const checked = checkRequest(parsedBody(request));
  if (!checked.ok) return reply(response, 400, { error: checked.error });
  const settings = upstreamSettings();
  if (!settings) return refuse(response, FAILURES.notConfigured);
  const refused = await takeAiRequest(who.uid);
  if (refused && "deleted" in refused) return unauthorized(response, refused.error);
  if (refused) return reply(response, 429, { error: refused.error }, { "Retry-After": String(refused.retryAfterSeconds) });

  const started = Date.now();
  const { op } = checked.request;
  const answer = answerReply(response, STREAMED.has(op) ? "stream" : "json", keepAliveMs());
  const options = { cancelled: answer.gone, thinkingMs: THINKING_MS };
  try {
    if (STREAMED.has(op)) await stream(settings, checked.request, answer, options);
    else await whole(settings, checked.request, answer, options);
  } catch (error) {
    // Once the head is out the host cannot answer a thrown error for us: the client would wait
    // for an end that never comes.
    logger.error("AI request failed in the proxy", { op, error: error instanceof Error ? error.name : typeof error });
    answer.fail(FAILURES.proxyFailed);
  }
  logger.info("AI request", { op, status: response.statusCode, cancelled: answer.gone.aborted, ms: Date.now() - started });
}
