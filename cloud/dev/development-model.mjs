#!/usr/bin/env node
// The development model: a deterministic stand-in for the generative-language API, so the local
// stack answers AI requests offline. It speaks the API's streamed generation
// (POST /v1beta/models/<model>:streamGenerateContent?alt=sse), so the functions reach it through
// the same upstream code as the real model, and answers only from what it received: it names
// the question, counts the evidence lines and images, quotes the first evidence line, writes a
// fenced code block when asked for code, valid follow-up JSON for the suggestions model and a
// Markdown summary of the transcript lines for the summary model. No AI is involved.
//
// Models (the functions' AI_MODEL_* values in the local project): tesvar-development-chat,
// -image and -research stream their answer word by word at a speaking pace (wordMs, default
// 300 ms a word); -suggestions and -summary answer in one event.
//
// From the shell: node development-model.mjs --port <p> [--word-ms <ms>]; in-process:
// `await startDevelopmentModel({ port: 0, wordMs: 0 })` gives { origin, close() }.
// Test controls: GET /control/state answers {"requests": N, "abandoned": A, "wordMs": ms,
// "last": {model, body}} (N counts generation requests, A those whose asker closed the
// connection before the answer's end, last is the latest of them); POST /control/pace with
// {"wordMs": ms} sets the pace; POST /control/next scripts the next generation: {"status": s}
// answers that status, {"text": t} answers t in one event, {"finishReason": r} ends the answer
// with that reason to stop instead of STOP (null: with none), {"dropAfter": n} breaks the
// connection after n pieces, and {"hold": true} keeps it waiting until POST /control/release.
import { createServer } from "node:http";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { readBody } from "./read-body.mjs";

export const MODEL_PREFIX = "tesvar-development-";
export const DEFAULT_WORD_MS = 300;
const MAX_BODY_BYTES = 32 * 1024 * 1024;
const GENERATE_PATH = /^\/v1beta\/models\/([^/:]+):streamGenerateContent$/;
const NOTICE = "_Development model: a local stand-in that answers from what it received; no AI model was asked._";

const clip = (text, length) => (text.length > length ? `${text.slice(0, length - 1)}…` : text);
const lines = (text) =>
  text
    .split("\n")
    .map((line) => line.trim())
    .filter(Boolean);
const textOf = (parts) => (Array.isArray(parts) ? parts.map((part) => (typeof part?.text === "string" ? part.text : "")).join("\n") : "");
const imagesIn = (parts) => (Array.isArray(parts) ? parts.filter((part) => part?.inlineData).length : 0);

// What one request carries: the last user turn's text and images.
function received(body) {
  const turns = body.contents.filter((turn) => turn?.role !== "model");
  const last = turns[turns.length - 1];
  return {
    text: textOf(last?.parts),
    images: turns.reduce((count, turn) => count + imagesIn(turn?.parts), 0),
    research: Array.isArray(body.tools) && body.tools.some((tool) => tool && "googleSearch" in tool),
  };
}

const CODE_WORDS = /\b(code|function|snippet|implement|program|script|class|algorithm)\b/i;
const LANGUAGES = [
  [/\bpython\b/i, "python"],
  [/\b(typescript|ts)\b/i, "typescript"],
  [/\b(javascript|js|node)\b/i, "javascript"],
  [/(\bc\+\+|\bcpp\b)/i, "cpp"],
  [/\brust\b/i, "rust"],
  [/\bgo(lang)?\b/i, "go"],
  [/\bjava\b/i, "java"],
  [/\bsql\b/i, "sql"],
];

function codeBlock(question) {
  const language = LANGUAGES.find(([pattern]) => pattern.test(question))?.[1] ?? "python";
  const literal = JSON.stringify(clip(question, 80));
  const body = {
    python: `def answer():\n    return ${literal}`,
    typescript: `export function answer(): string {\n  return ${literal};\n}`,
    javascript: `export function answer() {\n  return ${literal};\n}`,
    cpp: `#include <string>\n\nstd::string answer() { return ${literal}; }`,
    rust: `fn answer() -> &'static str {\n    ${literal}\n}`,
    go: `func answer() string {\n\treturn ${literal}\n}`,
    java: `static String answer() {\n    return ${literal};\n}`,
    sql: `SELECT ${JSON.stringify(clip(question, 80)).replace(/^"|"$/g, "'")} AS answer;`,
  }[language];
  return `\`\`\`${language}\n${body}\n\`\`\``;
}

