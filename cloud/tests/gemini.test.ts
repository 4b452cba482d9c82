// The "gemini" upstream against a local fake of the generative-language API's streamed
// generation, with the proxy's handler served in-process (its parameters as a deployment sets
// them) and the caller signed in on the Auth emulator.
import { createServer, type IncomingHttpHeaders, type Server, type ServerResponse } from "node:http";

import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { ask, events, PNG, readUntil } from "./ai";
import { close, listen, serveProxyInProcess } from "./inProcessProxy";
import { twoUsersAndNobody } from "./stack";

// A fault of the proxy's own code, thrown where the answer's sources are written.
const proxyFault = vi.hoisted(() => ({ fail: false }));
vi.mock("../functions/src/grounding", async (original) => {
  const real = await original<typeof import("../functions/src/grounding")>();
  return {
    ...real,
    groundingMarkdown: (grounding: Parameters<typeof real.groundingMarkdown>[0]) => {
      if (proxyFault.fail) throw new Error("a fault of the proxy's own");
      return real.groundingMarkdown(grounding);
    },
  };
});

const KEY = "AIzaTest-key-never-logged-0123456789";
const MARKER = "zebra-question-marker";
// Longer than any test here takes: only the tests of a thinking model see the answer kept alive.
const NO_KEEP_ALIVE = "600000";

interface Seen {
  url: string;
  headers: IncomingHttpHeaders;
  body: Record<string, unknown>;
}
let seen: Seen[] = [];
let script: (response: ServerResponse) => void | Promise<void> = () => undefined;

// The API's stream: each response object on a `data:` line, events ended by CR LF CR LF.
const event = (value: unknown) => `data: ${JSON.stringify(value)}\r\n\r\n`;
const chunk = (texts: string[], extra: Record<string, unknown> = {}) =>
  event({ candidates: [{ content: { role: "model", parts: texts.map((text) => ({ text })) }, index: 0, ...extra }] });
function stream(response: ServerResponse, ...events: string[]) {
  response.writeHead(200, { "Content-Type": "text/event-stream" });
  for (const event of events) response.write(event);
  response.end();
}

