// Starts the real program through WebKitWebDriver under X11 and runs script in its page.
// The program allows automation only with TESVAR_AUTOMATION=1 and then hands the overlay's
// web view to the session. Every profile folder is new and temporary.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const WEBKIT_DRIVER = process.env.TESVAR_WEBKIT_DRIVER ?? "/usr/bin/WebKitWebDriver";
export const TESVAR_BINARY =
  process.env.TESVAR_BINARY ?? fileURLToPath(new URL("../../build/release/tesvar", import.meta.url));

const SESSION_TIMEOUT_MS = 30_000;
const COMMAND_TIMEOUT_MS = 15_000;

// Why the real-program tests cannot run here, or null when they can.
export function missingPrerequisite() {
  if (!existsSync(WEBKIT_DRIVER)) return `${WEBKIT_DRIVER} is missing (Debian package webkit2gtk-driver)`;
  if (!existsSync(TESVAR_BINARY)) return `${TESVAR_BINARY} is missing (build the program first)`;
  return null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

async function stopProcess(child, graceMs = 3000) {
  if (!child || exited(child)) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  if (await Promise.race([gone.then(() => true), sleep(graceMs).then(() => false)])) return;
  child.kill("SIGKILL");
  await gone;
}

// Xvfb picks a free display itself and reports its number on the given descriptor.
export async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not report a display")), 10_000);
    /** @type {import("node:stream").Readable} */ (xvfb.stdio[3]).on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.once("exit", () => reject(new Error("Xvfb ended before it reported a display")));
  });
  return { display, stop: () => stopProcess(xvfb) };
}

// Children of a process, from /proc (the driver starts the program itself).
async function childPids(pid) {
  const children = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[1]) === pid) children.push(Number(entry));
  }
  return children;
}

async function running(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => null);
  return stat !== null && stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
}

