// Preferences and history in the built page against the local cloud stack: two windows of one
// browser context (the overlay and ?view=workspace) and a history entry waiting for the cloud.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { readDocument } from "../../cloud/dev/emulator-rest.mjs";
import { launchChromium } from "../testing/chromium.mjs";
import { connectSources, resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { openSignedIn, readRecord, signInHandlers, signedInUid, storeRecord } from "./browser-account.mjs";
import { installFakeHost } from "../testing/fakeHost.ts";
import { serveStatic } from "../testing/static-server.mjs";
import { waitFor } from "../testing/webkit-driver.mjs";

const DIST = fileURLToPath(new URL("../dist", import.meta.url));
const stack = runningStack();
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
    await resetEmulators(stack);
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

  test("a screenshot answer's reasoning and complexities are saved at the session's end and replayed from the history", async () => {
    const { page, uid } = await openSignedInAt("/");
    // The first-run tour would stand in front of the session's controls.
    await page.evaluate(() => window.localStorage.setItem("tesvar_onboarding_v1", "done"));
    await page.reload();
    await signedInUid(page);
    await page.evaluate(() => {
      const fake = window.__TESVAR_INTERNALS__.__fake;
      for (const name of ["set_opacity", "set_user_context", "clear_user_context"]) fake.handlers[name] = () => null;
      fake.handlers.generate_suggestions = () => ({ success: false });
    });
    await page.getByRole("button", { name: "Start" }).click({ timeout: 20_000 });
    await page.getByRole("button", { name: "Click to end session" }).waitFor({ timeout: 20_000 });
    const user = await readDocument(stack.firestoreHost, stack.project, `users/${uid}`);
    const sessionId = user?.fields?.activeSessionId?.stringValue;
    assert.ok(sessionId, JSON.stringify(user));
    await page.evaluate((session_id) => {
      const fake = window.__TESVAR_INTERNALS__.__fake;
      fake.emit("initial-start", { session_id });
      fake.emit("solution-success", {
        session_id,
        problem_statement: "SUMMARY: Two-sum with a hash map",
        solution: { code: "Keep each value's index in a map.", thoughts: ["Look up the complement", "Store what was seen"], time_complexity: "O(n)", space_complexity: "O(n) extra" },
      });
    }, sessionId);
    await page.getByText("Thought Process").waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "Click to end session" }).click();
    await page.getByRole("button", { name: "Click again to end session" }).click();
    await page.locator(".summary-panel").getByRole("button", { name: "Done" }).click({ timeout: 20_000 });
    // Uploaded through the pending entry of the record store, then read back as the replay shows it.
    const headerPath = `users/${uid}/sessionHistory/${sessionId}`;
    await waitFor(async () => (await readDocument(stack.firestoreHost, stack.project, headerPath)) !== null, 30_000, "the history header");
    await page.getByRole("button", { name: "Profile settings" }).click();
    await page.getByRole("menuitem", { name: "Session History" }).click();
    // The newest session comes first, once the list has loaded.
    await page.locator(".history-card", { hasText: "Q&A" }).first().click({ timeout: 20_000 });
    await page.getByText("Replay — read only").waitFor({ timeout: 20_000 });
    const card = page.locator(".answer-card");
    assert.deepEqual(await card.locator(".answer-box li").allTextContents(), ["Look up the complement", "Store what was seen"]);
    assert.deepEqual(await card.locator(".answer-box p").allTextContents(), ["Time: O(n)", "Space: O(n) extra"]);
    await page.close();
  });
});
