// Sign-in, the header and the user menu in Chromium, with a fake desktop host that answers
// google_oauth_sign_in with a development ID token and the Auth emulator behind it.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, beforeEach, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { DEV_ACCOUNT, unsignedIdToken } from "../../cloud/dev/oauth-server.mjs";
import { launchChromium } from "../testing/chromium.mjs";
import { connectSources, resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { installFakeHost } from "../testing/fakeHost.ts";
import { serveStatic } from "../testing/static-server.mjs";

const DIST = fileURLToPath(new URL("../dist", import.meta.url));
const stack = runningStack();

// Answers for the commands the overlay sends by itself; each call is recorded by the fake.
function answerOverlayCommands(idToken) {
  const fake = window.__TESVAR_INTERNALS__.__fake;
  for (const name of ["show_main_window", "update_content_dimensions", "set_opacity", "auth_set_token", "open_workspace"])
    fake.handlers[name] = () => null;
  for (const name of ["set_user_context", "clear_user_context"]) fake.handlers[name] = () => ({ success: true });
  fake.handlers.get_opacity = () => 0.8;
  fake.handlers.google_oauth_sign_in = () => ({ idToken });
  // Which of the gate's spinner and the header showed first.
  window.__seen = [];
  new MutationObserver(() => {
    for (const name of ["startup-gate", "top-header"])
      if (!window.__seen.includes(name) && document.querySelector(`.${name}`)) window.__seen.push(name);
  }).observe(document, { childList: true, subtree: true });
}

const calls = (page, cmd) =>
  page.evaluate((name) => window.__TESVAR_INTERNALS__.__fake.calls.filter((call) => call.cmd === name).map((call) => call.args), cmd);

describe("signing in inside the (fake) desktop shell", { skip: stack.missing ?? false }, () => {
  let server;
  let browser;

  before(async () => {
    assert.ok(existsSync(DIST), "web/dist is missing: build the page against the running stack first (see scripts/test-page)");
    server = await serveStatic(DIST, { connectSources: connectSources(stack) });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  beforeEach(() => resetEmulators(stack));

  async function openOverlay() {
    const page = await browser.context.newPage();
    const failures = [];
    page.on("pageerror", (error) => failures.push(error.message));
    await page.addInitScript(installFakeHost);
    // The first-run tour would cover the header these tests use.
    await page.addInitScript(() => window.localStorage.setItem("tesvar_onboarding_v1", "done"));
    await page.addInitScript(answerOverlayCommands, unsignedIdToken({ ...DEV_ACCOUNT, email_verified: true, iss: "https://accounts.google.com", aud: "tesvar-dev.apps.local" }));
    await page.goto(`${server.origin}/`);
    return { page, failures };
  }

  test("holds the spinner until the sign-in state is known, then reveals the overlay once", async () => {
    const { page, failures } = await openOverlay();
    await page.waitForSelector(".top-header");
    await page.waitForFunction(() => window.__TESVAR_INTERNALS__.__fake.calls.some((call) => call.cmd === "show_main_window"));
    assert.deepEqual(await page.evaluate(() => window.__seen), ["startup-gate", "top-header"]);
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByText("Keyboard Shortcuts").waitFor();
    assert.equal((await calls(page, "show_main_window")).length, 1);
    assert.deepEqual(failures, []);
    await page.close();
  });

  test("signs in, hands the token over, shows the account in the menu and signs out", async () => {
    const { page, failures } = await openOverlay();
    await page.getByRole("button", { name: "Sign In" }).click();
    await page.getByRole("button", { name: "Profile settings" }).waitFor();
    assert.ok(await page.getByRole("button", { name: "Start" }).isVisible());

    await page.getByRole("button", { name: "Profile settings" }).click();
    await page.getByText(DEV_ACCOUNT.name).waitFor();
    assert.ok(await page.getByText(DEV_ACCOUNT.email).isVisible());
    assert.equal((await calls(page, "google_oauth_sign_in")).length, 1);
    const token = (await calls(page, "auth_set_token")).map((args) => args.token).find((sent) => typeof sent === "string");
    const claims = JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString());
    assert.equal(claims.email, DEV_ACCOUNT.email);

    await page.getByRole("menuitem", { name: "Sign Out" }).click();
    await page.getByRole("button", { name: "Sign In" }).waitFor();
    await page.waitForFunction(() => window.__TESVAR_INTERNALS__.__fake.calls.filter((call) => call.cmd === "auth_set_token").at(-1)?.args.token === null);
    assert.deepEqual(failures, []);
    await page.close();
  });

  test("starts and ends a session from the header", async () => {
    const { page, failures } = await openOverlay();
    await page.getByRole("button", { name: "Sign In" }).click();
    // Start does nothing until the user document is there, which the account menu shows.
    await page.getByRole("button", { name: "Profile settings" }).waitFor();
    await page.getByRole("button", { name: "Start" }).click();
    const end = page.getByRole("button", { name: "Click to end session" });
    await end.waitFor();
    await end.click();
    await page.getByRole("button", { name: "Click again to end session" }).click();
    await page.getByRole("button", { name: "Start" }).waitFor();
    assert.deepEqual(failures, []);
    await page.close();
  });
});
