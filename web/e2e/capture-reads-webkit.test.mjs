// The page's reads of the capture in the real program: the main frame of the program's page reads
// the running capture inside its web process (the page extension), and the read command drains
// the same capture, so reads of both kinds in turn give one unbroken run of chunks; without a
// capture both answer the command's text; no other frame or origin has the read.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { once } from "node:events";
import { mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { pulseMissing, pulseServer } from "../testing/overlay.mjs";
import { missingPrerequisite, startTesvar, waitFor } from "../testing/webkit-driver.mjs";

const missing = missingPrerequisite() ?? (await pulseMissing());

const NOT_RUNNING = "No audio capture is running.";
const UNAVAILABLE = "Windows system-audio buffer is unavailable.";
// Writes into the program's shared capture memory as any process that reaches it could.
const CAPTURE_MEMORY =
  process.env.TESVAR_CAPTURE_MEMORY ?? fileURLToPath(new URL("../../build/release/tests/tesvar_capture_memory", import.meta.url));
// 8.75 periods in each chunk of 320 samples at 16 kHz: from one chunk to the next the tone's
// phase moves by three quarters of a turn, so a chunk lost or read twice is a quarter turn off.
const TONE_HZ = 437.5;
const CHUNK_SAMPLES = 320;

// Both reads once, with what each answered: ["chunks", texts] or ["error", text].
const READ_BOTH = `
  const done = arguments[arguments.length - 1];
  const settle = (promise) => promise.then((texts) => ["chunks", texts], (error) => ["error", String(error)]);
  const direct = window.__TESVAR_CAPTURE_READ__();
  Promise.all([
    settle(window.desktopAPI.transcription.readChunks()),
    settle(window.__TESVAR_INTERNALS__.invoke("read_transcription_chunks")),
  ]).then(([page, command]) => done({ direct, page, command }));`;

const START = `const done = arguments[arguments.length - 1];
  window.desktopAPI.transcription.start(false, null).then(() => done(true), (failure) => done(String(failure)));`;
const CANCEL = `const done = arguments[arguments.length - 1];
  window.desktopAPI.transcription.cancel().then(() => done(true), (failure) => done(String(failure)));`;

// The page's own read of its interface once: ["chunks", texts] or ["error", text].
const READ_PAGE = `
  const done = arguments[arguments.length - 1];
  window.desktopAPI.transcription.readChunks().then((texts) => done(["chunks", texts]), (error) => done(["error", String(error)]));`;

// Reads every 20 ms, in turn in the page and through the command, until the tone is heard, and
// then `reads` more, answering the chunks of those in order and how many each kind gave.
const READ_IN_TURN = `
  const [reads, loud] = arguments;
  const done = arguments[arguments.length - 1];
  const command = () => window.__TESVAR_INTERNALS__.invoke("read_transcription_chunks");
  const inPage = () => {
    const answer = window.__TESVAR_CAPTURE_READ__();
    return Array.isArray(answer) ? Promise.resolve(answer) : Promise.reject(String(answer));
  };
  const level = (text) => {
    const bytes = atob(text);
    let sum = 0;
    for (let i = 0; i < bytes.length; i += 2) {
      const sample = ((bytes.charCodeAt(i + 1) << 8) | bytes.charCodeAt(i)) << 16 >> 16;
      sum += sample * sample;
    }
    return Math.sqrt(sum / (bytes.length / 2));
  };
  const pause = () => new Promise((resolve) => setTimeout(resolve, 20));
  (async () => {
    const texts = [];
    const counts = { inPage: 0, command: 0 };
    let heard = false;
    for (let read = 0; read < reads; ) {
      const viaPage = read % 2 === 0;
      const answer = await (viaPage ? inPage() : command());
      if (!heard) {
        // The first loud chunk starts the run after the tone's onset.
        heard = answer.some((text) => level(text) > loud);
        await pause();
        continue;
      }
      texts.push(...answer);
      counts[viaPage ? "inPage" : "command"] += answer.length;
      read += 1;
      await pause();
    }
    return { texts, counts };
  })().then(done, (error) => done({ error: String(error) }));`;

// The tone's phase at the start of a chunk of samples (radians).
function phaseOf(samples) {
  const step = (2 * Math.PI * TONE_HZ) / 16000;
  let re = 0;
  let im = 0;
  samples.forEach((sample, k) => {
    re += sample * Math.cos(step * k);
    im += sample * Math.sin(step * k);
  });
  return Math.atan2(re, im);
}

function decode(text) {
  const bytes = Buffer.from(text, "base64");
  return Array.from({ length: bytes.length / 2 }, (_, i) => bytes.readInt16LE(2 * i));
}

// Eight seconds of the tone at half scale into the default sink.
function playTone(pulse) {
  const rate = 48000;
  const pcm = Buffer.alloc(rate * 8 * 2);
  for (let i = 0; i < rate * 8; i += 1) pcm.writeInt16LE(Math.round(16383 * Math.sin((2 * Math.PI * TONE_HZ * i) / rate)), 2 * i);
  const player = spawn("pacat", ["--playback", "--raw", "--format=s16le", `--rate=${rate}`, "--channels=1"], {
    env: { ...process.env, PULSE_SERVER: pulse },
    stdio: ["pipe", "ignore", "inherit"],
  });
  // Stopped before the sink took it all, the player's input closes under the last writes.
  player.stdin.on("error", () => {});
  player.stdin.end(pcm);
  return { stop: () => player.kill() };
}

// Waits for the page's interface and answers whether the page has a read of its own that reaches
// the capture (the page may still be loading at first, when the driver answers no result).
async function ownRead(tesvar, wanted = true) {
  await waitFor(
    () =>
      tesvar
        .execute(`return Boolean(window.desktopAPI) && (typeof window.__TESVAR_CAPTURE_READ__ !== "function" ||
          window.__TESVAR_CAPTURE_READ__() !== null)`)
        .catch(() => false),
    20_000,
    "the page's interface",
  );
  const has = await tesvar.execute(`return typeof window.__TESVAR_CAPTURE_READ__ === "function"`);
  assert.equal(has, wanted, wanted ? "the page has no read of its own" : "the page has a read of its own");
}

describe("the page's reads of the capture in the real program", { skip: missing ?? false }, () => {
  let tesvar;
  let pulse;

  before(async () => {
    pulse = await pulseServer();
    tesvar = await startTesvar({ env: { PULSE_SERVER: pulse } });
    await ownRead(tesvar);
  });

  after(async () => {
    await tesvar?.close();
  });

  test("with no capture running the page's read answers the command's text", async () => {
    assert.deepEqual(await tesvar.executeAsync(READ_BOTH), {
      direct: NOT_RUNNING,
      page: ["error", NOT_RUNNING],
      command: ["error", NOT_RUNNING],
    });
  });

  test("reads in the page and through the command in turn drain one capture: every chunk once, in order", async () => {
    const tone = playTone(pulse);
    try {
      const started = await tesvar.executeAsync(START);
      assert.equal(started, true);
      const run = await tesvar.executeAsync(READ_IN_TURN, [60, 8000], 30_000);
      assert.equal(run.error, undefined);
      assert.ok(run.counts.inPage > 10 && run.counts.command > 10, JSON.stringify(run.counts));
      const chunks = run.texts.map(decode);
      for (const chunk of chunks) assert.equal(chunk.length, CHUNK_SAMPLES);
      // Leave out the last few chunks, which may hold the tone's end.
      const phases = chunks.slice(0, -5).map(phaseOf);
      const expected = ((2 * Math.PI * TONE_HZ * CHUNK_SAMPLES) / 16000) % (2 * Math.PI);
      const offsets = phases.slice(1).map((phase, i) => {
        const off = (phase - phases[i] - expected) % (2 * Math.PI);
        return Math.abs(off > Math.PI ? off - 2 * Math.PI : off < -Math.PI ? off + 2 * Math.PI : off);
      });
      const worst = offsets.indexOf(Math.max(...offsets));
      assert.ok(offsets[worst] < 0.3, `the tone's phase jumps by ${offsets[worst].toFixed(2)} rad after chunk ${worst}`);
    } finally {
      tone.stop();
      await tesvar.executeAsync(CANCEL);
    }
    const cancelled = await tesvar.executeAsync(READ_BOTH);
    assert.equal(cancelled.direct, NOT_RUNNING);
    assert.deepEqual(cancelled.command, ["error", NOT_RUNNING]);
  });

  test("no frame inside the page and no page of another origin has the read", async () => {
    // A frame of the page's own origin (an address it does not serve), and a sandboxed one, whose
    // origin is no one's.
    await tesvar.execute(`for (const [src, sandbox] of [["/no-such-page", null], ["about:blank", "allow-scripts"]]) {
        const frame = document.createElement("iframe");
        if (sandbox) frame.setAttribute("sandbox", sandbox);
        frame.src = src;
        document.body.append(frame);
      }`);
    for (const index of [0, 1]) {
      await waitFor(async () => {
        await tesvar.switchToFrame(null);
        const frames = await tesvar.execute(`return window.frames.length`);
        return frames >= 2;
      }, 10_000, "the two frames");
      await tesvar.switchToFrame(index);
      // The first frame's document has arrived once its address is the page's own.
      if (index === 0)
        await waitFor(async () => (await tesvar.execute(`return location.href`)).startsWith("tesvar:"), 10_000, "the frame's page");
      assert.equal(await tesvar.execute(`return typeof window.__TESVAR_CAPTURE_READ__`), "undefined", `frame ${index}`);
    }
    await tesvar.switchToFrame(null);
    await tesvar.navigate("about:blank");
    assert.equal(await tesvar.execute(`return location.href + " " + typeof window.__TESVAR_CAPTURE_READ__`), "about:blank undefined");
  });
});

// The program writes its extension into its data folder for WebKit: a changed copy is written
// again, another build's is removed, and where it cannot be written the page reads through the
// command and still gets the capture.
describe("the page extension's file in the real program", { skip: missing ?? false }, () => {
  let home;
  let tesvar;
  let pulse;

  before(async () => {
    pulse = await pulseServer();
    home = await mkdtemp(join(tmpdir(), "tesvar-extension-"));
  });

  after(async () => {
    await tesvar?.close();
    await rm(home, { recursive: true, force: true, maxRetries: 5 });
  });

  const start = async () => {
    await tesvar?.close();
    tesvar = await startTesvar({ env: { PULSE_SERVER: pulse }, home });
  };
  // <data>/<identifier>/page-extension, in whichever folder of the data home holds it.
  const extensionRoot = async () => {
    for (const app of await readdir(join(home, "data"))) {
      const root = join(home, "data", app, "page-extension");
      if (await stat(root).catch(() => null)) return root;
    }
    throw new Error("the program wrote no page extension");
  };

  test("a changed copy is written again and another build's is removed", async () => {
    await start();
    await ownRead(tesvar);
    await tesvar.close();
    tesvar = null;
    const root = await extensionRoot();
    const [build] = await readdir(root);
    const library = join(root, build, "libtesvar_page_extension.so");
    const built = await readFile(library);
    await writeFile(library, "not a library");
    await mkdir(join(root, "0000000000000000"));
    await writeFile(join(root, "0000000000000000", "libtesvar_page_extension.so"), "another build");

    await start();
    await ownRead(tesvar);
    assert.deepEqual(await readdir(root), [build]);
    assert.ok(built.equals(await readFile(library)));
  });

  test("where it cannot be written the page reads the capture through the command", async () => {
    const root = await extensionRoot();
    await rm(root, { recursive: true, force: true });
    await writeFile(root, "a file where the folder would go");
    await start();
    await ownRead(tesvar, false);
    assert.equal((await stat(root)).isFile(), true);
    assert.deepEqual(await tesvar.executeAsync(READ_PAGE), ["error", NOT_RUNNING]);
    const tone = playTone(pulse);
    try {
      await tesvar.executeAsync(START);
      await waitFor(
        async () => {
          const [kind, texts] = await tesvar.executeAsync(READ_PAGE);
          assert.equal(kind, "chunks");
          return texts.length > 0;
        },
        10_000,
        "chunks through the command",
      );
    } finally {
      tone.stop();
      await tesvar.executeAsync(CANCEL);
    }
  });
});

// The program's own process: the one named tesvar that runs on this test's profile.
async function programPid(dataHome) {
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    if ((await readFile(`/proc/${entry}/comm`, "utf8").catch(() => "")).trim() !== "tesvar") continue;
    const environ = await readFile(`/proc/${entry}/environ`, "utf8").catch(() => "");
    if (environ.split("\0").includes(`XDG_DATA_HOME=${dataHome}`)) return entry;
  }
  throw new Error("the program's process was not found");
}