// The question and the evidence lines of the client's requests: Assist's "QUESTION: …
// REFERENCE EVIDENCE: …", the transcript answer's transcript (its last question, its lines as the
// evidence), a refinement's original question; else the text's first line.
function questionOf(text) {
  const assist = /QUESTION:\n([\s\S]*?)\nREFERENCE EVIDENCE:\n?([\s\S]*)$/.exec(text);
  // The page heads each piece of evidence with a label line ("[Recent transcript]"): not evidence.
  if (assist) return { question: assist[1].trim(), evidence: lines(assist[2]).filter((line) => !/^\[[^\]]*\]$/.test(line)) };
  const transcript = /^TRANSCRIPT OF THE LIVE CONVERSATION:\n([\s\S]*)$/.exec(text);
  if (transcript) {
    const spoken = lines(transcript[1]);
    return { question: spoken.findLast((line) => line.endsWith("?")) ?? spoken.at(-1) ?? "", evidence: spoken };
  }
  const original = /^Original question: (.*)$/m.exec(text);
  return { question: (original ? original[1] : lines(text)[0] ?? "").trim(), evidence: [] };
}

// Chat, image and research: the question, the counts, the first evidence line, what it is.
export function answerText(body) {
  const { text, images, research } = received(body);
  const { question, evidence } = questionOf(text);
  const plural = (count, word) => `${count} ${word}${count === 1 ? "" : "s"}`;
  const out = [
    `**Question:** ${question ? clip(question, 300) : "(none; only images were sent)"}`,
    "",
    `I was given ${plural(evidence.length, "evidence line")} and ${plural(images, "image")}.`,
  ];
  if (evidence[0]) out.push(`The first evidence line reads: "${clip(evidence[0], 300)}"`);
  if (research) out.push("", "Research was asked for; the development model does not search the web.");
  if (CODE_WORDS.test(question)) out.push("", codeBlock(question));
  // Last, so the answer's end is plain to see.
  out.push("", NOTICE);
  return out.join("\n");
}

// Four follow-ups of the form the page shows: {label, prompt}.
export function suggestionsText(body) {
  const { text } = received(body);
  const question = clip((/^Q: (.*)$/m.exec(text)?.[1] ?? lines(text)[0] ?? "this answer").trim(), 120);
  return JSON.stringify([
    { label: "Shorter", prompt: `Answer "${question}" in half the words.` },
    { label: "An example", prompt: `Give one concrete example for "${question}".` },
    { label: "Go deeper", prompt: `Explain the reasoning behind the answer to "${question}".` },
    { label: "Another approach", prompt: `Suggest a different approach to "${question}".` },
  ]);
}

// Notes of the transcript: the lines after "TRANSCRIPT:", else everything after the first
// paragraph (the instruction), one bullet each.
export function summaryText(body) {
  const { text } = received(body);
  const transcript = /(?:^|\n)TRANSCRIPT:\n([\s\S]*)$/.exec(text)?.[1] ?? text.split(/\n\s*\n/).slice(1).join("\n");
  const spoken = lines(transcript);
  const shown = spoken.slice(0, 12).map((line) => `- ${clip(line, 200)}`);
  if (spoken.length > shown.length) shown.push(`- … and ${spoken.length - shown.length} more lines`);
  const questions = spoken.filter((line) => line.endsWith("?")).slice(0, 5);
  return [
    "## Summary",
    `${spoken.length} transcript line${spoken.length === 1 ? "" : "s"} received.`,
    "",
    ...(shown.length ? shown : ["- Nothing was said."]),
    "",
    "## Decisions",
    "- None recorded.",
    "",
    "## Action items",
    "- None recorded.",
    "",
    "## Open questions",
    ...(questions.length ? questions.map((line) => `- ${clip(line, 200)}`) : ["- None."]),
    "",
    NOTICE,
  ].join("\n");
}

const KINDS = {
  chat: { write: answerText, paced: true },
  image: { write: answerText, paced: true },
  research: { write: answerText, paced: true },
  suggestions: { write: suggestionsText, paced: false },
  summary: { write: summaryText, paced: false },
};

// Word-sized pieces: each word with the white space that follows it.
export const pieces = (text) => text.match(/\s+|\S+\s*/g) ?? [];

const event = (text, finishReason) =>
  `data: ${JSON.stringify({
    candidates: [{ content: { role: "model", parts: [{ text }] }, index: 0, ...(finishReason ? { finishReason } : {}) }],
    modelVersion: "tesvar-development",
  })}\r\n\r\n`;

function apiError(response, status, message, code) {
  response.writeHead(status, { "Content-Type": "application/json" });
  response.end(JSON.stringify({ error: { code: status, message, status: code } }));
}

function json(response, value) {
  response.writeHead(200, { "Content-Type": "application/json" });
  response.end(JSON.stringify(value));
}

// A control request: `apply` takes the JSON body and answers a refusal text, or nothing.
async function control(request, response, apply) {
  let value;
  try {
    value = JSON.parse((await readBody(request, MAX_BODY_BYTES)) || "{}");
  } catch {
    return apiError(response, 400, "Invalid JSON payload received.", "INVALID_ARGUMENT");
  }
  const refusal = value && typeof value === "object" ? apply(value) : "The body must be a JSON object.";
  if (refusal) apiError(response, 400, refusal, "INVALID_ARGUMENT");
  else json(response, { ok: true });
}

