// The "gemini" upstream against a local fake of the generative-language API's streamed
// generation, with the proxy's handler served in-process (its parameters as a deployment sets
// them) and the caller signed in on the Auth emulator.
import { createServer, type IncomingHttpHeaders, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { ask, events, PNG } from "./ai";
import { twoUsersAndNobody } from "./stack";

const KEY = "AIzaTest-key-never-logged-0123456789";
const MARKER = "zebra-question-marker";

interface Seen {
  url: string;
  headers: IncomingHttpHeaders;
  body: Record<string, unknown>;
}
let seen: Seen[] = [];
let script: (response: ServerResponse) => void | Promise<void> = () => undefined;

// The API's stream: each response object on a `data:` line, events ended by CR LF CR LF.
const chunk = (texts: string[], extra: Record<string, unknown> = {}) =>
  `data: ${JSON.stringify({ candidates: [{ content: { role: "model", parts: texts.map((text) => ({ text })) }, index: 0, ...extra }] })}\r\n\r\n`;
function stream(response: ServerResponse, ...events: string[]) {
  response.writeHead(200, { "Content-Type": "text/event-stream" });
  for (const event of events) response.write(event);
  response.end();
}

const listen = (server: Server) =>
  new Promise<string>((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${(server.address() as AddressInfo).port}`)));
const close = (server: Server) =>
  new Promise<void>((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });

const fake = createServer((request, response) => {
  let text = "";
  request.on("data", (data) => (text += data));
  request.on("end", () => {
    seen.push({ url: request.url ?? "", headers: request.headers, body: JSON.parse(text) });
    void script(response);
  });
});

// The proxy's handler behind a plain HTTP server that reads the body as the functions
// framework does (rawBody, and a parsed body for JSON).
let proxyUrl = "";
let proxy: Server;
const logged: string[] = [];

beforeAll(async () => {
  const origin = await listen(fake);
  Object.assign(process.env, {
    AI_UPSTREAM: "gemini",
    AI_API_ORIGIN: `${origin}/`,
    GEMINI_API_KEY: KEY,
    AI_MODEL_CHAT: "gemini-chat-model",
    AI_MODEL_IMAGE: "gemini-image-model",
    AI_MODEL_RESEARCH: "gemini-research-model",
    AI_MODEL_SUGGESTIONS: "gemini-suggestions-model",
    AI_MODEL_SUMMARY: "gemini-summary-model",
  });
  // Every line the functions write, whichever way: the logger keeps the console methods it
  // finds when it loads, so they are replaced before the handler is imported.
  for (const method of ["debug", "info", "log", "warn", "error"] as const)
    vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(" ")));
  for (const stream of [process.stdout, process.stderr]) {
    const write = stream.write.bind(stream);
    vi.spyOn(stream, "write").mockImplementation(((data: string | Uint8Array, ...rest: never[]) => {
      logged.push(String(data));
      return write(data, ...rest);
    }) as typeof stream.write);
  }
  const { serveAiProxy } = await import("../functions/src/aiProxy");
  proxy = createServer(async (request: IncomingMessage & { rawBody?: Buffer; body?: unknown }, response) => {
    const chunks: Buffer[] = [];
    for await (const data of request) chunks.push(data as Buffer);
    request.rawBody = Buffer.concat(chunks);
    try {
      request.body = JSON.parse(request.rawBody.toString("utf8"));
    } catch {
      request.body = undefined;
    }
    await serveAiProxy(request, response);
  });
  proxyUrl = await listen(proxy);
});

afterAll(async () => {
  vi.restoreAllMocks();
  await Promise.all([close(fake), close(proxy)]);
});

describe("the gemini upstream", () => {
  const people = twoUsersAndNobody();
  beforeEach(() => {
    seen = [];
    script = (response) => stream(response, chunk(["Hel"]), chunk(["lo"], { finishReason: "STOP" }));
  });
  const token = () => people.ana.user.getIdToken();
  const turns = (text: string, ...images: string[]) => [
    { role: "user", parts: [{ text: "Earlier" }] },
    { role: "model", parts: [{ text: "Reply" }] },
    { role: "user", parts: [{ text }, ...images.map((data) => ({ inlineData: { mimeType: "image/png", data } }))] },
  ];

  it("maps each op to its model with the turns, images and instruction, the key in a header only", async () => {
    const cases = [
      ["chat", "gemini-chat-model", {}],
      ["image", "gemini-image-model", {}],
      ["research", "gemini-research-model", { tools: [{ googleSearch: {} }] }],
      ["suggestions", "gemini-suggestions-model", { generationConfig: { responseMimeType: "application/json", responseSchema: expect.any(Object) } }],
      ["summary", "gemini-summary-model", {}],
    ] as const;
    for (const [op, model, extra] of cases) {
      seen = [];
      const parts = turns(`${MARKER} ${op}`, PNG);
      const response = await ask(proxyUrl, { op, parts, systemInstruction: "Be brief.", sessionId: "s1" }, await token());
      expect(response.status).toBe(200);
      await response.text();
      expect(seen).toHaveLength(1);
      const [request] = seen;
      expect(request?.url).toBe(`/v1beta/models/${model}:streamGenerateContent?alt=sse`);
      expect(request?.headers["x-goog-api-key"]).toBe(KEY);
      expect(request?.headers.authorization).toBeUndefined();
      expect(request?.body).toEqual({ contents: parts, systemInstruction: { parts: [{ text: "Be brief." }] }, ...extra });
    }
  });

  it("bare parts become one user turn; no instruction is sent when none is given", async () => {
    await (await ask(proxyUrl, { op: "summary", parts: [{ text: "Notes please." }] }, await token())).text();
    expect(seen[0]?.body).toEqual({ contents: [{ role: "user", parts: [{ text: "Notes please." }] }] });
  });

  it("an earlier answer that came back empty keeps its turn, without the empty text the API refuses", async () => {
    const parts = [
      { role: "user", parts: [{ text: "Earlier" }] },
      { role: "model", parts: [{ text: "" }] },
      { role: "user", parts: [{ text: "" }, { inlineData: { mimeType: "image/png", data: PNG } }] },
    ];
    await (await ask(proxyUrl, { op: "image", parts }, await token())).text();
    expect(seen[0]?.body.contents).toEqual([
      { role: "user", parts: [{ text: "Earlier" }] },
      { role: "model", parts: [{ text: "(empty)" }] },
      { role: "user", parts: [{ inlineData: { mimeType: "image/png", data: PNG } }] },
    ]);
  });

  it("streams the answer's texts as `t` events, leaving out thoughts and events without text", async () => {
    script = (response) =>
      stream(
        response,
        chunk(["Hel"]),
        `data: ${JSON.stringify({ candidates: [{ content: { parts: [{ text: "thinking…", thought: true }, { text: "lo " }] } }] })}\r\n\r\n`,
        `data: ${JSON.stringify({ usageMetadata: { promptTokenCount: 3 } })}\r\n\r\n`,
        chunk(["wörld"], { finishReason: "STOP" }),
      );
    const stream_ = await events(await ask(proxyUrl, { op: "chat", parts: turns("hi") }, await token()));
    expect(stream_).toEqual(['data: {"t":"Hel"}', 'data: {"t":"lo "}', 'data: {"t":"wörld"}', "data: [DONE]"]);
  });

  it("suggestions and summary answer the whole text at once", async () => {
    script = (response) => stream(response, chunk(['[{"label":"A",']), chunk(['"prompt":"B"}]'], { finishReason: "STOP" }));
    const response = await ask(proxyUrl, { op: "suggestions", parts: [{ text: "Q: x" }] }, await token());
    expect(await response.json()).toEqual({ text: '[{"label":"A","prompt":"B"}]' });
  });

  const midStream: [string, (response: ServerResponse) => void, string][] = [
    [
      "the connection breaking",
      (response) => {
        response.writeHead(200, { "Content-Type": "text/event-stream" });
        response.write(chunk(["Part one. "]), () => response.destroy());
      },
      "The AI connection was interrupted.",
    ],
    [
      "an error object in the stream",
      (response) => stream(response, chunk(["Part one. "]), `data: ${JSON.stringify({ error: { code: 500, message: "Internal", status: "INTERNAL" } })}\r\n\r\n`),
      "The AI connection was interrupted.",
    ],
    ["the answer stopped for safety", (response) => stream(response, chunk(["Part one. "]), chunk([], { finishReason: "SAFETY" })), "The AI model declined to answer this request."],
  ];
  it.each(midStream)("%s after a piece: the pieces, then an `error` event", async (_, reply, error) => {
    script = reply;
    const stream_ = await events(await ask(proxyUrl, { op: "chat", parts: turns("hi") }, await token()));
    expect(stream_).toEqual(['data: {"t":"Part one. "}', `data: ${JSON.stringify({ error })}`]);
  });

  const before: [string, number, string, (response: ServerResponse) => void][] = [
    ["a 429", 429, "The AI service is over its rate limit right now. Please try again in a minute.", (response) => response.writeHead(429, { "Content-Type": "application/json" }).end('{"error":{"code":429}}')],
    ["a 500", 502, "The AI service could not answer (500). Please try again.", (response) => response.writeHead(500).end()],
    ["a blocked prompt", 502, "The AI model declined to answer this request.", (response) => stream(response, `data: ${JSON.stringify({ promptFeedback: { blockReason: "SAFETY" } })}\r\n\r\n`)],
    ["an empty stream", 502, "The AI model returned no answer.", (response) => stream(response)],
    ["a stream that is not the API's", 502, "The AI connection was interrupted.", (response) => stream(response, "data: {not json\r\n\r\n")],
    ["a dropped connection", 502, "The AI service could not be reached. Please try again.", (response) => response.destroy()],
  ];
  it.each(before)("%s before any text: the proxy answers %i with its sentence, for streamed and whole answers", async (_, status, error, reply) => {
    script = reply;
    for (const op of ["chat", "summary"]) {
      const response = await ask(proxyUrl, { op, parts: turns("hi") }, await token());
      expect([response.status, await response.json()]).toEqual([status, { error }]);
    }
  });

  it("without a key the proxy says it is not configured and asks nothing", async () => {
    delete process.env.GEMINI_API_KEY;
    try {
      const response = await ask(proxyUrl, { op: "chat", parts: turns("hi") }, await token());
      expect([response.status, await response.json()]).toEqual([500, { error: "The AI service is not configured on the server." }]);
      expect(seen).toHaveLength(0);
    } finally {
      process.env.GEMINI_API_KEY = KEY;
    }
  });

  // Last: the tests above ran the handler through answers and failures, and their lines are here.
  it("logs no key, token, prompt or answer", async () => {
    const text = logged.join("\n");
    expect(text).toContain("AI upstream failed");
    expect(text).toContain("AI request");
    for (const secret of [KEY, MARKER, "Part one.", (await token()).split(".")[1]?.slice(-24) ?? ""]) expect(text).not.toContain(secret);
  });
});
