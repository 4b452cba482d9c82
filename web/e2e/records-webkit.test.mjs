// The real program's two windows through WebKitWebDriver: the overlay and the workspace share
// one web context, so IndexedDB and BroadcastChannel reach across them, and the record store
// outlives a restart.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { signIn, signedInUid, startSignedOutTesvar } from "../testing/sign-in.mjs";
import { missingPrerequisite, startTesvar, waitFor } from "../testing/webkit-driver.mjs";

const missing = missingPrerequisite();
const stack = runningStack();
const KEY = "records-probe/preferences";

// Function bodies run in the page; the last argument answers.
const WRITE_AND_ANNOUNCE = `
  const [key, value, done] = arguments;
  const open = indexedDB.open("tesvar-meetings", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("records", { keyPath: "key" });
  open.onerror = () => done("open failed: " + open.error);
  open.onsuccess = () => {
    const transaction = open.result.transaction("records", "readwrite");
    transaction.objectStore("records").put({ key, value });
    transaction.oncomplete = () => {
      open.result.close();
      new BroadcastChannel("tesvar-workspace-records-probe").postMessage("changed");
      done("written");
    };
  };`;

const READ = `
  const [key, done] = arguments;
  const open = indexedDB.open("tesvar-meetings", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("records", { keyPath: "key" });
  open.onerror = () => done("open failed: " + open.error);
  open.onsuccess = () => {
    const request = open.result.transaction("records").objectStore("records").get(key);
    request.onsuccess = () => {
      open.result.close();
      done(request.result?.value ?? null);
    };
  };`;

const pageLoaded = (tesvar) => waitFor(() => tesvar.execute("return document.readyState === 'complete'"), 20_000, "the page to load");

test("the workspace window's store and channel reach the overlay, and survive a restart", { skip: missing ?? false, timeout: 180_000 }, async () => {
  const home = await mkdtemp(join(tmpdir(), "tesvar-records-"));
  const value = { textSize: 22 };
  try {
    const first = await startTesvar({ home });
    try {
      await pageLoaded(first);
      const overlay = await first.windowHandle();
      await first.execute(`
        window.__heard = [];
        window.__probe = new BroadcastChannel("tesvar-workspace-records-probe");
        window.__probe.onmessage = (event) => window.__heard.push(event.data);`);
      const opened = await first.executeAsync(
        "const done = arguments[0]; window.__TESVAR_INTERNALS__.invoke('open_workspace').then(() => done('opened'), (e) => done('failed: ' + e));",
      );
      assert.equal(opened, "opened");
      const workspace = await first.waitForNewWindow([overlay], 20_000);
      await first.switchToWindow(workspace);
      await pageLoaded(first);
      assert.equal(await first.execute("return new URLSearchParams(location.search).get('view')"), "workspace");
      assert.equal(await first.executeAsync(WRITE_AND_ANNOUNCE, [KEY, value]), "written");
      await first.switchToWindow(overlay);
      await waitFor(() => first.execute("return window.__heard.length > 0"), 10_000, "the message in the overlay");
      assert.deepEqual(await first.execute("return window.__heard"), ["changed"]);
      assert.deepEqual(await first.executeAsync(READ, [KEY]), value);
    } finally {
      await first.close();
    }
    const second = await startTesvar({ home });
    try {
      await pageLoaded(second);
      assert.deepEqual(await second.executeAsync(READ, [KEY]), value);
    } finally {
      await second.close();
    }
  } finally {
    await rm(home, { recursive: true, force: true, maxRetries: 5 });
  }
});

const shellFontSize = (tesvar) =>
  tesvar.execute("const shell = document.querySelector('.assistant-shell'); return shell ? getComputedStyle(shell).fontSize : null;");

test(
  "a preference changed in the workspace window shows in the signed-in overlay, and after a restart",
  { skip: missing ?? stack.missing ?? false, timeout: 240_000 },
  async () => {
    await resetEmulators(stack);
    const account = await startSignedOutTesvar();
    try {
      let tesvar = account.tesvar;
      await signIn(tesvar);
      const uid = await waitFor(() => signedInUid(tesvar), 10_000, "the signed-in uid");
      await waitFor(async () => (await shellFontSize(tesvar)) === "15px", 20_000, "the default text size");
      const overlay = await tesvar.windowHandle();
      await tesvar.executeAsync("const done = arguments[0]; window.__TESVAR_INTERNALS__.invoke('open_workspace').then(() => done(true), () => done(false));");
      const workspace = await tesvar.waitForNewWindow([overlay], 20_000);
      await tesvar.switchToWindow(workspace);
      await pageLoaded(tesvar);
      // The workspace's provider writes the record and announces it; so does this, from its window.
      const announce = WRITE_AND_ANNOUNCE.replace("tesvar-workspace-records-probe", `tesvar-workspace-${uid}`);
      assert.equal(await tesvar.executeAsync(announce, [`${uid}/preferences`, { textSize: 19 }]), "written");
      await tesvar.switchToWindow(overlay);
      await waitFor(async () => (await shellFontSize(tesvar)) === "19px", 10_000, "the new text size in the overlay");
      tesvar = await account.restart();
      await waitFor(async () => (await shellFontSize(tesvar)) === "19px", 30_000, "the stored text size after a restart");
    } finally {
      await account.close();
    }
  },
);