export function startDevelopmentModel({ port = 0, wordMs = DEFAULT_WORD_MS } = {}) {
  let requests = 0;
  let abandoned = 0;
  let pace = wordMs;
  let last = null;
  let script = null;
  let release = () => {};
  let released = Promise.resolve();
  const open = new Set();

  async function generate(request, response, model) {
    const kind = KINDS[model.startsWith(MODEL_PREFIX) ? model.slice(MODEL_PREFIX.length) : ""];
    if (!kind) return apiError(response, 404, `models/${model} is not found.`, "NOT_FOUND");
    let body;
    try {
      body = JSON.parse(await readBody(request, MAX_BODY_BYTES));
    } catch {
      return apiError(response, 400, "Invalid JSON payload received.", "INVALID_ARGUMENT");
    }
    if (!body || !Array.isArray(body.contents) || body.contents.length === 0)
      return apiError(response, 400, "* GenerateContentRequest.contents: contents is not specified", "INVALID_ARGUMENT");
    requests += 1;
    last = { model, body };
    const scripted = script ?? {};
    script = null;
    let closed = false;
    let dropped = false;
    response.on("close", () => {
      closed = true;
      if (!response.writableFinished && !dropped) abandoned += 1;
    });
    if (scripted.hold) await released;
    if (closed) return;
    if (scripted.status) return apiError(response, scripted.status, "The development model was told to fail.", "UNAVAILABLE");
    response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    response.flushHeaders();
    const words = scripted.text !== undefined ? [scripted.text] : kind.paced ? pieces(kind.write(body)) : [kind.write(body)];
    const finishReason = scripted.finishReason === undefined ? "STOP" : scripted.finishReason;
    for (const [index, word] of words.entries()) {
      if (closed) return;
      if (index === scripted.dropAfter) {
        // What was written reaches the proxy first; then the connection breaks mid-body.
        await new Promise((resolve) => response.write("", resolve));
        dropped = true;
        return void response.destroy();
      }
      if (index > 0 && pace > 0) await new Promise((resolve) => setTimeout(resolve, pace));
      response.write(event(word, index === words.length - 1 ? finishReason : undefined));
    }
    response.end();
  }

  const server = createServer((request, response) => {
    open.add(response);
    response.on("close", () => open.delete(response));
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    const model = GENERATE_PATH.exec(url.pathname)?.[1];
    if (request.method === "POST" && model && url.searchParams.get("alt") === "sse")
      return void generate(request, response, decodeURIComponent(model)).catch(() => response.destroy());
    if (request.method === "GET" && url.pathname === "/control/state") return json(response, { requests, abandoned, wordMs: pace, last });
    if (request.method === "POST" && url.pathname === "/control/pace")
      return void control(request, response, ({ wordMs: value }) => {
        if (!Number.isInteger(value) || value < 0 || value > 10_000) return "wordMs must be a whole number from 0 to 10000.";
        pace = value;
      });
    if (request.method === "POST" && url.pathname === "/control/next")
      return void control(request, response, ({ status, text, finishReason, dropAfter, hold = false }) => {
        if (status !== undefined && !(Number.isInteger(status) && status >= 400 && status <= 599)) return "status must be 400 to 599.";
        if (text !== undefined && typeof text !== "string") return "text must be a text.";
        if (finishReason !== undefined && finishReason !== null && !(typeof finishReason === "string" && finishReason))
          return "finishReason must be a reason's name or null.";
        if (dropAfter !== undefined && !(Number.isInteger(dropAfter) && dropAfter >= 0)) return "dropAfter must be a whole number.";
        if (typeof hold !== "boolean") return "hold must be true or false.";
        if (status !== undefined && (text !== undefined || finishReason !== undefined || dropAfter !== undefined)) return "status answers no text.";
        script = { status, text, finishReason, dropAfter, hold };
        if (hold) released = new Promise((resolve) => (release = resolve));
      });
    if (request.method === "POST" && url.pathname === "/control/release") {
      release();
      return json(response, { ok: true });
    }
    apiError(response, 404, "Not found.", "NOT_FOUND");
  });

  return new Promise((resolveStart, rejectStart) => {
    server.once("error", rejectStart);
    server.listen(port, "127.0.0.1", () => {
      const origin = `http://127.0.0.1:${server.address().port}`;
      resolveStart({
        origin,
        close: () =>
          new Promise((done) => {
            for (const response of open) response.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { port: { type: "string" }, "word-ms": { type: "string" } } });
  const wordMs = Number(values["word-ms"] ?? DEFAULT_WORD_MS);
  if (!Number.isInteger(wordMs) || wordMs < 0) throw new Error("--word-ms must be a whole number of milliseconds");
  const started = await startDevelopmentModel({ port: Number(values.port ?? 0), wordMs });
  console.log(`development model listening on ${started.origin} (${wordMs} ms a word)`);
  for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => started.close().then(() => process.exit(0)));
}
