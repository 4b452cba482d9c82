// The AI proxy's added latency, seen where the user sees it: the time from pressing Assist to the
// first text of the answer in the real program's overlay (a TESVAR_LOCAL_CLOUD build), with the
// program's AI requests answered by
//  - the Functions emulator's aiProxy (token check, the per-user limit, the development model
//    behind it), and
//  - a bare local HTTP server that streams the same pieces at the development model's pace (the
//    first at once), with no checks at all;
// median and p95 of each, and their differences. Both runs are paced alike (the proxy's limit is
// 30 requests a minute, and an Assist makes two: the answer and its follow-ups), each in two
// blocks taken in turn, and the first rounds of each block warm up and are not counted.
// Then where the proxy's time goes, over HTTP from here (each user a fresh account of the Auth
// emulator, under the limit): the first event of the same answer from the aiProxy and from the
// development model directly, a HEAD (the emulator's own cost: the proxy answers it at once) and
// a bad body refused after the token check.
// Run from the repository (the program built by scripts/build with TESVAR_LOCAL_CLOUD=ON):
//   scripts/lib/cloud.sh run node bench/ai_proxy_first_piece.mjs [rounds]
import { createServer } from "node:http";
import { developmentModelAt, resetEmulators, runningStack } from "../cloud/dev/local-stack.mjs";
import { startSession, untilAnswer } from "../web/testing/overlay.mjs";
import { signIn, startSignedOutTesvar } from "../web/testing/sign-in.mjs";
import { missingPrerequisite } from "../web/testing/webkit-driver.mjs";
import { SMOKE } from "./lib/smoke.mjs";

const ROUNDS = Number(process.argv[2] ?? 20);
const WARM_UP = SMOKE ? 0 : 3;
// The pacing keeps the proxy under its limit, which a smoke run's two rounds stay far below.
const ROUND_MS = SMOKE ? 0 : 4500;
const BLOCKS = SMOKE ? 1 : 2;
const HTTP_ROUNDS = SMOKE ? 1 : 25;
const QUESTION = "How should I answer a question about my notice period?";

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
};
const figure = (values) => `median ${quantile(values, 0.5).toFixed(1)} ms, p95 ${quantile(values, 0.95).toFixed(1)} ms (n=${values.length})`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Types the question, presses Assist and answers the milliseconds until the new card shows text,
// all measured in the page.
const TIME_FIRST_PIECE = `
  const [question, counter, done] = arguments;
  const input = document.querySelector('input[aria-label="Question for meeting assistant"]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, question);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  requestAnimationFrame(() => {
    const assist = Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Assist" && !b.disabled);
    if (!assist) return done({ error: "no Assist button" });
    const shows = () => {
      const card = document.querySelector(".answer-card");
      const counted = card?.querySelector(".answer-counter")?.textContent.replace(/\\s+/g, " ").trim();
      return counted === counter && (card.querySelector(".markdown-content")?.textContent ?? "").trim() !== "";
    };
    const observer = new MutationObserver(() => {
      if (!shows()) return;
      observer.disconnect();
      done({ ms: performance.now() - start });
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    const start = performance.now();
    assist.click();
  });`;

// A new account of the Auth emulator: its ID token.
async function newUserToken(stack) {
  const signUp = await fetch(`${stack.authOrigin}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-api-key`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ returnSecureToken: true }),
  });
  return (await signUp.json()).idToken;
}

const CHAT = JSON.stringify({ op: "chat", parts: [{ role: "user", parts: [{ text: QUESTION }] }], systemInstruction: "Answer." });
const proxyInit = (idToken, body = CHAT) => ({
  method: "POST",
  headers: { Authorization: `Bearer ${idToken}`, "Content-Type": "application/json" },
  body,
});

// The development model's pieces for the question, taken from the aiProxy's own stream.
async function proxyPieces(stack) {
  const answer = await fetch(stack.aiProxyUrl, proxyInit(await newUserToken(stack)));
  if (!answer.ok) throw new Error(`the aiProxy answered ${answer.status}: ${await answer.text()}`);
  const pieces = [];
  for (const event of (await answer.text()).split("\n\n")) {
    const data = event.trim().replace(/^data:\s*/, "");
    if (!data || data === "[DONE]") continue;
    const parsed = JSON.parse(data);
    if (typeof parsed.t === "string") pieces.push(parsed.t);
  }
  return pieces;
}

