// The AI proxy: an HTTPS endpoint (not a callable) for the desktop client. POST a JSON body
// {op, parts, systemInstruction?, sessionId?} with "Authorization: Bearer <Firebase ID token>".
// chat, image and research answer a stream of `data: {"t": piece}` events ending with
// `data: [DONE]` (a failure after the first piece ends it with `data: {"error": text}`);
// suggestions and summary answer {"text": answer}. Every refusal is a status outside 2xx with
// {"error": sentence}. HEAD (the client's connection prewarm) answers 204 at once.
// Nothing of a token, prompt or answer is logged.
import type { IncomingMessage, ServerResponse } from "node:http";

import { logger } from "firebase-functions";

import { upstreamSettings } from "./ai";
import { checkRequest, STREAMED, type AiRequest } from "./aiRequest";
import { takeAiRequest } from "./quota";
import { auth } from "./store";
import { FAILURES, generate, generateText, type UpstreamFailure, type UpstreamSettings } from "./upstream";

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

function reply(response: ServerResponse, status: number, body: Record<string, string> | null, headers: Record<string, string> = {}) {
  response.writeHead(status, {
    "Cache-Control": "no-store",
    ...(body ? { "Content-Type": "application/json; charset=utf-8" } : {}),
    ...headers,
  });
  response.end(body ? JSON.stringify(body) : undefined);
}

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

async function stream(settings: UpstreamSettings, request: AiRequest, response: ServerResponse, cancelled: AbortSignal) {
  let started = false;
  const outcome = await generate(
    settings,
    request,
    (piece) => {
      if (!started) {
        started = true;
        response.writeHead(200, {
          "Content-Type": "text/event-stream; charset=utf-8",
          "Cache-Control": "no-store, no-transform",
          "X-Accel-Buffering": "no",
        });
      }
      response.write(`data: ${JSON.stringify({ t: piece })}\n\n`);
    },
    cancelled,
  );
  if (!started) return outcome.ok ? refuse(response, FAILURES.empty) : refuse(response, outcome.failure);
  response.end(outcome.ok ? "data: [DONE]\n\n" : `data: ${JSON.stringify({ error: outcome.failure.error })}\n\n`);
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
  const cancelled = new AbortController();
  response.on("close", () => {
    if (!response.writableFinished) cancelled.abort();
  });
  const { op } = checked.request;
  if (STREAMED.has(op)) await stream(settings, checked.request, response, cancelled.signal);
  else {
    const answer = await generateText(settings, checked.request, cancelled.signal);
    if (answer.ok) reply(response, 200, { text: answer.text });
    else refuse(response, answer.failure);
  }
  logger.info("AI request", { op, status: response.statusCode, cancelled: cancelled.signal.aborted, ms: Date.now() - started });
}
