// What one frame of the real overlay costs: the program (build/release/tesvar through
// WebKitWebDriver) on a new profile, its first-run tour shown and nothing else moving, measured at
// rest and then while a page timer changes one small element (a dot's halo, as the live dot's
// steps do) ten times a second; the difference per change is the CPU of one frame across the
// program's processes. Beside it, the window's updates as the X server saw them (how many, and
// how much of the window each covered: bench/tools/x_damage.cpp). Last, the same change in a bare
// WebKitGTK window of the overlay's size (bench/tools/plain_webview.cpp, opaque, composited): the
// least a frame costs in WebKit on this machine, whatever the page.
// Each argument after the first names a variant of the program's environment as NAME=VALUE pairs
// joined by commas (e.g. LP_NUM_THREADS=8 for Mesa's software rasteriser on every core); none
// measures the program as it is.
// Run from the repository (needs a built build/release and a display; Xvfb is started if none):
//   node bench/overlay_frames.mjs [rounds] [variant...]
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { bareWindowCpu, CPU_SECONDS, measureCpu, ownPids, programPids, spread } from "./lib/cpu.mjs";
import { SMOKE } from "./lib/smoke.mjs";
import { describeUpdates, windowUpdates } from "./lib/window_updates.mjs";
import { missingPrerequisite, startTesvar, startXvfb, waitFor } from "../web/testing/webkit-driver.mjs";

const PLAIN_WEBVIEW = new URL("../build/release/bench/plain_webview", import.meta.url).pathname;
const ROUNDS = Number(process.argv[2] ?? 1);
const VARIANTS = process.argv.length > 3 ? process.argv.slice(3) : [""];
const CHANGES_PER_SECOND = 10;

// A dot at the toolbar's place whose halo takes the next of six looks on every tick.
const CHANGING = `
  const dot = document.createElement("span");
  dot.style.cssText = "position:fixed;left:40px;bottom:40px;width:7px;height:7px;border-radius:50%;background:rgb(60 200 100)";
  document.body.append(dot);
  let step = 0;
  window.__benchChanges = setInterval(() => {
    step = (step + 1) % 6;
    dot.style.boxShadow = "0 0 0 " + (3 + step * 0.4) + "px rgb(60 200 100 / " + (0.35 - step * 0.06) + ")";
  }, 1000 / arguments[0]);`;

// A still page for the bare window, which runs CHANGING when its address ends in #changing.
const BARE_PAGE = `<!doctype html><body style="margin:0;background:rgb(17 24 21);color:white;font:14px sans-serif">
  <p>Listening</p><script>if (location.hash === "#changing") (function () { ${CHANGING} }).call(null, ${CHANGES_PER_SECOND});</script></body>`;

// A share of one core in per cent is 10 ms of CPU a second.
const perChangeOf = (changing, still) => ((changing - still) * 10) / CHANGES_PER_SECOND;

async function measureBareWindow() {
  const folder = await mkdtemp(join(tmpdir(), "tesvar-frames-"));
  const xvfb = process.env.DISPLAY ? null : await startXvfb();
  const page = join(folder, "page.html");
  await writeFile(page, BARE_PAGE);
  const measure = (hash, label) =>
    bareWindowCpu(PLAIN_WEBVIEW, pathToFileURL(page).href + hash, label, { display: xvfb?.display ?? process.env.DISPLAY });
  try {
    const still = await measure("", "a bare WebKit window at rest");
    const changing = await measure("#changing", `a bare WebKit window, one small change ${CHANGES_PER_SECOND} times a second`);
    return perChangeOf(changing, still);
  } finally {
    await xvfb?.stop();
    await rm(folder, { recursive: true, force: true });
  }
}

const environment = (variant) =>
  Object.fromEntries(
    variant
      .split(",")
      .filter(Boolean)
      .map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]),
  );

async function measureVariant(variant) {
  const label = variant || "as built";
  const tesvar = await startTesvar({ env: environment(variant) });
  try {
    await waitFor(() => tesvar.execute("return document.querySelector('.tour-text') !== null"), 30_000, "the first-run tour");
    await new Promise((resolve) => setTimeout(resolve, SMOKE ? 0 : 3000));
    const pids = await programPids(tesvar.home);
    const apart = { "X server": await ownPids(/^Xvfb$/) };
    const still = await measureCpu(`${label}, the overlay at rest`, pids, apart);
    await tesvar.execute(CHANGING, [CHANGES_PER_SECOND]);
    const watching = windowUpdates(tesvar.display, CPU_SECONDS);
    const changing = await measureCpu(`${label}, one small change ${CHANGES_PER_SECOND} times a second`, pids, apart);
    const perChange = perChangeOf(changing, still);
    console.log(`${label}: ${perChange.toFixed(1)} ms of CPU per change; window updates: ${describeUpdates(await watching)}`);
    return perChange;
  } finally {
    await tesvar.close();
  }
}

async function main() {
  const missing = missingPrerequisite();
  if (missing) throw new Error(missing);
  /** @type {Map<string, number[]>} */
  const figures = new Map(VARIANTS.map((variant) => [variant, []]));
  const bare = [];
  // Variants and the bare window take turns, so that the machine's load falls on each alike.
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const variant of VARIANTS) figures.get(variant)?.push(await measureVariant(variant));
    bare.push(await measureBareWindow());
  }
  for (const [variant, values] of figures) {
    console.log(`per change, ${variant || "as built"}: ${spread(values, " ms of CPU")}`);
    const ratios = values.map((value, round) => value / bare[round]);
    console.log(`ratio: a change in the overlay (${variant || "as built"}) / the same change in a bare window: ${spread(ratios, "×", 2)}`);
  }
  console.log(`per change, a bare WebKit window: ${spread(bare, " ms of CPU")}`);
}

main().catch((failure) => {
  console.error(failure instanceof Error ? failure.message : failure);
  process.exit(1);
});
