// The workspace window of the real program, signed in against the local cloud stack: opened
// from the overlay's user menu, its settings reach the overlay, a meeting exports through the
// system's save dialog, and each view scrolls under the mouse wheel, all done here with xdotool
// as a person would.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { openWorkspace } from "../testing/overlay.mjs";
import { signIn, signedInUid, startSignedOutTesvar } from "../testing/sign-in.mjs";
import { missingPrerequisite, waitFor } from "../testing/webkit-driver.mjs";

const run = promisify(execFile);
const stack = runningStack();
const X_TOOLS = ["/usr/bin/xdotool", "/usr/bin/xwininfo"];
const missing =
  missingPrerequisite() ??
  stack.missing ??
  (X_TOOLS.every((tool) => existsSync(tool)) ? null : `${X_TOOLS.join(" or ")} is missing (scripts/install-deps installs them)`);

// A meeting in the store's layout: the record without its segments, each segment a record.
const MEETING = {
  id: "m-export",
  title: "Quarterly budget review",
  notes: "Decisions:\n- Keep the café budget — approved",
  startedAt: Date.UTC(2026, 2, 3, 9, 0, 0),
  segments: [
    { id: "s1", at: Date.UTC(2026, 2, 3, 9, 0, 5), text: "Shall we start with travel?" },
    { id: "s2", at: Date.UTC(2026, 2, 3, 9, 1, 30), text: "Yes, and then hiring." },
  ],
};

// The program runs in UTC, so the transcript's local times are these.
const EXPORTED =
  "# Quarterly budget review\n\nDecisions:\n- Keep the café budget — approved\n\n## Transcript\n\n" +
  "[09:00:05] Shall we start with travel?\n[09:01:30] Yes, and then hiring.";

const SEED = `
  const [uid, meeting, done] = arguments;
  const open = indexedDB.open("tesvar-meetings", 1);
  open.onerror = () => done("open failed: " + open.error);
  open.onsuccess = () => {
    const transaction = open.result.transaction("records", "readwrite");
    const store = transaction.objectStore("records");
    const key = uid + "/meeting/" + meeting.id;
    const { segments, ...record } = meeting;
    store.put({ key, value: { ...record, owner: uid, updatedAt: meeting.startedAt, ended: true } });
    for (const segment of segments) store.put({ key: key + "/segment/" + segment.id, value: segment });
    transaction.oncomplete = () => {
      open.result.close();
      done("seeded");
    };
    transaction.onerror = () => done("write failed: " + transaction.error);
  };`;

// Records as they are, each under its key.
const SEED_RECORDS = `
  const [records, done] = arguments;
  const open = indexedDB.open("tesvar-meetings", 1);
  open.onerror = () => done("open failed: " + open.error);
  open.onsuccess = () => {
    const transaction = open.result.transaction("records", "readwrite");
    for (const record of records) transaction.objectStore("records").put(record);
    transaction.oncomplete = () => {
      open.result.close();
      done("seeded");
    };
    transaction.onerror = () => done("write failed: " + transaction.error);
  };`;

// Clicks the button (or menu row) whose label or text is the given one; false when none shows.
const CLICK = `
  const [text] = arguments;
  const button = Array.from(document.querySelectorAll("button")).find((b) => (b.getAttribute("aria-label") || b.textContent.trim()) === text);
  if (!button || button.disabled) return false;
  button.click();
  return true;`;

// Chooses an option of the select inside the field with the given label, as a change by hand.
const CHOOSE = `
  const [label, value] = arguments;
  const field = Array.from(document.querySelectorAll("label")).find((l) => l.querySelector(".kit-field-label")?.textContent === label);
  const select = field?.querySelector("select");
  if (!select || select.disabled) return false;
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, value);
  select.dispatchEvent(new Event("change", { bubbles: true }));
  return true;`;

const TEXT_OF = "const node = document.querySelector(arguments[0]); return node ? node.textContent.trim() : null;";

const click = (tesvar, text, what = `the "${text}" button`) => waitFor(() => tesvar.execute(CLICK, [text]), 20_000, what);

// The captured transcript's lines as shown: each inside its panel's box and, with the panel
// scrolled into view, the element found at its centre.
const TRANSCRIPT_LINES = `
  const lines = Array.from(document.querySelectorAll(".meeting-transcript-line"));
  if (!lines.length) return null;
  const panel = lines[0].closest("section");
  panel.scrollIntoView({ block: "start" });
  const box = panel.getBoundingClientRect();
  return lines.map((line) => {
    const at = line.getBoundingClientRect();
    const hit = document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
    return {
      text: line.textContent.replace(/\\s+/g, " ").trim(),
      inside: at.top >= box.top - 0.5 && at.bottom <= box.bottom + 0.5 && at.right <= box.right + 0.5,
      onTop: hit !== null && line.contains(hit),
    };
  });`;

