// The scripted AI proxy (build/release/tests/tesvar_ai_proxy) for the tests that drive the real
// program: point its AI_PROXY_URL at `url`.
//
//   const proxy = await startScriptedAiProxy(replies)   replies: the proxy's reply script, e.g.
//       [{ op: "chat", events: [{ t: "a piece" }], end: "stall" }, { op: "suggestions", json: { text: "[]" } }]
//   await proxy.calls()       the requests it got so far, in order: { method, op, bearer, body }
//   proxy.releaseOne()        ends one stalled reply (the one waiting now, else the next)
//   await proxy.close()       ends every stall and the proxy, and removes its files
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const AI_PROXY_BINARY =
  process.env.TESVAR_AI_PROXY ?? fileURLToPath(new URL("../../build/release/tests/tesvar_ai_proxy", import.meta.url));

const START_TIMEOUT_MS = 10_000;

// Why the proxy cannot run here, or null when it can.
export function missingAiProxy() {
  return existsSync(AI_PROXY_BINARY) ? null : `${AI_PROXY_BINARY} is missing (build the native tests first)`;
}

export async function startScriptedAiProxy(replies) {
  const folder = await mkdtemp(join(tmpdir(), "tesvar-ai-proxy-"));
  const script = join(folder, "replies.json");
  const log = join(folder, "calls.jsonl");
  await writeFile(script, JSON.stringify(replies));
  const child = spawn(AI_PROXY_BINARY, [script, log], { stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  child.stderr.on("data", (chunk) => (errors += chunk));
  const ended = new Promise((resolve) => child.once("exit", resolve));

  const url = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("the scripted AI proxy printed no address")), START_TIMEOUT_MS);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (!text.includes("\n")) return;
      clearTimeout(timer);
      resolve(text.slice(0, text.indexOf("\n")));
    });
    ended.then(() => {
      clearTimeout(timer);
      reject(new Error(`the scripted AI proxy ended: ${errors}`));
    });
  }).catch(async (failure) => {
    child.kill("SIGKILL");
    await rm(folder, { recursive: true, force: true });
    throw failure;
  });

  return {
    url,
    async calls() {
      const text = await readFile(log, "utf8");
      // A line still being written is left for the next read.
      return text
        .slice(0, text.lastIndexOf("\n") + 1)
        .split("\n")
        .filter((line) => line !== "")
        .map((line) => JSON.parse(line));
    },
    releaseOne() {
      child.kill("SIGUSR1");
    },
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await ended;
      }
      await rm(folder, { recursive: true, force: true });
    },
  };
}
