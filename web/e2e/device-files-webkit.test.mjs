// What the real program leaves in its profile's files: after Sign Out nothing there can sign the
// user in again, and after "Delete account permanently" none of the account's text is there,
// also once the program has ended and started again; another account's records and the
// device's own settings stay. Read as an intruder would: every file of the profile, byte for
// byte, searched for the tokens and for text only the account wrote.
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { finishTour, openWorkspace } from "../testing/overlay.mjs";
import { AUTH_USER_KEY, pressButton, signIn, signOut, signedInUid, startSignedOutTesvar, waitForAccountState } from "../testing/sign-in.mjs";
import { missingPrerequisite, waitFor } from "../testing/webkit-driver.mjs";

const stack = runningStack();
const missing = missingPrerequisite() ?? stack.missing ?? null;

async function filesUnder(folder) {
  const entries = await readdir(folder, { withFileTypes: true }).catch(() => []);
  const nested = await Promise.all(
    entries.map((entry) => {
      const path = join(folder, entry.name);
      return entry.isDirectory() ? filesUnder(path) : entry.isFile() ? [path] : [];
    }),
  );
  return nested.flat();
}

// The profile's files holding `text`, as UTF-8 or as UTF-16 (WebKit keeps localStorage so).
async function filesHolding(home, text) {
  const forms = [Buffer.from(text, "utf8"), Buffer.from(text, "utf16le")];
  const holding = [];
  for (const file of await filesUnder(home)) {
    const bytes = await readFile(file).catch(() => null);
    if (bytes && forms.some((form) => bytes.includes(form))) holding.push(file.slice(home.length));
  }
  return holding;
}

// Waits until no file holds any of the texts; fails naming the files that still do.
async function untilNoFileHolds(home, texts, timeoutMs = 30_000) {
  let holding = {};
  try {
    await waitFor(
      async () => {
        holding = Object.fromEntries(await Promise.all(Object.entries(texts).map(async ([name, text]) => [name, await filesHolding(home, text)])));
        return Object.values(holding).every((files) => files.length === 0);
      },
      timeoutMs,
      "the profile's files to let go",
    );
  } catch (failure) {
    throw new Error(`${/** @type {Error} */ (failure).message}: ${JSON.stringify(holding)}`);
  }
}

const storedUser = (tesvar) => tesvar.execute("return JSON.parse(localStorage.getItem(arguments[0]) ?? 'null');", [AUTH_USER_KEY]);

const tourShown = (tesvar) => tesvar.execute("return document.querySelector('.tour-card') !== null");
const ONBOARDING_DONE = "return localStorage.getItem('tesvar_onboarding_v1');";
const STORED = "return localStorage.getItem(arguments[0]);";

// Records in the store's layout as the page writes them, and an AI context as the presets dialog
// keeps it, for one account.
const SEED = `
  const [uid, marker, done] = arguments;
  localStorage.setItem("tesvar_active_context:" + uid, "Interview for " + marker + " at the context desk");
  localStorage.setItem("tesvar_active_context_name:" + uid, "Context " + marker);
  const open = indexedDB.open("tesvar-meetings", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("records", { keyPath: "key" });
  open.onerror = () => done("open failed: " + open.error);
  open.onsuccess = () => {
    const transaction = open.result.transaction("records", "readwrite");
    const store = transaction.objectStore("records");
    const at = Date.UTC(2026, 2, 3, 9);
    store.put({ key: uid + "/meeting/m-" + marker, value: {
      id: "m-" + marker, owner: uid, title: "Title " + marker, notes: "Notes " + marker, startedAt: at, updatedAt: at, ended: true,
      segments: [{ id: "s1", at, text: "Transcript line " + marker }],
    } });
    store.put({ key: uid + "/documents", value: [{ id: "d1", name: "brief.txt", text: "Document " + marker }] });
    transaction.oncomplete = () => {
      open.result.close();
      done("seeded");
    };
    transaction.onerror = () => done("write failed: " + transaction.error);
  };`;

const READ_RECORD = `
  const [key, done] = arguments;
  const open = indexedDB.open("tesvar-meetings", 1);
  open.onerror = () => done({ failed: String(open.error) });
  open.onsuccess = () => {
    const request = open.result.transaction("records").objectStore("records").get(key);
    request.onsuccess = () => {
      open.result.close();
      done(request.result?.value ?? null);
    };
    request.onerror = () => done({ failed: String(request.error) });
  };`;

// Types into the workspace field with that label as a person would, through React's input event.
const TYPE = `
  const [label, value] = arguments;
  const field = Array.from(document.querySelectorAll("label")).find((l) => l.querySelector(".kit-field-label")?.textContent === label);
  const input = field?.querySelector("input, textarea");
  if (!input || input.disabled) return false;
  const prototype = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  return true;`;

const STATUS = "return document.querySelector('.workspace-status')?.textContent.trim() ?? null;";
const untilStatus = (tesvar, text) => waitFor(async () => (await tesvar.execute(STATUS)) === text, 60_000, `"${text}"`);

