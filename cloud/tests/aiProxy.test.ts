import { deleteUser } from "firebase/auth";
import { beforeEach, describe, expect, it } from "vitest";

import { aiUsage } from "../functions/src/store";
import { AI_REQUESTS_PER_DAY, AI_REQUESTS_PER_MINUTE, takeAiRequest } from "../functions/src/quota";
import { ask, events, PNG, pieceOf, readUntil } from "./ai";
import { aiProxyUrl, developmentModel, fastDevelopmentModel, owner, twoUsersAndNobody } from "./stack";

// PNG bytes whose Base64 holds + and /, written URL-safe.
const URL_SAFE = Buffer.concat([Buffer.from(PNG, "base64").subarray(0, 9), Buffer.from([0xfb, 0xef, 0xff])]).toString("base64url");
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46, 0, 1]).toString("base64");

const assist = (question: string, evidence: string[]) => `QUESTION:\n${question}\nREFERENCE EVIDENCE:\n${evidence.join("\n")}`;

const jwt = (header: object, payload: object, signature = "") =>
  [header, payload].map((part) => Buffer.from(JSON.stringify(part)).toString("base64url")).join(".") + `.${signature}`;
const claims = (token: string) => JSON.parse(Buffer.from(token.split(".")[1] ?? "", "base64url").toString("utf8"));

