// The record store's writers under a storage quota they exceed, on the engines the page runs on:
// Chromium with its quota lowered through the DevTools protocol (it fails the commit), and the
// WebKitGTK of the program in a bare web view given a small quota (it fails the write request).
// Each failed write must fail its caller with the quota text, and nothing of it may be stored.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../testing/chromium.mjs";
import { serveStatic } from "../testing/static-server.mjs";
import { buildStoreHarness } from "./store-harness.mjs";
import { startXvfb } from "../testing/webkit-driver.mjs";

const WEBKIT_HOST =
  process.env.TESVAR_WEBKIT_STORE_HOST ?? fileURLToPath(new URL("../../build/release/tests/tesvar_webkit_store_host", import.meta.url));
const QUOTA_TEXT = "Not enough storage space on this device. Free disk space, then try again.";
// Room left for the writes; each writer is given twice as much.
const ROOM = 256 * 1024;

// What every writer must answer when its write exceeds the quota.
function assertNothingCountedAsStored(report) {
  assert.deepEqual(report, {
    put: QUOTA_TEXT,
    putKept: false,
    together: QUOTA_TEXT,
    togetherKept: [false, false],
    meetingFirst: "stored",
    meetingGrown: QUOTA_TEXT,
    meetingSegments: ["s1"],
    history: QUOTA_TEXT,
    historyKept: false,
    preference: QUOTA_TEXT,
    preferenceError: "Settings could not be saved. Please retry.",
    preferenceKept: false,
  });
}

let harness;
let server;

describe("the record store over its quota", () => {
  before(async () => {
    harness = await buildStoreHarness();
    server = await serveStatic(harness.dir);
  });

  after(async () => {
    await server?.close();
    await harness?.remove();
  });

  test("in Chromium, and a live save writes the segment that did not fit once there is room", async () => {
    const browser = await launchChromium();
    try {
      const page = await browser.context.newPage();
      await page.goto(`${server.origin}${harness.path}`);
      await page.waitForFunction(() => window.storeHarness !== undefined);
      // The database is made first: Chromium holds an open that does not fit its quota.
      await page.evaluate(() => window.storeHarness?.open());
      const { usage } = await page.evaluate(() => navigator.storage.estimate());
      const protocol = await browser.context.newCDPSession(page);
      await protocol.send("Storage.overrideQuotaForOrigin", { origin: server.origin, quotaSize: (usage ?? 0) + ROOM });
      assertNothingCountedAsStored(await page.evaluate((room) => window.storeHarness?.run(room), ROOM));
      await protocol.send("Storage.overrideQuotaForOrigin", { origin: server.origin });
      assert.deepEqual(await page.evaluate(() => window.storeHarness?.saveAgain()), [
        { id: "s1", length: "first words".length },
        { id: "s2", length: 2 * ROOM },
      ]);
    } finally {
      await browser.close();
    }
  });

  test("in WebKitGTK", { skip: existsSync(WEBKIT_HOST) ? false : `${WEBKIT_HOST} is missing (build the program first)` }, async () => {
    const data = await mkdtemp(join(tmpdir(), "tesvar-store-webkit-"));
    const xvfb = process.env.DISPLAY ? null : await startXvfb();
    try {
      const url = `${server.origin}${harness.path}?report=title&quota=${ROOM}`;
      const host = spawn(WEBKIT_HOST, [url, String(ROOM), data], {
        env: { ...process.env, DISPLAY: xvfb?.display ?? process.env.DISPLAY, HOME: data, XDG_CACHE_HOME: data, XDG_DATA_HOME: data },
        stdio: ["ignore", "pipe", "pipe"],
      });
      let output = "";
      let errors = "";
      host.stdout.on("data", (chunk) => (output += chunk));
      host.stderr.on("data", (chunk) => (errors += chunk));
      const status = await new Promise((resolve) => host.once("exit", resolve));
      assert.equal(status, 0, errors);
      assertNothingCountedAsStored(JSON.parse(output));
    } finally {
      await xvfb?.stop();
      await rm(data, { recursive: true, force: true });
    }
  });
});
