// The http handler of a development run: the desktop opens the program's sign-in address with
// it, and it plays the browser for the OAuth stand-in (cloud/dev/oauth-server.mjs) alone.
//
//   An address on the stand-in's authorization endpoint whose redirect is the program's own
//   sign-in listener (http://127.0.0.1:<port>, listened on by the program's executable) is
//   fetched, and the stand-in's redirect is followed to that listener, as a browser would. When
//   the stand-in cannot be reached or refuses, the listener is told so with an OAuth error, so
//   the program reports the failure at once instead of waiting out its sign-in time.
//   Every other address, a sign-in address for any other redirect too, goes unchanged to the
//   handler the desktop would have chosen without this one (`gio open`, with this handler's
//   folders taken off the XDG search paths): a link in an answer cannot make this handler hand a
//   sign-in code to another local listener.
//
// The handler reaches the program only through its own XDG folders: a desktop file in a data
// folder and a mimeapps.list in a config folder, both put ahead of the usual search paths in the
// program's environment. Nothing of the user's settings is read or written; a default the user
// chose in their own config folder still wins, as it should.
//
//   const { env } = await installUrlHandler({ folder, signInOrigin, program, base: process.env })
//       writes the handler's folders and answers the variables to add to the program's
//       environment (XDG_DATA_DIRS, XDG_CONFIG_DIRS); `program` is the program's executable
// From the shell:
//   node url-handler.mjs install --folder <dir> --sign-in-origin <origin> --program <executable>
//       prints NAME=value lines
//   node url-handler.mjs open --folder <dir> --sign-in-origin <origin> --program <executable> -- <address>
//       (the desktop's call)
import { spawn } from "node:child_process";
import { mkdir, readdir, readFile, readlink, realpath, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { AUTHORIZATION_PATH, isLoopbackRedirect } from "./oauth-server.mjs";

const DESKTOP_FILE = "tesvar-dev-sign-in.desktop";
const STEP_TIMEOUT_MS = 10_000;
const DEFAULT_DATA_DIRS = "/usr/local/share:/usr/share";
const DEFAULT_CONFIG_DIRS = "/etc/xdg";

const folders = (folder) => ({ data: join(folder, "data"), config: join(folder, "config") });

function checkedOrigin(signInOrigin) {
  if (!isLoopbackRedirect(signInOrigin) || new URL(signInOrigin).origin !== signInOrigin)
    throw new Error(`the sign-in origin must be a loopback http origin with a port, not ${JSON.stringify(signInOrigin)}`);
  return signInOrigin;
}

// One argument of a desktop file's Exec key: quoted by the Desktop Entry rules, then escaped
// as a key-file string, so that a folder with blanks, quotes or dollars still names itself.
export function execArgument(text) {
  if (/[\0-\x1f\x7f]/.test(text)) throw new Error(`cannot pass ${JSON.stringify(text)} in a desktop file`);
  const field = text.replaceAll("%", "%%");
  const quoted = /^[A-Za-z0-9_@%+=:,./-]+$/.test(field) ? field : `"${field.replace(/["`$\\]/g, "\\$&")}"`;
  return quoted.replaceAll("\\", "\\\\");
}

export async function installUrlHandler({ folder, signInOrigin, program, base = process.env }) {
  const origin = checkedOrigin(signInOrigin);
  const executable = await realpath(program ?? "").catch(() => {
    throw new Error(`the program must be an existing executable, not ${JSON.stringify(program)}`);
  });
  const home = resolve(folder);
  const { data, config } = folders(home);
  await mkdir(join(data, "applications"), { recursive: true, mode: 0o700 });
  await mkdir(config, { recursive: true, mode: 0o700 });
  const exec = [process.execPath, fileURLToPath(import.meta.url), "open", "--folder", home, "--sign-in-origin", origin]
    .concat(["--program", executable, "--"])
    .map(execArgument)
    .join(" ");
  await writeFile(
    join(data, "applications", DESKTOP_FILE),
    "[Desktop Entry]\nType=Application\nName=Tesvar development sign-in\n" +
      `Exec=${exec} %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\nTerminal=false\n`,
    { mode: 0o600 },
  );
  await writeFile(join(config, "mimeapps.list"), `[Default Applications]\nx-scheme-handler/http=${DESKTOP_FILE}\n`, { mode: 0o600 });
  return {
    env: {
      XDG_DATA_DIRS: `${data}:${base.XDG_DATA_DIRS || DEFAULT_DATA_DIRS}`,
      XDG_CONFIG_DIRS: `${config}:${base.XDG_CONFIG_DIRS || DEFAULT_CONFIG_DIRS}`,
    },
  };
}

// The environment the desktop's own choice is made in: this handler's folders taken off again.
function desktopEnvironment(folder, env = process.env) {
  const own = folders(resolve(folder));
  const result = { ...env };
  for (const [name, mine] of [
    ["XDG_DATA_DIRS", own.data],
    ["XDG_CONFIG_DIRS", own.config],
  ]) {
    const rest = (env[name] ?? "").split(":").filter((entry) => entry !== "" && entry !== mine);
    if (rest.length) result[name] = rest.join(":");
    else delete result[name];
  }
  return result;
}

