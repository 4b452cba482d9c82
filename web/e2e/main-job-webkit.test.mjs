// The main job in the real program on the default local setup, as a new user does it: sign in
// through the development http handler, Start, Listen to a phrase played with the tone command,
// Assist and a screenshot analysis answered by the development model behind the Functions
// emulator's aiProxy, End session with its AI summary, and the workspace with the meeting and
// its generated notes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import {
  ask,
  endSession,
  heardSamples,
  listeningMissing,
  openWorkspace,
  playPhrase,
  pulseServer,
  startListening,
  startSession,
  untilAnswer,
  untilToolbar,
} from "../testing/overlay.mjs";
import { pressButton, signIn, startSignedOutTesvar } from "../testing/sign-in.mjs";
import { waitFor } from "../testing/webkit-driver.mjs";

const stack = runningStack();
const speech = process.env.TESVAR_SPEECH_ORIGIN;
const missing = await listeningMissing(stack);

const PHRASE = "okay . so what is your notice period ? I think";
const HEARD = "okay. so what is your notice period? I think";
const ANSWER_TIMEOUT_MS = 60_000;

const TEXT_OF = "const node = document.querySelector(arguments[0]); return node ? node.textContent.trim() : null;";
const textOf = (tesvar, selector) => tesvar.execute(TEXT_OF, [selector]);
const click = (tesvar, name, what = `the "${name}" button`) => waitFor(() => pressButton(tesvar, name), 20_000, what);
const answerText = (card) => card.blocks.join("\n");
// The development model ends every answer with its notice.
const finished = (card) => card.blocks.some((block) => block.startsWith("Development model:"));

describe("the main job on the default local setup", { skip: missing ?? false, timeout: 600_000 }, () => {
  let account;
  let tesvar;

  before(async () => {
    await resetEmulators(stack);
    account = await startSignedOutTesvar({ aiProxyUrl: stack.aiProxyUrl, env: { PULSE_SERVER: await pulseServer() } });
    tesvar = account.tesvar;
  });

  after(async () => {
    await account?.close();
  });

  test("Sign In signs the development account in, Start and Listen hear the phrase", async () => {
    await signIn(tesvar);
    const heardBefore = await heardSamples(speech);
    await startSession(tesvar);
    await startListening(tesvar, speech, heardBefore);
    await playPhrase(PHRASE);
    await untilToolbar(tesvar, (shown) => shown.segments.some((segment) => segment.text === HEARD), 30_000, "the phrase in the transcript");
  });

  test("Assist answers the question from the transcript with the development model", async () => {
    await ask(tesvar, "What is my notice period?");
    const card = await untilAnswer(tesvar, (shown) => finished(shown) && shown.chips.length > 0, ANSWER_TIMEOUT_MS, "the answer and its follow-ups");
    const text = answerText(card);
    assert.match(text, /^Question: What is my notice period\?$/m);
    assert.match(text, /^I was given \d+ evidence lines? and 0 images\.$/m);
    assert.ok(text.includes(`The first evidence line reads: "${HEARD}"`), `the answer quotes what was heard: ${text}`);
    assert.equal(card.chips.length, 4, "the development model's follow-ups");
  });

  test("a screenshot analysis is answered through the same proxy", async () => {
    await click(tesvar, "Screenshots");
    await click(tesvar, "Capture screen");
    await waitFor(() => tesvar.execute("return document.querySelectorAll('.screenshot-strip img').length === 1"), 20_000, "the screenshot in the strip");
    await click(tesvar, "Analyze batch");
    const card = await untilAnswer(tesvar, (shown) => shown.counter === "2 / 2" && finished(shown), ANSWER_TIMEOUT_MS, "the analysis");
    assert.match(answerText(card), /^I was given \d+ evidence lines? and 1 image\.$/m);
    await waitFor(() => tesvar.execute("return document.querySelectorAll('.screenshot-strip img').length === 0"), 20_000, "the analysed screenshot leaving the strip");
  });

  test("End session shows the summary, and its AI summary comes from the development model", async () => {
    await endSession(tesvar);
    await waitFor(async () => (await textOf(tesvar, "#summary-title")) !== null, 20_000, "the summary dialog");
    await click(tesvar, "Generate AI Summary");
    const summary = await waitFor(() => textOf(tesvar, ".summary-ai-text"), ANSWER_TIMEOUT_MS, "the AI summary");
    assert.match(summary, /notice period/);
    await click(tesvar, "Close");
  });

  test("the workspace shows the meeting, and Generate notes writes notes of its transcript", async () => {
    const { overlay } = await openWorkspace(tesvar);
    await waitFor(() => tesvar.execute("return document.querySelectorAll('.meeting-row').length === 1"), 20_000, "the meeting in the list");
    await tesvar.execute("document.querySelector('.meeting-row').click()");
    await click(tesvar, "Generate notes");
    await waitFor(async () => (await textOf(tesvar, ".workspace-status")) === "Generate meeting notes complete.", ANSWER_TIMEOUT_MS, "the generated notes");
    const notes = await tesvar.execute("return document.querySelector('textarea')?.value ?? null");
    assert.match(notes ?? "", new RegExp(HEARD.replace(/[.?]/g, "\\$&")));
    await tesvar.switchToWindow(overlay);
  });
});
