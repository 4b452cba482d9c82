// The real program signs in through the desktop OAuth flow (Google's endpoints played by the
// stand-in, the system browser by the development http handler), against the local cloud stack;
// its AI requests then carry the account's Firebase ID token, which the emulator's aiProxy takes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { cloudStack, resetCloud } from "./cloud-stack.mjs";
import { DEV_ACCOUNT, signIn, signOut, startAiProxyRecorder, startSignedOutTesvar, waitForAccountState } from "./sign-in.mjs";
import { missingPrerequisite, waitFor } from "./webkit-driver.mjs";

const stack = cloudStack();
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
    await resetCloud(stack);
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
