// The real program under X11, driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { missingPrerequisite, readLogs, startTesvar, waitFor } from "../testing/webkit-driver.mjs";

const missing = missingPrerequisite();

describe("the real overlay", { skip: missing ?? false }, () => {
  let tesvar;
  let bridge = false;

  before(async () => {
    tesvar = await startTesvar();
    await waitFor(() => tesvar.execute("return document.readyState === 'complete'"), 10_000, "the page to load");
    bridge = await tesvar.execute("return window.__TESVAR_INTERNALS__ != null");
  });

  after(async () => {
    await tesvar?.close();
  });

  test("loads the embedded page and mounts the application", async () => {
    await waitFor(() => tesvar.execute("return document.querySelector('.assistant-shell') !== null"), 10_000, "the mount");
    const page = await tesvar.execute(
      "return { title: document.title, origin: location.origin, bootPanel: document.getElementById('boot-error') !== null, bridge: typeof window.desktopAPI }",
    );
    // Without the host's object the page still mounts, and desktopAPI stays undefined.
    assert.deepEqual(page, { title: "Tesvar", origin: "tesvar://localhost", bootPanel: false, bridge: bridge ? "object" : "undefined" });
  });

  // The next three need the host's bridge object in the page.
  const withBridge = (t) => {
    if (!bridge) t.skip("the host does not inject window.__TESVAR_INTERNALS__ yet");
    return bridge;
  };

  test("runs the page under its content-security policy", async (t) => {
    if (!withBridge(t)) return;
    const evaluated = await tesvar.execute("try { return eval('1 + 1'); } catch (error) { return error.name; }");
    assert.equal(evaluated, "EvalError");
  });

  test("answers getOpacity with 0.8 on a fresh profile", async (t) => {
    if (!withBridge(t)) return;
    const opacity = await tesvar.executeAsync(
      "const done = arguments[arguments.length - 1]; window.desktopAPI.getOpacity().then(done, (error) => done(`failed: ${error}`));",
    );
    assert.equal(opacity, 0.8);
  });

  test("the first-run tour tells that this desktop shows the overlay in screen captures, as the log does", async (t) => {
    if (!withBridge(t)) return;
    const welcome = await waitFor(
      () => tesvar.execute("return document.querySelector('.tour-text')?.textContent ?? null"),
      20_000,
      "the tour's welcome step",
    );
    assert.equal(
      welcome,
      "Tesvar sits alongside you in any meeting or call, giving real-time AI help. This system cannot keep Tesvar out of screen recordings or shared screens, so they show it.",
    );
    await waitFor(
      async () => (await readLogs(tesvar.dataHome)).includes("[window] Failed to enable content protection"),
      5000,
      "the reveal's protection warning in the log file",
    );
  });

  test("writes a crash record from the page into the log file as an error", async (t) => {
    if (!withBridge(t)) return;
    // The crash boundary hands its record to the page's log interface, loaded on demand;
    // load that same module the same way and write a record through it.
    const outcome = await tesvar.executeAsync(`
      const done = arguments[arguments.length - 1];
      const main = document.querySelector('script[type="module"]').src;
      fetch(main)
        .then((response) => response.text())
        .then((text) => import(new URL(/assets\\/log-[\\w-]+\\.js/.exec(text)[0], location.origin).href))
        .then((log) => log.error("[crash] Error: webdriver probe\\ncomponent stack: (unavailable)\\nstack: (unavailable)"))
        .then(() => done("written"), (error) => done("failed: " + error));
    `);
    assert.equal(outcome, "written");
    const line = await waitFor(
      async () => (await readLogs(tesvar.dataHome)).split("\n").find((entry) => entry.includes("[crash] Error: webdriver probe")),
      5000,
      "the crash record in the log file",
    );
    assert.match(line, /\[ERROR\]/);
  });
});
