// Figures of the workspace in Chromium (Debian's, headless):
//  - the meetings list with 1,000 meetings (1 kB notes, 10 kB of segments each): first render
//    once the list is loaded, and the main-thread work (CPU time) of each filter keystroke
//    (median, max), with the number of tasks over 50 ms;
//  - a 50-page PDF of 2,900 characters a page: file to context document through pdf.js in its
//    module worker, with the main-thread tasks over 50 ms meanwhile.
// Run from the repository: node bench/workspace.mjs   (needs web/node_modules)
import { existsSync } from "node:fs";
import { mkdtemp, rm, symlink } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium } from "../web/testing/chromium.mjs";
import { serveStatic } from "../web/testing/static-server.mjs";

const HERE = fileURLToPath(new URL("./fixtures/workspace", import.meta.url));
const WEB = fileURLToPath(new URL("../web", import.meta.url));

async function buildPage() {
  const vite = await import(pathToFileURL(createRequire(join(WEB, "package.json")).resolve("vite")).href);
  const out = await mkdtemp(join(tmpdir(), "tesvar-workspace-bench-"));
  const modules = join(HERE, "node_modules");
  if (!existsSync(modules)) await symlink(join(WEB, "node_modules"), modules);
  try {
    await vite.build({ root: HERE, configFile: false, logLevel: "warn", build: { outDir: out, emptyOutDir: true, minify: true, chunkSizeWarningLimit: 4096 } });
  } finally {
    await rm(modules, { force: true });
  }
  return out;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;

const dist = await buildPage();
const server = await serveStatic(dist);
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1040, height: 760 });
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => "workspaceBench" in window);
  // Main-thread work is the renderer main thread's CPU time, which other load on the machine
  // does not inflate the way it does wall time (it includes the small cost of each evaluate).
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const threadMs = async () => {
    const thread = (await cdp.send("Performance.getMetrics")).metrics.find((metric) => metric.name === "ThreadTime");
    if (!thread) throw new Error("Chromium reports no ThreadTime");
    return thread.value * 1000;
  };
  const mounted = await page.evaluate(() => window.workspaceBench.mountMeetings());
  const perKey = [];
  let typed = "";
  for (const key of "budget roadmap") {
    typed += key;
    const before = await threadMs();
    await page.evaluate((text) => window.workspaceBench.typeSearch(text), typed);
    perKey.push((await threadMs()) - before);
  }
  const list = {
    ...mounted,
    keystrokeMedianMs: median(perKey),
    keystrokeMaxMs: Math.max(...perKey),
    tasksOver50ms: await page.evaluate(() => window.workspaceBench.unmountMeetings()),
  };
  const pdf = await page.evaluate(() => window.workspaceBench.pdfImport());
  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(`meetings list (${list.rows} meetings): first render ${ms(list.firstRenderMs)} (goal < 200 ms)`);
  console.log(`  filter keystroke, main-thread work: median ${ms(list.keystrokeMedianMs)} (goal < 16 ms), max ${ms(list.keystrokeMaxMs)}`);
  console.log(`  main-thread tasks over 50 ms during the keystrokes: ${list.tasksOver50ms}`);
  console.log(`pdf import (${pdf.pages} pages, ${pdf.characters} characters): ${ms(pdf.extractionMs)} (goal < 2000 ms)`);
  console.log(`  main-thread tasks over 50 ms meanwhile: ${pdf.tasksOver50ms} (longest ${ms(pdf.longestTaskMs)})`);
} finally {
  await browser.close();
  await server.close();
  await rm(dist, { recursive: true, force: true });
}
