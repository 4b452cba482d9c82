// Start figures of the page:
//  - the JavaScript a start loads (Chromium against the built page), total gzip and Brotli sizes;
//  - the real overlay (build/release/tesvar through WebKitWebDriver): time from process start
//    to navigation start and to the page's first contentful paint, over several starts.
// Run from the repository: node bench/page_start.mjs [starts]   (needs web/node_modules and a built page)
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { launchChromium } from "../web/e2e/chromium.mjs";
import { serveStatic } from "../web/e2e/static-server.mjs";
import { missingPrerequisite, startTesvar, TESVAR_BINARY, waitFor } from "../web/e2e/webkit-driver.mjs";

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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

const scripts = await startScripts();
console.log("JavaScript loaded at start (Chromium, built page):");
for (const { file, raw, gzip, brotli } of scripts)
  console.log(`  ${file.padEnd(36)} ${kib(raw).padStart(10)}  gzip ${kib(gzip).padStart(9)}  brotli ${kib(brotli).padStart(9)}`);
const total = (key) => scripts.reduce((sum, entry) => sum + entry[key], 0);
console.log(`  total: ${scripts.length} files, ${kib(total("raw"))}, gzip ${kib(total("gzip"))} (${total("gzip")} bytes), brotli ${kib(total("brotli"))}`);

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
}
