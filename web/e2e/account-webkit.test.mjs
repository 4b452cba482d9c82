// The real program signs in through the desktop OAuth flow (Google's endpoints played by the
// stand-in, the system browser by the development http handler), against the local cloud stack;
// its AI requests then carry the account's Firebase ID token, which the emulator's aiProxy takes.
// The sign-in is kept in the page's localStorage, which the overlay and the workspace share.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { resetEmulators, runningStack } from "../../cloud/dev/local-stack.mjs";
import { openWorkspace } from "../testing/overlay.mjs";
import {
  AUTH_USER_KEY,
  DEV_ACCOUNT,
  signIn,
  signOut,
  signedInUid,
  startAiProxyRecorder,
  startSignedOutTesvar,
  waitForAccountState,
} from "../testing/sign-in.mjs";
import { missingPrerequisite, waitFor } from "../testing/webkit-driver.mjs";

const stack = runningStack();
const missing = missingPrerequisite() ?? stack.missing ?? null;

const askForSuggestions = (tesvar) =>
  tesvar.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.desktopAPI.suggestions.generate("What is a rolling deploy?", "Replacing instances a few at a time.")
      .then((result) => done(result), (error) => done({ failed: String(error) }));`);

// Whom the Auth emulator takes the bearer token for.
async function accountOf(idToken) {
  const response = await fetch(`${stack.authOrigin}/identitytoolkit.googleapis.com/v1/accounts:lookup?key=demo-api-key`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ idToken }),
  });
  const answer = await response.json();
  return answer.users?.[0]?.email ?? `not a valid ID token: ${JSON.stringify(answer)}`;
}

describe("signing the real program in", { skip: missing ?? false }, () => {
  let proxy;
  let account;

  before(async () => {
    await resetEmulators(stack);
    proxy = await startAiProxyRecorder(stack.aiProxyUrl);
    account = await startSignedOutTesvar({ aiProxyUrl: proxy.url });
  });

  after(async () => {
    await account?.close();
    await proxy?.close();
  });

  test("starts signed out", async () => {
    assert.equal(await waitForAccountState(account.tesvar), "signed-out");
  });

  test("Sign In makes AI requests carry the development account's Firebase ID token, and the aiProxy answers them", async () => {
    await signIn(account.tesvar);
    const result = await waitFor(async () => {
      const answer = await askForSuggestions(account.tesvar);
      return proxy.requests.length > 0 && answer;
    }, 20_000, "a suggestions request at the proxy");
    assert.equal(result.success, true, JSON.stringify(result));
    assert.equal(result.suggestions?.length, 4, JSON.stringify(result));
    const [first] = proxy.requests;
    assert.match(first.authorization ?? "", /^Bearer \S+$/);
    assert.equal(await accountOf(first.authorization.slice("Bearer ".length)), DEV_ACCOUNT.email);
  });

  test("after Sign Out no request leaves the program", async () => {
    await signOut(account.tesvar);
    const before = proxy.requests.length;
    const result = await askForSuggestions(account.tesvar);
    assert.equal(result.success, false);
    assert.equal(proxy.requests.length, before);
  });

  test("a restart on the same profile is signed in again", async () => {
    await signIn(account.tesvar);
    await account.restart();
    assert.equal(await waitForAccountState(account.tesvar), "signed-in");
    const before = proxy.requests.length;
    await waitFor(async () => (await askForSuggestions(account.tesvar)) && proxy.requests.length > before, 20_000, "a request after the restart");
    assert.equal(await accountOf(proxy.requests.at(-1).authorization.slice("Bearer ".length)), DEV_ACCOUNT.email);
  });
});

// The workspace's account corner: the user's name and address, "Your account" and no address
// while nobody is signed in.
const WORKSPACE_ACCOUNT = `
  const name = document.querySelector(".workspace-account-name");
  const mail = document.querySelector(".workspace-account-mail");
  return name && mail ? { name: name.textContent, mail: mail.textContent } : null;`;
const SIGNED_OUT_CORNER = { name: "Your account", mail: "" };
const SIGNED_IN_CORNER = { name: DEV_ACCOUNT.name, mail: DEV_ACCOUNT.email };

async function untilWorkspaceShows(tesvar, expected, what) {
  let shown = null;
  try {
    await waitFor(async () => isDeepStrictEqual((shown = await tesvar.execute(WORKSPACE_ACCOUNT)), expected), 30_000, what);
  } catch (failure) {
    throw new Error(`${/** @type {Error} */ (failure).message}; the workspace showed ${JSON.stringify(shown)}`);
  }
}

// A mark that lives as long as the window's document: gone after a reload.
const MARK_DOCUMENT = "window.__sameDocument = true;";
const SAME_DOCUMENT = "return window.__sameDocument === true;";

// The uid of the user kept under the key, in localStorage and in the IndexedDB store where
// earlier versions kept it (null where there is none).
const KEPT_USER = `
  const [key, done] = arguments;
  const local = JSON.parse(localStorage.getItem(key) ?? "null")?.uid ?? null;
  const open = indexedDB.open("firebaseLocalStorageDb", 1);
  open.onerror = () => done({ failed: String(open.error) });
  open.onsuccess = () => {
    const db = open.result;
    if (!db.objectStoreNames.contains("firebaseLocalStorage")) return done({ localStorage: local, indexedDB: null });
    const request = db.transaction("firebaseLocalStorage").objectStore("firebaseLocalStorage").get(key);
    request.onsuccess = () => done({ localStorage: local, indexedDB: request.result?.value?.uid ?? null });
    request.onerror = () => done({ failed: String(request.error) });
  };`;

// Moves the signed-in user from localStorage into the IndexedDB store as the SDK's IndexedDB
// persistence writes it ({ fbase_key, value }, the user's object as the value): what an earlier
// version left on the profile.
const KEEP_AS_EARLIER_VERSION = `
  const [key, done] = arguments;
  const stored = localStorage.getItem(key);
  if (!stored) return done("no user in localStorage");
  const open = indexedDB.open("firebaseLocalStorageDb", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("firebaseLocalStorage", { keyPath: "fbase_key" });
  open.onerror = () => done("open failed: " + open.error);
  open.onsuccess = () => {
    const transaction = open.result.transaction("firebaseLocalStorage", "readwrite");
    transaction.objectStore("firebaseLocalStorage").put({ fbase_key: key, value: JSON.parse(stored) });
    transaction.oncomplete = () => {
      open.result.close();
      localStorage.removeItem(key);
      done("moved");
    };
    transaction.onerror = () => done("write failed: " + transaction.error);
  };`;

describe("the sign-in kept in the page's storage", { skip: missing ?? false, timeout: 300_000 }, () => {
  let account = null;

  before(() => resetEmulators(stack));

  after(async () => {
    await account?.close();
  });

  async function signedInProgram() {
    await account?.close();
    account = await startSignedOutTesvar();
    await signIn(account.tesvar);
    return account.tesvar;
  }

  test("a sign-out and a sign-in in the overlay reach the open workspace without a reload of either", async () => {
    const tesvar = await signedInProgram();
    const { overlay, workspace } = await openWorkspace(tesvar);
    await untilWorkspaceShows(tesvar, SIGNED_IN_CORNER, "the signed-in workspace");
    await tesvar.execute(MARK_DOCUMENT);
    await tesvar.switchToWindow(overlay);
    await tesvar.execute(MARK_DOCUMENT);

    await signOut(tesvar);
    await tesvar.switchToWindow(workspace);
    await untilWorkspaceShows(tesvar, SIGNED_OUT_CORNER, "the signed-out workspace");

    await tesvar.switchToWindow(overlay);
    await signIn(tesvar);
    await tesvar.switchToWindow(workspace);
    await untilWorkspaceShows(tesvar, SIGNED_IN_CORNER, "the workspace signed in again");

    assert.equal(await tesvar.execute(SAME_DOCUMENT), true, "the workspace was reloaded");
    await tesvar.switchToWindow(overlay);
    assert.equal(await tesvar.execute(SAME_DOCUMENT), true, "the overlay was reloaded");
  });

  test("a sign-in an earlier version kept in IndexedDB is still signed in after a restart, and is then kept in localStorage", async () => {
    let tesvar = await signedInProgram();
    const uid = await waitFor(() => signedInUid(tesvar), 10_000, "the signed-in uid in localStorage");
    assert.equal(await tesvar.executeAsync(KEEP_AS_EARLIER_VERSION, [AUTH_USER_KEY]), "moved");
    assert.deepEqual(await tesvar.executeAsync(KEPT_USER, [AUTH_USER_KEY]), { localStorage: null, indexedDB: uid });

    tesvar = await account.restart();
    assert.equal(await waitForAccountState(tesvar), "signed-in");
    assert.deepEqual(await tesvar.executeAsync(KEPT_USER, [AUTH_USER_KEY]), { localStorage: uid, indexedDB: null });
  });
});
