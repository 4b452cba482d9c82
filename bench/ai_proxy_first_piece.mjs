// The AI proxy's added latency, seen where the user sees it: the time from pressing Assist to the
// first text of the answer in the real program's overlay (a TESVAR_LOCAL_CLOUD build), with the
// program's AI requests answered by
//  - the Functions emulator's aiProxy (token check, the per-user limit, the development model
//    behind it), and
//  - a bare local HTTP server that streams the same pieces at once, with no checks at all;
// median and p95 of each, and their differences. Both runs are paced alike (the proxy's limit is
// 30 requests a minute, and an Assist makes two: the answer and its follow-ups), and the first
// rounds of each warm up and are not counted.
// Run from the repository (the program built by scripts/build with TESVAR_LOCAL_CLOUD=ON):
//   scripts/lib/cloud.sh run node bench/ai_proxy_first_piece.mjs [rounds]
import { createServer } from "node:http";
import { cloudStack, resetCloud } from "../web/e2e/cloud-stack.mjs";
import { startSession, untilAnswer } from "../web/e2e/overlay.mjs";
import { signIn, startSignedOutTesvar } from "../web/e2e/sign-in.mjs";
import { missingPrerequisite } from "../web/e2e/webkit-driver.mjs";

const ROUNDS = Number(process.argv[2] ?? 20);
const WARM_UP = 3;
const ROUND_MS = 4500;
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

// The development model's pieces for the question, taken from the aiProxy's own stream.
async function proxyPieces(stack) {
  const signUp = await fetch(`${stack.authOrigin}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-api-key`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ returnSecureToken: true }),
  });
  const { idToken } = await signUp.json();
  const answer = await fetch(stack.aiProxyUrl, {
    method: "POST",
    headers: { Authorization: `Bearer ${idToken}`, "Content-Type": "application/json" },
    body: JSON.stringify({ op: "chat", parts: [{ role: "user", parts: [{ text: QUESTION }] }], systemInstruction: "Answer." }),
  });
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

// Streams the pieces at once for every answer, and valid follow-ups for every suggestions request.
async function startBareServer(pieces) {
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
      for (const t of pieces) response.write(`data: ${JSON.stringify({ t })}\n\n`);
      response.end("data: [DONE]\n\n");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

async function firstPieceTimes(stack, aiProxyUrl) {
  await resetCloud(stack);
  const account = await startSignedOutTesvar({ aiProxyUrl });
  try {
    const tesvar = account.tesvar;
    await signIn(tesvar);
    await startSession(tesvar);
    const times = [];
    for (let round = 1; round <= WARM_UP + ROUNDS; round += 1) {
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

const stack = cloudStack();
const missing = missingPrerequisite() ?? stack.missing;
if (missing) {
  console.error(`ai_proxy_first_piece: ${missing}`);
  process.exit(2);
}
const pieces = await proxyPieces(stack);
const bare = await startBareServer(pieces);
try {
  const proxied = await firstPieceTimes(stack, stack.aiProxyUrl);
  const direct = await firstPieceTimes(stack, bare.url);
  console.log(`first piece in the overlay after Assist, ${pieces.length} pieces, first ${JSON.stringify(pieces[0])}`);
  console.log(`  through the emulator's aiProxy: ${figure(proxied)}`);
  console.log(`  from a bare local server:       ${figure(direct)}`);
  console.log(`  added by the proxy:             median ${(quantile(proxied, 0.5) - quantile(direct, 0.5)).toFixed(1)} ms, p95 ${(quantile(proxied, 0.95) - quantile(direct, 0.95)).toFixed(1)} ms`);
} finally {
  await bare.close();
}
