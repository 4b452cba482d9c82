// The built page in a plain browser (Chromium), with and without a fake desktop host.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../testing/chromium.mjs";
import { installFakeHost } from "../testing/fakeHost.ts";
import { serveStatic } from "../testing/static-server.mjs";

const DIST = fileURLToPath(new URL("../dist", import.meta.url));

let server;
let browser;

before(async () => {
  assert.ok(existsSync(DIST), "web/dist is missing: build the page first (npm run build)");
  server = await serveStatic(DIST);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A page that records every request and every uncaught failure from its first moment.
async function openPage({ fakeHost = false, mainBundle } = {}) {
  const page = await browser.context.newPage();
  const requests = [];
  const failures = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("pageerror", (error) => failures.push(error.message));
  // The browser asks for /favicon.ico by itself; the page links no icon.
  page.on("response", (response) => {
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) failures.push(`${response.status()} ${response.url()}`);
  });
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) failures.push(message.text());
  });
  if (fakeHost) {
    await page.addInitScript(installFakeHost);
    // The start-up gate reveals the overlay; a missing command there is reported on the console.
    await page.addInitScript(() => {
      window.__TESVAR_INTERNALS__.__fake.handlers.show_main_window = () => null;
    });
  }
  if (mainBundle) await page.route(/\/assets\/index-[^/]+\.js$/, (route) => route.fulfill({ contentType: "text/javascript", body: mainBundle }));
  return { page, requests, failures };
}

const bootPanel = (page) =>
  page.evaluate(() => {
    const detail = document.getElementById("boot-error-detail");
    return {
      title: document.getElementById("boot-error")?.firstElementChild?.textContent ?? null,
      hint: document.getElementById("boot-error-hint")?.textContent ?? null,
      detail: detail?.textContent ?? null,
      detailShown: detail ? getComputedStyle(detail).display !== "none" : false,
    };
  });

describe("start-up in a plain browser", () => {
  test("mounts without the desktop host, leaving window.desktopAPI undefined", async () => {
    const { page, failures } = await openPage();
    await page.goto(`${server.origin}/`);
    await page.waitForSelector(".assistant-shell");
    const state = await page.evaluate(() => ({
      title: document.title,
      bridge: typeof window.desktopAPI,
      bootPanel: document.getElementById("boot-error") !== null,
      // The overlay window is transparent; nothing opaque may sit under the shell.
      body: getComputedStyle(document.body).backgroundColor,
    }));
    assert.deepEqual(state, { title: "Tesvar", bridge: "undefined", bootPanel: false, body: "rgba(0, 0, 0, 0)" });
    assert.deepEqual(failures, []);
    await page.close();
  });

  test("keeps every start-up request on 127.0.0.1 and fetches no font", async () => {
    const { page, requests } = await openPage();
    await page.goto(`${server.origin}/`, { waitUntil: "networkidle" });
    await page.waitForSelector(".assistant-shell");
    assert.ok(requests.length > 1);
    assert.deepEqual(requests.filter((url) => !url.startsWith(`${server.origin}/`)), []);
    assert.deepEqual(requests.filter((url) => /\.(woff2?|ttf|otf)(\?|$)/.test(url)), []);
    await page.close();
  });

  test("orders the document head as the host expects", async () => {
    const { page } = await openPage();
    await page.goto(`${server.origin}/`);
    const head = await page.evaluate(() =>
      Array.from(document.head.children, (element) => {
        if (element.tagName === "META") return element.getAttribute("charset") ? "charset" : element.getAttribute("name");
        if (element.tagName === "SCRIPT") return `script:${element.getAttribute("type")}`;
        if (element.tagName === "LINK") return element.getAttribute("rel");
        return element.tagName.toLowerCase();
      }),
    );
    const lang = await page.evaluate(() => document.documentElement.lang);
    assert.equal(lang, "en");
    // Kinds by first appearance: lazy chunks append their own preload and stylesheet links later.
    const order = [...new Set(head)];
    const verification = order.includes("google-site-verification") ? ["google-site-verification"] : [];
    assert.deepEqual(order, ["charset", "viewport", ...verification, "title", "script:module", "modulepreload", "stylesheet"]);
    await page.close();
  });

  test("shows the arrow cursor everywhere, links and buttons included", async () => {
    const { page } = await openPage();
    await page.goto(`${server.origin}/`);
    await page.waitForSelector(".assistant-shell");
    const cursors = await page.evaluate(() => {
      const probe = document.createElement("div");
      document.querySelector(".assistant-shell").append(probe);
      probe.insertAdjacentHTML("beforeend", '<a href="https://example.com/" style="cursor:pointer">link</a><button>go</button><input>');
      return Array.from(probe.querySelectorAll("a, button, input"), (element) => getComputedStyle(element).cursor);
    });
    assert.deepEqual(cursors, ["default", "default", "default"]);
    await page.close();
  });
});

