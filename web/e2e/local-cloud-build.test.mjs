// A normal page build (TESVAR_LOCAL_CLOUD off) holds no emulator address and no emulator
// connection of ours (the SDK's own emulator support, read from its defaults, stays).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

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
  const assets = join(outDir, "assets");
  return readdirSync(assets)
    .filter((file) => file.endsWith(".js"))
    .map((file) => readFileSync(join(assets, file), "utf8"));
}

test("a normal build holds no emulator address and connects to no emulator", () => {
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith("VITE_LOCAL_CLOUD_")) delete env[name];
  const chunks = build("normal", env);
  assert.ok(chunks.length > 0);
  for (const chunk of chunks) {
    assert.doesNotMatch(chunk, /127\.0\.0\.1|localhost:\d/);
    // The option our emulator connection passes; the SDK's own code only reads it.
    assert.doesNotMatch(chunk, /disableWarnings:!0/);
  }
});