// Where the last element the selector finds is: whether it ends lower than the window's height
// below the top of the content that holds it (scrolled or not), whether it is wholly inside the
// window, and whether it is the element at its centre.
const LAST_SHOWN = `
  const all = document.querySelectorAll(arguments[0]);
  const last = all[all.length - 1];
  if (!last) return null;
  const holder = last.closest(".workspace-main");
  const at = last.getBoundingClientRect();
  const hit = document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
  return {
    count: all.length,
    box: [at.left, at.top, at.right, at.bottom].map(Math.round),
    tall: at.bottom - holder.getBoundingClientRect().top + holder.scrollTop > window.innerHeight,
    whole: at.top >= 0 && at.bottom <= window.innerHeight && at.left >= 0 && at.right <= window.innerWidth,
    onTop: hit !== null && last.contains(hit),
  };`;

// The X window of the program's window with that title.
async function xWindow(display, title) {
  const env = { ...process.env, DISPLAY: display };
  return waitFor(
    async () => {
      const { stdout } = await run("xwininfo", ["-root", "-tree"], { env });
      return stdout.split("\n").find((line) => line.includes(`"${title}":`))?.match(/0x[0-9a-f]+/)?.[0] ?? null;
    },
    20_000,
    `the "${title}" window`,
  );
}

// Turns the mouse wheel over that point of the window, as a person would, until the last
// element the selector finds is wholly shown and on top; where it shows.
async function wheelTo(tesvar, window, [x, y], selector) {
  const env = { ...process.env, DISPLAY: tesvar.display };
  await run("xdotool", ["mousemove", "--window", window, String(x), String(y)], { env });
  let shown = null;
  return waitFor(
    async () => {
      shown = await tesvar.execute(LAST_SHOWN, [selector]);
      if (shown?.whole && shown.onTop) return shown;
      await run("xdotool", ["click", "--repeat", "3", "--delay", "30", "5"], { env });
      return null;
    },
    30_000,
    `${selector} scrolled into the window`,
  ).catch((failure) => {
    throw new Error(`${failure.message}, last shown at ${JSON.stringify(shown)}`);
  });
}

const shellFontSize = (tesvar) =>
  tesvar.execute("const shell = document.querySelector('.assistant-shell'); return shell ? getComputedStyle(shell).fontSize : null;");

// The GTK save dialog on the program's display, once it can take the keyboard.
async function saveDialog(display) {
  const env = { ...process.env, DISPLAY: display };
  return waitFor(
    async () => {
      const { stdout } = await run("xwininfo", ["-root", "-tree"], { env });
      const id = stdout.match(/^\s*(0x[0-9a-f]+) "Save File":/m)?.[1];
      if (!id) return null;
      const { stdout: state } = await run("xwininfo", ["-id", id], { env }).catch(() => ({ stdout: "" }));
      return state.includes("Map State: IsViewable") ? id : null;
    },
    20_000,
    "the Save File dialog",
  );
}

async function answerDialog(display, keys) {
  const env = { ...process.env, DISPLAY: display };
  const id = await saveDialog(display);
  await run("xdotool", ["windowfocus", "--sync", id], { env });
  for (const step of keys) await run("xdotool", step, { env });
}