const fake = createServer((request, response) => {
  let text = "";
  request.on("data", (data) => (text += data));
  request.on("end", () => {
    seen.push({ url: request.url ?? "", headers: request.headers, body: JSON.parse(text) });
    void script(response);
  });
});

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
    AI_KEEPALIVE_MS: NO_KEEP_ALIVE,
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
  ({ url: proxyUrl, server: proxy } = await serveProxyInProcess());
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
        event({ candidates: [{ content: { parts: [{ text: "thinking…", thought: true }, { text: "lo " }] } }] }),
        chunk(["wörld"]),
        // The last chunk: the reason to stop and the usage, without text.
        event({ candidates: [{ content: { role: "model", parts: [{ text: "" }] }, finishReason: "STOP", index: 0 }], usageMetadata: { promptTokenCount: 3 } }),
      );
    const stream_ = await events(await ask(proxyUrl, { op: "chat", parts: turns("hi") }, await token()));
    expect(stream_).toEqual(['data: {"t":"Hel"}', 'data: {"t":"lo "}', 'data: {"t":"wörld"}', "data: [DONE]"]);
  });

  it("suggestions and summary answer the whole text at once", async () => {
    script = (response) => stream(response, chunk(['[{"label":"A",']), chunk(['"prompt":"B"}]'], { finishReason: "STOP" }));
    const response = await ask(proxyUrl, { op: "suggestions", parts: [{ text: "Q: x" }] }, await token());
    expect(await response.json()).toEqual({ text: '[{"label":"A","prompt":"B"}]' });
  });

  const INTERRUPTED = "The AI connection was interrupted.";
  const UNFINISHED = "The AI model's answer ended before it was finished.";
  const LENGTH = "The AI model stopped: the answer reached its length limit.";
  const FLAGGED = "The AI model stopped: its safety filters flagged the answer.";
  const RECITATION = "The AI model stopped: the answer repeated a published source too closely.";
  const STOPPED = "The AI model stopped before the end of its answer.";
  const stoppedWith = (finishReason: string) => (response: ServerResponse) =>
    stream(response, chunk(["Part one. "]), chunk([], { finishReason }));

  // The last column: whether the model gave its own reason to stop, which the answer then says.
  const midStream: [string, (response: ServerResponse) => void, string, boolean][] = [
    [
      "the connection breaking",
      (response) => {
        response.writeHead(200, { "Content-Type": "text/event-stream" });
        response.write(chunk(["Part one. "]), () => response.destroy());
      },
      INTERRUPTED,
      false,
    ],
    ["an error object in the stream", (response) => stream(response, chunk(["Part one. "]), event({ error: { code: 500, message: "Internal", status: "INTERNAL" } })), INTERRUPTED, false],
    ["a stream that ends without a reason to stop", (response) => stream(response, chunk(["Part one. "])), UNFINISHED, false],
    ["the length limit (MAX_TOKENS)", stoppedWith("MAX_TOKENS"), LENGTH, true],
    ["a safety stop (SAFETY)", stoppedWith("SAFETY"), FLAGGED, true],
    ["prohibited content (PROHIBITED_CONTENT)", stoppedWith("PROHIBITED_CONTENT"), FLAGGED, true],
    ["a recitation (RECITATION)", stoppedWith("RECITATION"), RECITATION, true],
    ["another reason (OTHER)", stoppedWith("OTHER"), STOPPED, true],
    ["a reason of a later API version", stoppedWith("SOME_NEW_REASON"), STOPPED, true],
    ["the enum's unused default (FINISH_REASON_UNSPECIFIED)", stoppedWith("FINISH_REASON_UNSPECIFIED"), STOPPED, true],
  ];
  it.each(midStream)("%s after a piece: the pieces, then an `error` event", async (_, reply, error, said) => {
    script = reply;
    const stream_ = await events(await ask(proxyUrl, { op: "chat", parts: turns("hi") }, await token()));
    expect(stream_).toEqual([
      'data: {"t":"Part one. "}',
      ...(said ? [`data: ${JSON.stringify({ t: `\n\n_${error}_` })}`] : []),
      `data: ${JSON.stringify({ error })}`,
    ]);
  });

  it("a summary the model stopped early keeps its text, marked; cut suggestions and a summary cut on its way fail", async () => {
    const cases: [string, (response: ServerResponse) => void, number, Record<string, string>][] = [
      ["summary", stoppedWith("MAX_TOKENS"), 200, { text: `Part one.\n\n_${LENGTH}_` }],
      ["summary", stoppedWith("SAFETY"), 200, { text: `Part one.\n\n_${FLAGGED}_` }],
      ["summary", (response) => stream(response, chunk(["Part one. "])), 502, { error: UNFINISHED }],
      ["suggestions", (response) => stream(response, chunk(['[{"label":"A","pro']), chunk([], { finishReason: "MAX_TOKENS" })), 502, { error: LENGTH }],
      ["suggestions", (response) => stream(response, chunk(['[{"label":"A","pro'])), 502, { error: UNFINISHED }],
    ];
    for (const [op, reply, status, body] of cases) {
      script = reply;
      const response = await ask(proxyUrl, { op, parts: [{ text: "Q: x" }] }, await token());
      expect([op, response.status, await response.json()]).toEqual([op, status, body]);
    }
  });

  it("an answer the model cut inside a code block closes the block before the words the proxy adds", async () => {
    const inCode = (finishReason: string, extra: Record<string, unknown> = {}) => (response: ServerResponse) =>
      stream(response, chunk(["Run:\n```sh\nmake "]), chunk(["all"], { finishReason, ...extra }));
    script = inCode("MAX_TOKENS");
    expect(await events(await ask(proxyUrl, { op: "chat", parts: turns("hi") }, await token()))).toEqual([
      `data: ${JSON.stringify({ t: "Run:\n```sh\nmake " })}`,
      'data: {"t":"all"}',
      `data: ${JSON.stringify({ t: `\n\`\`\`\n\n_${LENGTH}_` })}`,
      `data: ${JSON.stringify({ error: LENGTH })}`,
    ]);

    const grounding = { groundingChunks: [{ web: { uri: "https://example.com/", title: "Example" } }] };
    script = inCode("STOP", { groundingMetadata: grounding });
    const research = await events(await ask(proxyUrl, { op: "research", parts: turns("hi") }, await token()));
    expect(research.slice(2)).toEqual([`data: ${JSON.stringify({ t: "\n```\n\n**Sources**\n1. [Example](https://example.com/)" })}`, "data: [DONE]"]);

    script = inCode("MAX_TOKENS");
    const summary = await ask(proxyUrl, { op: "summary", parts: [{ text: "Q: x" }] }, await token());
    expect(await summary.json()).toEqual({ text: `Run:\n\`\`\`sh\nmake all\n\`\`\`\n\n_${LENGTH}_` });
  });

  it("a failure of the proxy's own after the answer began ends the answer with an `error` event", async () => {
    proxyFault.fail = true;
    try {
      script = (response) => stream(response, chunk(["Part one. "], { finishReason: "STOP" }));
      expect(await events(await ask(proxyUrl, { op: "research", parts: turns("hi") }, await token()))).toEqual([
        'data: {"t":"Part one. "}',
        `data: ${JSON.stringify({ error: "The AI proxy failed while answering. Please try again." })}`,
      ]);
    } finally {
      proxyFault.fail = false;
    }
  });

  const before: [string, number, string, (response: ServerResponse) => void][] = [
    ["a 429", 429, "The AI service is over its rate limit right now. Please try again in a minute.", (response) => response.writeHead(429, { "Content-Type": "application/json" }).end('{"error":{"code":429}}')],
    ["a 500", 502, "The AI service could not answer (500). Please try again.", (response) => response.writeHead(500).end()],
    ["a blocked prompt", 502, "The AI model declined to answer this request.", (response) => stream(response, event({ promptFeedback: { blockReason: "SAFETY" } }))],
    ["an empty stream", 502, "The AI model returned no answer.", (response) => stream(response)],
    ["the length limit reached while thinking", 502, LENGTH, (response) => stream(response, chunk([], { finishReason: "MAX_TOKENS" }))],
    ["a safety stop", 502, FLAGGED, (response) => stream(response, event({ candidates: [{ finishReason: "SAFETY", index: 0 }] }))],
    ["a stream that is not the API's", 502, INTERRUPTED, (response) => stream(response, "data: {not json\r\n\r\n")],
    ["a dropped connection", 502, "The AI service could not be reached. Please try again.", (response) => response.destroy()],
  ];
  it.each(before)("%s before any text: the proxy answers %i with its sentence, for streamed and whole answers", async (_, status, error, reply) => {
    script = reply;
    for (const op of ["chat", "summary"]) {
      const response = await ask(proxyUrl, { op, parts: turns("hi") }, await token());
      expect([response.status, await response.json()]).toEqual([status, { error }]);
    }
  });

  describe("research answers with web search", () => {
    // As the API documents a grounded answer: its metadata on the candidate of the last chunk.
    const grounding = {
      webSearchQueries: ["who won euro 2024", "euro 2024 final score"],
      searchEntryPoint: { renderedContent: '<style>.container{}</style><div class="container">…</div>' },
      groundingChunks: [
        { web: { uri: "https://vertexaisearch.cloud.google.com/grounding-api-redirect/AbC1", title: "uefa.com" } },
        { web: { uri: "https://vertexaisearch.cloud.google.com/grounding-api-redirect/XyZ2", title: "aljazeera.com" } },
      ],
      groundingSupports: [{ segment: { startIndex: 0, endIndex: 19, text: "Spain won Euro 2024" }, groundingChunkIndices: [0, 1] }],
    };
    const SOURCES =
      "\n\n**Sources**\n" +
      "1. [uefa.com](https://vertexaisearch.cloud.google.com/grounding-api-redirect/AbC1)\n" +
      "2. [aljazeera.com](https://vertexaisearch.cloud.google.com/grounding-api-redirect/XyZ2)\n\n" +
      "**Searches:** [who won euro 2024](https://www.google.com/search?q=who%20won%20euro%202024) · " +
      "[euro 2024 final score](https://www.google.com/search?q=euro%202024%20final%20score)";
    const research = async () => events(await ask(proxyUrl, { op: "research", parts: turns("Who won?") }, await token()));

    it("end with their sources as links and their searches as links to Google Search", async () => {
      script = (response) => stream(response, chunk(["Spain won "]), chunk(["Euro 2024."], { finishReason: "STOP", groundingMetadata: grounding }));
      expect(await research()).toEqual(['data: {"t":"Spain won "}', 'data: {"t":"Euro 2024."}', `data: ${JSON.stringify({ t: SOURCES })}`, "data: [DONE]"]);
    });

    it("keep their sources when the model stops early, before the `error` event", async () => {
      script = (response) => stream(response, chunk(["Spain won "], { groundingMetadata: grounding }), chunk([], { finishReason: "MAX_TOKENS" }));
      expect(await research()).toEqual([
        'data: {"t":"Spain won "}',
        `data: ${JSON.stringify({ t: `\n\n_${LENGTH}_` })}`,
        `data: ${JSON.stringify({ t: SOURCES })}`,
        `data: ${JSON.stringify({ error: LENGTH })}`,
      ]);
    });

    it("show every source once, only web addresses as links, and titles and searches as plain text", async () => {
      const first = {
        groundingChunks: [
          { web: { uri: "https://example.com/a(1)?q=x y", title: "A *bold* [link](javascript:alert(1)) <b>tag</b> `code` _under_ ~strike~ a|b &amp;" } },
          { web: { uri: "javascript:alert(1)", title: "script" } },
          { web: { uri: "not an address", title: "nowhere" } },
          { web: { uri: "https://example.org/page", title: "" } },
          { web: { uri: "https://example.net/long", title: `${"T".repeat(198)}😀 and more` } },
          { retrievedContext: { uri: "gs://bucket/file", title: "a stored file" } },
          { web: { uri: 7, title: "a number" } },
          "not a chunk",
        ],
        webSearchQueries: ["first\nquery  spread", 5, "", "ünïcödé & more", "half \uD83D pair"],
      };
      const second = { groundingChunks: [{ web: { uri: "https://example.org/page", title: "Seen again" } }], webSearchQueries: ["first query spread"] };
      script = (response) =>
        stream(response, chunk(["Answer."], { groundingMetadata: first }), chunk([], { finishReason: "STOP", groundingMetadata: second }), chunk([], { groundingMetadata: "nonsense" }));
      const stream_ = await research();
      expect(stream_.slice(0, 1)).toEqual(['data: {"t":"Answer."}']);
      expect(JSON.parse(stream_[1]!.slice(6)).t).toBe(
        "\n\n**Sources**\n" +
          "1. [A \\*bold\\* \\[link\\](javascript:alert(1)) \\<b\\>tag\\</b\\> \\`code\\` \\_under\\_ \\~strike\\~ a\\|b \\&amp;](https://example.com/a%281%29?q=x%20y)\n" +
          "2. [example.org](https://example.org/page)\n" +
          `3. [${"T".repeat(198)}…](https://example.net/long)\n\n` +
          "**Searches:** [first query spread](https://www.google.com/search?q=first%20query%20spread) · " +
          "[ünïcödé \\& more](https://www.google.com/search?q=%C3%BCn%C3%AFc%C3%B6d%C3%A9%20%26%20more) · " +
          "[half \uFFFD pair](https://www.google.com/search?q=half%20%EF%BF%BD%20pair)",
      );
      expect(stream_.slice(2)).toEqual(["data: [DONE]"]);
    });

    it("an answer without grounding metadata ends as it is", async () => {
      script = (response) => stream(response, chunk(["Plain."], { finishReason: "STOP", groundingMetadata: { webSearchQueries: [], groundingChunks: [] } }));
      expect(await research()).toEqual(['data: {"t":"Plain."}', "data: [DONE]"]);
    });
  });

  describe("a model that thinks longer than the keep-alive", () => {
    // The model answers only once the client has seen the answer kept alive.
    let kept: () => void = () => undefined;
    let think: Promise<void> = Promise.resolve();
    beforeEach(() => {
      process.env.AI_KEEPALIVE_MS = "20";
      think = new Promise((resolve) => (kept = resolve));
    });
    afterAll(() => {
      process.env.AI_KEEPALIVE_MS = NO_KEEP_ALIVE;
    });
    const thinking = (reply: (response: ServerResponse) => void) => async (response: ServerResponse) => {
      await think;
      reply(response);
    };

    it("a stream gets its head and then comment events the client skips, until its first piece", async () => {
      script = thinking((response) => stream(response, chunk(["Hel"]), chunk(["lo"], { finishReason: "STOP" })));
      const response = await ask(proxyUrl, { op: "research", parts: turns("hi") }, await token());
      expect([response.status, response.headers.get("content-type")]).toEqual([200, "text/event-stream; charset=utf-8"]);
      const body = await readUntil(response, ": keep-alive\n\n");
      kept();
      const text = body.text + (await body.rest());
      const [alive, answer] = [text.slice(0, text.indexOf("data:")), text.slice(text.indexOf("data:"))];
      expect(alive).toMatch(/^(: keep-alive\n\n)+$/);
      expect(answer.split("\n\n").filter((part) => !part.startsWith(":"))).toEqual(['data: {"t":"Hel"}', 'data: {"t":"lo"}', "data: [DONE]", ""]);
    });

    it("a whole answer gets white space before its JSON object", async () => {
      script = thinking((response) => stream(response, chunk(["Notes."], { finishReason: "STOP" })));
      const response = await ask(proxyUrl, { op: "summary", parts: [{ text: "Notes please." }] }, await token());
      expect([response.status, response.headers.get("content-type")]).toEqual([200, "application/json; charset=utf-8"]);
      const body = await readUntil(response, "\n");
      kept();
      const text = body.text + (await body.rest());
      expect(text).toMatch(/^\n+\{/);
      expect(JSON.parse(text)).toEqual({ text: "Notes." });
    });

    it.each([
      ["chat", (error: string) => `data: ${JSON.stringify({ error })}\n\n`],
      ["suggestions", (error: string) => JSON.stringify({ error })],
    ])("a failure once the head is out travels in the body (%s)", async (op, body) => {
      script = thinking((response) => response.writeHead(429, { "Content-Type": "application/json" }).end('{"error":{"code":429}}'));
      const response = await ask(proxyUrl, { op, parts: [{ text: "Q: x" }] }, await token());
      const start = await readUntil(response, "\n");
      kept();
      const text = start.text + (await start.rest());
      expect(response.status).toBe(200);
      expect(text.replace(/^(: keep-alive\n\n|\n)+/, "")).toBe(body("The AI service is over its rate limit right now. Please try again in a minute."));
    });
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
