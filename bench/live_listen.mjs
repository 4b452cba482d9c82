// Live listening figures of the real program (a TESVAR_LOCAL_CLOUD build), with tones played
// through PulseAudio into tesvar_speakers:
//  - latency per word, from the tone's end in the sink (seen on the sink's monitor by a reader of
//    our own) to the server hearing it, and from there to its text in the overlay's DOM; median
//    and p95, with the overlay shown and hidden (the show shortcut, CmdOrCtrl+B);
//  - CPU while listening of tesvar and its web and network processes, as a share of one core,
//    with its busiest threads and their wake-ups; PulseAudio, the X server and this process (the
//    speech server) apart; beside it the same run's floor program doing the whole job natively,
//    and a bare WebKit window doing only the page's reads and sends, and only its sends; while the
//    overlay is shown, also how often the X server saw its window change and how much of it each
//    time;
//  - counts of the page's own work per second while listening (timers, frames, React's tasks,
//    socket sends and messages, bridge calls, IndexedDB requests, DOM mutations), and the CPU one
//    transcript message costs, shown and hidden;
//  - layout cost of one transcript update at a 1-minute and a 1-hour transcript in the page's
//    WebKit, one box per segment beside one inline flow.
// Run from the repository with the local stack and PulseAudio (the speech server runs in here, on
// the port the build's page connects to), the stack at the port offset the program was built with
// (TESVAR_CLOUD_PORT_OFFSET of scripts/build, 0 by default): the page reaches no other ports.
//   scripts/lib/cloud.sh run bash -c \
//     'source scripts/lib/pulse.sh && tesvar_ensure_pulse && trap tesvar_stop_pulse EXIT &&
//      node bench/live_listen.mjs [rounds] [--overlay]'
import { execFile, spawn } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { promisify } from "node:util";
import { SMOKE } from "./lib/smoke.mjs";
import { bareWindowCpu, CPU_SECONDS, measureCpu, median, ownPids, programPids, spread, threadCpuTime } from "./lib/cpu.mjs";
import { describeUpdates, windowUpdates } from "./lib/window_updates.mjs";
import { startSpeechServer } from "../cloud/dev/speech-server.mjs";
import { FRAME_SAMPLES, playPhrase, STREAM_RATE, ToneRecognizer, TONE_WORDS } from "../cloud/dev/toneWords.mjs";
import { resetEmulators, runningStack } from "../cloud/dev/local-stack.mjs";
import { signIn, startSignedOutTesvar } from "../web/testing/sign-in.mjs";
import { missingPrerequisite, waitFor } from "../web/testing/webkit-driver.mjs";

const run = promisify(execFile);
const ARGS = process.argv.slice(2);
const ROUNDS = Number(ARGS.find((arg) => /^\d+$/.test(arg)) ?? 3);
// With --overlay, only what showing the overlay costs while listening, in rounds of five stages
// side by side: shown with words arriving, shown with no new words, hidden with no new words,
// hidden with words arriving, and the floor program; without the latency rounds and the stages
// after them.
const OVERLAY_ONLY = ARGS.includes("--overlay");
const PHRASE = "hello how are you ? we can start next week , thanks";
const FLOOR = new URL("../build/release/bench/live_floor", import.meta.url).pathname;
const PUMP = new URL("../build/release/bench/webkit_pump", import.meta.url).pathname;
const SPEECH_PORT = 9311 + Number(process.env.TESVAR_CLOUD_PORT_OFFSET ?? 0);

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
};
const figure = (values) => `median ${quantile(values, 0.5).toFixed(0)} ms, p95 ${quantile(values, 0.95).toFixed(0)} ms (n=${values.length})`;

// Tone ends in a stream of 20 ms frames: a frame that ends a run of one token's frames.
class ToneEnds {
  ends = [];
  #recognizer = new ToneRecognizer(() => {});
  #last = -1;
  #run = 0;

