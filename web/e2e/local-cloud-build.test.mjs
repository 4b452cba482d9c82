// A normal page build (TESVAR_LOCAL_CLOUD off) holds no emulator address and no emulator
// connection of ours (the SDK's own emulator support, read from its defaults, stays); a build
// without cloud configuration stops before it mounts and says why in the boot panel.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../testing/chromium.mjs";
import { serveStatic } from "../testing/static-server.mjs";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), "tesvar-page-build-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

function build(name, env) {
  const outDir = join(scratch, name);
  const result = spawnSync(process.execPath, ["node_modules/vite/bin/vite.js", "build", "--outDir", outDir, "--logLevel", "error"], {
    cwd: WEB,
    env,
    encoding: "utf8",
    timeout: 180_000,
  });
  assert.equal(result.status, 0, result.stderr);
  return outDir;
}

function builtScripts(name, env) {
  const assets = join(build(name, env), "assets");
  return readdirSync(assets)
    .filter((file) => file.endsWith(".js"))
    .map((file) => readFileSync(join(assets, file), "utf8"));
}

test("a normal build holds no emulator address and connects to no emulator", () => {
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith("VITE_LOCAL_CLOUD_")) delete env[name];
  const chunks = builtScripts("normal", env);
  assert.ok(chunks.length > 0);
  for (const chunk of chunks) {
    assert.doesNotMatch(chunk, /127\.0\.0\.1|localhost:\d/);
    // The option our emulator connection passes; the SDK's own code only reads it.
    assert.doesNotMatch(chunk, /disableWarnings:!0/);
  }
});

// A web/.env of a developer's own would configure the build.
const envFile = existsSync(join(WEB, ".env")) && "web/.env configures the build";

test("a build without cloud configuration shows the configuration's error in the boot panel", { skip: envFile }, async () => {
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith("VITE_FIREBASE_") || name.startsWith("VITE_LOCAL_CLOUD_")) delete env[name];
  const server = await serveStatic(build("unconfigured", env));
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.getElementById("boot-error-detail")?.textContent !== "");
    const panel = await page.evaluate(() => ({
      detail: document.getElementById("boot-error-detail")?.textContent,
      hint: document.getElementById("boot-error-hint")?.textContent,
      mounted: document.querySelector(".assistant-shell") !== null,
    }));
    assert.match(panel.detail ?? "", /^Firebase configuration is incomplete! Missing: apiKey, authDomain, projectId, storageBucket, messagingSenderId, appId\. /);
    assert.match(panel.hint ?? "", /environment file/);
    assert.equal(panel.mounted, false);
  } finally {
    await browser.close();
    await server.close();
  }
});
