// Answers in the real program, its AI requests served by the scripted AI proxy: Assist from the
// toolbar streams the pieces into the answer card, completes and offers follow-ups; an answer
// stopped with "Stop answer" keeps what streamed, marked stopped, asks for no follow-ups, and is
// kept as partial in the session's history; a session that a second client ends while an answer
// is on screen keeps that answer in its history, and its meeting is stored ended; a session ended
// while answers stream keeps what the user saw of them.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { callFunction, listDocumentIds, readDocument, signInWithGoogleClaims } from "../../cloud/dev/emulator-rest.mjs";
import { runningStack } from "../../cloud/dev/local-stack.mjs";
import { missingAiProxy } from "../testing/scripted-ai-proxy.mjs";
import { ask, endSession, hasButton, startSession, untilAnswer, WATCH_TOASTS } from "../testing/overlay.mjs";
import { DEV_ACCOUNT, pressButton, signIn, startScriptedTesvar } from "../testing/sign-in.mjs";
import { missingPrerequisite, waitFor } from "../testing/webkit-driver.mjs";

const stack = runningStack();
// The callables' region, from their contract.
const { region } = JSON.parse(readFileSync(new URL("../../shared/callables.json", import.meta.url), "utf8"));
const missing = missingPrerequisite() ?? stack.missing ?? missingAiProxy();

const pieces = (texts) => texts.map((t) => ({ t }));
const FIRST = ["A mutex ", "guards **shared** state", "; a channel ", "hands it over.\n\n", "- Prefer channels\n", "- Keep locks short"];
const STOPPED = ["Start with ", "the **failure** path", ".\n\n", "Then the"];
const LAST = ["Measure ", "before you tune."];
// 20,000 ">" once froze the overlay for a minute, then overflowed the stack and took the whole
// assistant with it.
const QUOTES = ">".repeat(20_000);
const ENDED_ELSEWHERE = ["Name the tradeoff ", "before the choice."];
const BEFORE_REFINING = ["Retry with ", "backoff."];
const REFINING = ["Retry "];
const STREAMING_AT_END = ["Add ", "jitter."];
const followUps = (...labels) => ({ text: JSON.stringify(labels.map((label) => ({ label, prompt: `${label}, please` }))) });

// Each Assist stalls after its pieces, so the test sees them while the answer is still open; the
// first is then let go and completes, the second is stopped.
const REPLIES = [
  { op: "chat", events: pieces(FIRST), end: "stall" },
  { op: "suggestions", json: followUps("Shorter", "An example") },
  { op: "chat", events: pieces(STOPPED), end: "stall" },
  { op: "chat", events: pieces(LAST) },
  { op: "suggestions", json: followUps("Why measure") },
  { op: "chat", events: pieces(Array.from({ length: 20 }, () => ">".repeat(1_000))) },
  { op: "suggestions", json: followUps("Quote less") },
  { op: "chat", events: pieces(["Still ", "here."]) },
  { op: "suggestions", json: followUps("Go on") },
  { op: "chat", events: pieces(ENDED_ELSEWHERE) },
  { op: "suggestions", json: followUps("Which tradeoff") },
  { op: "chat", events: pieces(BEFORE_REFINING) },
  { op: "suggestions", json: followUps("Shorter") },
  // The refinement, then an Assist, each still streaming when the session ends.
  { op: "chat", events: pieces(REFINING), end: "stall" },
  { op: "chat", events: pieces(STREAMING_AT_END), end: "stall" },
];

const documentIds = (path) => listDocumentIds(stack.firestoreHost, stack.project, path);
const documentFields = async (path) => (await readDocument(stack.firestoreHost, stack.project, path))?.fields;

const posts = async (proxy, op) => (await proxy.calls()).filter((call) => call.method === "POST" && call.op === op);
const bodyText = (call) => JSON.stringify(call.body);

