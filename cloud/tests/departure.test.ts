// A client that goes away ends the model's work: the proxy's handler in a plain Node server, as
// the functions run where they are deployed, asking a development model of its own, which tells
// when the request it was answering was closed before the answer's end. The Functions emulator
// cannot show this: it keeps the connection to the function open after its client has gone.
import { once } from "node:events";
import type { Server, ServerResponse } from "node:http";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startDevelopmentModel } from "../dev/development-model.mjs";
import { ask, eventually, pieceOf, readUntil } from "./ai";
import { close, serveProxyInProcess, type Hooks } from "./inProcessProxy";
import { developmentModelAt, twoUsersAndNobody } from "./stack";

let model: Awaited<ReturnType<typeof startDevelopmentModel>>;
let controls: ReturnType<typeof developmentModelAt>;
let proxyUrl = "";
let proxy: Server;
// What the next request meets on the server before and after the handler; none by default.
const hooks: Hooks = {};

beforeAll(async () => {
  model = await startDevelopmentModel({ port: 0, wordMs: 0 });
  controls = developmentModelAt(model.origin);
  Object.assign(process.env, {
    AI_UPSTREAM: "development",
    AI_API_ORIGIN: model.origin,
    AI_MODEL_CHAT: "tesvar-development-chat",
    AI_MODEL_IMAGE: "tesvar-development-image",
    AI_MODEL_RESEARCH: "tesvar-development-research",
    AI_MODEL_SUGGESTIONS: "tesvar-development-suggestions",
    AI_MODEL_SUMMARY: "tesvar-development-summary",
    AI_KEEPALIVE_MS: "600000",
  });
  ({ url: proxyUrl, server: proxy } = await serveProxyInProcess({
    before: (response) => hooks.before?.(response) ?? Promise.resolve(),
    after: () => hooks.after?.(),
  }));
});

afterAll(async () => {
  await close(proxy);
  await model.close();
});

describe("a client that goes away", () => {
  const people = twoUsersAndNobody();
  const chat = { op: "chat", parts: [{ role: "user", parts: [{ text: "QUESTION:\nWhat is our budget?\nREFERENCE EVIDENCE:\n[T1] 5k." }] }] };
  const abandoned = async () => (await controls.state()).abandoned;

  it("after the first piece stops the model's answer", async () => {
    const before = await abandoned();
    // Some 30 words at a second each: the answer runs on unless the proxy ends it.
    await controls.pace(1000);
    try {
      const response = await ask(proxyUrl, chat, await people.ana.user.getIdToken());
      const first = await readUntil(response, "\n\n");
      expect(pieceOf(first.text.slice(0, first.text.indexOf("\n\n")))).toBe("**Question:** ");
      await first.cancel();
      await eventually(async () => (await abandoned()) > before);
    } finally {
      await controls.pace(0);
    }
  });

  it.each([
    ["before the answer's head", "600000"],
    ["while the answer is kept alive", "20"],
  ])("while the model thinks, %s, ends the model's work", async (_, keepAliveMs) => {
    const before = await controls.state();
    process.env.AI_KEEPALIVE_MS = keepAliveMs;
    await controls.next({ hold: true });
    const leave = new AbortController();
    try {
      const asked = ask(proxyUrl, chat, await people.ana.user.getIdToken(), {}, leave.signal);
      await eventually(async () => (await controls.state()).requests > before.requests);
      if (keepAliveMs === "20") await readUntil(await asked, ": keep-alive\n\n");
      leave.abort();
      await asked.catch(() => undefined);
      await eventually(async () => (await abandoned()) > before.abandoned);
    } finally {
      process.env.AI_KEEPALIVE_MS = "600000";
      await controls.release();
    }
  });

  it("before the answer began: the model is never asked", async () => {
    const before = (await controls.state()).requests;
    const leave = new AbortController();
    const handled = new Promise<void>((resolve) => (hooks.after = resolve));
    // The client leaves while the request waits on the server, ahead of the handler.
    hooks.before = async (response: ServerResponse) => {
      leave.abort();
      if (!response.destroyed) await once(response, "close");
    };
    try {
      await ask(proxyUrl, chat, await people.ana.user.getIdToken(), {}, leave.signal).catch(() => undefined);
      await handled;
      expect((await controls.state()).requests).toBe(before);
    } finally {
      delete hooks.before;
      delete hooks.after;
    }
  });
});