// No "--" ahead of the address: gio then opens "--" as a file too whenever an argument after it
// begins with "-". An address never does, so without it gio reads none as an option.
function handOn(address, folder) {
  if (address.startsWith("-")) {
    console.error(`url-handler: not an address: ${JSON.stringify(address)}`);
    return Promise.resolve(2);
  }
  return new Promise((done) => {
    const child = spawn("gio", ["open", address], { stdio: "inherit", env: desktopEnvironment(folder) });
    child.once("error", (error) => {
      console.error(`url-handler: cannot start gio to open the address: ${error.message}`);
      done(1);
    });
    child.once("exit", (code) => done(code ?? 1));
  });
}

const fetchStep = (url) => fetch(url, { redirect: "manual", signal: AbortSignal.timeout(STEP_TIMEOUT_MS) });

// The stand-in answers with a redirect to the program's listener; anything else is a failure
// in words for the program's sign-in message.
async function followSignIn(address, origin) {
  let answer;
  try {
    answer = await fetchStep(address);
  } catch (error) {
    return { failure: `the development sign-in server at ${origin} cannot be reached (${error.cause?.code ?? error.message})` };
  }
  const location = answer.headers.get("location");
  if (answer.status < 300 || answer.status > 399 || location === null) {
    const text = (await answer.text().catch(() => "")).trim().split("\n")[0].slice(0, 200);
    return { failure: `the development sign-in server answered ${answer.status}${text ? `: ${text}` : ""}` };
  }
  const redirect = URL.canParse(location, address) ? new URL(location, address) : null;
  return redirect ? { redirect } : { failure: "the development sign-in server redirected to no address" };
}

// The program's redirect: http://127.0.0.1:<port>, no path.
const PROGRAM_REDIRECT = /^http:\/\/127\.0\.0\.1:([1-9][0-9]{0,4})$/;
const LOOPBACK_HEX = new Set(["0100007F", "7F000001"]);
const LISTENING = "0A";

// The inodes of the sockets that listen on 127.0.0.1:<port>.
async function listeningSockets(port) {
  const table = await readFile("/proc/net/tcp", "utf8").catch(() => "");
  const inodes = new Set();
  for (const line of table.split("\n").slice(1)) {
    const [, local = "", , state, , , , , , inode] = line.trim().split(/\s+/);
    const [host, hexPort] = local.split(":");
    if (state === LISTENING && LOOPBACK_HEX.has(host ?? "") && parseInt(hexPort ?? "", 16) === port) inodes.add(`socket:[${inode}]`);
  }
  return inodes;
}

// Whether a process of `executable` holds a socket listening on 127.0.0.1:<port>.
async function programListens(port, executable) {
  const sockets = await listeningSockets(port);
  if (sockets.size === 0) return false;
  for (const pid of (await readdir("/proc")).filter((name) => /^[0-9]+$/.test(name))) {
    if ((await readlink(`/proc/${pid}/exe`).catch(() => "")) !== executable) continue;
    for (const fd of await readdir(`/proc/${pid}/fd`).catch(() => []))
      if (sockets.has(await readlink(`/proc/${pid}/fd/${fd}`).catch(() => ""))) return true;
  }
  return false;
}

// The program's own sign-in listener named by the address's redirect, or null.
async function programListener(address, program) {
  const port = Number(PROGRAM_REDIRECT.exec(address.searchParams.get("redirect_uri") ?? "")?.[1] ?? 0);
  return port > 0 && port < 65536 && (await programListens(port, program)) ? new URL(`http://127.0.0.1:${port}/`) : null;
}

async function signInThrough(address, origin, listener) {
  let outcome = await followSignIn(address.href, origin);
  if (outcome.redirect && (outcome.redirect.origin !== listener.origin || outcome.redirect.pathname !== "/"))
    outcome = { failure: "the development sign-in server redirected away from the program's loopback address" };
  let target = outcome.redirect;
  if (!target) {
    console.error(`url-handler: ${outcome.failure}`);
    target = new URL(listener.href);
    target.searchParams.set("error", outcome.failure);
    const state = address.searchParams.get("state");
    if (state !== null) target.searchParams.set("state", state);
  }
  try {
    const answer = await fetchStep(target.href);
    await answer.arrayBuffer();
  } catch (error) {
    console.error(`url-handler: the program's sign-in listener cannot be reached (${error.cause?.code ?? error.message})`);
    return 1;
  }
  return outcome.failure ? 1 : 0;
}

async function openAddress(text, { folder, signInOrigin, program }) {
  const origin = checkedOrigin(signInOrigin);
  const address = URL.canParse(text) ? new URL(text) : null;
  if (address && address.origin === origin && address.pathname === AUTHORIZATION_PATH) {
    const listener = await programListener(address, program);
    if (listener) return signInThrough(address, origin, listener);
  }
  return handOn(text, folder);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: { folder: { type: "string" }, "sign-in-origin": { type: "string" }, program: { type: "string" } },
  });
  const [command, ...addresses] = positionals;
  const options = { folder: values.folder ?? "", signInOrigin: values["sign-in-origin"] ?? "", program: values.program ?? "" };
  if (
    !options.folder ||
    !options.program ||
    (command === "install" ? addresses.length !== 0 : command !== "open" || addresses.length !== 1)
  ) {
    console.error("usage: url-handler.mjs install|open --folder <dir> --sign-in-origin <origin> --program <executable> [-- <address>]");
    process.exit(2);
  }
  try {
    if (command === "install") {
      const { env } = await installUrlHandler(options);
      for (const [name, value] of Object.entries(env)) console.log(`${name}=${value}`);
    } else {
      process.exitCode = await openAddress(addresses[0], options);
    }
  } catch (error) {
    console.error(`url-handler: ${error.message}`);
    process.exit(2);
  }
}
