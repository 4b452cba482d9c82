// Live listening figures of the real program (a TESVAR_LOCAL_CLOUD build), with tones played
// through PulseAudio into tesvar_speakers:
//  - latency per word, from the tone's end in the sink (seen on the sink's monitor by a reader of
//    our own) to the server hearing it, and from there to its text in the overlay's DOM; median
//    and p95, with the overlay shown and hidden (the show shortcut, CmdOrCtrl+B);
//  - CPU while listening of tesvar and its web and network processes (PulseAudio and the
//    speech server apart), as a share of one core;
//  - layout cost of one transcript update at a 1-minute and a 1-hour transcript in the page's
//    WebKit, one box per segment beside one inline flow.
// Run from the repository with the local stack and PulseAudio (the speech server runs in here, on
// the port the build's page connects to):
//   TESVAR_CLOUD_PORT_OFFSET=200 scripts/lib/cloud.sh run bash -c \
//     'source scripts/lib/pulse.sh && tesvar_ensure_pulse && node bench/live_listen.mjs [rounds]'
import { execFile, spawn } from "node:child_process";
import { readdir, readFile } from "node:fs/promises";
import { promisify } from "node:util";
import { startSpeechServer } from "../cloud/dev/speech-server.mjs";
import { FRAME_SAMPLES, playPhrase, STREAM_RATE, ToneRecognizer, TONE_WORDS } from "../cloud/dev/toneWords.mjs";
import { cloudStack, resetCloud } from "../web/e2e/cloud-stack.mjs";
import { signIn, startSignedOutTesvar } from "../web/e2e/sign-in.mjs";
import { missingPrerequisite, waitFor } from "../web/e2e/webkit-driver.mjs";

const run = promisify(execFile);
const ROUNDS = Number(process.argv[2] ?? 3);
const PHRASE = "hello how are you ? we can start next week , thanks";
const SPEECH_PORT = 9311 + Number(process.env.TESVAR_CLOUD_PORT_OFFSET ?? 0);

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
};
const figure = (values) => `median ${quantile(values, 0.5).toFixed(0)} ms, p95 ${quantile(values, 0.95).toFixed(0)} ms (n=${values.length})`;

// Tone ends as the sink's monitor shows them: a 20 ms frame that ends a run of one token's frames.
function watchSinkTones() {
  const reader = spawn("parec", ["--raw", "--format=s16le", `--rate=${STREAM_RATE}`, "--channels=1", "--latency-msec=5", "-d", "tesvar_speakers.monitor"]);
  const recognizer = new ToneRecognizer(() => {});
  const ends = [];
  let frame = new Float64Array(FRAME_SAMPLES);
  let fill = 0;
  let last = -1;
  let run = 0;
  reader.stdout.on("data", (bytes) => {
    const arrived = Date.now();
    const samples = bytes.length >> 1;
    for (let i = 0; i < samples; i += 1) {
      frame[fill] = bytes.readInt16LE(i * 2) / 32768;
      fill += 1;
      if (fill < FRAME_SAMPLES) continue;
      fill = 0;
      const token = recognizer.frameToken(frame);
      // The frame ended (samples - i - 1) samples before this read arrived.
      const at = arrived - ((samples - i - 1) * 1000) / STREAM_RATE;
      if (token !== last && last >= 0 && run >= ToneRecognizer.FRAMES_PER_WORD) ends.push({ word: TONE_WORDS[last], at });
      run = token === last ? run + 1 : 1;
      last = token;
      frame = new Float64Array(FRAME_SAMPLES);
    }
  });
  return { ends, stop: () => reader.kill() };
}

