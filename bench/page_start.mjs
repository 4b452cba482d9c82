// Start figures of the page:
//  - the JavaScript a start loads (Chromium against the built page), total gzip and Brotli sizes,
//    and the part of it loaded before the entry runs (the main module and its module preloads);
//  - the real overlay (build/release/tesvar through WebKitWebDriver): time from process start
//    to navigation start and to the page's first contentful paint, over several starts;
//  - the real overlay signed in on the local cloud stack (a TESVAR_LOCAL_CLOUD build, the stack's
//    variables set): navigation start to the start-up gate's show_main_window over as many
//    reloads, split into scripts, auth restore, user-document sync and the fixed 100 ms, and the
//    gzip bytes of the JavaScript loaded before it, per chunk; then its idle CPU (no session)
//    beside a bare WebKitGTK window showing an empty page.
// Run from the repository: node bench/page_start.mjs [starts]   (needs web/node_modules and a built page;
// for the signed-in part: scripts/lib/cloud.sh run node bench/page_start.mjs 10)
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { launchChromium } from "../web/testing/chromium.mjs";
import { serveStatic } from "../web/testing/static-server.mjs";
import { resetEmulators, runningStack } from "../cloud/dev/local-stack.mjs";
import { signIn, startSignedOutTesvar } from "../web/testing/sign-in.mjs";
import { missingPrerequisite, startTesvar, TESVAR_BINARY, waitFor } from "../web/testing/webkit-driver.mjs";
import { bareWindowCpu, measureCpu, programPids } from "./lib/cpu.mjs";
import { SMOKE } from "./lib/smoke.mjs";

const DIST = fileURLToPath(new URL("../web/dist", import.meta.url));
const STARTS = Number(process.argv[2] ?? 5);

async function startScripts() {
  const server = await serveStatic(DIST);
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    const scripts = new Set();
    page.on("response", (response) => {
      if (/\.m?js$/.test(new URL(response.url()).pathname)) scripts.add(new URL(response.url()).pathname);
    });
    await page.goto(`${server.origin}/`, { waitUntil: "networkidle" });
    await page.waitForSelector(".assistant-shell");
    const sizes = [];
    for (const path of [...scripts].sort()) {
      const bytes = await readFile(join(DIST, path));
      sizes.push({
        file: basename(path),
        raw: bytes.length,
        gzip: gzipSync(bytes).length,
        brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
      });
    }
    return sizes;
  } finally {
    await browser.close();
    await server.close();
  }
}

// The program is started through a wrapper that notes the wall-clock time just before it execs.
async function overlayStart(wrapperDir) {
  const stamp = join(wrapperDir, `start-${Date.now()}`);
  const tesvar = await startTesvar({ binary: join(wrapperDir, "tesvar-timed"), env: { TESVAR_BENCH_STAMP: stamp } });
  try {
    await waitFor(() => tesvar.execute("return document.querySelector('.assistant-shell') !== null"), 10_000, "the mount");
    const timing = await waitFor(
      () =>
        tesvar.execute(`
          const paint = performance.getEntriesByName("first-contentful-paint")[0];
          return paint ? { origin: performance.timeOrigin, paint: paint.startTime } : null;
        `),
      5000,
      "the first contentful paint",
    );
    const startedMs = Number(BigInt((await readFile(stamp, "utf8")).trim()) / 1000n) / 1000;
    return { toNavigation: timing.origin - startedMs, toPaint: timing.origin + timing.paint - startedMs };
  } finally {
    await tesvar.close();
  }
}

const MARKS = ["scripts", "auth-restored", "user-synced", "loaded", "reveal"];

// One reload of the signed-in overlay: the start-up marks (ms after navigation start) and the
// scripts that had arrived by the reveal, with their bytes as the program serves them.
async function signedInReload(tesvar) {
  // The flag lives in the old document only: once it is gone, the new one is there.
  await tesvar.execute("window.__benchReloading = true; setTimeout(() => location.reload(), 0); return true;");
  await waitFor(() => tesvar.execute("return window.__benchReloading !== true").catch(() => false), 20_000, "the reload");
  const marks = await waitFor(
    () =>
      tesvar.execute(`
        const names = arguments[0];
        const found = names.map((name) => performance.getEntriesByName("tesvar:" + name)[0]?.startTime);
        return found.every((time) => time !== undefined) ? Object.fromEntries(names.map((name, i) => [name, found[i]])) : null;`, [MARKS]),
    20_000,
    "the signed-in reveal",
  );
  const scripts = await tesvar.executeAsync(`
    const done = arguments[arguments.length - 1];
    const reveal = arguments[0];
    const loaded = performance.getEntriesByType("resource")
      .filter((entry) => /\.m?js$/.test(new URL(entry.name).pathname) && entry.responseEnd <= reveal)
      .map((entry) => entry.name);
    // WebKit leaves the custom scheme's loads out of resource timing: the main module and its
    // preloads are all loaded before the main module runs.
    const main = document.querySelector('script[type="module"]')?.src;
    const preloads = Array.from(document.querySelectorAll('link[rel="modulepreload"]'), (link) => link.href);
    const names = [...new Set([main, ...preloads, ...loaded].filter(Boolean))];
    Promise.all(names.map((name) => fetch(name).then((response) => response.text()).then((text) => [new URL(name).pathname, text])))
      .then(done, (error) => done({ failed: String(error) }));`, [marks.reveal]);
  if (!Array.isArray(scripts)) throw new Error(`reading the loaded scripts failed: ${scripts.failed}`);
  return { marks, scripts };
}

