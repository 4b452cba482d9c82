// Preferences and history in the built page against the local cloud stack: two windows of one
// browser context (the overlay and ?view=workspace) and a history entry waiting for the cloud.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { readDocument } from "../../cloud/dev/emulator-rest.mjs";
import { launchChromium } from "./chromium.mjs";
import { cloudStack, connectSources, resetCloud } from "./cloud-stack.mjs";
import { openSignedIn, readRecord, signInHandlers, signedInUid, storeRecord } from "./browser-account.mjs";
import { installFakeHost } from "./fake-host.js";
import { serveStatic } from "./static-server.mjs";

const DIST = fileURLToPath(new URL("../dist", import.meta.url));
const stack = cloudStack();
const missing = stack.missing ?? (existsSync(DIST) ? null : "web/dist is missing");

let server;
let browser;

const openSignedInAt = (path) => openSignedIn(browser.context, `${server.origin}${path}`);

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
    await browser.context.addInitScript(signInHandlers, { sub: "records-e2e", email: "records@tesvar.test" });
    await resetCloud(stack);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test("a preference written in the workspace window shows in the overlay without a reload", async () => {
    const overlay = await openSignedInAt("/");
    await waitForShellFontSize(overlay.page, "15px");
    const workspace = await openSignedInAt("/?view=workspace");
    assert.equal(workspace.uid, overlay.uid);
    await storeRecord(workspace.page, `${overlay.uid}/preferences`, { textSize: 22 });
    await workspace.page.evaluate((uid) => new BroadcastChannel(`tesvar-workspace-${uid}`).postMessage("changed"), overlay.uid);
    await waitForShellFontSize(overlay.page, "22px");
    await workspace.page.close();
    await overlay.page.close();
  });

  test("a pending history entry waits across a reload while the cloud is unreachable, then uploads", async () => {
    const { page, uid } = await openSignedInAt("/");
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
    const header = await readDocument(stack.firestoreHost, stack.project, `users/${uid}/sessionHistory/s-e2e`);
    assert.equal(header?.fields?.qaCount?.integerValue, "1", JSON.stringify(header));
    await page.close();
  });
});
