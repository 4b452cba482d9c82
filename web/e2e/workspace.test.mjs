// The workspace window and the overlay's dialogs in Chromium: the built page, the fake host and
// the local cloud stack (its callables included, generateMeetingNotes asking its development model).
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { readDocument } from "../../cloud/dev/emulator-rest.mjs";
import { openSignedIn, readRecord, signInHandlers, storedKeys, storeRecord, writeCloudDocument } from "./browser-account.mjs";
import { launchChromium } from "../testing/chromium.mjs";
import { connectSources, resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { installFakeHost } from "../testing/fakeHost.ts";
import { serveStatic } from "../testing/static-server.mjs";
import { waitFor } from "../testing/webkit-driver.mjs";

const DIST = fileURLToPath(new URL("../dist", import.meta.url));
const stack = runningStack();
const missing = stack.missing ?? (existsSync(DIST) ? null : "web/dist is missing");
const ACCOUNT = { sub: "workspace-e2e", email: "workspace@tesvar.test" };
// A page opened with this fragment runs as in a plain browser, without the desktop host.
const PLAIN = "#plain-browser";
const SHORTCUTS = { assist: "CmdOrCtrl+Enter", listen: "CmdOrCtrl+Shift+L", show: "CmdOrCtrl+Backslash", focus: "CmdOrCtrl+K" };

// The commands the overlay and the workspace send by themselves.
function hostAnswers(shortcuts) {
  const fake = window.__TESVAR_INTERNALS__?.__fake;
  if (!fake) return;
  for (const name of ["set_opacity", "set_user_context", "clear_user_context", "open_workspace"]) fake.handlers[name] = () => null;
  fake.handlers.get_shortcuts = () => shortcuts;
  fake.handlers.get_media_permission_status = () => ({ microphone: "granted", screenCapture: "granted" });
}

let server;
let browser;
let overlay;
let uid = "";

const url = (path) => `${server.origin}${path}`;
const readCloudDocument = (path) => readDocument(stack.firestoreHost, stack.project, path);

function meetingRecords(fields) {
  const { segments = [], ...meeting } = { startedAt: Date.UTC(2026, 2, 1, 9), notes: "", ended: true, ...fields };
  const key = `${uid}/meeting/${meeting.id}`;
  return [
    [key, { owner: uid, updatedAt: meeting.startedAt, ...meeting }],
    ...segments.map((segment) => [`${key}/segment/${segment.id}`, segment]),
  ];
}

// Meetings in the store's layout, written before the workspace opens (it reads them once).
async function seed(...meetings) {
  for (const fields of meetings) for (const [key, value] of meetingRecords(fields)) await storeRecord(overlay, key, value);
}

const cloudMeeting = (fields) =>
  writeCloudDocument(stack, `users/${uid}/meetings/${fields.id}`, {
    owner: uid,
    title: "Meeting",
    startedAt: Date.UTC(2026, 2, 1, 9),
    updatedAt: 1,
    notes: "",
    ended: true,
    ...fields,
  });

async function openWorkspace(hash = "") {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1040, height: 760 });
  await page.goto(url(`/?view=workspace${hash}`));
  await page.getByText(ACCOUNT.email).waitFor({ timeout: 20_000 });
  await page.locator(".kit-skeleton").waitFor({ state: "detached", timeout: 20_000 });
  return page;
}

const rows = (page) => page.locator(".meeting-row-title").allTextContents();
// The first call of a callable starts the emulator's worker, which takes a while on a busy machine.
const CALLABLE_TIMEOUT_MS = 60_000;

// Waits for the action's completion line; a failure banner instead fails with its text.
async function finished(page, label) {
  const done = page.getByRole("status").getByText(`${label} complete.`);
  await done.or(page.getByRole("alert")).first().waitFor({ timeout: CALLABLE_TIMEOUT_MS });
  if (!(await done.isVisible())) assert.fail(`${label} failed: ${await page.getByRole("alert").textContent()}`);
}
const banner = (page) => page.getByRole("alert").textContent({ timeout: 20_000 });

async function openMeeting(page, title) {
  await page.locator(".meeting-row", { hasText: title }).click();
  await page.getByLabel("Meeting title").waitFor();
}

