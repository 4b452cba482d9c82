// Builds a test page of the page's sources (an HTML file of e2e/) into a temporary folder, with
// the page's own build settings, so that the browser tests and benchmarks load it as the program
// would. `standIns` replaces modules that files of web/records import by a relative name.
import { mkdtemp, rename, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const WEB = fileURLToPath(new URL("..", import.meta.url));

// A Vite plugin that resolves the relative imports of web/records named in `standIns` to the
// given files (paths relative to web/).
/** @param {Record<string, string>} standIns */
export function accountStandIns(standIns) {
  const records = join(WEB, "records");
  return {
    name: "tesvar-account-stand-ins",
    enforce: /** @type {const} */ ("pre"),
    /** @param {string} source @param {string | undefined} importer */
    resolveId: (source, importer) => {
      const standIn = importer?.startsWith(records) ? standIns[source] : undefined;
      return standIn && Object.hasOwn(standIns, source) ? join(WEB, standIn) : null;
    },
  };
}

/** @param {string} html @param {{ prefix: string, standIns?: Record<string, string> }} options */
export async function buildPageHarness(html, { prefix, standIns = {} }) {
  const outDir = await mkdtemp(join(tmpdir(), prefix));
  await build({
    configFile: join(WEB, "vite.config.ts"),
    root: WEB,
    logLevel: "warn",
    plugins: [accountStandIns(standIns)],
    // No web/.env: a test page carries no cloud configuration, so none of it reaches a cloud project.
    envDir: false,
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(WEB, "e2e", html) } },
  });
  // Served as the folder's index page, as the static server expects.
  await rename(join(outDir, "e2e", html), join(outDir, "index.html"));
  return { dir: outDir, path: "/", remove: () => rm(outDir, { recursive: true, force: true }) };
}
