// Answers in the real program, its AI requests served by the scripted AI proxy: Assist from the
// toolbar streams the pieces into the answer card, completes and offers follow-ups; an answer
// stopped with "Stop answer" keeps what streamed, marked stopped, asks for no follow-ups, and is
// kept as partial in the session's history.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { listDocumentIds, readDocument } from "../../cloud/dev/emulator-rest.mjs";
import { cloudStack, resetCloud } from "./cloud-stack.mjs";
import { missingAiProxy, startScriptedAiProxy } from "./scripted-ai-proxy.mjs";
import { ask, endSession, startSession, untilAnswer, WATCH_TOASTS } from "./overlay.mjs";
import { pressButton, signIn, startSignedOutTesvar } from "./sign-in.mjs";
import { missingPrerequisite, waitFor } from "./webkit-driver.mjs";

const stack = cloudStack();
const missing = missingPrerequisite() ?? stack.missing ?? missingAiProxy();

const pieces = (texts) => texts.map((t) => ({ t }));
const FIRST = ["A mutex ", "guards **shared** state", "; a channel ", "hands it over.\n\n", "- Prefer channels\n", "- Keep locks short"];
const STOPPED = ["Start with ", "the **failure** path", ".\n\n", "Then the"];
const LAST = ["Measure ", "before you tune."];
const followUps = (...labels) => ({ text: JSON.stringify(labels.map((label) => ({ label, prompt: `${label}, please` }))) });

// Each Assist stalls after its pieces, so the test sees them while the answer is still open; the
// first is then let go and completes, the second is stopped.
const REPLIES = [
  { op: "chat", events: pieces(FIRST), end: "stall" },
  { op: "suggestions", json: followUps("Shorter", "An example") },
  { op: "chat", events: pieces(STOPPED), end: "stall" },
  { op: "chat", events: pieces(LAST) },
  { op: "suggestions", json: followUps("Why measure") },
];

const documentIds = (path) => listDocumentIds(stack.firestoreHost, stack.project, path);
const documentFields = async (path) => (await readDocument(stack.firestoreHost, stack.project, path))?.fields;

const posts = async (proxy, op) => (await proxy.calls()).filter((call) => call.method === "POST" && call.op === op);
const bodyText = (call) => JSON.stringify(call.body);

describe("answers in the real program", { skip: missing ?? false, timeout: 300_000 }, () => {
  let proxy;
  let account;
  let tesvar;

  before(async () => {
    await resetCloud(stack);
    proxy = await startScriptedAiProxy(REPLIES);
    account = await startSignedOutTesvar({ aiProxyUrl: proxy.url });
    tesvar = account.tesvar;
    await signIn(tesvar);
    await tesvar.execute(WATCH_TOASTS);
    await startSession(tesvar);
  });

  after(async () => {
    await account?.close();
    await proxy?.close();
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
});