const dialogGone = (display) =>
  waitFor(
    async () => !(await run("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display } })).stdout.includes('"Save File":'),
    20_000,
    "the Save File dialog to close",
  );

test(
  "the workspace opens from the user menu, its text size reaches the overlay, and a meeting exports through the save dialog",
  { skip: missing ?? false, timeout: 300_000 },
  async () => {
    await resetEmulators(stack);
    const folder = await mkdtemp(join(tmpdir(), "tesvar-export-"));
    const account = await startSignedOutTesvar({ env: { TZ: "UTC" } });
    try {
      const tesvar = account.tesvar;
      await signIn(tesvar);
      const uid = await waitFor(() => signedInUid(tesvar), 10_000, "the signed-in uid");
      await waitFor(async () => (await shellFontSize(tesvar)) === "15px", 20_000, "the default text size");
      assert.equal(await tesvar.executeAsync(SEED, [uid, MEETING]), "seeded");

      const { overlay, workspace } = await openWorkspace(tesvar);

      await click(tesvar, "Settings");
      // The page loads the shortcuts first; a change made meanwhile would not run.
      await waitFor(async () => (await tesvar.execute(TEXT_OF, [".workspace-status"])) === "Load shortcuts complete.", 20_000, "the loaded shortcuts");
      await waitFor(() => tesvar.execute(CHOOSE, ["Assistant text size", "19"]), 20_000, "the text size field");
      await waitFor(async () => (await tesvar.execute(TEXT_OF, [".workspace-status"])) === "Save preferences complete.", 20_000, "the saved preference");
      await tesvar.switchToWindow(overlay);
      await waitFor(async () => (await shellFontSize(tesvar)) === "19px", 20_000, "the new text size in the overlay");

      await tesvar.switchToWindow(workspace);
      await click(tesvar, "Meetings");
      await waitFor(
        () => tesvar.execute(`return Array.from(document.querySelectorAll(".meeting-row-title"), (t) => t.textContent).includes(arguments[0])`, [MEETING.title]),
        20_000,
        "the seeded meeting in the list",
      );
      await tesvar.execute(
        `Array.from(document.querySelectorAll(".meeting-row")).find((row) => row.querySelector(".meeting-row-title").textContent === arguments[0]).click();`,
        [MEETING.title],
      );
      await click(tesvar, "Captured transcript");
      assert.deepEqual(await waitFor(() => tesvar.execute(TRANSCRIPT_LINES), 20_000, "the transcript's lines"), [
        { text: "09:00 AM Shall we start with travel?", inside: true, onTop: true },
        { text: "09:01 AM Yes, and then hiring.", inside: true, onTop: true },
      ]);

      const target = join(folder, "exported-notes.md");
      await click(tesvar, "Export");
      await answerDialog(account.tesvar.display, [["key", "--clearmodifiers", "ctrl+a"], ["type", "--delay", "20", target], ["key", "Return"]]);
      await waitFor(async () => (await tesvar.execute(TEXT_OF, [".workspace-status"])) === "Export meeting complete.", 20_000, "the finished export");
      assert.equal(await readFile(target, "utf8"), EXPORTED);

      await dialogGone(account.tesvar.display);
      await click(tesvar, "Export");
      await answerDialog(account.tesvar.display, [["key", "Escape"]]);
      await waitFor(async () => (await tesvar.execute(TEXT_OF, [".workspace-error"])) === "Save cancelled", 20_000, "the cancelled export's banner");
      assert.equal(await readFile(target, "utf8"), EXPORTED);
    } finally {
      await account.close();
      await rm(folder, { recursive: true, force: true, maxRetries: 10 });
    }
  },
);

test("at the size it opens with, each view of the workspace scrolls to its last line with the mouse wheel", { skip: missing ?? false, timeout: 300_000 }, async () => {
  await resetEmulators(stack);
  const account = await startSignedOutTesvar();
  try {
    const tesvar = account.tesvar;
    await signIn(tesvar);
    const uid = await waitFor(() => signedInUid(tesvar), 10_000, "the signed-in uid");
    const at = Date.UTC(2026, 2, 3, 9);
    const records = [];
    for (let index = 1; index <= 30; index++) {
      const key = `${uid}/meeting/m-${index}`;
      records.push({ key, value: { id: `m-${index}`, owner: uid, title: `Meeting ${index}`, notes: "", startedAt: at + index * 60_000, updatedAt: at, ended: true } });
    }
    const long = `${uid}/meeting/m-30`;
    for (let index = 1; index <= 60; index++)
      records.push({ key: `${long}/segment/s${index}`, value: { id: `s${index}`, at: at + index * 1000, text: `Line ${index} of the long meeting` } });
    records.push({ key: `${uid}/documents`, value: Array.from({ length: 20 }, (_, index) => ({ id: `d${index + 1}`, name: `Brief ${index + 1}.txt`, text: "Notes" })) });
    assert.equal(await tesvar.executeAsync(SEED_RECORDS, [records]), "seeded");

    await openWorkspace(tesvar);
    assert.deepEqual(await tesvar.execute("return [window.innerWidth, window.innerHeight];"), [1040, 760]);
    const window = await xWindow(tesvar.display, "Tesvar — Workspace");
    const PAGE = [650, 400];
    // Each view's content is taller than the window, and the wheel brings its last element in.
    const reached = async (selector) => {
      const { tall } = await waitFor(() => tesvar.execute(LAST_SHOWN, [selector]), 20_000, selector);
      const { whole, onTop } = await wheelTo(tesvar, window, PAGE, selector);
      return { tall, whole, onTop };
    };
    const scrolls = { tall: true, whole: true, onTop: true };

    await waitFor(async () => (await tesvar.execute(LAST_SHOWN, [".meeting-row"]))?.count === 30, 20_000, "every meeting in the list");
    assert.deepEqual(await reached(".meeting-row"), scrolls, "the meetings");

    await tesvar.execute(`Array.from(document.querySelectorAll(".meeting-row")).find((row) => row.textContent.includes("Meeting 30")).click();`);
    await click(tesvar, "Captured transcript");
    assert.deepEqual(await reached(".meeting-transcript-line"), scrolls, "the meeting's transcript");

    await click(tesvar, "Context library20", "the Context library page");
    assert.deepEqual(await reached(".library-row"), scrolls, "the context library");

    await click(tesvar, "Settings");
    assert.deepEqual(await reached(".workspace-main .kit-panel"), scrolls, "the settings");
  } finally {
    await account.close();
  }
});
