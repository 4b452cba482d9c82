// The overlay as a user works it, for the tests that drive the real program:
//
//   await startSession(tesvar)            Start, pressed again until the session runs
//   await endSession(tesvar)              the end-session control and its confirmation
//   await ask(tesvar, question)           types the toolbar's question and presses Assist
//   await answerCard(tesvar)              the answer card as shown: {counter, blocks, strong, code, stoppedNote, chips, answering}
//   await untilAnswer(tesvar, predicate, timeoutMs, what)   waits for the card to satisfy predicate
//   await toolbar(tesvar)                 the meeting toolbar: {status, segments, input, hidden}
//   await untilToolbar(tesvar, predicate, timeoutMs, what)
//   await openWorkspace(tesvar)           the user menu's workspace row; answers {overlay, workspace}
//                                         window handles, the workspace's current
//   await tesvar.execute(WATCH_TOASTS)    keeps every toast from then on in window.__toasts
//   await listeningMissing(stack)         why listening cannot be tested here, or null
//   await startListening(tesvar, speechOrigin, heardBefore)   Listen, until the speech server hears audio
//   await heardSamples(speechOrigin)      how many samples our speech server has heard
//   await pulseServer(), pulseMissing(), playPhrase(phrase)   PulseAudio and the tone command
import { execFile } from "node:child_process";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { pressButton } from "./sign-in.mjs";
import { missingPrerequisite, waitFor } from "./webkit-driver.mjs";

const run = promisify(execFile);
const toneCommand = fileURLToPath(new URL("../../cloud/dev/toneWords.mjs", import.meta.url));
const QUESTION_INPUT = 'input[aria-label="Question for meeting assistant"]';

export const hasButton = (tesvar, name) =>
  tesvar.execute(
    `return Array.from(document.querySelectorAll("button")).some((b) => (b.getAttribute("aria-label") || b.textContent.trim()) === arguments[0]);`,
    [name],
  );

// Start does nothing until the account's data has loaded: pressed again until the session runs.
export async function startSession(tesvar) {
  for (let tries = 1; ; tries += 1) {
    await pressButton(tesvar, "Start");
    try {
      return await waitFor(() => hasButton(tesvar, "Click to end session"), 5000, "the running session");
    } catch (failure) {
      if (tries === 12) throw failure;
    }
  }
}

export async function endSession(tesvar) {
  await waitFor(() => pressButton(tesvar, "Click to end session"), 10_000, "the end-session control");
  await waitFor(() => pressButton(tesvar, "Click again to end session"), 10_000, "the end-session confirmation");
}

// Waits until `read` answers a value satisfying `predicate`; a timeout names what it showed last.
async function untilShown(read, predicate, timeoutMs, what) {
  let last = null;
  try {
    return await waitFor(async () => (await predicate((last = await read()))) && last, timeoutMs, what);
  } catch (failure) {
    throw new Error(`${/** @type {Error} */ (failure).message}; the overlay showed ${JSON.stringify(last)}`);
  }
}

// The answer card and the toolbar's answer button as the user sees them.
export const answerCard = (tesvar) =>
  tesvar.execute(`
    const card = document.querySelector(".answer-card");
    const markdown = card?.querySelector(".markdown-content");
    const names = Array.from(document.querySelectorAll(".meeting-question button"), (button) => button.textContent.trim());
    return {
      counter: card?.querySelector(".answer-counter")?.textContent.replace(/\\s+/g, " ").trim() ?? null,
      blocks: Array.from(markdown?.querySelectorAll("p, li") ?? [], (block) => block.textContent),
      strong: Array.from(markdown?.querySelectorAll("strong") ?? [], (block) => block.textContent),
      code: Array.from(markdown?.querySelectorAll("pre code") ?? [], (block) => block.textContent),
      stoppedNote: markdown?.querySelector("p:last-child > em")?.textContent ?? null,
      chips: Array.from(card?.querySelectorAll(".answer-suggestions button") ?? [], (chip) => chip.textContent.trim()),
      answering: names.includes("Stop answer"),
    };`);

export const untilAnswer = (tesvar, predicate, timeoutMs, what) => untilShown(() => answerCard(tesvar), predicate, timeoutMs, what);