// Whatever another process writes into the shared capture memory, or however long it keeps its
// lock, neither the page's web process nor the program's main thread is held up: reads answer
// (the buffer is unavailable), the program goes on answering, and the capture stops and starts.
describe("the shared capture memory written or held by another process", { skip: missing ?? false }, () => {
  let tesvar;
  let pulse;
  let pid;

  before(async () => {
    pulse = await pulseServer();
    tesvar = await startTesvar({ env: { PULSE_SERVER: pulse } });
    await ownRead(tesvar);
    pid = await programPid(tesvar.dataHome);
  });

  after(async () => {
    await tesvar?.close();
  });

  const listen = async () => {
    assert.equal(await tesvar.executeAsync(START), true);
    await waitFor(
      async () => {
        const [kind, texts] = await tesvar.executeAsync(READ_PAGE);
        assert.equal(kind, "chunks", texts);
        return texts.length > 0;
      },
      10_000,
      "the capture's first chunks",
    );
  };

  test("a rate no device runs at makes the buffer unavailable to every read, and none runs away", async () => {
    for (const rate of ["1e-300", "4.9e-324", "nan", "1e300"]) {
      await listen();
      await promisify(execFile)(CAPTURE_MEMORY, [pid, "rate", "system", rate]);
      assert.deepEqual(
        await tesvar.executeAsync(READ_BOTH),
        { direct: UNAVAILABLE, page: ["error", UNAVAILABLE], command: ["error", UNAVAILABLE] },
        `a rate of ${rate}`,
      );
      assert.equal(await tesvar.executeAsync(CANCEL), true);
    }
    await listen();
    assert.equal(await tesvar.executeAsync(CANCEL), true);
  });

  test("a process that keeps the capture's lock holds up neither the page nor the program", async () => {
    await listen();
    const holder = spawn(CAPTURE_MEMORY, [pid, "hold"], { stdio: ["pipe", "pipe", "inherit"] });
    try {
      const [line] = await once(holder.stdout, "data");
      assert.equal(String(line).trim(), "held");
      assert.deepEqual(await tesvar.executeAsync(READ_BOTH), {
        direct: UNAVAILABLE,
        page: ["error", UNAVAILABLE],
        command: ["error", UNAVAILABLE],
      });
      assert.equal(typeof (await tesvar.executeAsync(`const done = arguments[arguments.length - 1];
        window.__TESVAR_INTERNALS__.invoke("get_opacity").then(done, (failure) => done(String(failure)));`)), "number");
      assert.equal(await tesvar.executeAsync(CANCEL), true);
      assert.equal(
        await tesvar.executeAsync(START),
        "Could not capture Windows system audio: the shared capture memory is held by another process",
      );
    } finally {
      // Ended without giving the lock back: the next capture takes it over.
      holder.kill("SIGKILL");
      if (holder.exitCode === null && holder.signalCode === null) await once(holder, "exit");
    }
    await listen();
    assert.equal(await tesvar.executeAsync(CANCEL), true);
  });
});