  push(frame, at) {
    const token = this.#recognizer.frameToken(frame);
    if (token !== this.#last && this.#last >= 0 && this.#run >= ToneRecognizer.FRAMES_PER_WORD)
      this.ends.push({ word: TONE_WORDS[this.#last], at });
    this.#run = token === this.#last ? this.#run + 1 : 1;
    this.#last = token;
  }
}

// Tone ends as the sink's monitor shows them.
function watchSinkTones() {
  const reader = spawn("parec", ["--raw", "--format=s16le", `--rate=${STREAM_RATE}`, "--channels=1", "--latency-msec=5", "-d", "tesvar_speakers.monitor"]);
  const tones = new ToneEnds();
  let frame = new Float64Array(FRAME_SAMPLES);
  let fill = 0;
  reader.stdout.on("data", (bytes) => {
    const arrived = Date.now();
    const samples = bytes.length >> 1;
    for (let i = 0; i < samples; i += 1) {
      frame[fill] = bytes.readInt16LE(i * 2) / 32768;
      fill += 1;
      if (fill < FRAME_SAMPLES) continue;
      fill = 0;
      // The frame ended (samples - i - 1) samples before this read arrived.
      tones.push(frame, arrived - ((samples - i - 1) * 1000) / STREAM_RATE);
      frame = new Float64Array(FRAME_SAMPLES);
    }
  });
  return { ends: tones.ends, stop: () => reader.kill() };
}

// Tone ends in the audio the page sent, each 20 ms chunk at the time of its send.
function sentTones(sent) {
  const tones = new ToneEnds();
  for (const [at, data] of sent) {
    const bytes = Buffer.from(data, "base64");
    const frame = new Float64Array(bytes.length >> 1);
    for (let i = 0; i < frame.length; i += 1) frame[i] = bytes.readInt16LE(i * 2) / 32768;
    tones.push(frame, at);
  }
  return tones.ends;
}

// The page's audio messages as it sends them, while the bench records (the socket's own send
// stays in place for the CPU figures).
const WATCH_SENT = `
  window.__benchSent = [];
  window.__benchSocketSend = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === "string" && data.startsWith('{"realtimeInput":{"audio"'))
      window.__benchSent.push([Date.now(), JSON.parse(data).realtimeInput.audio.data]);
    return window.__benchSocketSend.call(this, data);
  };`;
const UNWATCH_SENT = `WebSocket.prototype.send = window.__benchSocketSend; window.__benchSent = [];`;

const WATCH_DOM = `
  window.__benchWords = [];
  const seen = new Map();
  window.__benchWordWatch = new MutationObserver(() => {
    const segments = document.querySelectorAll(".meeting-transcript .transcript-segment:not(.transcript-gap)");
    const last = segments[segments.length - 1];
    if (!last) return;
    const text = last.childNodes[last.childNodes.length - 1].textContent.trim();
    const words = text.split(/\\s+|(?=[,.?])/).filter(Boolean);
    const key = last.querySelector("time").dateTime;
    const known = seen.get(key) ?? 0;
    for (let i = known; i < words.length; i += 1) window.__benchWords.push({ word: words[i], at: Date.now() });
    seen.set(key, words.length);
  });
  window.__benchWordWatch.observe(document.body, { subtree: true, childList: true, characterData: true });`;
// The CPU figures count none of the latency watching.
const UNWATCH_DOM = `window.__benchWordWatch.disconnect(); window.__benchWords = [];`;

// Counters of the page's own work, taken by wrapping what the page calls (timers, frames, the
// React scheduler's message port, the socket, the bridge, IndexedDB, fetch and XMLHttpRequest)
// and by watching the DOM; `window.__benchCounts.stop()` answers them per second and puts all
// back as it was, so the CPU figures after it count none of this.
const WATCH_WORK = `
  {
    const counts = {};
    const undo = [];
    const count = (name, by = 1) => (counts[name] = (counts[name] ?? 0) + by);
    const wrap = (target, name, label, each) => {
      const original = target[name];
      if (typeof original !== "function") return;
      const own = Object.prototype.hasOwnProperty.call(target, name);
      undo.push(() => (own ? (target[name] = original) : delete target[name]));
      target[name] = function (...args) {
        count(label);
        each?.(args, this);
        return original.apply(this, args);
      };
    };
    wrap(window, "setTimeout", "setTimeout", ([, delay]) => count("setTimeout " + (delay === undefined ? 0 : Math.round(delay))));
    wrap(window, "setInterval", "setInterval");
    wrap(window, "requestAnimationFrame", "requestAnimationFrame");
    wrap(MessagePort.prototype, "postMessage", "MessagePort.postMessage (React scheduler tasks)");
    const sockets = new WeakSet();
    wrap(WebSocket.prototype, "send", "WebSocket.send", ([data], socket) => {
      count("WebSocket.send bytes", typeof data === "string" ? data.length : 0);
      if (sockets.has(socket)) return;
      sockets.add(socket);
      socket.addEventListener("message", () => count("WebSocket message"));
    });
    wrap(IDBDatabase.prototype, "transaction", "IndexedDB transaction");
    for (const request of ["get", "getAll", "put", "add", "delete", "openCursor"]) wrap(IDBObjectStore.prototype, request, "IndexedDB " + request);
    wrap(window, "fetch", "fetch");
    wrap(XMLHttpRequest.prototype, "send", "XMLHttpRequest.send");
    const handler = window.webkit?.messageHandlers?.tesvar;
    if (handler) wrap(handler, "postMessage", "bridge", ([text]) => {
      try { count("bridge " + JSON.parse(text).cmd); } catch { count("bridge ?"); }
    });
    const observer = new MutationObserver((records) => {
      count("DOM mutation callbacks");
      count("DOM mutation records", records.length);
    });
    observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    undo.push(() => observer.disconnect());
    const since = performance.now();
    window.__benchCounts = {
      stop() {
        const seconds = (performance.now() - since) / 1000;
        for (const step of undo.reverse()) step();
        return Object.fromEntries(Object.entries(counts).map(([name, value]) => [name, value / seconds]));
      },
    };
  }`;

async function measureWork(tesvar, label) {
  await tesvar.execute(WATCH_WORK);
  await new Promise((resolve) => setTimeout(resolve, 10_000));
  const rates = await tesvar.execute("return window.__benchCounts.stop()");
  const shown = Object.entries(rates)
    .filter(([, rate]) => rate >= 0.05)
    .sort(([a], [b]) => (a < b ? -1 : 1))
    .map(([name, rate]) => `${name} ${rate >= 10 ? rate.toFixed(0) : rate.toFixed(1)}`);
  console.log(`page work per second, ${label}: ${shown.join(", ")}`);
}

// The page's live socket as it sends: kept for the message costs below.
const CATCH_SOCKET = `
  const done = arguments[arguments.length - 1];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    window.__benchSocket = this;
    WebSocket.prototype.send = send;
    done(true);
    return send.call(this, data);
  };`;

// Hands the page's live socket `count` messages of one word each, `every` ms apart, as the
// speech service sends them (JSON in a binary frame); answers once all are handed.
const SAY = `
  const [every, count] = arguments;
  const done = arguments[arguments.length - 1];
  const encoder = new TextEncoder();
  let said = 0;
  const timer = setInterval(() => {
    said += 1;
    const text = "word" + (said % 97);
    window.__benchSocket.onmessage({ data: encoder.encode(JSON.stringify({ serverContent: { inputTranscription: { text } } })).buffer });
    if (said >= count) {
      clearInterval(timer);
      done(said);
    }
  }, every);`;

// CPU nanoseconds of each process over `seconds`, by process name.
async function processCpu(pids, seconds, during = () => new Promise((resolve) => setTimeout(resolve, seconds * 1000))) {
  const before = await threadCpuTime(pids);
  await during();
  const after = await threadCpuTime(pids);
  const byProcess = new Map();
  for (const [key, nanoseconds] of after) {
    const name = key.split("/")[0];
    byProcess.set(name, (byProcess.get(name) ?? 0) + nanoseconds - (before.get(key) ?? 0));
  }
  return byProcess;
}

// What one transcript message costs while listening is paused (no reads, no sends), the live
// socket still open: CPU per message beyond the same stretch without messages, by process; the
// median of a few rounds, as the machine's other work makes each round noisy.
async function measureMessageCost(tesvar, pids, label) {
  const MESSAGES = 100;
  const EVERY_MS = 100;
  const ROUNDS = 3;
  const seconds = (MESSAGES * EVERY_MS) / 1000;
  const rounds = new Map();
  for (let round = 0; round < ROUNDS; round += 1) {
    const quiet = await processCpu(pids, seconds);
    const busy = await processCpu(pids, seconds, () => tesvar.executeAsync(SAY, [EVERY_MS, MESSAGES], 60_000));
    for (const [name, nanoseconds] of busy)
      rounds.set(name, [...(rounds.get(name) ?? []), (nanoseconds - (quiet.get(name) ?? 0)) / MESSAGES / 1e6]);
  }
  const each = [...rounds].map(([name, ms]) => `${name} ${quantile(ms, 0.5).toFixed(2)} ms (${ms.map((one) => one.toFixed(1)).join(", ")})`);
  console.log(`CPU per transcript message, ${label}, one every ${EVERY_MS} ms: ${each.join(", ")}`);
}

// Pairs the i-th sink tone end with the i-th tone end the page sent, the i-th server word and the
// i-th DOM word of one phrase. The server hears a word on its third tone frame, before the tone
// ends, so page→server is what remains of sink→server after sink→page.
function latencies(ends, sent, heard, shown) {
  /** @type {Record<"sinkToPage" | "sinkToServer" | "serverToDom" | "total", number[]>} */
  const stages = { sinkToPage: [], sinkToServer: [], serverToDom: [], total: [] };
  const n = Math.min(ends.length, heard.length, shown.length);
  for (let i = 0; i < n; i += 1) {
    const end = ends[i];
    const server = heard[i];
    const dom = shown[i];
    if (!end || !server || !dom || end.word !== server.word || server.word !== dom.word) continue;
    if (sent[i]?.word === end.word) stages.sinkToPage.push(sent[i].at - end.at);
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

// A transcript of `words` words whose newest segment holds the last minute (150 words): earlier
// segments are whole connections (renewed every 4.5 minutes, about 675 words each).
const LAYOUT = `
  const [words, boxes] = arguments;
  const host = document.createElement("div");
  host.className = "meeting-transcript is-expanded";
  host.style.cssText = "position:fixed;left:0;top:0;width:380px;height:88px;overflow:auto;visibility:hidden";
  const sizes = [];
  for (let left = words - 150; left > 0; left -= 675) sizes.unshift(Math.min(675, left));
  sizes.push(150);
  let next = 0;
  const spans = sizes.map((size) => {
    const span = document.createElement("span");
    if (boxes) span.style.display = "inline-block";
    span.textContent = Array.from({ length: size }, () => "word" + (next++ % 97)).join(" ");
    host.append(span, " · ");
    return span;
  });
  document.body.append(host);
  void host.scrollHeight;
  const last = spans[spans.length - 1];
  // The page's clock counts whole milliseconds: time a run of updates, each laid out at once.
  const updates = 200;
  const start = performance.now();
  for (let i = 0; i < updates; i += 1) {
    last.textContent += " more";
    void host.scrollHeight;
  }
  const each = (performance.now() - start) / updates;
  host.remove();
  return each;`;


// The page's pump without a socket: a read every 20 ms between starts, never two at once, as
// the live connection schedules them; `stop` answers the reads made and their median time.
const DRAIN = `
  let stopped = false;
  let timer = 0;
  const times = [];
  const started = performance.now();
  const poll = async () => {
    const at = performance.now();
    try { await window.desktopAPI.transcription.readChunks(); } catch {}
    const took = performance.now() - at;
    times.push(took);
    if (!stopped) timer = setTimeout(poll, Math.max(0, 20 - took));
  };
  poll();
  window.__benchDrain = {
    stop() {
      stopped = true;
      clearTimeout(timer);
      const sorted = [...times].sort((a, b) => a - b);
      return { reads: times.length, ms: performance.now() - started, median: sorted[sorted.length >> 1] ?? NaN };
    },
  };`;

// With TESVAR_BENCH_PERF set to a file, a call-graph profile of the program's processes while
// the reads without payload run, or with TESVAR_BENCH_PERF_STAGE=shown or hidden while listening
// with the overlay shown or hidden (perf report -i FILE).
async function recordProfile(stage, pids) {
  const file = process.env.TESVAR_BENCH_PERF;
  if (!file || stage !== (process.env.TESVAR_BENCH_PERF_STAGE || "empty")) return;
  await run("perf", ["record", "-F", "499", "-g", "-o", file, "-p", pids.join(","), "--", "sleep", String(CPU_SECONDS / 2)]).catch(
    (failure) => console.error(`perf: ${failure.message}`),
  );
}

// Tones into the speakers for as long as the figures are taken.
function playTones() {
  let playing = true;
  const loop = (async () => {
    while (playing) await playPhrase(PHRASE).catch(() => {});
  })();
  return { stop: () => ((playing = false), loop) };
}

// A WebSocket sink on loopback for `run`(port), counting the audio messages it takes.
async function withSink(run) {
  const { WebSocketServer } = createRequire(new URL("../cloud/dev/speech-server.mjs", import.meta.url))("ws");
  const sink = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((resolve) => sink.once("listening", resolve));
  let messages = 0;
  sink.on("connection", (socket) => socket.on("message", () => (messages += 1)));
  try {
    return await run(sink.address().port);
  } finally {
    console.log(`  the sink took ${messages} audio messages`);
    sink.close();
  }
}

// The floor program (bench/tools/live_floor.cpp) doing the whole job into a WebSocket sink here,
// measured once it has settled, and running two seconds beyond the measure.
function measureFloor(apart) {
  const settleSeconds = SMOKE ? 0 : 2;
  return withSink(async (port) => {
    const floor = spawn(FLOOR, [String(port), String(settleSeconds + CPU_SECONDS + 2)], { stdio: ["ignore", "inherit", "inherit"] });
    const ended = new Promise((resolve) => floor.on("exit", resolve));
    try {
      await new Promise((resolve) => setTimeout(resolve, settleSeconds * 1000));
      return await measureCpu("floor program (two streams, mix, Base64, WebSocket)", [floor.pid], apart);
    } finally {
      await ended;
    }
  });
}

// The page's pump in a bare WebKitGTK window (bench/tools/webkit_pump.cpp): one audio message of
// the usual size sent every 20 ms between starts, each after a read through a script message with
// reply answered at once, or (`reads` false) with no read at all, as the program's page reads in
// its own web process. What WebKit's processes cost for the reads and sends alone, and for the
// page's socket alone: the least any page that sends the audio itself can cost.
const PUMP_PAGE = (port, reads) => `<!doctype html><body><script>
  const chunk = "A".repeat(856);
  const message = JSON.stringify({ realtimeInput: { audio: { data: chunk, mimeType: "audio/pcm;rate=16000" } } });
  const socket = new WebSocket("ws://127.0.0.1:${port}");
  socket.onopen = () => {
    const poll = async () => {
      const at = performance.now();
      if (${reads}) JSON.parse(await window.webkit.messageHandlers.tesvar.postMessage("{}"));
      socket.send(message);
      setTimeout(poll, Math.max(0, 20 - (performance.now() - at)));
    };
    poll();
  };
</script></body>`;

function measureWebKitPump(display, apart, reads) {
  return withSink(async (port) => {
    const folder = await mkdtemp(join(tmpdir(), "tesvar-pump-"));
    const page = join(folder, "pump.html");
    await writeFile(page, PUMP_PAGE(port, reads));
    try {
      const label = reads ? "reads every 20 ms and a send each" : "a send every 20 ms, no read";
      return await bareWindowCpu(PUMP, pathToFileURL(page).href, `bare WebKit window: ${label}, no capture`, { display, apart });
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
}

// CPU as measureCpu, with the overlay's window updates as the X server saw them meanwhile.
async function measureCpuAndUpdates(label, pids, apart, display) {
  const watching = windowUpdates(display, CPU_SECONDS);
  const total = await measureCpu(label, pids, apart);
  console.log(`  window updates: ${describeUpdates(await watching)}`);
  return total;
}

// The overlay's rounds (--overlay): each round's five stages, then per stage the median share of
// a core with its range, and each round's ratios to its own anchors, as medians with ranges.
async function measureOverlayRounds(tesvar, pids, apart, toggleOverlay) {
  /** @type {Record<"shownWords" | "shownQuiet" | "hiddenQuiet" | "hiddenWords" | "floor", any[]>} */
  const stages = { shownWords: [], shownQuiet: [], hiddenQuiet: [], hiddenWords: [], floor: [] };
  // Words stop reaching the page a little after the tones stop: the server's last word, a commit.
  const quietAfterTones = () => new Promise((resolve) => setTimeout(resolve, SMOKE ? 0 : 3000));
  for (let round = 1; round <= ROUNDS; round += 1) {
    let tones = playTones();
    stages.shownWords.push(await measureCpuAndUpdates(`round ${round}: listening, overlay shown, words arriving`, pids, apart, tesvar.display));
    await tones.stop();
    await quietAfterTones();
    stages.shownQuiet.push(await measureCpuAndUpdates(`round ${round}: listening, overlay shown, no new words`, pids, apart, tesvar.display));
    await toggleOverlay("hidden");
    stages.hiddenQuiet.push(await measureCpu(`round ${round}: listening, overlay hidden, no new words`, pids, apart));
    tones = playTones();
    stages.hiddenWords.push(await measureCpu(`round ${round}: listening, overlay hidden, words arriving`, pids, apart));
    await toggleOverlay("visible");
    stages.floor.push(await measureFloor(apart));
    await tones.stop();
  }
  const rounds = (a, b) => stages[a].map((value, i) => value / stages[b][i]);
  console.log("listening with the overlay, medians of the rounds (% of one core):");
  for (const [name, label] of [
    ["floor", "floor program"],
    ["shownWords", "shown, words arriving"],
    ["shownQuiet", "shown, no new words"],
    ["hiddenQuiet", "hidden, no new words"],
    ["hiddenWords", "hidden, words arriving"],
  ])
    console.log(`  ${label}: ${spread(stages[name], " %", 2)}`);
  console.log("ratios, each round against its own anchor (median, range):");
  console.log(`  shown with words arriving / floor: ${spread(rounds("shownWords", "floor"), "×", 2)} (goal ≤ 4)`);
  console.log(`  shown with no new words / hidden with no new words: ${spread(rounds("shownQuiet", "hiddenQuiet"), "×", 2)} (goal ≤ 1.2)`);
  console.log(`  hidden with words arriving / floor: ${spread(rounds("hiddenWords", "floor"), "×", 2)} (goal ≤ 2)`);
  return {
    shownWordsPerFloor: median(rounds("shownWords", "floor")),
    shownQuietPerHiddenQuiet: median(rounds("shownQuiet", "hiddenQuiet")),
    hiddenPerFloor: median(rounds("hiddenWords", "floor")),
  };
}

async function main() {
  const stack = runningStack();
  const missing = missingPrerequisite() ?? stack.missing;
  if (missing) throw new Error(missing);
  const heard = [];
  const server = await startSpeechServer({ port: SPEECH_PORT, onWord: (word, at) => heard.push({ word, at }) });
  await resetEmulators(/** @type {import("../cloud/dev/local-stack.mjs").EmulatorStack} */ (stack));
  const account = await startSignedOutTesvar({ env: { PULSE_SERVER: await pulseServer() } });
  const tesvar = /** @type {NonNullable<typeof account.tesvar>} */ (account.tesvar);
  try {
    await signIn(tesvar);
    const press = (name) =>
      tesvar.execute(
        `const b = Array.from(document.querySelectorAll("button")).find((b) => (b.getAttribute("aria-label") || b.textContent.trim()) === arguments[0]);
         if (!b || b.disabled) return false; b.click(); return true;`,
        [name],
      );
    // The show shortcut, on the program's display, until the overlay is `state` ("hidden" or "visible").
    const toggleOverlay = async (state) => {
      await run("xdotool", ["key", "--clearmodifiers", "ctrl+b"], { env: { ...process.env, DISPLAY: tesvar.display } });
      await waitFor(() => tesvar.execute("return document.visibilityState === arguments[0]", [state]), 10_000, `the overlay to be ${state}`);
    };
    await waitFor(() => press("Start"), 20_000, "Start");
    // Listen answers "Start a meeting first." until the session's meeting record has loaded.
    const listen = () =>
      waitFor(
        async () => {
          const status = await tesvar.execute(`return document.querySelector(".meeting-status")?.textContent ?? ""`);
          if (status === "Ready when you are") await press("Listen");
          return status === "Listening";
        },
        60_000,
        "listening",
      );
    const pause = async () => {
      await waitFor(() => press("Pause"), 10_000, "Pause");
      await waitFor(
        () => tesvar.execute(`return document.querySelector(".meeting-status")?.textContent === "Ready when you are"`),
        20_000,
        "listening to pause",
      );
    };
    await listen();
    await tesvar.execute(WATCH_DOM);
    await tesvar.execute(WATCH_SENT);

    for (const hidden of OVERLAY_ONLY ? [] : [false, true]) {
      if (hidden) {
        await toggleOverlay("hidden");
      }
      const all = { sinkToPage: [], sinkToServer: [], serverToDom: [], total: [] };
      for (let round = 0; round < ROUNDS; round += 1) {
        heard.length = 0;
        await tesvar.execute("window.__benchWords.length = 0; window.__benchSent.length = 0");
        const sink = watchSinkTones();
        await playPhrase(PHRASE);
        await new Promise((resolve) => setTimeout(resolve, 1500));
        sink.stop();
        const shown = await tesvar.execute("return window.__benchWords");
        const sent = sentTones(await tesvar.execute("return window.__benchSent"));
        const stages = latencies(sink.ends, sent, heard, shown);
        for (const key of Object.keys(all)) all[key].push(...stages[key]);
      }
      const view = hidden ? "overlay hidden" : "overlay shown";
      console.log(`latency, ${view}: sink→page ${figure(all.sinkToPage)}; sink→server ${figure(all.sinkToServer)}; server→DOM ${figure(all.serverToDom)}; total ${figure(all.total)}`);
    }
    if (!OVERLAY_ONLY) {
      await toggleOverlay("visible");
    }
    await tesvar.execute(UNWATCH_SENT);
    await tesvar.execute(UNWATCH_DOM);

    // CPU figures, all in this run, tones playing throughout: the program listening with the
    // overlay shown and hidden (and hidden with the tones stopped a while), then counts of the
    // page's work while listening; then, listening paused, the page draining a capture of its own
    // every 20 ms without a socket or rendering, the same reads with no capture running (no
    // payload: each answers an error), and the capture with nothing draining it; last the floor
    // program doing the whole job alone.
    const pids = await programPids(account.home);
    const apart = { PulseAudio: await ownPids(/^pulseaudio$/), "X server": await ownPids(/^Xvfb$/), "this process": [process.pid] };
    if (OVERLAY_ONLY) {
      await measureOverlayRounds(tesvar, pids, apart, toggleOverlay);
      return;
    }
    let tones = playTones();
    const stages = {};
    try {
      const shownProfile = recordProfile("shown", pids);
      stages.shown = await measureCpuAndUpdates("listening, overlay shown", pids, apart, tesvar.display);
      await shownProfile;
      await toggleOverlay("hidden");
      const profile = recordProfile("hidden", pids);
      stages.hidden = await measureCpu("listening, overlay hidden", pids, apart);
      await profile;
      // The same without speech: the reads and sends go on, no transcript arrives.
      await tones.stop();
      await measureCpu("listening, overlay hidden, no speech", pids, apart);
      tones = playTones();
      // Counted after the CPU figures of listening: the counting's wrappers make the engine
      // compile the page's code anew, which would land in those figures.
      await measureWork(tesvar, "listening, overlay hidden");
      await toggleOverlay("visible");
      await measureWork(tesvar, "listening, overlay shown");
      await tesvar.executeAsync(CATCH_SOCKET);
      await pause();
      // A segment grown to a few minutes of speech (about 600 words) first.
      await tesvar.executeAsync(SAY, [0, 600], 120_000);
      await measureMessageCost(tesvar, pids, "overlay shown");
      await toggleOverlay("hidden");
      await measureMessageCost(tesvar, pids, "overlay hidden");
      await toggleOverlay("visible");
      const words = await tesvar.execute(`return Math.max(0, ...Array.from(document.querySelectorAll(".meeting-transcript .transcript-segment"), (segment) => segment.textContent.split(" ").length))`);
      console.log(`  the longest segment holds ${words} words`);
      // A paused page keeps its connection, which it renews a few minutes after it opened by
      // ending it and the capture with it, whoever started that: the drain stages run on a fresh
      // one (the old one closed, listened to and paused again), well within its time.
      await tesvar.execute("window.__benchSocket.close()");
      await listen();
      await pause();
      await tesvar.executeAsync(`const done = arguments[arguments.length - 1];
        window.desktopAPI.transcription.start(true, null).then(() => done(true), (failure) => done(String(failure)));`);
      await tesvar.execute(DRAIN);
      // The page reads in its web process where the program's page extension gave it the read.
      const inPage = await tesvar.execute(`return typeof window.__TESVAR_CAPTURE_READ__ === "function"`);
      console.log(`the page's reads: ${inPage ? "in the web process (page extension)" : "through the read command"}`);
      stages.drain = await measureCpu("drain path alone (capture on, reads every 20 ms)", pids, apart);
      await tesvar.execute("window.__benchDrain.stop()");
      stages.capture = await measureCpu("capture alone (nothing draining)", pids, apart);
      await tesvar.executeAsync(`const done = arguments[arguments.length - 1];
        window.desktopAPI.transcription.cancel().then(() => done(true), (failure) => done(String(failure)));`);
      await tesvar.execute(DRAIN);
      const emptyProfile = recordProfile("empty", pids);
      stages.empty = await measureCpu("reads without payload (no capture: each answers an error)", pids, apart);
      await emptyProfile;
      const reads = await tesvar.execute("return window.__benchDrain.stop()");
      console.log(`  reads without payload: ${reads.reads} in ${(reads.ms / 1000).toFixed(0)} s, round trip median ${reads.median.toFixed(2)} ms`);
      stages.floor = await measureFloor(apart);
      stages.pump = await measureWebKitPump(tesvar.display, apart, true);
      stages.sends = await measureWebKitPump(tesvar.display, apart, false);
    } finally {
      tones.stop();
    }
    const ratio = (a, b) => (stages[a] / stages[b]).toFixed(2);
    console.log(`ratios: shown/floor ${ratio("shown", "floor")} (goal ≤ 4), hidden/floor ${ratio("hidden", "floor")} (goal ≤ 2), drain/capture ${ratio("drain", "capture")} (goal ≤ 1.5)`);
    console.log(`  the bare WebKit window's reads and sends alone: ${ratio("pump", "floor")} × the floor; its sends alone: ${ratio("sends", "floor")} × the floor`);

    for (const [label, words] of [
      ["1-minute transcript (150 words)", 150],
      ["1-hour transcript (9,000 words)", 9000],
    ]) {
      const boxed = await tesvar.execute(LAYOUT, [words, true]);
      const inline = await tesvar.execute(LAYOUT, [words, false]);
      console.log(`layout per update, ${label}: boxes ${boxed.toFixed(2)} ms, one inline flow ${inline.toFixed(2)} ms (mean of 200)`);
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