describe("the workspace and the overlay's dialogs in the browser", { skip: missing ?? false }, () => {
  before(async () => {
    await resetEmulators(stack);
    server = await serveStatic(DIST, { connectSources: connectSources(stack) });
    browser = await launchChromium();
    await browser.context.addInitScript({ content: `if (location.hash !== "${PLAIN}") (${installFakeHost})();` });
    await browser.context.addInitScript(signInHandlers, ACCOUNT);
    await browser.context.addInitScript(hostAnswers, SHORTCUTS);
    const signedIn = await openSignedIn(browser.context, url("/"));
    overlay = signedIn.page;
    uid = signedIn.uid;
    // The first-run tour has a test of its own.
    await overlay.evaluate(() => window.localStorage.setItem("tesvar_onboarding_v1", "done"));
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test("search finds a meeting by its transcript alone, an unsaved edit is guarded, and two quick saves run one", async () => {
    await seed(
      { id: "standup", title: "Standup", segments: [{ id: "s1", at: Date.UTC(2026, 2, 1, 9, 1), text: "The BUDGET is tight" }] },
      { id: "retro", title: "Retro", notes: "went well" },
    );
    const page = await openWorkspace();
    assert.deepEqual((await rows(page)).sort(), ["Retro", "Standup"]);
    const search = page.getByLabel("Search meetings");
    await search.fill("budget");
    await page.waitForFunction(() => document.querySelectorAll(".meeting-row").length === 1);
    assert.deepEqual(await rows(page), ["Standup"]);
    await search.fill("nowhere at all");
    await page.getByText("No conversations found").waitFor();
    await search.fill("");

    await openMeeting(page, "Retro");
    await page.getByLabel("Meeting title").fill("Retrospective");
    const asked = [];
    page.once("dialog", (dialog) => {
      asked.push(dialog.message());
      void dialog.dismiss();
    });
    await page.getByRole("button", { name: "Settings" }).click();
    assert.deepEqual(asked, ["Discard unsaved note changes?"]);
    assert.equal(await page.getByLabel("Meeting title").inputValue(), "Retrospective");
    await page.getByText("Unsaved changes").waitFor();

    // Both clicks land in one task, before the first re-render disables the button.
    const commits = [];
    page.on("request", (request) => request.url().includes("documents:commit") && commits.push(request.url()));
    await page.getByRole("button", { name: "Save changes" }).evaluate((button) => {
      button.click();
      button.click();
    });
    await finished(page, "Save notes");
    await page.getByText("Saved meeting").waitFor();
    assert.equal(commits.length, 1, commits.join("\n"));
    const cloud = await readCloudDocument(`users/${uid}/meetings/retro`);
    assert.equal(cloud?.fields?.title?.stringValue, "Retrospective");
    await page.close();
  });

  test("a notes conflict shows its text and keeps the draft on the device", async () => {
    await seed({ id: "conflict", title: "Planning", notes: "first", notesRevision: 0 });
    await cloudMeeting({ id: "conflict", title: "Planning", notes: "from the laptop", notesRevision: 1 });
    const page = await openWorkspace();
    await openMeeting(page, "Planning");
    await page.getByLabel(/^Your notes/).fill("from this desk");
    await page.getByRole("button", { name: "Save changes" }).click();
    assert.equal(
      await banner(page),
      "These notes changed on another device. Your draft is still here. Export it, then sync to review the newer version.",
    );
    await page.getByText("Unsaved changes").waitFor();
    assert.equal((await readRecord(page, `${uid}/meeting/conflict`))?.notes, "from this desk");
    await page.close();
  });

  test("generated notes come from the captured speech and are kept on the device", async () => {
    await seed({ id: "beta", title: "Beta launch", segments: [{ id: "s1", at: Date.UTC(2026, 2, 1, 9, 2), text: "We ship the beta on Friday" }] });
    const page = await openWorkspace();
    await openMeeting(page, "Beta launch");
    await page.getByRole("button", { name: "Generate notes" }).click();
    await finished(page, "Generate meeting notes");
    const notes = await page.getByLabel(/^Your notes/).inputValue();
    assert.match(notes, /^## Summary\n1 transcript line received\.\n\n- We ship the beta on Friday\n/);
    assert.equal((await readRecord(page, `${uid}/meeting/beta`))?.notes, notes);
    await page.close();
  });

  test("a deleted meeting stays away when Sync finds it in the cloud again", async () => {
    await seed({ id: "gone", title: "Gone soon" });
    await cloudMeeting({ id: "gone", title: "Gone soon" });
    const page = await openWorkspace();
    await openMeeting(page, "Gone soon");
    page.once("dialog", (dialog) => void dialog.accept());
    await page.getByRole("button", { name: "Delete meeting" }).click();
    await finished(page, "Delete meeting");
    assert.equal(await readRecord(page, `${uid}/deleted/gone`), true);
    assert.equal(await readCloudDocument(`users/${uid}/meetings/gone`), null);
    // Another device still had it and writes it back.
    await cloudMeeting({ id: "gone", title: "Gone soon", updatedAt: 99 });
    await page.getByRole("button", { name: "Sync" }).click();
    await finished(page, "Sync meetings");
    assert.ok(!(await rows(page)).includes("Gone soon"));
    assert.equal(await readRecord(page, `${uid}/meeting/gone`), null);
    await page.close();
  });

  test("Export in a plain browser downloads the meeting as Markdown", async () => {
    await seed({
      id: "export",
      title: "Hiring sync",
      segments: [{ id: "s1", at: Date.UTC(2026, 2, 1, 9, 3), text: "Two offers went out" }],
    });
    const page = await openWorkspace(PLAIN);
    assert.equal(await page.evaluate(() => window.__TESVAR_INTERNALS__ === undefined), true);
    await openMeeting(page, "Hiring sync");
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export" }).click()]);
    assert.equal(download.suggestedFilename(), "meeting-export.md");
    const text = await readFile(await download.path(), "utf8");
    const time = await page.evaluate((at) => {
      const date = new Date(at);
      return [date.getHours(), date.getMinutes(), date.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
    }, Date.UTC(2026, 2, 1, 9, 3));
    assert.equal(text, `# Hiring sync\n\n\n\n## Transcript\n\n[${time}] Two offers went out`);
    await finished(page, "Export meeting");
    await page.close();
  });

  test("settings keep an answer language they do not offer, show each action's shortcut, and want DELETE in capitals", async () => {
    await storeRecord(overlay, `${uid}/preferences`, { outputLanguage: "Klingon" });
    const page = await openWorkspace();
    await page.getByRole("button", { name: "Settings" }).click();
    const language = page.getByLabel("Answer language");
    await page.waitForFunction(() => document.querySelector("select")?.value === "Klingon");
    assert.deepEqual(await language.locator("option").allTextContents(), [
      "English",
      "Hindi",
      "Spanish",
      "French",
      "German",
      "Japanese",
      "Chinese",
      "Klingon",
    ]);
    const combination = page.getByLabel(/^Key combination/);
    await page.waitForFunction((expected) => document.querySelector("input[maxlength='80']")?.value === expected, SHORTCUTS.assist);
    await page.getByLabel("Action").selectOption("listen");
    await page.waitForFunction((expected) => document.querySelector("input[maxlength='80']")?.value === expected, SHORTCUTS.listen);
    assert.equal(await combination.inputValue(), SHORTCUTS.listen);

    const confirm = page.getByLabel(/^Type DELETE to confirm/);
    const remove = page.getByRole("button", { name: "Delete account permanently" });
    await confirm.fill("delete");
    assert.equal(await remove.isDisabled(), true);
    await confirm.fill("DELETE");
    assert.equal(await remove.isDisabled(), false);
    await page.close();
  });

  test("the first-run tour walks to its end once, and does not show again", async () => {
    const page = await browser.context.newPage();
    await page.goto(url("/"));
    await page.evaluate(() => window.localStorage.removeItem("tesvar_onboarding_v1"));
    await page.reload();
    const tour = page.getByRole("dialog", { name: "Welcome to Tesvar" });
    await tour.waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "Skip tour" }).click();
    await page.getByText("Enable the essentials").waitFor();
    await page.getByRole("button", { name: "← Back" }).click();
    for (let step = 0; step < 4; step++) await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.getByRole("button", { name: /Start coaching/ }).click();
    await tour.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.localStorage.getItem("tesvar_onboarding_v1")), "done");
    await page.reload();
    await page.getByRole("button", { name: "AI Context" }).waitFor({ timeout: 20_000 });
    assert.equal(await tour.count(), 0);
    await page.close();
  });

  test("the AI-context dialog ignores a corrupt saved list, then saves a custom context and hands it to the host", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript((key) => window.localStorage.setItem(key, "{broken"), `tesvar_context_prompts:${uid}`);
    await page.goto(url("/"));
    await page.getByRole("button", { name: "AI Context" }).click();
    await page.getByRole("button", { name: "Create custom context" }).waitFor({ timeout: 20_000 });
    assert.equal(await page.getByRole("region", { name: "Saved" }).count(), 0);
    await page.getByRole("button", { name: "Create custom context" }).click();
    const save = page.getByRole("button", { name: "Save & use" });
    await page.getByLabel("Name (e.g. Client Demo Prep)").fill("Demo prep");
    assert.equal(await save.isDisabled(), true);
    await page.getByLabel("Describe your use case and how the AI should help you…").fill("Help me demo.");
    await save.click();
    await page.getByText("Active: Demo prep").waitFor();
    assert.equal(await page.evaluate((key) => window.localStorage.getItem(key), `tesvar_active_context_name:${uid}`), "Demo prep");
    await page.waitForFunction(() =>
      window.__TESVAR_INTERNALS__.__fake.calls.some((call) => call.cmd === "set_user_context" && JSON.stringify(call.args).includes("Help me demo.")),
    );
    await page.close();
  });

  // Last: it ends the account the others use.
  test("the summary dialog after a session shows its answer, adds the AI summary and downloads both", async () => {
    // In the one overlay: a second overlay of the same user would see the session end as its own.
    const page = overlay;
    await page.reload();
    await page.evaluate(() => {
      const fake = window.__TESVAR_INTERNALS__.__fake;
      for (const name of ["assist_stream", "gemini_chat_stream"]) fake.handlers[name] = () => "Ship it on **Friday**.";
      fake.handlers.generate_suggestions = () => ({ success: true, suggestions: [] });
      fake.handlers.generate_session_summary = () => ({ success: true, summary: "We agreed to ship on Friday." });
      fake.handlers.save_text_export = () => null;
    });
    await page.getByRole("button", { name: "Start" }).click({ timeout: 20_000 });
    await page.getByRole("button", { name: "Click to end session" }).waitFor({ timeout: 20_000 });
    await page.getByLabel("Question for meeting assistant").fill("When do we ship?");
    await page.getByLabel("Question for meeting assistant").press("Enter");
    await page.getByText("Ship it on").first().waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "Click to end session" }).click();
    await page.getByRole("button", { name: "Click again to end session" }).click();

    const dialog = page.locator(".summary-panel");
    await dialog.waitFor({ timeout: 20_000 });
    await dialog.getByText("When do we ship?").first().waitFor();
    await dialog.getByRole("button", { name: "Generate AI Summary" }).click();
    await dialog.getByText("We agreed to ship on Friday.").waitFor();
    await dialog.getByRole("button", { name: "Download Markdown" }).click();
    const exported = await page.waitForFunction(() => window.__TESVAR_INTERNALS__.__fake.calls.find((call) => call.cmd === "save_text_export")?.args);
    const { filename, text } = await exported.jsonValue();
    assert.match(filename, /^meeting-.+\.md$/);
    assert.ok(text.indexOf("We agreed to ship on Friday.") < text.indexOf("When do we ship?"), text);
    assert.ok(text.includes("Friday"), text);
    await dialog.getByRole("button", { name: "Done" }).click();
  });

  test("a refused account deletion touches nothing; an accepted one clears the device and signs out", async () => {
    await seed({ id: "kept", title: "Kept until the end" });
    const page = await openWorkspace();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByLabel(/^Type DELETE to confirm/).fill("DELETE");
    const refusal = "Sign in again, then delete your account.";
    await page.route("**/deleteMyAccount", (route) =>
      route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ error: { status: "FAILED_PRECONDITION", message: refusal } }) }),
    );
    await page.getByRole("button", { name: "Delete account permanently" }).click();
    // The function's own sentence, without the HTTP status the SDK adds to it.
    assert.equal(await banner(page), refusal);
    assert.notEqual(await readRecord(page, `${uid}/meeting/kept`), null);
    await page.unroute("**/deleteMyAccount");

    await page.getByRole("button", { name: "Delete account permanently" }).click();
    // Signed out first, so that no save lands in between; then the device forgets the user.
    await page.getByText("Your account").waitFor({ timeout: CALLABLE_TIMEOUT_MS });
    await waitFor(async () => !(await storedKeys(page)).some((key) => key.startsWith(`${uid}/`)), 20_000, "the user's records to go");
    await page.close();
  });
});
