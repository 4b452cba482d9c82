// Preferences and history in the built page against the local cloud stack: two windows of one
// browser context (the overlay and ?view=workspace) and a history entry waiting for the cloud.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./chromium.mjs";
import { cloudStack, connectSources, resetCloud } from "./cloud-stack.mjs";
import { installFakeHost } from "./fake-host.js";
import { serveStatic } from "./static-server.mjs";

const DIST = fileURLToPath(new URL("../dist", import.meta.url));
const stack = cloudStack();
const missing = stack.missing ?? (existsSync(DIST) ? null : "web/dist is missing");

let server;
let browser;

// The fake host signs in with an unsigned Google ID token, which the Auth emulator accepts.
function signInHandlers() {
  const fake = window.__TESVAR_INTERNALS__.__fake;
  fake.handlers.google_oauth_sign_in = () => ({ idToken: JSON.stringify({ sub: "records-e2e", email: "records@tesvar.test", email_verified: true }) });
  fake.handlers.auth_set_token = () => null;
  fake.handlers.get_opacity = () => 0.8;
  fake.handlers.update_content_dimensions = () => null;
  fake.handlers.show_main_window = () => null;
}

// The uid from the last ID token the page handed to the host.
async function signedInUid(page) {
  await page.waitForFunction(() => window.__TESVAR_INTERNALS__.__fake.calls.some((call) => call.cmd === "auth_set_token" && call.args.token), null, { timeout: 20_000 });
  const token = await page.evaluate(() => window.__TESVAR_INTERNALS__.__fake.calls.filter((call) => call.cmd === "auth_set_token" && call.args.token).at(-1).args.token);
  return JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString()).user_id;
}

// Signs in through the header when the shared auth storage holds no user yet.
async function openSignedIn(path = "/") {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}${path}`);
  if (path === "/") {
    const state = await page.waitForFunction(
      () =>
        window.__TESVAR_INTERNALS__.__fake.calls.some((call) => call.cmd === "auth_set_token" && call.args.token)
          ? "signed-in"
          : document.querySelector(".header-sign-in:not([disabled])")
            ? "signed-out"
            : null,
      null,
      { timeout: 20_000 },
    );
    if ((await state.jsonValue()) === "signed-out") await page.evaluate(() => document.querySelector(".header-sign-in").click());
  }
  return { page, uid: await signedInUid(page) };
}

// Raw store access in a page, as the other window's provider writes.
function storeRecord(page, key, value) {
  return page.evaluate(
    ([key, value]) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("tesvar-meetings", 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const transaction = open.result.transaction("records", "readwrite");
          transaction.objectStore("records").put({ key, value });
          transaction.oncomplete = () => resolve(open.result.close());
          transaction.onerror = () => reject(transaction.error);
        };
      }),
    [key, value],
  );
}

function readRecord(page, key) {
  return page.evaluate(
    (key) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("tesvar-meetings", 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const request = open.result.transaction("records").objectStore("records").get(key);
          request.onsuccess = () => resolve(request.result?.value ?? null);
          request.onerror = () => reject(request.error);
        };
      }),
    key,
  );
}

// The shell's text size, once the signed-in view has mounted it.
function waitForShellFontSize(page, size) {
  return page.waitForFunction(
    (size) => {
      const shell = document.querySelector(".assistant-shell");
      return shell !== null && getComputedStyle(shell).fontSize === size;
    },
    size,
    { timeout: 20_000 },
  );
}

describe("records in the browser", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serveStatic(DIST, { connectSources: connectSources(stack) });
    browser = await launchChromium();
    await browser.context.addInitScript(installFakeHost);
    await browser.context.addInitScript(signInHandlers);
    await resetCloud(stack);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test("a preference written in the workspace window shows in the overlay without a reload", async () => {
    const overlay = await openSignedIn("/");
    await waitForShellFontSize(overlay.page, "15px");
    const workspace = await openSignedIn("/?view=workspace");
    assert.equal(workspace.uid, overlay.uid);
    await storeRecord(workspace.page, `${overlay.uid}/preferences`, { textSize: 22 });
    await workspace.page.evaluate((uid) => new BroadcastChannel(`tesvar-workspace-${uid}`).postMessage("changed"), overlay.uid);
    await waitForShellFontSize(overlay.page, "22px");
    await workspace.page.close();
    await overlay.page.close();
  });

  test("a pending history entry waits across a reload while the cloud is unreachable, then uploads", async () => {
    const { page, uid } = await openSignedIn("/");
    const key = `${uid}/pending-history/s-e2e`;
    const entry = {
      userId: uid,
      sessionId: "s-e2e",
      revision: "r-e2e",
      items: [{ id: "chat-1", type: "chat", question: "Q", answer: "A", timestamp: 1 }],
      meta: { startedAt: "2026-03-01T09:00:00.000Z", durationSeconds: 60 },
    };
    const firestore = `${stack.firestoreOrigin}/**`;
    await page.route(firestore, (route) => route.abort("internetdisconnected"));
    await storeRecord(page, key, entry);
    await page.reload();
    await signedInUid(page);
    await browser.context.setOffline(true);
    await browser.context.setOffline(false);
    assert.deepEqual(await readRecord(page, key), entry);
    await page.unroute(firestore);
    await page.reload();
    for (const deadline = Date.now() + 30_000; (await readRecord(page, key)) !== null; ) {
      assert.ok(Date.now() < deadline, "the pending entry was not uploaded");
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    const header = await fetch(`${stack.firestoreOrigin}/v1/projects/${stack.project}/databases/(default)/documents/users/${uid}/sessionHistory/s-e2e`, {
      headers: { Authorization: "Bearer owner" },
    }).then((response) => response.json());
    assert.equal(header.fields?.qaCount?.integerValue, "1", JSON.stringify(header));
    await page.close();
  });
});
