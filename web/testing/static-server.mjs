// Serves the built page on 127.0.0.1 with a content-security policy in the host's manner:
// script-src 'self' plus the SHA-256 of every script file and of each inline script.
import { createHash } from "node:crypto";
import { readFile, readdir } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, sep } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

const sha256 = (text) => `'sha256-${createHash("sha256").update(text).digest("base64")}'`;

export function inlineScripts(html) {
  return [...html.matchAll(/<script(?![^>]*\ssrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
}

async function filesUnder(root, folder = root) {
  const entries = await readdir(folder, { withFileTypes: true });
  const nested = await Promise.all(
    entries.map((entry) => (entry.isDirectory() ? filesUnder(root, join(folder, entry.name)) : [join(folder, entry.name)])),
  );
  return nested.flat();
}

// connectSources: further origins the page may reach (the local cloud stack's emulators).
export async function contentSecurityPolicy(root, connectSources = []) {
  const files = await filesUnder(root);
  const scripts = await Promise.all(files.filter((file) => /\.m?js$/.test(file)).map((file) => readFile(file)));
  const html = await readFile(join(root, "index.html"), "utf8");
  const hashes = [...scripts, ...inlineScripts(html)].map(sha256);
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(" ")}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "font-src 'self' data:",
    ["connect-src 'self'", ...connectSources].join(" "),
    "worker-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
  ].join("; ");
}

export async function serveStatic(root, { connectSources = [] } = {}) {
  const csp = await contentSecurityPolicy(root, connectSources);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" };
      if (extname(file) === ".html") headers["Content-Security-Policy"] = csp;
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
  return {
    origin: `http://127.0.0.1:${port}`,
    csp,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
