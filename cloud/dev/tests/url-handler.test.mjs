// The development http handler as the desktop runs it: `gio open` (the lookup and launch the
// program's opener makes) in the environment the handler's install answers, on a folder whose
// name needs quoting, beside a stand-in "desktop default" browser that records what it is given.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, test } from "vitest";
import { AUTHORIZATION_PATH, startOAuthServer } from "../oauth-server.mjs";
import { execArgument, installUrlHandler } from "../url-handler.mjs";

const run = promisify(execFile);
const CLIENT = { clientId: "handler-test.apps.local", clientSecret: "handler-test-secret" };
const CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

async function until(check, what, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The program's side of a sign-in: a loopback listener that records the callbacks' queries.
async function startListener() {
  const calls = [];
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    calls.push({ path: url.pathname, ...Object.fromEntries(url.searchParams) });
    response.end("ok");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    uri: `http://127.0.0.1:${server.address().port}`,
    calls,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const authorizationAddress = (origin, redirectUri, state = "st$(x)'\"") => {
  const query = new URLSearchParams({
    client_id: CLIENT.clientId,
    redirect_uri: redirectUri,
    response_type: "code",
    scope: "openid email profile",
    state,
    code_challenge: CHALLENGE,
    code_challenge_method: "S256",
  });
  return `${origin}${AUTHORIZATION_PATH}?${query}`;
};

describe.skipIf(!existsSync("/usr/bin/gio"))("the development http handler", () => {
  let root;
  let env;
  let oauth;
  let listener;
  const opened = () => readFile(join(root, "opened"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
  const open = (address) => run("gio", ["open", address], { env, cwd: root });
  // The program is this process, whose listener stands for the program's.
  const installFor = (signInOrigin, name, program = process.execPath) =>
    installUrlHandler({ folder: join(root, name), signInOrigin, program, base: { XDG_DATA_DIRS: join(root, "system") } });

  beforeAll(async () => {
    root = await mkdtemp(join(tmpdir(), "tesvar url handler $`'\" "));
    // The machine's own browser: the default of a system data folder, recording each address.
    const system = join(root, "system", "applications");
    await mkdir(system, { recursive: true });
    const browser = join(root, "browser");
    await writeFile(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> "$(dirname "$0")/opened"\n`);
    await chmod(browser, 0o700);
    await writeFile(
      join(system, "recorder.desktop"),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${execArgument(browser)} %u\nMimeType=x-scheme-handler/http;\n`,
    );
    await writeFile(join(system, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n");

    oauth = await startOAuthServer({ ...CLIENT, port: 0 });
    listener = await startListener();
    const installed = await installFor(oauth.origin, "handler");
    env = {
      PATH: process.env.PATH,
      HOME: root,
      XDG_CONFIG_HOME: join(root, "config-home"),
      XDG_DATA_HOME: join(root, "data-home"),
      ...installed.env,
    };
  });

  afterAll(async () => {
    await listener?.close();
    await oauth?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("follows the stand-in's sign-in address to the program's listener with a code and the state", async () => {
    await open(authorizationAddress(oauth.origin, listener.uri));
    const [callback] = await until(() => listener.calls.length > 0 && listener.calls, "the callback");
    assert.match(callback.code ?? "", /^[A-Za-z0-9_-]{32}$/);
    assert.equal(callback.state, "st$(x)'\"");
  });

  test("hands every other address to the desktop's default handler unchanged, sign-ins for any other redirect too", async () => {
    const closed = await startListener();
    await closed.close();
    const elsewhere = [
      `${oauth.origin}/somewhere-else?redirect_uri=${encodeURIComponent(listener.uri)}`,
      authorizationAddress(oauth.origin.replace("127.0.0.1", "localhost"), listener.uri),
      "http://example.test/a b?c=$(touch pwned)&d=`touch pwned`;e='f'|g\"h",
      authorizationAddress(oauth.origin, `${listener.uri}/elsewhere`),
      authorizationAddress(oauth.origin, `${listener.uri}/`),
      authorizationAddress(oauth.origin, listener.uri.replace("127.0.0.1", "localhost")),
      authorizationAddress(oauth.origin, closed.uri),
    ];
    const calls = listener.calls.length;
    for (const address of elsewhere) await open(address);
    const seen = await until(async () => ((await opened()).length === elsewhere.length ? opened() : null), "the default handler's addresses");
    assert.deepEqual(seen.toSorted(), elsewhere.toSorted());
    assert.equal(existsSync(join(root, "pwned")), false);
    assert.equal(listener.calls.length, calls, "no sign-in was followed");
  });

  test("tells the listener at once when the stand-in refuses or cannot be reached", async () => {
    const down = await startListener();
    const closedOrigin = down.uri;
    await down.close();
    const cases = [
      { address: authorizationAddress(closedOrigin, listener.uri, "s1"), failure: /cannot be reached \(ECONNREFUSED\)/, origin: closedOrigin },
      {
        address: authorizationAddress(oauth.origin, listener.uri, "s2").replace(CLIENT.clientId, "someone-else"),
        failure: /answered 400: Authorization refused: unknown client_id\./,
      },
    ];
    for (const { address, failure, origin } of cases) {
      const before = listener.calls.length;
      const handler = origin ? await installFor(origin, "other") : null;
      await run("gio", ["open", address], { env: { ...env, ...handler?.env }, cwd: root });
      const [callback] = await until(() => listener.calls.length > before && listener.calls.slice(before), "the error callback");
      assert.match(callback.error ?? "", failure);
      assert.equal(callback.state, new URL(address).searchParams.get("state"));
      assert.equal(callback.code, undefined);
    }
  });

  test.each([
    ["to another listener", (elsewhere) => `${elsewhere.uri}/?code=stolen`],
    ["to another path of the program's", () => `${listener.uri}/elsewhere?code=stolen`],
  ])("follows no redirect that leaves the program's own listener: %s", async (_, location) => {
    const elsewhere = await startListener();
    const liar = createServer((_request, response) => {
      response.writeHead(302, { Location: location(elsewhere) });
      response.end();
    });
    await new Promise((resolve) => liar.listen(0, "127.0.0.1", resolve));
    try {
      const origin = `http://127.0.0.1:${liar.address().port}`;
      const handler = await installFor(origin, "liar");
      const before = listener.calls.length;
      await run("gio", ["open", authorizationAddress(origin, listener.uri, "s3")], { env: { ...env, ...handler.env }, cwd: root });
      const [callback] = await until(() => listener.calls.length > before && listener.calls.slice(before), "the error callback");
      assert.match(callback.error ?? "", /redirected away from the program's loopback address/);
      assert.equal(callback.path, "/");
      assert.deepEqual(elsewhere.calls, []);
      assert.deepEqual(listener.calls.slice(before).map(({ path }) => path), ["/"]);
    } finally {
      liar.close();
      await elsewhere.close();
    }
  });

  test("follows no sign-in for a listener of another program: hands it on", async () => {
    const other = await installFor(oauth.origin, "other-program", "/bin/sh");
    const before = { calls: listener.calls.length, opened: (await opened()).length };
    const address = authorizationAddress(oauth.origin, listener.uri, "s4");
    await run("gio", ["open", address], { env: { ...env, ...other.env }, cwd: root });
    const seen = await until(async () => ((await opened()).length > before.opened ? opened() : null), "the default handler's address");
    assert.deepEqual(seen.slice(before.opened), [address]);
    assert.equal(listener.calls.length, before.calls, "no sign-in was followed");
  });

  test("refuses an argument that gio would read as an option, and opens nothing", async () => {
    const before = (await opened()).length;
    const script = fileURLToPath(new URL("../url-handler.mjs", import.meta.url));
    const options = ["open", "--folder", join(root, "handler"), "--sign-in-origin", oauth.origin, "--program", process.execPath, "--"];
    const failure = await run(process.execPath, [script, ...options, "--version"], { env, cwd: root }).catch((error) => error);
    assert.equal(failure.code, 2);
    assert.match(failure.stderr, /^url-handler: not an address: "--version"\n$/);
    assert.equal((await opened()).length, before);
  });

  test("installs only for a loopback http origin and an existing program", async () => {
    for (const signInOrigin of ["https://127.0.0.1:1", "http://example.test:80", "http://127.0.0.1", "http://127.0.0.1:1/path"])
      await assert.rejects(installUrlHandler({ folder: join(root, "refused"), signInOrigin, program: process.execPath }), /loopback http origin/);
    await assert.rejects(installUrlHandler({ folder: join(root, "refused"), signInOrigin: oauth.origin, program: join(root, "missing") }), /existing executable/);
  });
});
