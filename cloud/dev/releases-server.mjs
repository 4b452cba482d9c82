// The public storage objects of the local stack (the Storage emulator cannot run offline):
// GET /v0/b/<bucket>/o/<percent-encoded name>?alt=media answers the file <root>/<name> for
// names under releases/, readable by anyone, as the cloud bucket serves them.
//
// In-process (tests): `const server = await startReleasesServer({ root, port: 0 })` gives
// { origin, bucket, close() }. From the shell: node releases-server.mjs --port <p> [--root <dir>]
// (root defaults to cloud/dev/storage; bucket demo-tesvar.appspot.com).
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { dirname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

export const DEV_BUCKET = "demo-tesvar.appspot.com";
const defaultRoot = join(dirname(fileURLToPath(import.meta.url)), "storage");

function reply(response, status, body, type = "application/json") {
  response.writeHead(status, {
    "Content-Type": type,
    "Access-Control-Allow-Origin": "*",
    "Cache-Control": "no-store",
  });
  response.end(body);
}

export function startReleasesServer({ root = defaultRoot, port = 0, bucket = DEV_BUCKET } = {}) {
  const base = resolve(root);
  const server = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    const prefix = `/v0/b/${bucket}/o/`;
    if (request.method !== "GET" || !url.pathname.startsWith(prefix) || url.searchParams.get("alt") !== "media")
      return reply(response, 404, JSON.stringify({ error: { code: 404, message: "Not Found." } }));
    let name;
    try {
      name = decodeURIComponent(url.pathname.slice(prefix.length));
    } catch {
      return reply(response, 400, JSON.stringify({ error: { code: 400, message: "Invalid object name." } }));
    }
    const file = resolve(base, name);
    if (!file.startsWith(join(base, "releases") + sep))
      return reply(response, 404, JSON.stringify({ error: { code: 404, message: "Not Found." } }));
    try {
      const body = await readFile(file);
      reply(response, 200, body, file.endsWith(".json") ? "application/json" : "application/octet-stream");
    } catch {
      reply(response, 404, JSON.stringify({ error: { code: 404, message: "Not Found." } }));
    }
  });
  return new Promise((resolveStart, rejectStart) => {
    server.once("error", rejectStart);
    server.listen(port, "127.0.0.1", () => {
      const { port: bound } = server.address();
      resolveStart({
        origin: `http://127.0.0.1:${bound}`,
        bucket,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { port: { type: "string" }, root: { type: "string" } } });
  const started = await startReleasesServer({ port: Number(values.port ?? 0), root: values.root ?? defaultRoot });
  console.log(`releases server listening on ${started.origin} (bucket ${started.bucket})`);
  for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => started.close().then(() => process.exit(0)));
}