describe("the profile's files after the account leaves the device", { skip: missing ?? false, timeout: 300_000 }, () => {
  test("after Sign Out no file holds the sign-in's tokens, also once the program has ended; the device's settings stay", async () => {
    await resetEmulators(stack);
    const account = await startSignedOutTesvar();
    try {
      let tesvar = account.tesvar;
      await finishTour(tesvar);
      await signIn(tesvar);
      const user = await waitFor(() => storedUser(tesvar), 10_000, "the kept sign-in");
      const tokens = { refresh: user.stsTokenManager.refreshToken, id: user.stsTokenManager.accessToken };
      // The search finds what is there.
      assert.notDeepEqual(await filesHolding(account.home, tokens.refresh), []);

      await signOut(tesvar);
      await untilNoFileHolds(account.home, tokens);
      // The files go before the page writes back what it keeps: the program ends after that.
      await waitFor(async () => (await tesvar.execute(ONBOARDING_DONE)) === "done", 10_000, "the kept settings written back");

      await tesvar.close();
      assert.deepEqual({ refresh: await filesHolding(account.home, tokens.refresh), id: await filesHolding(account.home, tokens.id) }, { refresh: [], id: [] });

      tesvar = await account.restart();
      assert.equal(await waitForAccountState(tesvar), "signed-out");
      assert.deepEqual({ tour: await tourShown(tesvar), onboarding: await tesvar.execute(ONBOARDING_DONE) }, { tour: false, onboarding: "done" });
    } finally {
      await account.close();
    }
  });

  test("after Delete account permanently no file holds the account's titles, notes, transcript or context, also after a restart; another account's stay", async () => {
    await resetEmulators(stack);
    const account = await startSignedOutTesvar();
    const GONE = "quokkaGONE4917";
    const KEPT = "wombatKEPT2083";
    const OTHER = "other-account-uid";
    try {
      let tesvar = account.tesvar;
      await finishTour(tesvar);
      await signIn(tesvar);
      const uid = await waitFor(() => signedInUid(tesvar), 10_000, "the signed-in uid");
      assert.equal(await tesvar.executeAsync(SEED, [uid, GONE]), "seeded");
      assert.equal(await tesvar.executeAsync(SEED, [OTHER, KEPT]), "seeded");
      // A start moves what the last run wrote into the databases' main files: their old pages.
      tesvar = await account.restart();
      await signIn(tesvar);

      await openWorkspace(tesvar);
      await waitFor(
        () => tesvar.execute(`const row = Array.from(document.querySelectorAll(".meeting-row")).find((r) => r.textContent.includes(arguments[0])); row?.click(); return !!row;`, [`Title ${GONE}`]),
        20_000,
        "the account's meeting",
      );
      // Through the cloud and back: the notes saved, then the meetings synced.
      await waitFor(() => tesvar.execute(TYPE, ["Your notes", `Notes ${GONE}, saved to the cloud`]), 20_000, "the notes field");
      await waitFor(() => pressButton(tesvar, "Save changes"), 20_000, "Save changes");
      await untilStatus(tesvar, "Save notes complete.");
      await waitFor(() => pressButton(tesvar, "All meetings"), 20_000, "All meetings");
      await waitFor(() => pressButton(tesvar, "Sync"), 20_000, "Sync");
      await untilStatus(tesvar, "Sync meetings complete.");
      assert.notDeepEqual(await filesHolding(account.home, GONE), []);

      await waitFor(() => pressButton(tesvar, "Settings"), 20_000, "Settings");
      await waitFor(() => tesvar.execute(TYPE, ["Type DELETE to confirm", "DELETE"]), 20_000, "the confirmation field");
      await waitFor(() => pressButton(tesvar, "Delete account permanently"), 20_000, "Delete account permanently");
      await untilNoFileHolds(account.home, { account: GONE }, 60_000);
      await waitFor(
        async () => (await tesvar.execute(STORED, [`tesvar_active_context:${OTHER}`])) !== null,
        10_000,
        "the other account's context written back",
      );

      tesvar = await account.restart();
      assert.equal(await waitForAccountState(tesvar), "signed-out");
      assert.deepEqual(await filesHolding(account.home, GONE), []);
      const kept = {
        meeting: (await tesvar.executeAsync(READ_RECORD, [`${OTHER}/meeting/m-${KEPT}`]))?.title ?? null,
        documents: (await tesvar.executeAsync(READ_RECORD, [`${OTHER}/documents`]))?.[0]?.text ?? null,
        context: await tesvar.execute(STORED, [`tesvar_active_context:${OTHER}`]),
        onboarding: await tesvar.execute(ONBOARDING_DONE),
      };
      assert.deepEqual(kept, {
        meeting: `Title ${KEPT}`,
        documents: `Document ${KEPT}`,
        context: `Interview for ${KEPT} at the context desk`,
        onboarding: "done",
      });
    } finally {
      await account.close();
    }
  });
});