describe("answers in the real program", { skip: missing ?? false, timeout: 300_000 }, () => {
  let program;
  let proxy;
  let tesvar;

  before(async () => {
    program = await startScriptedTesvar(stack, REPLIES);
    ({ proxy, tesvar } = program);
    await signIn(tesvar);
    await tesvar.execute(WATCH_TOASTS);
    await startSession(tesvar);
  });

  after(async () => {
    await program?.close();
  });

  test("Assist streams its pieces into the answer card, completes and offers the follow-ups", async () => {
    await ask(tesvar, "Mutex or channel?");
    const streaming = await untilAnswer(tesvar, (card) => card.blocks.length === 3, 30_000, "the streamed pieces in the card");
    assert.deepEqual(streaming.blocks, ["A mutex guards shared state; a channel hands it over.", "Prefer channels", "Keep locks short"]);
    assert.deepEqual(streaming.strong, ["shared"]);
    assert.equal(streaming.answering, true, "the answer is still open while its pieces show");

    proxy.releaseOne();
    const done = await untilAnswer(tesvar, (card) => card.chips.length > 0, 30_000, "the follow-up chips");
    assert.deepEqual(done.chips, ["Shorter", "An example"]);
    assert.equal(done.answering, false);
    assert.deepEqual(done.blocks, streaming.blocks);
    assert.equal(done.counter, "1 / 1");

    const [chat] = await posts(proxy, "chat");
    assert.ok(chat.bearer, "the request carries the signed-in user's token");
    assert.match(bodyText(chat), /Mutex or channel\?/);
    const [suggestions] = await posts(proxy, "suggestions");
    assert.match(bodyText(suggestions), /A mutex guards \*\*shared\*\* state/);
  });

  test("Stop answer keeps the streamed text, marked stopped, with an error toast and no follow-ups", async () => {
    await ask(tesvar, "Where do I start?");
    const streaming = await untilAnswer(
      tesvar,
      (card) => card.counter === "2 / 2" && card.blocks.length === 2,
      30_000,
      "the second answer's pieces",
    );
    assert.deepEqual(streaming.blocks, ["Start with the failure path.", "Then the"]);
    assert.equal(streaming.answering, true);

    await waitFor(() => pressButton(tesvar, "Stop answer"), 10_000, "the Stop answer button");
    const stopped = await untilAnswer(tesvar, (card) => card.stoppedNote !== null, 30_000, "the stopped answer");
    assert.deepEqual(stopped.blocks, ["Start with the failure path.", "Then the", "Answer stopped."]);
    assert.equal(stopped.stoppedNote, "Answer stopped.");
    assert.deepEqual(stopped.chips, []);
    assert.equal(stopped.answering, false);
    const toast = await waitFor(
      async () => (await tesvar.execute("return window.__toasts")).find((entry) => entry.description === "Answer stopped."),
      10_000,
      "the error toast",
    );
    assert.deepEqual(toast, { title: "Couldn't get a response", description: "Answer stopped.", error: true });

    // A later answer and its follow-ups reach the proxy after any request the stopped one made.
    await ask(tesvar, "Then what?");
    const last = await untilAnswer(tesvar, (card) => card.counter === "3 / 3" && card.chips.length > 0, 30_000, "the third answer's follow-ups");
    assert.deepEqual(last.chips, ["Why measure"]);
    const suggestions = await posts(proxy, "suggestions");
    assert.equal(suggestions.length, 2, JSON.stringify(suggestions));
    assert.ok(suggestions.every((call) => !bodyText(call).includes("failure")), "no follow-ups asked for the stopped answer");
    assert.equal((await posts(proxy, "chat")).length, 3);
  });

  test("the session's history keeps the stopped answer as partial", async () => {
    await endSession(tesvar);
    const [uid] = await documentIds("users");
    assert.ok(uid, "the signed-in user's document");
    // The header is written after the items' chunks.
    const [session] = await waitFor(
      async () => {
        const ids = await documentIds(`users/${uid}/sessionHistory`);
        return ids.length > 0 && ids;
      },
      30_000,
      "the session's history",
    );
    const chunks = `users/${uid}/sessionHistory/${session}/chunks`;
    const items = [];
    for (const id of await documentIds(chunks)) {
      const fields = await documentFields(`${chunks}/${id}`);
      items.push({ index: Number(fields.index.integerValue), status: fields.status?.stringValue, answer: fields.answer.stringValue });
    }
    items.sort((a, b) => a.index - b.index);
    assert.deepEqual(
      items.map(({ status }) => status),
      ["complete", "partial", "complete"],
    );
    assert.equal(items[1].answer, "Start with the **failure** path.\n\nThen the\n\n_Answer stopped._");
  });

  test("an answer of 20,000 \">\" shows as plain text in its card, and the toolbar and session go on", async () => {
    await startSession(tesvar);
    await ask(tesvar, "Quote it all");
    // Read once the whole answer has arrived: its plain text shows while the pieces still stream.
    await untilAnswer(tesvar, (card) => card.chips.length > 0, 60_000, "the whole answer with its follow-ups");
    const plain = await waitFor(
      () =>
        tesvar.execute(`
          const box = document.querySelector(".answer-card .markdown-content");
          const plain = box?.querySelector(".markdown-plain");
          return plain && !document.querySelector(".crash-panel") && { text: plain.textContent, quotes: box.querySelectorAll("blockquote").length };`),
      60_000,
      "the answer as plain text",
    );
    assert.deepEqual(plain, { text: QUOTES, quotes: 0 });
    await ask(tesvar, "Are you there?");
    const next = await untilAnswer(tesvar, (card) => card.counter === "2 / 2" && card.chips.length > 0, 30_000, "the next answer");
    assert.deepEqual(next.blocks, ["Still here."]);
    await endSession(tesvar);
    await waitFor(() => hasButton(tesvar, "Start"), 30_000, "the overlay without a session");
  });

  test("a session a second client ends while an answer is on screen keeps that answer, and its meeting ends", async () => {
    await startSession(tesvar);
    const [uid] = await documentIds("users");
    const sessionId = await waitFor(async () => (await documentFields(`users/${uid}`))?.activeSessionId?.stringValue, 10_000, "the running session");
    await ask(tesvar, "Which one first?");
    await untilAnswer(tesvar, (card) => card.chips.length > 0, 30_000, "the answer with its follow-ups");

    const secondClient = await signInWithGoogleClaims(stack.authOrigin, { sub: DEV_ACCOUNT.sub, email: DEV_ACCOUNT.email, name: DEV_ACCOUNT.name });
    await callFunction(stack.functionsOrigin, stack.project, region, "endSession", { sessionId, reason: "user" }, secondClient);

    await waitFor(() => hasButton(tesvar, "Start"), 30_000, "the overlay without a session");
    const header = await waitFor(() => documentFields(`users/${uid}/sessionHistory/${sessionId}`), 30_000, "the session's history");
    assert.equal(header.qaCount.integerValue, "1");
    const chunks = `users/${uid}/sessionHistory/${sessionId}/chunks`;
    const [chunk] = await documentIds(chunks);
    assert.equal((await documentFields(`${chunks}/${chunk}`)).answer.stringValue, ENDED_ELSEWHERE.join(""));
    await waitFor(
      async () => (await documentFields(`users/${uid}/meetings/${sessionId}`))?.ended?.booleanValue === true,
      30_000,
      "the meeting stored ended",
    );
  });

  test("a session ended while answers stream keeps what was shown: the refined answer as before, the streaming one as partial", async () => {
    await startSession(tesvar);
    const [uid] = await documentIds("users");
    const sessionId = await waitFor(async () => (await documentFields(`users/${uid}`))?.activeSessionId?.stringValue, 10_000, "the running session");
    await ask(tesvar, "How do I retry?");
    await untilAnswer(tesvar, (card) => card.chips.length > 0, 30_000, "the answer with its follow-ups");
    const asked = (await posts(proxy, "chat")).length;
    await waitFor(() => pressButton(tesvar, "Shorter"), 10_000, "a Shorter refinement");
    await waitFor(async () => (await posts(proxy, "chat")).length === asked + 1, 30_000, "the refinement's request");
    await ask(tesvar, "And then?");
    await untilAnswer(tesvar, (card) => card.counter === "2 / 2" && card.blocks.join("") === STREAMING_AT_END.join(""), 30_000, "the streaming answer");

    await endSession(tesvar);
    const previews = await waitFor(
      () => tesvar.execute(`
        const cards = Array.from(document.querySelectorAll(".summary-card"));
        return cards.length === 2 && cards.map((card) => card.querySelector(".summary-card-preview").textContent);`),
      30_000,
      "the session's summary (the one before held one answer)",
    );
    assert.deepEqual(previews, [BEFORE_REFINING.join(""), STREAMING_AT_END.join("")]);
    await waitFor(() => documentFields(`users/${uid}/sessionHistory/${sessionId}`), 30_000, "the session's history");
    const chunks = `users/${uid}/sessionHistory/${sessionId}/chunks`;
    const items = [];
    for (const id of await documentIds(chunks)) {
      const fields = await documentFields(`${chunks}/${id}`);
      items.push({ index: Number(fields.index.integerValue), status: fields.status?.stringValue, answer: fields.answer.stringValue });
    }
    items.sort((a, b) => a.index - b.index);
    assert.deepEqual(items, [
      { index: 0, status: "complete", answer: BEFORE_REFINING.join("") },
      { index: 1, status: "partial", answer: STREAMING_AT_END.join("") },
    ]);
  });
});
