// Builds a test page of the page's sources (an HTML file of e2e/) into a temporary folder, with
// the page's own build settings, so that the browser tests and benchmarks load it as the program
// would. `standIns` replaces modules that files of web/account import by a relative name.
import { mkdtemp, rename, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const WEB = fileURLToPath(new URL("..", import.meta.url));

/** @param {string} html @param {{ prefix: string, standIns?: Record<string, string> }} options */
export async function buildPageHarness(html, { prefix, standIns = {} }) {
  const outDir = await mkdtemp(join(tmpdir(), prefix));
  const account = join(WEB, "account");
  await build({
    configFile: join(WEB, "vite.config.ts"),
    root: WEB,
    logLevel: "warn",
    plugins: [
      {
        name: "tesvar-harness-stand-ins",
        enforce: "pre",
        resolveId: (source, importer) => {
          const standIn = importer?.startsWith(account) && Object.hasOwn(standIns, source) ? standIns[source] : undefined;
          return standIn ? join(WEB, standIn) : null;
        },
      },
    ],
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(WEB, "e2e", html) } },
  });
  // Served as the folder's index page, as the static server expects.
  await rename(join(outDir, "e2e", html), join(outDir, "index.html"));
  return { dir: outDir, path: "/", remove: () => rm(outDir, { recursive: true, force: true }) };
}