// Types into the toolbar's question as the React input expects, then presses Assist.
export async function ask(tesvar, question) {
  await tesvar.execute(
    `const input = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[1]);
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
    [QUESTION_INPUT, question],
  );
  await waitFor(
    () => tesvar.execute("return document.querySelector(arguments[0])?.value === arguments[1]", [QUESTION_INPUT, question]),
    5000,
    "the typed question",
  );
  await waitFor(() => pressButton(tesvar, "Assist"), 10_000, "the Assist button");
}

export const toolbar = (tesvar) =>
  tesvar.execute(`
    const status = document.querySelector(".meeting-status");
    const segments = Array.from(document.querySelectorAll(".meeting-transcript .transcript-segment"), (segment) => ({
      text: segment.childNodes[segment.childNodes.length - 1]?.textContent.trim() ?? "",
      gap: segment.classList.contains("transcript-gap"),
    }));
    const input = document.querySelector(arguments[0]);
    return { status: status?.textContent ?? "", segments, input: input?.value ?? "", hidden: document.visibilityState === "hidden" };`, [QUESTION_INPUT]);

export const untilToolbar = (tesvar, predicate, timeoutMs, what) => untilShown(() => toolbar(tesvar), predicate, timeoutMs, what);

export const heardSamples = async (speechOrigin) => (await (await fetch(`${speechOrigin}/control/heard`)).json()).samples;

// Listen, once the session runs; done when audio reaches the speech server past `heardBefore`.
export async function startListening(tesvar, speechOrigin, heardBefore) {
  // Listen answers "Start a meeting first." until the session's meeting record has loaded.
  await untilToolbar(
    tesvar,
    async (shown) => {
      if (shown.status === "Ready when you are") await pressButton(tesvar, "Listen");
      return shown.status === "Listening";
    },
    60_000,
    "listening",
  );
  // A null sink nobody listened to renders in blocks of seconds, and switches to the capture's
  // short fragments only once the block under way has ended: a phrase played before the first
  // audio reached the speech server could fall into that switch.
  await waitFor(async () => (await heardSamples(speechOrigin)) > heardBefore, 30_000, "audio at the speech server");
}

// The first-run tour covers the overlay on a new profile: stepped through to its end, which is a
// setting of the device.
export async function finishTour(tesvar) {
  await waitFor(
    async () => (await pressButton(tesvar, "Start coaching")) || ((await pressButton(tesvar, "Next")) && false),
    20_000,
    "the end of the tour",
  );
  await waitFor(() => tesvar.execute("return document.querySelector('.tour-card') === null"), 10_000, "the tour to close");
}

// Opens the workspace from the overlay's user menu and makes its window the current one.
export async function openWorkspace(tesvar) {
  const overlay = await tesvar.windowHandle();
  await waitFor(() => pressButton(tesvar, "Profile settings"), 20_000, "the user menu");
  await waitFor(() => pressButton(tesvar, "Meetings · Context library · Settings"), 20_000, "the workspace row of the user menu");
  const workspace = await tesvar.waitForNewWindow([overlay], 20_000);
  await tesvar.switchToWindow(workspace);
  await waitFor(() => tesvar.execute("return new URLSearchParams(location.search).get('view') === 'workspace'"), 20_000, "the workspace page");
  return { overlay, workspace };
}

// Every toast the overlay shows from now on, kept after it closes.
export const WATCH_TOASTS = `
  window.__toasts = [];
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const toast of document.querySelectorAll(".toast")) {
      if (seen.has(toast)) continue;
      seen.add(toast);
      window.__toasts.push({
        title: toast.querySelector(".toast-title")?.textContent ?? "",
        description: toast.querySelector(".toast-description")?.textContent ?? "",
        error: toast.classList.contains("toast-error"),
      });
    }
  }).observe(document.body, { childList: true, subtree: true });`;

// The program runs with a runtime folder of its own, so it is told where the daemon is.
export async function pulseServer() {
  const { stdout } = await run("pactl", ["info"]);
  return process.env.PULSE_SERVER ?? /^Server String: (.+)$/m.exec(stdout)?.[1] ?? "";
}

export async function pulseMissing() {
  try {
    return (await pulseServer()) ? null : "the PulseAudio daemon names no server";
  } catch {
    return "no PulseAudio daemon is reachable";
  }
}

// Listening needs the program, the local stack, our speech server and PulseAudio.
export async function listeningMissing(stack) {
  return (
    missingPrerequisite() ??
    stack.missing ??
    (process.env.TESVAR_SPEECH_ORIGIN ? null : "the speech server is not running (TESVAR_SPEECH_ORIGIN unset)") ??
    (await pulseMissing())
  );
}

// The capture pads a source that falls 0.2 s behind the other with silence, and a new playback
// stream joining the sink can stall its monitor for about that long: the phrase starts after
// half a second of silence, so a stall at its start splits no word.
export const playPhrase = (phrase) => run(process.execPath, [toneCommand, "--lead-ms", "500", phrase]);
