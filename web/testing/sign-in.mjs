// Signing the real program in, for the tests that drive it through WebKitWebDriver:
//
//   const account = await startSignedOutTesvar({ aiProxyUrl })   the program on a new profile,
//       with Google's OAuth endpoints played by cloud/dev/oauth-server.mjs and the desktop's
//       http handler cloud/dev/url-handler.mjs, which follows the sign-in address like a browser
//   await signIn(account.tesvar)     presses Sign In and waits until the account menu is there
//   await signOut(account.tesvar)    the menu's Sign Out, waits for the Sign In button
//   await signedInUid(tesvar)        the signed-in user's uid, or null (kept under AUTH_USER_KEY)
//   const program = await startScriptedTesvar(stack, replies)   the same on a reset local stack,
//       its AI requests answered by the scripted AI proxy: { proxy, tesvar, close }
//   await account.restart()          the program again on the same profile
//   await account.close()            ends the program, the stand-in and the profile
//   await pressButton(tesvar, name)  clicks an enabled button by its label; false when there is none
//
// The program must be a TESVAR_LOCAL_CLOUD build whose page points at the running local stack
// (scripts/test builds and starts both).
import { mkdtemp, rm } from "node:fs/promises";
import { createServer, request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { DEV_ACCOUNT, startOAuthServer } from "../../cloud/dev/oauth-server.mjs";
import { installUrlHandler } from "../../cloud/dev/url-handler.mjs";
import { resetEmulators } from "../../cloud/dev/local-stack.mjs";
import { startScriptedAiProxy } from "./scripted-ai-proxy.mjs";
import { startTesvar, TESVAR_BINARY, waitFor } from "./webkit-driver.mjs";

export { DEV_ACCOUNT };

const CLIENT = { clientId: "tesvar-e2e.apps.local", clientSecret: "tesvar-e2e-secret" };
const SIGN_IN_TIMEOUT_MS = 30_000;

// The program's desktop settings: the development http handler (the one scripts/run installs)
// in the profile's folders, ahead of the machine's own, following sign-ins for this program's
// listener.
async function desktopSettings(home, signInOrigin) {
  const { env } = await installUrlHandler({ folder: join(home, "url-handler"), signInOrigin, program: TESVAR_BINARY, base: {} });
  return { ...env, GSETTINGS_BACKEND: "memory" };
}

export async function startSignedOutTesvar({ aiProxyUrl = "http://127.0.0.1:9/", env = {} } = {}) {
  const oauth = await startOAuthServer({ ...CLIENT, port: 0 });
  const home = await mkdtemp(join(tmpdir(), "tesvar-account-"));
  const programEnv = {
    ...(await desktopSettings(home, oauth.origin)),
    GOOGLE_OAUTH_AUTHORIZATION_ORIGIN: oauth.origin,
    GOOGLE_OAUTH_TOKEN_ORIGIN: oauth.origin,
    GOOGLE_DESKTOP_OAUTH_CLIENT_ID: CLIENT.clientId,
    GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET: CLIENT.clientSecret,
    AI_PROXY_URL: aiProxyUrl,
    ...env,
  };
  const account = {
    home,
    oauth,
    /** @type {Awaited<ReturnType<typeof startTesvar>> | null} */
    tesvar: null,
    async restart() {
      await account.tesvar?.close();
      account.tesvar = await startTesvar({ env: programEnv, home });
      await waitForAccountState(account.tesvar);
      return account.tesvar;
    },
    async close() {
      await account.tesvar?.close();
      await oauth.close();
      await rm(home, { recursive: true, force: true, maxRetries: 5 });
    },
  };
  try {
    await account.restart();
  } catch (failure) {
    await account.close();
    throw failure;
  }
  return account;
}

export async function startScriptedTesvar(stack, replies) {
  await resetEmulators(stack);
  const proxy = await startScriptedAiProxy(replies);
  try {
    const account = await startSignedOutTesvar({ aiProxyUrl: proxy.url });
    return {
      proxy,
      tesvar: /** @type {Awaited<ReturnType<typeof startTesvar>>} */ (account.tesvar),
      async close() {
        await account.close();
        await proxy.close();
      },
    };
  } catch (failure) {
    await proxy.close();
    throw failure;
  }
}

const BUTTON_STATE = `
  const names = Array.from(document.querySelectorAll("button"), (button) => button.getAttribute("aria-label") || button.textContent.trim());
  if (names.includes("Profile settings")) return "signed-in";
  if (names.includes("Sign In")) return "signed-out";
  return null;`;

// "signed-in" or "signed-out", once the overlay shows either.
export function waitForAccountState(tesvar, timeoutMs = SIGN_IN_TIMEOUT_MS) {
  return waitFor(() => tesvar.execute(BUTTON_STATE), timeoutMs, "the overlay's account state");
}

// Clicks the button of that name (its aria-label, else its text); false when none is there or it is disabled.
export function pressButton(tesvar, name) {
  return tesvar.execute(
    `const button = Array.from(document.querySelectorAll("button")).find((b) => (b.getAttribute("aria-label") || b.textContent.trim()) === arguments[0]);
     if (!button || button.disabled) return false;
     button.click();
     return true;`,
    [name],
  );
}

export async function signIn(tesvar) {
  if ((await waitForAccountState(tesvar)) === "signed-in") return;
  if (!(await pressButton(tesvar, "Sign In"))) throw new Error("no Sign In button in the overlay");
  await waitFor(async () => (await tesvar.execute(BUTTON_STATE)) === "signed-in", SIGN_IN_TIMEOUT_MS, "the signed-in account menu");
}

export async function signOut(tesvar) {
  if (!(await pressButton(tesvar, "Profile settings"))) throw new Error("no account menu in the overlay");
  await waitFor(() => pressButton(tesvar, "Sign Out"), 5000, "the Sign Out row");
  await waitFor(async () => (await tesvar.execute(BUTTON_STATE)) === "signed-out", SIGN_IN_TIMEOUT_MS, "the Sign In button");
}

// Where the Authentication SDK keeps the signed-in user of the page's app (the demo project's
// API key, the default app), in localStorage as in the IndexedDB store of earlier versions.
export const AUTH_USER_KEY = "firebase:authUser:demo-api-key:[DEFAULT]";

// The signed-in user's uid, from the account layer's own storage in the page, or null.
export function signedInUid(tesvar) {
  return tesvar.execute("return JSON.parse(localStorage.getItem(arguments[0]) ?? 'null')?.uid ?? null;", [AUTH_USER_KEY]);
}

// Stands between the program and the AI proxy at `upstream` (the emulator's aiProxy): records
// the AI requests passing through (POSTs; the program's connection prewarm is a HEAD) and hands
// each on unchanged, its answer streamed back as it comes.
export async function startAiProxyRecorder(upstream) {
  const requests = [];
  const target = new URL(upstream);
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      if (request.method === "POST")
        requests.push({ path: request.url, authorization: request.headers.authorization ?? null, body: body.toString("utf8") });
      const headers = { ...request.headers, host: target.host };
      const onward = httpRequest(target, { method: request.method, headers }, (answer) => {
        response.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(response);
      });
      onward.on("error", () => response.destroy());
      onward.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
