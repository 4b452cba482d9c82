// Figures of the meeting records, preferences and history, timed in the page itself:
//  - live local saves of a meeting at 10 minutes and at 3 hours (200,000 words, 40 transcript
//    segments with gap notes between, the last growing by 20 words a save), in Chromium and in
//    WebKit (MiniBrowser through WebKitWebDriver): median time and bytes handed to IndexedDB
//    beyond the changed segment;
//  - loadMeeting of the 3-hour meeting; a provider load with 20 documents of 150,000 characters;
//  - 1,000 answers of 200 to 20,000 characters: the pending write and the chunk assembly;
//  - with the local cloud stack (FIRESTORE_EMULATOR_HOST and FIREBASE_AUTH_EMULATOR_HOST set):
//    live cloud saves of the 3-hour meeting and the history upload, in Chromium.
// Run from the repository: node bench/records.mjs [saves]   (needs web/node_modules)
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm, symlink } from "node:fs/promises";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium } from "../web/testing/chromium.mjs";
import { localCloudPageEnv } from "../cloud/dev/page-env.mjs";
import { accountStandIns } from "../web/testing/page-harness.mjs";
import { startTesvar, waitFor, WEBKIT_DRIVER } from "../web/testing/webkit-driver.mjs";
import { SMOKE } from "./lib/smoke.mjs";

const HERE = fileURLToPath(new URL("./fixtures/records", import.meta.url));
const WEB = fileURLToPath(new URL("../web", import.meta.url));
const MINIBROWSER = process.env.TESVAR_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const SAVES = Number(process.argv[2] ?? 40);
// Loads timed per figure.
const LOADS = SMOKE ? 1 : 20;

async function buildPage() {
  const vite = await import(pathToFileURL(createRequire(join(WEB, "package.json")).resolve("vite")).href);
  const out = await mkdtemp(join(tmpdir(), "tesvar-records-bench-"));
  // The page's packages, for the bench's own files beside them.
  const modules = join(HERE, "node_modules");
  if (!existsSync(modules)) await symlink(join(WEB, "node_modules"), modules);
  const standIns = { "../account/AuthContext": "../bench/fixtures/records/account.ts" };
  // The page's own handles reach the local stack when it runs (empty otherwise).
  Object.assign(process.env, localCloudPageEnv());
  try {
    await vite.build({
      root: HERE,
      configFile: false,
      logLevel: "warn",
      plugins: [accountStandIns(standIns)],
      build: { outDir: out, emptyOutDir: true, minify: true, chunkSizeWarningLimit: 4096 },
    });
  } finally {
    await rm(modules, { force: true });
  }
  return out;
}

// A plain static server: the bench page talks to the emulators, which the page's own policy forbids.
async function serve(root) {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root + sep)) return response.writeHead(403).end();
    const body = await readFile(file).catch(() => null);
    if (!body) return response.writeHead(404).end();
    response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" }).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  return { origin: `http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

const call = (name, ...args) => `return window.recordsBench.${name}(${args.map((a) => JSON.stringify(a)).join(", ")})`;

async function inChromium(url, cloud) {
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => "recordsBench" in window);
    const run = (name, ...args) => page.evaluate(/** @type {() => unknown} */ (new Function(call(name, ...args))));
    const figures = {
      local10min: await run("localSaves", 10, SAVES),
      local3h: await run("localSaves", 180, SAVES),
      loadMeeting3h: await run("loadMeetingTime", 180, LOADS),
      providerLoad: await run("providerLoad", LOADS),
      history: await run("history", SMOKE ? 10 : 1000, cloud),
    };
    if (cloud) figures.cloud3h = await run("cloudSaves", Math.min(SAVES, 20));
    return figures;
  } finally {
    await browser.close();
  }
}

async function inWebKit(url) {
  if (!existsSync(WEBKIT_DRIVER) || !existsSync(MINIBROWSER)) return { skipped: "WebKitWebDriver or MiniBrowser is missing" };
  const webkit = await startTesvar({ binary: MINIBROWSER, args: ["--automation"] });
  try {
    await webkit.navigate(url);
    await waitFor(() => webkit.execute("return 'recordsBench' in window"), 10_000, "the bench page");
    const run = (name, ...args) =>
      webkit.executeAsync(
        `const done = arguments[arguments.length - 1]; (function () { ${call(name, ...args)} })().then(done, (e) => done({ error: String(e) }));`,
        [],
        120_000,
      );
    return { local10min: await run("localSaves", 10, SAVES), local3h: await run("localSaves", 180, SAVES), loadMeeting3h: await run("loadMeetingTime", 180, LOADS) };
  } finally {
    await webkit.close();
  }
}

const dist = await buildPage();
const server = await serve(dist);
try {
  const cloud = Object.keys(localCloudPageEnv()).length > 0;
  const chromium = await inChromium(`${server.origin}/`, cloud);
  const webkit = await inWebKit(`${server.origin}/`);
  console.log(JSON.stringify({ saves: SAVES, chromium, webkit }, null, 2));
  for (const [engine, figures] of Object.entries({ chromium, webkit })) {
    if (!figures.local3h) continue;
    const ratio = figures.local3h.medianMs / figures.local10min.medianMs;
    console.log(`${engine}: live local save median ${figures.local10min.medianMs.toFixed(2)} ms at 10 min, ${figures.local3h.medianMs.toFixed(2)} ms at 3 h (ratio ${ratio.toFixed(2)}), at most ${figures.local3h.worstBytesBeyondChangedSegment} bytes beyond the changed segment`);
  }
} finally {
  await server.close();
  await rm(dist, { recursive: true, force: true });
}
