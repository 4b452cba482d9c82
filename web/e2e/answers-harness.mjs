// Builds a test page (the answer view's, e2e/answers-harness.html, or another e2e/*-harness.html)
// into a temporary folder, with the page's own build settings, so that the browser tests and
// benchmarks load it as the program would.
import { mkdtemp, rename, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const WEB = fileURLToPath(new URL("..", import.meta.url));

export const buildAnswersHarness = () => buildHarness("answers");

export async function buildHarness(name) {
  const outDir = await mkdtemp(join(tmpdir(), `tesvar-${name}-`));
  await build({
    configFile: join(WEB, "vite.config.ts"),
    root: WEB,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(WEB, `e2e/${name}-harness.html`) } },
  });
  // Served as the folder's index page, as the static server expects.
  await rename(join(outDir, `e2e/${name}-harness.html`), join(outDir, "index.html"));
  return { dir: outDir, path: "/", remove: () => rm(outDir, { recursive: true, force: true }) };
}