async function signedInStarts(runs) {
  const stack = runningStack();
  if (stack.missing !== undefined) return console.log(`real overlay, signed in: skipped (${stack.missing})`);
  await resetEmulators(stack);
  const account = await startSignedOutTesvar();
  try {
    await signIn(account.tesvar);
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await signedInReload(account.tesvar));
    const split = results.map(({ marks }) => ({
      total: marks.reveal,
      scripts: marks.scripts,
      auth: marks["auth-restored"] - marks.scripts,
      sync: marks["user-synced"] - marks["auth-restored"],
      // Time after the sync until the gate opens (render, effects), then the fixed delay to the call.
      settle: marks.loaded - marks["user-synced"],
      delay: marks.reveal - marks.loaded,
    }));
    const figure = (key) => {
      const values = split.map((run) => run[key]);
      return `median ${median(values).toFixed(0)} ms, worst ${Math.max(...values).toFixed(0)} ms`;
    };
    console.log(`real overlay, signed in on the local stack, ${runs} reloads: navigation start -> show_main_window`);
    console.log(`  total:                         ${figure("total")}`);
    console.log(`  scripts (to the main module):  ${figure("scripts")}`);
    console.log(`  auth restore:                  ${figure("auth")}`);
    console.log(`  user-document sync:            ${figure("sync")}`);
    console.log(`  gate opening after the sync:   ${figure("settle")}`);
    console.log(`  fixed delay before the call:   ${figure("delay")}`);
    const [first] = results;
    const chunks = first.scripts.map(([path, text]) => ({ file: basename(path), gzip: gzipSync(Buffer.from(text)).length })).sort((a, b) => b.gzip - a.gzip);
    console.log("  JavaScript loaded before show_main_window (gzip):");
    for (const { file, gzip } of chunks) console.log(`    ${file.padEnd(36)} ${kib(gzip).padStart(9)}`);
    console.log(`    total: ${chunks.length} files, ${kib(chunks.reduce((sum, chunk) => sum + chunk.gzip, 0))}`);
    await new Promise((resolve) => setTimeout(resolve, SMOKE ? 0 : 5000));
    const idle = await measureCpu("idle, signed in, no session (tesvar + web + network)", await programPids(account.home));
    const empty = await emptyPageIdle(/** @type {NonNullable<typeof account.tesvar>} */ (account.tesvar).display);
    console.log(`  idle ratio to the empty page: ${(idle / empty).toFixed(2)} (goal <= 3)`);
  } finally {
    await account.close();
  }
}

const PLAIN_WEBVIEW = fileURLToPath(new URL("../build/release/bench/plain_webview", import.meta.url));

// The idle CPU of a bare WebKitGTK window with an empty page, on the same display.
function emptyPageIdle(display) {
  return bareWindowCpu(PLAIN_WEBVIEW, "data:text/html,<html></html>", "idle, a bare window with an empty page", { display, settle: 5000 });
}

// The main module and the modules it imports statically (the page's module preloads): all of them
// load before the entry's first statement runs.
async function beforeEntry() {
  const html = await readFile(join(DIST, "index.html"), "utf8");
  const files = [...html.matchAll(/<(?:script type="module"[^>]* src|link rel="modulepreload"[^>]* href)="([^"]+\.js)"/g)].map((match) => match[1]);
  const sizes = await Promise.all(files.map(async (path) => gzipSync(await readFile(join(DIST, path))).length));
  return { files: files.length, gzip: sizes.reduce((sum, size) => sum + size, 0) };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

const scripts = await startScripts();
console.log("JavaScript loaded at start (Chromium, built page):");
for (const { file, raw, gzip, brotli } of scripts)
  console.log(`  ${file.padEnd(36)} ${kib(raw).padStart(10)}  gzip ${kib(gzip).padStart(9)}  brotli ${kib(brotli).padStart(9)}`);
const total = (key) => scripts.reduce((sum, entry) => sum + entry[key], 0);
console.log(`  total: ${scripts.length} files, ${kib(total("raw"))}, gzip ${kib(total("gzip"))} (${total("gzip")} bytes), brotli ${kib(total("brotli"))}`);
const entry = await beforeEntry();
console.log(`  before the entry runs (main module and module preloads): ${entry.files} files, gzip ${kib(entry.gzip)} (goal <= 100 KiB)`);

const missing = missingPrerequisite();
if (missing) {
  console.log(`real overlay: skipped (${missing})`);
} else {
  const wrapperDir = await mkdtemp(join(tmpdir(), "tesvar-bench-"));
  try {
    const wrapper = join(wrapperDir, "tesvar-timed");
    await writeFile(wrapper, `#!/bin/sh\ndate +%s%N > "$TESVAR_BENCH_STAMP"\nexec "${TESVAR_BINARY}" "$@"\n`);
    await chmod(wrapper, 0o755);
    const runs = [];
    for (let i = 0; i < STARTS; i++) runs.push(await overlayStart(wrapperDir));
    const show = (key) => `median ${median(runs.map((run) => run[key])).toFixed(0)} ms (${runs.map((run) => run[key].toFixed(0)).join(", ")})`;
    console.log(`real overlay, ${STARTS} starts (${TESVAR_BINARY}):`);
    console.log(`  process start -> navigation start:       ${show("toNavigation")}`);
    console.log(`  process start -> first contentful paint: ${show("toPaint")}`);
  } finally {
    await rm(wrapperDir, { recursive: true, force: true });
  }
  await signedInStarts(STARTS);
}
