// The overlay's web process ends while the program listens (killed, out of memory, a crash):
// the program stops the capture that page started, says why in its log and loads the page
// again, in a new web process, where it runs and reveals the overlay once more.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, readdir, readlink } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { heardSamples, listeningMissing, pulseServer, startListening } from "../testing/overlay.mjs";
import { pressButton, signIn, startSignedOutTesvar } from "../testing/sign-in.mjs";
import { readLogs, waitFor } from "../testing/webkit-driver.mjs";

const run = promisify(execFile);
const stack = runningStack();
const speech = process.env.TESVAR_SPEECH_ORIGIN;
const missing = await listeningMissing(stack);

// Processes as /proc shows them: pid, parent, short name and working folder.
async function processes() {
  const all = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => null);
    if (!stat) continue;
    const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const [state, parent] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (state === "Z") continue;
    all.push({ pid: Number(entry), parent: Number(parent), name, cwd: await readlink(`/proc/${entry}/cwd`).catch(() => "") });
  }
  return all;
}

// The program started in `home`, and the web processes it runs.
async function programOf(home) {
  const all = await processes();
  const program = all.find((p) => p.name === "tesvar" && p.cwd === home);
  if (!program) return null;
  return { pid: program.pid, webProcesses: all.filter((p) => p.parent === program.pid && p.name.startsWith("WebKitWebProces")).map((p) => p.pid) };
}

// The PulseAudio record streams a process holds.
async function recordStreams(pid) {
  const { stdout } = await run("pactl", ["list", "source-outputs"], { env: { ...process.env, PULSE_SERVER: await pulseServer() } });
  return stdout.split(/^Source Output #/m).filter((block) => block.includes(`application.process.id = "${pid}"`)).length;
}

describe("the overlay's web process ends while listening", { skip: missing ?? false }, () => {
  let account;
  let tesvar;

  before(async () => {
    await resetEmulators(stack);
    const heardBefore = await heardSamples(speech);
    // Every reveal writes a log line with TESVAR_DEBUG set: the page's own reveal, once it has
    // loaded and read its sign-in state, shows that it runs again.
    account = await startSignedOutTesvar({ env: { PULSE_SERVER: await pulseServer(), TESVAR_DEBUG: "1" } });
    tesvar = account.tesvar;
    await signIn(tesvar);
    await waitFor(() => pressButton(tesvar, "Start"), 20_000, "the Start button");
    await startListening(tesvar, speech, heardBefore);
  });

  after(async () => {
    await account?.close();
  });

  test("the capture stops, the log says why, and the page loads again", async () => {
    const program = await waitFor(async () => {
      const found = await programOf(tesvar.home);
      return found?.webProcesses.length && found;
    }, 10_000, "the program and its web process");
    await waitFor(async () => (await recordStreams(program.pid)) > 0, 10_000, "the capture's record stream");
    const reveals = (text) => text.split("TESVAR_DEBUG set").length - 1;
    const revealsBefore = reveals(await readLogs(tesvar.dataHome));

    // Only the overlay is open: its web process is among these.
    for (const pid of program.webProcesses) process.kill(pid, "SIGKILL");

    const logs = await waitFor(
      async () => {
        const text = await readLogs(tesvar.dataHome);
        return text.includes("The page in window `main` that started the audio capture is gone: stopping it") && text;
      },
      20_000,
      "the capture's stop in the log",
    );
    assert.match(logs, /\[WARN\] \[window\] The page of window `main` stopped: its web process crashed or was killed\. Loading it again\./);
    await waitFor(async () => (await recordStreams(program.pid)) === 0, 20_000, "the record streams to close");

    // The same program shows its page again, in a web process of its own.
    const after = await waitFor(async () => {
      const now = await programOf(tesvar.home);
      return now?.webProcesses.some((pid) => !program.webProcesses.includes(pid)) && now;
    }, 30_000, "a new web process");
    assert.equal(after.pid, program.pid);
    await waitFor(async () => reveals(await readLogs(tesvar.dataHome)) > revealsBefore, 30_000, "the new page's reveal");
    // WebKit ends the automation session with the crashed page, so the new page is not driven
    // here; that it finds no capture running is the native capture commands' test.
  });
});