const WATCH_DOM = `
  window.__benchWords = [];
  const seen = new Map();
  new MutationObserver(() => {
    const segments = document.querySelectorAll(".meeting-transcript .transcript-segment:not(.transcript-gap)");
    const last = segments[segments.length - 1];
    if (!last) return;
    const text = last.childNodes[last.childNodes.length - 1].textContent.trim();
    const words = text.split(/\\s+|(?=[,.?])/).filter(Boolean);
    const key = last.querySelector("time").dateTime;
    const known = seen.get(key) ?? 0;
    for (let i = known; i < words.length; i += 1) window.__benchWords.push({ word: words[i], at: Date.now() });
    seen.set(key, words.length);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;

// Pairs the i-th sink tone end with the i-th server word and the i-th DOM word of one phrase.
function latencies(ends, heard, shown) {
  const stages = { sinkToServer: [], serverToDom: [], total: [] };
  const n = Math.min(ends.length, heard.length, shown.length);
  for (let i = 0; i < n; i += 1) {
    const end = ends[i];
    const server = heard[i];
    const dom = shown[i];
    if (!end || !server || !dom || end.word !== server.word || server.word !== dom.word) continue;
    stages.sinkToServer.push(server.at - end.at);
    stages.serverToDom.push(dom.at - server.at);
    stages.total.push(dom.at - end.at);
  }
  return stages;
}

// The program runs with a runtime folder of its own, so it is told where the daemon is.
async function pulseServer() {
  const { stdout } = await run("pactl", ["info"]);
  return process.env.PULSE_SERVER ?? /^Server String: (.+)$/m.exec(stdout)?.[1] ?? "";
}

async function processTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = (await readFile(`/proc/${pid}/stat`, "utf8")).split(") ")[1].split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // a process that ended counts no more
    }
  }
  return ticks;
}

// This run's program and its WebKit children (names cut to 15 characters): the processes whose
// environment names its profile.
async function programPids(home) {
  const pids = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const environment = await readFile(`/proc/${entry}/environ`, "utf8").catch(() => "");
    const command = await readFile(`/proc/${entry}/comm`, "utf8").catch(() => "");
    if (environment.includes(home) && /^(tesvar|WebKitWebProces|WebKitNetworkPr)/.test(command)) pids.push(Number(entry));
  }
  return pids;
}

const LAYOUT = `
  const [words, boxes] = arguments;
  const host = document.createElement("div");
  host.className = "meeting-transcript is-expanded";
  host.style.cssText = "position:fixed;left:0;top:0;width:380px;height:88px;overflow:auto;visibility:hidden";
  const segmentCount = Math.max(1, Math.ceil(words / 700));
  const perSegment = Math.ceil(words / segmentCount);
  const texts = Array.from({ length: segmentCount }, (_, s) => Array.from({ length: perSegment }, (_, w) => "word" + ((s * perSegment + w) % 97)).join(" "));
  const spans = texts.map((text) => {
    const span = document.createElement("span");
    if (boxes) span.style.display = "inline-block";
    span.textContent = text;
    host.append(span, " · ");
    return span;
  });
  document.body.append(host);
  void host.scrollHeight;
  const last = spans[spans.length - 1];
  const times = [];
  for (let i = 0; i < 40; i += 1) {
    last.textContent += " more";
    const start = performance.now();
    void host.scrollHeight;
    times.push(performance.now() - start);
  }
  host.remove();
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];`;

async function main() {
  const stack = cloudStack();
  const missing = missingPrerequisite() ?? stack.missing;
  if (missing) throw new Error(missing);
  const heard = [];
  const server = await startSpeechServer({ port: SPEECH_PORT, onWord: (word, at) => heard.push({ word, at }) });
  await resetCloud(stack);
  const account = await startSignedOutTesvar({ env: { PULSE_SERVER: await pulseServer() } });
  const tesvar = account.tesvar;
  try {
    await signIn(tesvar);
    const press = (name) =>
      tesvar.execute(
        `const b = Array.from(document.querySelectorAll("button")).find((b) => (b.getAttribute("aria-label") || b.textContent.trim()) === arguments[0]);
         if (!b || b.disabled) return false; b.click(); return true;`,
        [name],
      );
    await waitFor(() => press("Start"), 20_000, "Start");
    // Listen answers "Start a meeting first." until the session's meeting record has loaded.
    await waitFor(
      async () => {
        const status = await tesvar.execute(`return document.querySelector(".meeting-status")?.textContent ?? ""`);
        if (status === "Ready when you are") await press("Listen");
        return status === "Listening";
      },
      60_000,
      "listening",
    );
    await tesvar.execute(WATCH_DOM);

    for (const hidden of [false, true]) {
      if (hidden) {
        await run("xdotool", ["key", "--clearmodifiers", "ctrl+b"]);
        await waitFor(() => tesvar.execute(`return document.visibilityState === "hidden"`), 10_000, "the overlay to hide");
      }
      const all = { sinkToServer: [], serverToDom: [], total: [] };
      for (let round = 0; round < ROUNDS; round += 1) {
        heard.length = 0;
        await tesvar.execute("window.__benchWords.length = 0");
        const sink = watchSinkTones();
        await playPhrase(PHRASE);
        await new Promise((resolve) => setTimeout(resolve, 1500));
        sink.stop();
        const shown = await tesvar.execute("return window.__benchWords");
        const stages = latencies(sink.ends, heard, shown);
        for (const key of Object.keys(all)) all[key].push(...stages[key]);
      }
      const view = hidden ? "overlay hidden" : "overlay shown";
      console.log(`latency, ${view}: sink→server ${figure(all.sinkToServer)}; server→DOM ${figure(all.serverToDom)}; total ${figure(all.total)}`);
    }
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+b"]).catch(() => {});

    const pids = await programPids(account.home);
    const ticksPerSecond = Number((await run("getconf", ["CLK_TCK"])).stdout.trim());
    const before = await processTicks(pids);
    const started = Date.now();
    await new Promise((resolve) => setTimeout(resolve, 20_000));
    const seconds = (Date.now() - started) / 1000;
    const used = (await processTicks(pids)) - before;
    console.log(`CPU while listening (tesvar + web + network, ${pids.length} processes): ${((100 * used) / ticksPerSecond / seconds).toFixed(1)} % of one core over ${seconds.toFixed(0)} s`);

    for (const [label, words] of [
      ["1-minute transcript (150 words)", 150],
      ["1-hour transcript (9,000 words)", 9000],
    ]) {
      const boxed = await tesvar.execute(LAYOUT, [words, true]);
      const inline = await tesvar.execute(LAYOUT, [words, false]);
      console.log(`layout per update, ${label}: boxes ${boxed.toFixed(2)} ms, one inline flow ${inline.toFixed(2)} ms`);
    }
  } finally {
    await account.close();
    await server.close();
  }
}

main().catch((failure) => {
  console.error(failure instanceof Error ? failure.message : failure);
  process.exit(1);
});
