// A start's first real pixels, as the X server shows them (bench/tools/startup_probe.cpp): from
// process start until the overlay shows the page's own interface (the start-up gate's spinner
// first, then the overlay itself), signed out (a new profile) and signed in (a profile signed in
// on the local stack), beside a bare WebKitGTK window of the same size showing an empty page of
// one colour; and whether anything on screen said "Tesvar failed to start" on the way (the failure
// panel's title colour anywhere in the window, read at every look).
// Each kind starts on a profile of its own that has started once before, untimed (a returning
// user's: WebKit's stores and Mesa's shader cache are there); rounds take turns, so that the
// machine's load falls on each alike.
// Run from the repository with the local stack at the build's port offset (a TESVAR_LOCAL_CLOUD
// build; the signed-in starts restore their sign-in from it):
//   scripts/lib/cloud.sh run node bench/first_pixels.mjs [rounds]
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { resetEmulators, runningStack } from "../cloud/dev/local-stack.mjs";
import { signIn, startSignedOutTesvar } from "../web/testing/sign-in.mjs";
import { missingPrerequisite, startXvfb, TESVAR_BINARY } from "../web/testing/webkit-driver.mjs";
import { spread } from "./lib/cpu.mjs";
import { SMOKE } from "./lib/smoke.mjs";

const run = promisify(execFile);
const PROBE = new URL("../build/release/bench/startup_probe", import.meta.url).pathname;
const PLAIN_WEBVIEW = new URL("../build/release/bench/plain_webview", import.meta.url).pathname;
const EMPTY_PAGE = 'data:text/html,<html style="background:%230f0f0f"></html>';

const profile = (home) => ({
  HOME: home,
  XDG_DATA_HOME: join(home, "data"),
  XDG_CONFIG_HOME: join(home, "config"),
  XDG_CACHE_HOME: join(home, "cache"),
  XDG_RUNTIME_DIR: join(home, "runtime"),
});

// One start through the probe on the profile in `home`: { ms (the page's own interface, spinner
// included), overlayMs, failureShown }.
async function probe(args, home, display) {
  const folders = profile(home);
  for (const folder of Object.values(folders).slice(1)) await mkdir(folder, { recursive: true, mode: 0o700 });
  const { stdout } = await run(PROBE, args, {
    env: { ...process.env, ...folders, DISPLAY: display, AI_PROXY_URL: "http://127.0.0.1:9/" },
    timeout: 60_000,
  });
  const seen = Object.fromEntries([...stdout.matchAll(/(\w+)=([\d.-]+)/g)].map(([, name, value]) => [name, Number(value)]));
  return { ms: seen.first_ui_ms, overlayMs: seen.first_paint_ms, failureShown: seen.failure_shown === 1 };
}

// A profile signed in on the local stack, left in place for the starts.
async function signedInProfile() {
  const stack = runningStack();
  if (stack.missing !== undefined) return { missing: stack.missing };
  await resetEmulators(stack);
  const account = await startSignedOutTesvar();
  await signIn(account.tesvar);
  await account.tesvar?.close();
  account.tesvar = null;
  return { home: account.home, close: () => account.close() };
}

// The first real pixels of each kind of start, and each round's ratio of them to that round's
// empty page: { ratios: { signedOut, signedIn, signedOutOverlay, signedInOverlay }, failures }.
export async function measureFirstPixels(rounds, display) {
  const signedIn = await signedInProfile();
  if (signedIn.missing) console.log(`first pixels signed in: skipped, ${signedIn.missing}`);
  const emptyHome = await mkdtemp(join(tmpdir(), "tesvar-first-pixels-empty-"));
  const signedOutHome = await mkdtemp(join(tmpdir(), "tesvar-first-pixels-signed-out-"));
  const starts = [
    ["empty", ["--boot", PLAIN_WEBVIEW, EMPTY_PAGE], emptyHome],
    ["signedOut", [TESVAR_BINARY], signedOutHome],
    ...(signedIn.home ? [["signedIn", [TESVAR_BINARY], signedIn.home]] : []),
  ];
  const times = { empty: [], signedOut: [], signedIn: [], signedOutOverlay: [], signedInOverlay: [] };
  let failures = 0;
  try {
    if (!SMOKE) for (const [, args, home] of starts) await probe(args, home, display);
    for (let round = 0; round < rounds; round += 1)
      for (const [name, args, home] of starts) {
        const start = await probe(args, home, display);
        times[name].push(start.ms);
        if (name === "empty") continue;
        times[`${name}Overlay`].push(start.overlayMs);
        if (start.failureShown) failures += 1;
      }
  } finally {
    await signedIn.close?.();
    for (const home of [emptyHome, signedOutHome]) await rm(home, { recursive: true, force: true, maxRetries: 5 });
  }
  for (const [name, label] of [
    ["empty", "a bare window's empty page"],
    ["signedOut", "tesvar signed out, its first interface (the start-up spinner or the overlay)"],
    ["signedOutOverlay", "tesvar signed out, the overlay"],
    ["signedIn", "tesvar signed in, its first interface (the start-up spinner or the overlay)"],
    ["signedInOverlay", "tesvar signed in, the overlay"],
  ])
    if (times[name].length) console.log(`first real pixels, ${label}: ${spread(times[name], " ms", 0)}`);
  console.log(`  starts that showed the failure panel's text: ${failures} of ${times.signedOut.length + times.signedIn.length}`);
  const ratios = Object.fromEntries(
    Object.entries(times)
      .filter(([name, values]) => name !== "empty" && values.length)
      .map(([name, values]) => [name, values.map((ms, round) => ms / times.empty[round])]),
  );
  return { ratios, failures };
}

async function main() {
  const missing = missingPrerequisite();
  if (missing) throw new Error(missing);
  const rounds = Number(process.argv[2] ?? 5);
  const xvfb = process.env.DISPLAY ? null : await startXvfb();
  try {
    const first = await measureFirstPixels(rounds, xvfb?.display ?? process.env.DISPLAY);
    const ratio = (name) => (first.ratios[name] ? spread(first.ratios[name], "×", 2) : "skipped");
    console.log("ratios: first real pixels / an empty page, each round against its own (median, range):");
    console.log(`  signed out: ${ratio("signedOut")} (goal ≤ 1.2); the overlay itself ${ratio("signedOutOverlay")}`);
    console.log(`  signed in: ${ratio("signedIn")} (goal ≤ 1.2); the overlay itself ${ratio("signedInOverlay")}`);
    console.log(`  failure text shown: ${first.failures} times (goal 0)`);
  } finally {
    await xvfb?.stop();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) main().catch((failure) => {
  console.error(failure instanceof Error ? failure.message : failure);
  process.exit(1);
});
