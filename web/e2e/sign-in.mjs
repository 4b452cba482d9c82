// Signing the real program in, for the tests that drive it through WebKitWebDriver:
//
//   const account = await startSignedOutTesvar({ aiProxyUrl })   the program on a new profile,
//       with Google's OAuth endpoints played by cloud/dev/oauth-server.mjs and the desktop's
//       http handler a script that follows the sign-in address like a browser would
//   await signIn(account.tesvar)     presses Sign In and waits until the account menu is there
//   await signOut(account.tesvar)    the menu's Sign Out, waits for the Sign In button
//   await account.restart()          the program again on the same profile
//   await account.close()            ends the program, the stand-in and the profile
//
// The program must be a TESVAR_LOCAL_CLOUD build whose page points at the running local stack
// (scripts/test builds and starts both).
import { chmod, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { DEV_ACCOUNT, startOAuthServer } from "../../cloud/dev/oauth-server.mjs";
import { profileFolders, startTesvar, waitFor } from "./webkit-driver.mjs";

export { DEV_ACCOUNT };

const CLIENT = { clientId: "tesvar-e2e.apps.local", clientSecret: "tesvar-e2e-secret" };
const SIGN_IN_TIMEOUT_MS = 30_000;

// A desktop whose http handler fetches the address and follows its redirects, so the OAuth
// stand-in's answer reaches the program's loopback listener as from a browser.
async function installBrowserHandler(home) {
  const folders = profileFolders(home);
  await mkdir(join(folders.data, "applications"), { recursive: true, mode: 0o700 });
  await mkdir(folders.config, { recursive: true, mode: 0o700 });
  const handler = join(home, "follow-url");
  await writeFile(handler, '#!/bin/sh\nexec curl --silent --location --max-time 20 --output /dev/null "$1"\n');
  await chmod(handler, 0o700);
  await writeFile(
    join(folders.data, "applications", "follow-url.desktop"),
    `[Desktop Entry]\nType=Application\nName=Follow URL\nExec=${handler} %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n`,
  );
  await writeFile(join(folders.config, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=follow-url.desktop\n");
  return { XDG_DATA_DIRS: `${folders.data}:/usr/local/share:/usr/share`, GSETTINGS_BACKEND: "memory" };
}

export async function startSignedOutTesvar({ aiProxyUrl = "http://127.0.0.1:9/", env = {} } = {}) {
  const oauth = await startOAuthServer({ ...CLIENT, port: 0 });
  const home = await mkdtemp(join(tmpdir(), "tesvar-account-"));
  const programEnv = {
    ...(await installBrowserHandler(home)),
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

const BUTTON_STATE = `
  const names = Array.from(document.querySelectorAll("button"), (button) => button.getAttribute("aria-label") || button.textContent.trim());
  if (names.includes("Profile settings")) return "signed-in";
  if (names.includes("Sign In")) return "signed-out";
  return null;`;

// "signed-in" or "signed-out", once the overlay shows either.
export function waitForAccountState(tesvar, timeoutMs = SIGN_IN_TIMEOUT_MS) {
  return waitFor(() => tesvar.execute(BUTTON_STATE), timeoutMs, "the overlay's account state");
}

function pressButton(tesvar, name) {
  return tesvar.execute(
    `const button = Array.from(document.querySelectorAll("button")).find((b) => (b.getAttribute("aria-label") || b.textContent.trim()) === arguments[0]);
     if (!button) return false;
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

// An AI proxy that records the AI requests reaching it (POSTs; the program's connection prewarm
// is a HEAD) and answers each with one streamed piece.
export async function startAiProxyRecorder() {
  const requests = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.method === "POST")
        requests.push({ path: request.url, authorization: request.headers.authorization ?? null, body });
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.end(`data: ${JSON.stringify({ text: '["What comes next?"]' })}\n\n`);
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