async function request(base, method, path, body, timeoutMs = COMMAND_TIMEOUT_MS) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body ? { "Content-Type": "application/json" } : undefined,
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(timeoutMs),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${answer.value?.error ?? response.status} ${answer.value?.message ?? ""}`);
  return answer.value;
}

// The profile folders of a home: data, config, cache and runtime.
function profileFolders(home) {
  return { data: join(home, "data"), config: join(home, "config"), cache: join(home, "cache"), runtime: join(home, "runtime") };
}

// Starts the program with automation on and opens a WebDriver session on its overlay.
// `env` adds variables for the program; `binary` and `args` replace the program to start.
// `home` runs it on an existing profile, which close() then leaves in place.
/** @param {{ env?: Record<string, string>, binary?: string, args?: string[], home?: string | null }} [options] */
export async function startTesvar({ env = {}, binary = TESVAR_BINARY, args = [], home: givenHome = null } = {}) {
  const home = givenHome ?? (await mkdtemp(join(tmpdir(), "tesvar-webdriver-")));
  const folders = profileFolders(home);
  for (const folder of Object.values(folders)) await mkdir(folder, { recursive: true, mode: 0o700 });
  const xvfb = process.env.DISPLAY ? null : await startXvfb();
  const port = await freePort();
  const driver = spawn(WEBKIT_DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
    cwd: home,
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: folders.data,
      XDG_CONFIG_HOME: folders.config,
      XDG_CACHE_HOME: folders.cache,
      XDG_RUNTIME_DIR: folders.runtime,
      DISPLAY: xvfb?.display ?? process.env.DISPLAY,
      TESVAR_AUTOMATION: "1",
      // Tests never reach the network: the AI proxy is a closed loopback port.
      AI_PROXY_URL: "http://127.0.0.1:9/",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  driver.stdout.on("data", (chunk) => (output += chunk));
  driver.stderr.on("data", (chunk) => (output += chunk));
  const base = `http://127.0.0.1:${port}`;
  let sessionId = null;

  async function close() {
    if (sessionId) {
      // Windows besides the first are closed one by one; ending the session then closes the
      // first, which ends the program.
      const handles = await request(base, "GET", `/session/${sessionId}/window/handles`).catch(() => []);
      for (const handle of handles.slice(1)) {
        await request(base, "POST", `/session/${sessionId}/window`, { handle }).catch(() => {});
        await request(base, "DELETE", `/session/${sessionId}/window`).catch(() => {});
      }
      if (handles[0]) await request(base, "POST", `/session/${sessionId}/window`, { handle: handles[0] }).catch(() => {});
      await request(base, "DELETE", `/session/${sessionId}`).catch(() => {});
    }
    sessionId = null;
    // Make sure the program ended, second window and all.
    const deadline = Date.now() + 10_000;
    let programs = exited(driver) ? [] : await childPids(driver.pid);
    while (programs.length && Date.now() < deadline) {
      await sleep(100);
      programs = (await Promise.all(programs.map(async (pid) => ((await running(pid)) ? pid : null)))).filter((pid) => pid !== null);
    }
    for (const pid of programs) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    await stopProcess(driver);
    await xvfb?.stop();
    // A program child can still be writing its shader cache while the folder goes.
    if (!givenHome) await rm(home, { recursive: true, force: true, maxRetries: 5 });
  }

  try {
    for (let ready = false; !ready; ) {
      if (exited(driver)) throw new Error(`WebKitWebDriver ended: ${output}`);
      ready = await request(base, "GET", "/status", null, 1000)
        .then((status) => status.ready !== false)
        .catch(() => false);
      if (!ready) await sleep(50);
    }
    const session = await request(
      base,
      "POST",
      "/session",
      { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } } },
      SESSION_TIMEOUT_MS,
    );
    sessionId = session.sessionId;
  } catch (failure) {
    await close();
    throw new Error(`no automation session with ${binary}: ${/** @type {Error} */ (failure).message}\n${output}`);
  }

  return {
    home,
    dataHome: folders.data,
    // The X display the program shows its windows on (for tools that answer its dialogs).
    display: xvfb?.display ?? process.env.DISPLAY,
    get output() {
      return output;
    },
    // Runs a function body in the page and answers its return value.
    execute: (script, scriptArgs = []) => request(base, "POST", `/session/${sessionId}/execute/sync`, { script, args: scriptArgs }),
    // Runs a function body whose last argument is the callback that answers.
    executeAsync: (script, scriptArgs = [], timeoutMs = COMMAND_TIMEOUT_MS) =>
      request(base, "POST", `/session/${sessionId}/execute/async`, { script, args: scriptArgs }, timeoutMs),
    navigate: (url) => request(base, "POST", `/session/${sessionId}/url`, { url }),
    // Commands go to the current page's frame of this index, or to the top frame (null).
    switchToFrame: (index) => request(base, "POST", `/session/${sessionId}/frame`, { id: index }),
    // The current window's page as WebKit paints it, a PNG image.
    screenshot: async () => Buffer.from(await request(base, "GET", `/session/${sessionId}/screenshot`), "base64"),
    // Window handles: commands go to the current window until another is chosen.
    windowHandle: () => request(base, "GET", `/session/${sessionId}/window`),
    windowHandles: () => request(base, "GET", `/session/${sessionId}/window/handles`),
    switchToWindow: (handle) => request(base, "POST", `/session/${sessionId}/window`, { handle }),
    // Waits for a window besides those given and answers its handle.
    waitForNewWindow: (known, timeoutMs = 10_000) =>
      waitFor(
        async () => (await request(base, "GET", `/session/${sessionId}/window/handles`)).find((handle) => !known.includes(handle)),
        timeoutMs,
        "a new window",
      ),
    close,
  };
}

// Waits until fn answers something truthy, or fails after timeoutMs.
export async function waitFor(fn, timeoutMs = 10_000, what = "the condition") {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The program's log files under a data folder (<data>/<identifier>/logs/*.log).
export async function readLogs(dataHome) {
  let text = "";
  for (const app of await readdir(dataHome).catch(() => [])) {
    const logs = join(dataHome, app, "logs");
    for (const file of await readdir(logs).catch(() => [])) text += await readFile(join(logs, file), "utf8");
  }
  return text;
}