describe("aiProxy", () => {
  const people = twoUsersAndNobody();
  fastDevelopmentModel();

  let requestsBefore = 0;
  beforeEach(async () => {
    requestsBefore = (await developmentModel.state()).requests;
  });
  const asked = async () => (await developmentModel.state()).requests - requestsBefore;
  const anaToken = () => people.ana.user.getIdToken();
  const chat = { op: "chat", parts: [{ role: "user", parts: [{ text: assist("What is our budget?", ["[T1] The budget is 5k."]) }] }] };

  describe("refuses, before any model is asked", () => {
    // Every token that is not a current one of this project's existing accounts.
    const tokens: [string, () => Promise<string | undefined>, string][] = [
      ["no token", async () => undefined, "Please sign in to use AI features."],
      ["a token that is no JWT", async () => "not-a-token", "no longer valid"],
      [
        "an unsigned JWT for an account that does not exist",
        async () => jwt({ alg: "none", typ: "JWT" }, { ...claims(await anaToken()), sub: "nobody", user_id: "nobody" }),
        "no longer valid",
      ],
      [
        "a JWT with a forged RS256 signature",
        async () => {
          const token = await anaToken();
          return jwt({ alg: "RS256", kid: "forged", typ: "JWT" }, claims(token), Buffer.from("forged").toString("base64url"));
        },
        "no longer valid",
      ],
      [
        "an expired token",
        async () => {
          const payload = claims(await anaToken());
          return jwt({ alg: "none", typ: "JWT" }, { ...payload, iat: payload.iat - 7200, exp: payload.iat - 3600 });
        },
        "no longer valid",
      ],
      [
        "another project's token",
        async () => {
          const payload = claims(await anaToken());
          return jwt({ alg: "none", typ: "JWT" }, { ...payload, aud: "demo-other", iss: "https://securetoken.google.com/demo-other" });
        },
        "no longer valid",
      ],
      [
        "the token of a deleted account",
        async () => {
          const token = await anaToken();
          await deleteUser(people.ana.user);
          return token;
        },
        "no longer valid",
      ],
    ];
    it.each(tokens)("%s: 401", async (_, token, error) => {
      const response = await ask(aiProxyUrl, chat, await token());
      expect(response.status).toBe(401);
      expect(response.headers.get("www-authenticate")).toMatch(/^Bearer/);
      expect(((await response.json()) as { error: string }).error).toContain(error);
      expect(await asked()).toBe(0);
    });

    it("a Basic authorization: 401", async () => {
      const response = await ask(aiProxyUrl, chat, undefined, { Authorization: `Basic ${Buffer.from("ana:pw").toString("base64")}` });
      expect([response.status, await response.json()]).toEqual([401, { error: "Please sign in to use AI features." }]);
    });

    const turn = (...parts: unknown[]) => [{ role: "user", parts }];
    const bodies: [string, unknown, string][] = [
      ["a list", [], "The request body must be a JSON object."],
      ["an unknown op", { ...chat, op: "poem" }, "op must be one of chat, image, research, suggestions, summary."],
      ["an op that is no text", { ...chat, op: 1 }, "op must be one of chat, image, research, suggestions, summary."],
      ["no parts", { op: "chat" }, "parts must be a non-empty list of conversation turns or of parts."],
      ["empty parts", { op: "summary", parts: [] }, "parts must be a non-empty list of conversation turns or of parts."],
      ["a text that is a number", { op: "chat", parts: turn({ text: 5 }) }, "parts[0].parts[0].text must be a text."],
      ["a turn of another role", { op: "chat", parts: [{ role: "system", parts: [{ text: "hi" }] }] }, "parts[0].role must be user or model."],
      ["a turn without parts", { op: "chat", parts: [{ role: "user" }] }, "parts[0].parts must be a non-empty list of parts."],
      ["turns mixed with parts", { op: "chat", parts: [...turn({ text: "a" }), { text: "b" }] }, "parts must be all conversation turns or all parts, not a mix."],
      ["a part with text and an image", { op: "image", parts: turn({ text: "a", inlineData: { mimeType: "image/png", data: PNG } }) }, "parts[0].parts[0] must hold text or inlineData, not both."],
      ["an empty part", { op: "summary", parts: [{}] }, "parts[0] must be an object with text or inlineData."],
      ["a JPEG image", { op: "image", parts: turn({ inlineData: { mimeType: "image/jpeg", data: JPEG } }) }, "parts[0].parts[0].inlineData.mimeType must be image/png."],
      ["JPEG bytes called PNG", { op: "image", parts: turn({ inlineData: { mimeType: "image/png", data: JPEG } }) }, "parts[0].parts[0].inlineData.data must be a PNG image in standard Base64."],
      ["URL-safe Base64", { op: "image", parts: turn({ inlineData: { mimeType: "image/png", data: URL_SAFE } }) }, "parts[0].parts[0].inlineData.data must be a PNG image in standard Base64."],
      ["Base64 with a line break", { op: "image", parts: turn({ inlineData: { mimeType: "image/png", data: `${PNG.slice(0, 40)}\n${PNG.slice(40)}` } }) }, "parts[0].parts[0].inlineData.data must be a PNG image in standard Base64."],
      ["image data that is no text", { op: "image", parts: turn({ inlineData: { mimeType: "image/png", data: 7 } }) }, "parts[0].parts[0].inlineData.data must be a PNG image in standard Base64."],
      ["a systemInstruction that is no text", { ...chat, systemInstruction: ["be brief"] }, "systemInstruction must be a text."],
      ["a sessionId that is no text", { ...chat, sessionId: {} }, "sessionId must be a text of at most 128 characters."],
      ["a sessionId too long", { ...chat, sessionId: "s".repeat(129) }, "sessionId must be a text of at most 128 characters."],
    ];
    it.each(bodies)("%s: 400 naming the field", async (_, body, error) => {
      const response = await ask(aiProxyUrl, body, await anaToken());
      expect([response.status, await response.json()]).toEqual([400, { error }]);
      expect(await asked()).toBe(0);
    });

    it("a body that is not JSON: 400", async () => {
      const plain = await ask(aiProxyUrl, "{", await anaToken(), { "Content-Type": "text/plain" });
      expect([plain.status, await plain.json()]).toEqual([400, { error: "The request body must be a JSON object." }]);
      // A JSON content type is parsed by the functions framework, which refuses it itself.
      expect((await ask(aiProxyUrl, "{", await anaToken())).status).toBe(400);
      expect(await asked()).toBe(0);
    });

    it("a body over 20 MiB: 413", async () => {
      const image = { inlineData: { mimeType: "image/png", data: PNG + "A".repeat(20 * 1024 * 1024) } };
      const response = await ask(aiProxyUrl, { op: "image", parts: turn(image) }, await anaToken());
      expect([response.status, await response.json()]).toEqual([413, { error: "The request body must be at most 20 MiB." }]);
      expect(await asked()).toBe(0);
    });

    it("a user over the day's limit: 429 that reads as a rate limit, and other users go on", async () => {
      const today = Date.now() - (Date.now() % 86_400_000);
      await owner((db) => db.doc(`users/${people.ana.user.uid}/aiUsage/counters`).set({ minute: 0, minuteCount: 0, day: today, dayCount: 1000 }));
      const response = await ask(aiProxyUrl, chat, await anaToken());
      expect(response.status).toBe(429);
      expect(Number(response.headers.get("retry-after"))).toBeGreaterThan(0);
      expect(((await response.json()) as { error: string }).error).toBe("AI rate limit reached: at most 1000 requests a day. Please try again tomorrow.");
      expect(await asked()).toBe(0);
      expect((await ask(aiProxyUrl, chat, await people.ben.user.getIdToken())).status).toBe(200);
    });

    it.each([
      ["HEAD", 204],
      ["GET", 405],
      ["PUT", 405],
    ])("%s without a token: %i, no model asked", async (method, status) => {
      const response = await fetch(aiProxyUrl, { method });
      expect(response.status).toBe(status);
      expect(response.headers.get("allow")).toBe("POST, HEAD");
      if (status === 405) expect(await response.json()).toEqual({ error: "The AI proxy answers POST requests only." });
      else expect(await response.text()).toBe("");
      expect(await asked()).toBe(0);
    });
  });

  describe("the per-user limit", () => {
    const minute = Date.UTC(2026, 2, 1, 9, 30);
    const uid = () => people.ana.user.uid;

    it(`lets ${AI_REQUESTS_PER_MINUTE} requests through in a minute, refuses the next without counting it, and starts again the next minute`, async () => {
      for (let index = 0; index < AI_REQUESTS_PER_MINUTE; index += 1) expect(await takeAiRequest(uid(), minute + index)).toBeNull();
      const refused = await takeAiRequest(uid(), minute + 59_500);
      expect(refused).toEqual({
        error: `AI rate limit reached: at most ${AI_REQUESTS_PER_MINUTE} requests a minute. Please wait a moment and try again.`,
        retryAfterSeconds: 1,
      });
      expect((await aiUsage(uid()).get()).data()).toMatchObject({ minuteCount: AI_REQUESTS_PER_MINUTE, dayCount: AI_REQUESTS_PER_MINUTE });
      expect(await takeAiRequest(uid(), minute + 60_000)).toBeNull();
      expect(await takeAiRequest(people.ben.user.uid, minute + 1)).toBeNull();
    });

    it(`keeps ${AI_REQUESTS_PER_DAY} a day across minutes, until the next UTC day`, async () => {
      const day = minute - (minute % 86_400_000);
      await aiUsage(uid()).set({ minute: 0, minuteCount: 0, day, dayCount: AI_REQUESTS_PER_DAY - 1 });
      expect(await takeAiRequest(uid(), minute)).toBeNull();
      expect((await takeAiRequest(uid(), minute + 120_000))?.error).toContain(`at most ${AI_REQUESTS_PER_DAY} requests a day`);
      expect(await takeAiRequest(uid(), day + 86_400_000)).toBeNull();
    });

    it("counts exactly when another instance counted since this one last wrote", async () => {
      expect(await takeAiRequest(uid(), minute)).toBeNull();
      await aiUsage(uid()).set({ minute, minuteCount: AI_REQUESTS_PER_MINUTE - 1, day: minute - (minute % 86_400_000), dayCount: 500 });
      expect(await takeAiRequest(uid(), minute + 1)).toBeNull();
      expect((await aiUsage(uid()).get()).data()).toMatchObject({ minuteCount: AI_REQUESTS_PER_MINUTE, dayCount: 501 });
      expect(await takeAiRequest(uid(), minute + 2)).not.toBeNull();
    });

    it("counts requests that arrive together one by one", async () => {
      await aiUsage(uid()).set({ minute, minuteCount: AI_REQUESTS_PER_MINUTE - 1, day: 0, dayCount: 0 });
      const answers = await Promise.all([1, 2, 3].map(() => takeAiRequest(uid(), minute)));
      expect(answers.filter((answer) => answer === null)).toHaveLength(1);
    });
  });

  describe("answers through the development model", () => {
    it("chat: word-sized `t` pieces ending with [DONE], naming the question, the evidence and the images", async () => {
      const history = [
        { role: "user", parts: [{ text: "Earlier question" }] },
        { role: "model", parts: [{ text: "Earlier answer" }] },
      ];
      const question = { role: "user", parts: [{ text: assist("What is our budget?", ["[T1] The budget is 5k.", "", "[D1] Plan.md: costs"]) }] };
      const response = await ask(aiProxyUrl, { op: "chat", parts: [...history, question], systemInstruction: "Be brief.", sessionId: "s1" }, await anaToken());
      expect(response.status).toBe(200);
      const stream = await events(response);
      expect(stream.at(-1)).toBe("data: [DONE]");
      const pieces = stream.slice(0, -1).map(pieceOf);
      expect(pieces.length).toBeGreaterThan(20);
      for (const piece of pieces) expect(piece).toMatch(/^(\S+\s*|\s+)$/);
      const answer = pieces.join("");
      expect(answer).toContain("**Question:** What is our budget?");
      expect(answer).toContain("I was given 2 evidence lines and 0 images.");
      expect(answer).toContain('The first evidence line reads: "[T1] The budget is 5k."');
      expect(answer).toContain("Development model");

      const { last } = await developmentModel.state();
      expect(last?.model).toBe("tesvar-development-chat");
      expect(last?.body).toEqual({ contents: [...history, question], systemInstruction: { parts: [{ text: "Be brief." }] } });
    });

    it("image: counts the images; a question asking for code gets a fenced block", async () => {
      const image = { inlineData: { mimeType: "image/png", data: PNG } };
      const text = { text: assist("Write a python function that sorts the list", []) };
      const response = await ask(aiProxyUrl, { op: "image", parts: [{ role: "user", parts: [text, image, image] }] }, await anaToken());
      const answer = (await events(response)).slice(0, -1).map(pieceOf).join("");
      expect(answer).toContain("I was given 0 evidence lines and 2 images.");
      expect(answer).toMatch(/```python\ndef answer\(\):\n {4}return "Write a python function that sorts the list"\n```/);
      expect((await developmentModel.state()).last?.model).toBe("tesvar-development-image");
    });

    it("research: asks with web search, and the development model says it has none", async () => {
      const response = await ask(aiProxyUrl, { ...chat, op: "research" }, await anaToken());
      expect((await events(response)).slice(0, -1).map(pieceOf).join("")).toContain("does not search the web");
      expect((await developmentModel.state()).last).toMatchObject({ model: "tesvar-development-research", body: { tools: [{ googleSearch: {} }] } });
    });

    it("suggestions: one JSON object whose text is the list of four follow-ups the page shows", async () => {
      const prompt = "Create exactly 4 useful follow-ups for this Q&A.\nQ: What is CAP?\nA: A theorem.\nReturn only a JSON array.";
      const response = await ask(aiProxyUrl, { op: "suggestions", parts: [{ text: prompt }] }, await anaToken());
      expect(response.status).toBe(200);
      expect(response.headers.get("content-type")).toMatch(/^application\/json/);
      const { text } = (await response.json()) as { text: string };
      const list = JSON.parse(text);
      expect(list).toHaveLength(4);
      for (const entry of list) expect(entry).toEqual({ label: expect.stringMatching(/\S/), prompt: expect.stringContaining("What is CAP?") });
      expect((await developmentModel.state()).last?.body.generationConfig).toMatchObject({ responseMimeType: "application/json" });
    });

    it("summary: one JSON object whose text is Markdown of the transcript lines", async () => {
      const prompt = "Summarize this session.\n\n1. Type: transcript Q: transcript\nA: We agreed on Friday.\n\n2. Type: chat Q: Who owns it?\nA: Ana.";
      const response = await ask(aiProxyUrl, { op: "summary", parts: [{ text: prompt }], systemInstruction: "base", sessionId: "s1" }, await anaToken());
      const { text } = (await response.json()) as { text: string };
      expect(text).toMatch(/^## Summary\n4 transcript lines received\.\n\n- 1\. Type: transcript Q: transcript\n- A: We agreed on Friday\.\n/);
      expect(text).toContain("## Open questions\n- 2. Type: chat Q: Who owns it?");
    });

    // That a client who goes away stops the model is shown in departure.test.ts: the emulator
    // keeps the connection to the function open after its client has gone.
    it("streams each piece as the model sends it", async () => {
      await developmentModel.pace(1000);
      try {
        const response = await ask(aiProxyUrl, chat, await anaToken());
        const first = await readUntil(response, "\n\n");
        // The answer has some 60 words at a second each: the first arrives long before the rest.
        expect(first.text).toBe('data: {"t":"**Question:** "}\n\n');
        await first.cancel();
      } finally {
        await developmentModel.pace(0);
      }
    });

    it.each([
      ["chat", ": keep-alive\n\n"],
      ["summary", "\n"],
    ])("a model that thinks keeps the %s answer alive until it answers", async (op, alive) => {
      await developmentModel.next({ hold: true });
      try {
        const response = await ask(aiProxyUrl, { op, parts: [{ text: "QUESTION:\nWhat now?\nREFERENCE EVIDENCE:\n" }] }, await anaToken());
        expect(response.status).toBe(200);
        const start = await readUntil(response, alive);
        expect(start.text.startsWith(alive)).toBe(true);
        await developmentModel.release();
        const text = (start.text + (await start.rest())).replace(/^(: keep-alive\n\n|\n)+/, "");
        if (op === "chat") expect(text).toMatch(/^data: \{"t":"\*\*Question:\*\* "\}\n\n[\s\S]*\ndata: \[DONE\]\n\n$/);
        else expect((JSON.parse(text) as { text: string }).text).toMatch(/^## Summary\n/);
      } finally {
        await developmentModel.release();
      }
    });

    it("a model that stops at its length limit: the stream and the summary say so, the cut suggestions fail", async () => {
      const LENGTH = "The AI model stopped: the answer reached its length limit.";
      await developmentModel.next({ text: "Half an answer", finishReason: "MAX_TOKENS" });
      expect(await events(await ask(aiProxyUrl, chat, await anaToken()))).toEqual([
        'data: {"t":"Half an answer"}',
        `data: ${JSON.stringify({ t: `\n\n_${LENGTH}_` })}`,
        `data: ${JSON.stringify({ error: LENGTH })}`,
      ]);
      await developmentModel.next({ text: "## Summary\n- We agreed", finishReason: "MAX_TOKENS" });
      const summary = await ask(aiProxyUrl, { op: "summary", parts: [{ text: "Summarize." }] }, await anaToken());
      expect([summary.status, await summary.json()]).toEqual([200, { text: `## Summary\n- We agreed\n\n_${LENGTH}_` }]);
      await developmentModel.next({ text: '[{"label":"A","pro', finishReason: "MAX_TOKENS" });
      const suggestions = await ask(aiProxyUrl, { op: "suggestions", parts: [{ text: "Q: x" }] }, await anaToken());
      expect([suggestions.status, await suggestions.json()]).toEqual([502, { error: LENGTH }]);
    });

    it("a model failing mid-stream ends the pieces with an `error` event", async () => {
      await developmentModel.next({ dropAfter: 3 });
      const stream = await events(await ask(aiProxyUrl, chat, await anaToken()));
      expect(stream.slice(0, 3).map(pieceOf)).toEqual(["**Question:** ", "What ", "is "]);
      expect(stream.slice(3)).toEqual(['data: {"error":"The AI connection was interrupted."}']);
    });

    it.each([
      [503, 502, "The AI service could not answer (503). Please try again."],
      [429, 429, "The AI service is over its rate limit right now. Please try again in a minute."],
    ])("a model answering %i before any piece: %i with its sentence", async (status, proxyStatus, error) => {
      await developmentModel.next({ status });
      const response = await ask(aiProxyUrl, chat, await anaToken());
      expect([response.status, await response.json()]).toEqual([proxyStatus, { error }]);
    });

    it("counts every answered request against the user's limit", async () => {
      await ask(aiProxyUrl, chat, await anaToken()).then((response) => response.text());
      await ask(aiProxyUrl, { op: "summary", parts: [{ text: "Notes.\n\nA line." }] }, await anaToken()).then((response) => response.text());
      expect((await aiUsage(people.ana.user.uid).get()).data()).toMatchObject({ dayCount: 2 });
    });
  });
});