// Streams the pieces for every answer, `wordMs` apart, and valid follow-ups for every suggestions
// request.
async function startBareServer(pieces, wordMs) {
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.method !== "POST") return response.writeHead(200).end();
      if (JSON.parse(body).op === "suggestions") {
        response.writeHead(200, { "Content-Type": "application/json" });
        return response.end(JSON.stringify({ text: JSON.stringify([{ label: "More", prompt: "Tell me more" }]) }));
      }
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      let next = 0;
      const write = () => {
        if (response.destroyed) return;
        if (next === pieces.length) return response.end("data: [DONE]\n\n");
        response.write(`data: ${JSON.stringify({ t: pieces[next++] })}\n\n`);
        setTimeout(write, wordMs);
      };
      write();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  return { url: `http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

async function firstPieceTimes(stack, aiProxyUrl, rounds) {
  await resetEmulators(stack);
  const account = await startSignedOutTesvar({ aiProxyUrl });
  try {
    const tesvar = /** @type {NonNullable<typeof account.tesvar>} */ (account.tesvar);
    await signIn(tesvar);
    await startSession(tesvar);
    const times = [];
    for (let round = 1; round <= WARM_UP + rounds; round += 1) {
      const began = Date.now();
      const result = await tesvar.executeAsync(TIME_FIRST_PIECE, [QUESTION, `${round} / ${round}`], 60_000);
      if (result.error) throw new Error(result.error);
      // The answer ends and its follow-ups arrive before the next round.
      await untilAnswer(tesvar, (card) => !card.answering && card.chips.length > 0, 60_000, "the answer's end");
      if (round > WARM_UP) times.push(result.ms);
      await sleep(Math.max(0, ROUND_MS - (Date.now() - began)));
    }
    return times;
  } finally {
    await account.close();
  }
}

// Milliseconds to the first bytes of the answer of each request `init(round)` makes.
async function firstBytes(url, init, rounds = HTTP_ROUNDS) {
  const times = [];
  for (let round = 0; round < WARM_UP + rounds; round += 1) {
    const options = await init(round);
    const start = performance.now();
    const response = await fetch(url, options);
    const reader = response.body?.getReader();
    if (reader) {
      await reader.read();
      await reader.cancel();
    }
    if (round >= WARM_UP) times.push(performance.now() - start);
  }
  return times;
}

async function phases(stack) {
  let idToken = "";
  const proxied = await firstBytes(stack.aiProxyUrl, async (round) => {
    // Each account stays under its limit of 30 a minute.
    if (round % 20 === 0) idToken = await newUserToken(stack);
    return proxyInit(idToken);
  });
  const direct = await firstBytes(`${process.env.TESVAR_DEV_MODEL_ORIGIN}/v1beta/models/tesvar-development-chat:streamGenerateContent?alt=sse`, () => ({
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ contents: [{ role: "user", parts: [{ text: QUESTION }] }] }),
  }));
  const head = await firstBytes(stack.aiProxyUrl, () => ({ method: "HEAD" }));
  const checked = await firstBytes(stack.aiProxyUrl, () => proxyInit(idToken, JSON.stringify({ op: "unknown", parts: [] })));
  console.log("where the time goes, over HTTP (first bytes of the answer):");
  console.log(`  aiProxy, a chat answer:          ${figure(proxied)}`);
  console.log(`  the development model directly:  ${figure(direct)}`);
  console.log(`  aiProxy, HEAD (the emulator):    ${figure(head)}`);
  console.log(`  aiProxy, 400 after the token:    ${figure(checked)}`);
}

const stack = runningStack();
const missing = missingPrerequisite() ?? stack.missing;
if (missing) {
  console.error(`ai_proxy_first_piece: ${missing}`);
  process.exit(2);
}
// A quicker pace than speech, so that each round ends within its pacing; the first piece comes at
// once at any pace.
const model = developmentModelAt(process.env.TESVAR_DEV_MODEL_ORIGIN ?? "");
const { wordMs: speechPace } = await model.state();
const wordMs = 40;
await model.pace(wordMs);
const pieces = await proxyPieces(stack);
const bare = await startBareServer(pieces, wordMs);
try {
  // Blocks of each, taken in turn, so that the machine's load falls on both alike.
  const proxied = [];
  const direct = [];
  for (let block = 0; block < BLOCKS; block += 1) {
    proxied.push(...(await firstPieceTimes(stack, stack.aiProxyUrl, Math.ceil(ROUNDS / BLOCKS))));
    direct.push(...(await firstPieceTimes(stack, bare.url, Math.ceil(ROUNDS / BLOCKS))));
  }
  console.log(`first piece in the overlay after Assist (${pieces.length} pieces ${wordMs} ms apart, the first ${JSON.stringify(pieces[0])})`);
  console.log(`  through the emulator's aiProxy: ${figure(proxied)}`);
  console.log(`  from a bare local server:       ${figure(direct)}`);
  console.log(`  added by the proxy:             median ${(quantile(proxied, 0.5) - quantile(direct, 0.5)).toFixed(1)} ms, p95 ${(quantile(proxied, 0.95) - quantile(direct, 0.95)).toFixed(1)} ms`);
  await phases(stack);
} finally {
  await bare.close();
  await model.pace(speechPace);
}
