// Live listening in the real program: a phrase of tones played into the PulseAudio sink reaches
// the transcript through native capture, the page's speech socket and our speech server, and the
// one-line transcript keeps its newest time whole at the overlay's width; a
// dropped socket recovers in a new segment, also with the overlay hidden; the session's end
// leaves the transcript in the Firestore emulator.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { listDocuments } from "../../cloud/dev/emulator-rest.mjs";
import { resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { decodePng } from "./png.mjs";
import {
  endSession,
  finishTour,
  heardSamples,
  listeningMissing,
  playPhrase,
  pulseServer,
  startListening,
  toolbar,
  untilToolbar,
} from "../testing/overlay.mjs";
import { pressButton, signIn, startSignedOutTesvar } from "../testing/sign-in.mjs";
import { waitFor } from "../testing/webkit-driver.mjs";

const run = promisify(execFile);
const stack = runningStack();
const speech = process.env.TESVAR_SPEECH_ORIGIN;

const missing = await listeningMissing(stack);

const firestoreDocuments = (path) => listDocuments(stack.firestoreHost, stack.project, path);

const PHRASE = "okay . so what is your notice period ? I think we can start next week";

// The collapsed line's newest time stamp: whether the line overflows its box, whether the time
// lies wholly inside the box, whether it is what shows at its left and right ends, and the strip
// of the box between its inner left edge and the time, with the box's colour.
const NEWEST_TIME = `
  const box = document.querySelector(".meeting-transcript");
  const time = box.querySelector(".transcript-segment:last-child time");
  const outer = box.getBoundingClientRect();
  const at = time.getBoundingClientRect();
  const inner = outer.left + box.clientLeft;
  const shows = (x) => time.contains(document.elementFromPoint(x, at.top + at.height / 2));
  return {
    overflows: box.scrollWidth > box.clientWidth,
    whole: at.left >= inner && at.right <= inner + box.clientWidth,
    onTop: shows(at.left + 1) && shows(at.right - 1),
    strip: { left: inner, right: at.left, top: at.top, bottom: at.bottom, scale: window.devicePixelRatio },
    colour: getComputedStyle(box).backgroundColor.match(/\\d+/g).slice(0, 3).map(Number),
  };`;

// The strip's pixels on a screenshot that are not the box's own colour.
async function strangePixels(tesvar, { strip, colour }) {
  const image = decodePng(await tesvar.screenshot());
  let strange = 0;
  for (let y = Math.ceil(strip.top * strip.scale); y < Math.floor(strip.bottom * strip.scale); y += 1)
    for (let x = Math.ceil(strip.left * strip.scale); x < Math.floor(strip.right * strip.scale); x += 1)
      if (image.pixel(x, y).slice(0, 3).some((channel, index) => Math.abs(channel - colour[index]) > 8)) strange += 1;
  return strange;
}

describe("listening in the real program", { skip: missing ?? false }, () => {
  let account;
  let tesvar;

  before(async () => {
    await resetEmulators(stack);
    const heardBefore = await heardSamples(speech);
    account = await startSignedOutTesvar({ env: { PULSE_SERVER: await pulseServer() } });
    tesvar = account.tesvar;
    await signIn(tesvar);
    await finishTour(tesvar);
    await waitFor(() => pressButton(tesvar, "Start"), 20_000, "the Start button");
    await startListening(tesvar, speech, heardBefore);
  });

  after(async () => {
    await account?.close();
  });

  test("a phrase played into the speakers shows in the transcript and its question is offered", async () => {
    await playPhrase(PHRASE);
    await untilToolbar(
      tesvar,
      (shown) => shown.segments.some((segment) => segment.text === "okay. so what is your notice period? I think we can start next week"),
      30_000,
      "the phrase in the transcript",
    );
    assert.equal((await toolbar(tesvar)).input, "so what is your notice period?");
    // The line is longer than its box and shows its right end; the newest segment's time still
    // shows whole inside the box, on top of the words it covers, and no letter shows beside it.
    const newest = await tesvar.execute(NEWEST_TIME);
    assert.deepEqual(
      { overflows: newest.overflows, whole: newest.whole, onTop: newest.onTop, strangePixels: await strangePixels(tesvar, newest) },
      { overflows: true, whole: true, onTop: true, strangePixels: 0 },
    );
  });

  test("the live dot holds a still halo, which draws no frames of its own", async () => {
    const dot = await tesvar.execute(`const dot = document.querySelector(".meeting-status .status-dot");
      const style = getComputedStyle(dot);
      return { live: dot.classList.contains("is-live"), background: style.backgroundColor, halo: style.boxShadow,
               animation: style.animationName, transition: style.transitionDuration, running: dot.getAnimations().length };`);
    assert.deepEqual(dot, {
      live: true,
      background: "rgb(172, 213, 183)",
      halo: "rgba(172, 213, 183, 0.35) 0px 0px 0px 3px",
      animation: "none",
      transition: "0s",
      running: 0,
    });
  });

  // The hidden overlay's page keeps its 20 ms pump going (timer throttling is off on our views).
  for (const hidden of [false, true]) {
    test(`a dropped socket reconnects with a gap note and goes on in a new segment${hidden ? ", overlay hidden" : ""}`, async (t) => {
      if (hidden) {
        if (!process.env.DISPLAY) return t.skip("needs the display the program runs on for the show shortcut");
        await run("xdotool", ["key", "--clearmodifiers", "ctrl+b"]);
        await waitFor(async () => (await toolbar(tesvar)).hidden, 10_000, "the overlay to hide");
      }
      const before = (await toolbar(tesvar)).segments.length;
      await fetch(`${speech}/control/drop`, { method: "POST" });
      await untilToolbar(tesvar, (shown) => shown.status === "Reconnecting…", 10_000, "Reconnecting…");
      const recovering = await toolbar(tesvar);
      assert.deepEqual(recovering.segments.at(-1), {
        text: "Connection interrupted; speech during recovery may be missing.",
        gap: true,
      });
      await untilToolbar(tesvar, (shown) => shown.status === "Listening", 30_000, "listening again");
      await playPhrase("hello how are you ?");
      await untilToolbar(tesvar, (shown) => shown.segments.at(-1)?.text === "hello how are you?", 30_000, "the new words in a new segment");
      assert.equal((await toolbar(tesvar)).segments.length, before + 2);
      if (hidden) {
        assert.equal((await toolbar(tesvar)).hidden, true);
        await run("xdotool", ["key", "--clearmodifiers", "ctrl+b"]);
        // The words that came while hidden show at the line's right end once the overlay shows.
        await waitFor(async () => !(await toolbar(tesvar)).hidden, 10_000, "the overlay to show");
        const line = await tesvar.execute(`const box = document.querySelector(".meeting-transcript");
          return { overflow: box.scrollWidth - box.clientWidth, scrolled: box.scrollLeft };`);
        assert.ok(line.overflow > 0, "the transcript is longer than its line");
        assert.ok(Math.abs(line.scrolled - line.overflow) <= 1, JSON.stringify(line));
      }
    });
  }

  test("after the session ends the Firestore emulator holds the meeting, ended, with its segments", async () => {
    await endSession(tesvar);
    const [user] = await firestoreDocuments("users");
    assert.ok(user, "the signed-in user's document");
    const uid = user.name.slice(user.name.lastIndexOf("/") + 1);
    const meeting = await waitFor(
      async () => (await firestoreDocuments(`users/${uid}/meetings`)).find((document) => document.fields?.ended?.booleanValue === true),
      30_000,
      "the meeting marked ended in the cloud",
    );
    // The segments are written after the meeting's document.
    const texts = await waitFor(
      async () => {
        const slices = await firestoreDocuments(`${meeting.name.split("/documents/")[1]}/segments`);
        const found = slices.map((slice) => slice.fields.text.stringValue);
        return found.includes("okay. so what is your notice period? I think we can start next week") && found;
      },
      30_000,
      "the meeting's segments in the cloud",
    );
    assert.ok(texts.includes("Connection interrupted; speech during recovery may be missing."), JSON.stringify(texts));
    assert.ok(texts.includes("hello how are you?"), JSON.stringify(texts));
  });
});