describe("start-up inside a (fake) desktop shell", () => {
  test("installs desktopAPI before the application mounts", async () => {
    const { page, failures } = await openPage({ fakeHost: true });
    await page.goto(`${server.origin}/`);
    await page.waitForSelector(".assistant-shell");
    const bridge = await page.evaluate(() => ({
      platform: window.desktopAPI?.platform,
      maxScreenshots: window.desktopAPI?.maxScreenshots,
    }));
    assert.deepEqual(bridge, { platform: "linux", maxScreenshots: 5 });
    assert.deepEqual(failures, []);
    await page.close();
  });
});

describe("the boot panel", () => {
  test("shows only the first start-up failure", async () => {
    const { page } = await openPage({
      // The bundle's own listener comes after the boot panel's: once it saw the second failure,
      // so did the panel.
      mainBundle:
        'addEventListener("unhandledrejection", () => { window.secondFailureSeen = true; });' +
        'Promise.reject(new Error("second failure")); throw new Error("first failure");',
    });
    await page.goto(`${server.origin}/`, { waitUntil: "networkidle" });
    await page.waitForFunction(() => "secondFailureSeen" in window);
    assert.deepEqual(await bootPanel(page), {
      title: "Tesvar failed to start",
      hint: "The renderer stopped before it could mount. Check the developer console for details.",
      detail: "first failure",
      detailShown: true,
    });
    await page.close();
  });

  test("shows a rejection whose reason is plain text", async () => {
    const { page } = await openPage({ mainBundle: 'Promise.reject("the cloud said no");' });
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.getElementById("boot-error-detail")?.textContent !== "");
    const panel = await bootPanel(page);
    assert.equal(panel.detail, "the cloud said no");
    assert.equal(panel.detailShown, true);
    await page.close();
  });

  test("points the developer at the environment file when the cloud configuration is incomplete", async () => {
    const { page } = await openPage({
      mainBundle: 'throw new Error("Firebase configuration is incomplete! Missing: apiKey, appId. Provide web/.env.");',
    });
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.getElementById("boot-error-detail")?.textContent !== "");
    const panel = await bootPanel(page);
    assert.equal(panel.title, "Tesvar failed to start");
    assert.match(panel.detail, /^Firebase configuration is incomplete! Missing: apiKey, appId/);
    assert.match(panel.hint, /environment file/);
    assert.match(panel.hint, /\.env\.example/);
    assert.match(panel.hint, /restart the development server/);
    await page.close();
  });

  test("stays invisible while the page starts, and shows by itself when it neither mounts nor fails", async () => {
    // A main bundle that never mounts and never throws: a start stuck for good.
    const { page } = await openPage({ mainBundle: "window.__bundleRan = true;" });
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => window.__bundleRan === true);
    const visibility = () => page.evaluate(() => getComputedStyle(document.getElementById("boot-error")).visibility);
    // Its text is there for a later failure, but nothing of it paints yet, not even its background.
    assert.equal(await visibility(), "hidden");
    assert.equal(await page.evaluate(() => document.getElementById("boot-error").firstElementChild.textContent), "Tesvar failed to start");
    await page.waitForFunction(() => getComputedStyle(document.getElementById("boot-error")).visibility === "visible", null, { timeout: 15_000 });
    assert.deepEqual(await bootPanel(page), {
      title: "Tesvar failed to start",
      hint: "The renderer stopped before it could mount. Check the developer console for details.",
      detail: "",
      detailShown: false,
    });
    await page.close();
  });

  test("shows at once with the first failure, before its own delay has passed", async () => {
    const { page } = await openPage({ mainBundle: 'throw new Error("module failed");' });
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.getElementById("boot-error-detail")?.textContent !== "");
    const state = await page.evaluate(() => {
      const panel = document.getElementById("boot-error");
      // Shown by the failure, not by the delayed reveal, which it called off.
      return { visibility: getComputedStyle(panel).visibility, background: getComputedStyle(panel).backgroundColor, delayed: panel.getAnimations().length };
    });
    assert.deepEqual(state, { visibility: "visible", background: "rgb(15, 15, 15)", delayed: 0 });
    await page.close();
  });

  test("is gone after a successful mount, and later failures show nowhere", async () => {
    const { page } = await openPage();
    await page.goto(`${server.origin}/`);
    await page.waitForSelector(".assistant-shell");
    // Listeners run in the order they were added: once this one ran, the boot panel's had.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          addEventListener("error", () => setTimeout(resolve), { once: true });
          setTimeout(() => {
            throw new Error("after mount");
          });
        }),
    );
    const state = await page.evaluate(() => ({
      panel: document.getElementById("boot-error") !== null,
      text: document.body.textContent.includes("after mount"),
    }));
    assert.deepEqual(state, { panel: false, text: false });
    await page.close();
  });
});
