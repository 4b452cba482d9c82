// @vitest-environment node
// The page's folders, their owners and who may import whom: features never reach into the root,
// product code never into the test kits, and no two folders lean on each other. Read from the
// sources' import specifiers, so a new file that breaks the layout fails here before anyone
// builds it.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const WEB = import.meta.dirname;
const FEATURES = ["account", "records", "capture", "answers", "context", "workspace"];
const SKIPPED = new Set(["node_modules", "dist", "e2e", "placeholder"]);

interface Import {
  file: string; // relative to web/
  folder: string; // the importing file's top folder, or the file itself at web/'s top
  target: string; // the same of the imported file
  specifier: string;
  test: boolean;
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    if (SKIPPED.has(entry.name)) return [];
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(ts|tsx|mts)$/.test(entry.name) && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

const topFolder = (file: string) => file.split(sep)[0]!.replace(/\.(tsx?|mts|mjs|js)$/, "");
const isTest = (file: string) => /\.test\.tsx?$/.test(file) || topFolder(file) === "testing";

function readImports(root: string): Import[] {
  return sources(root).flatMap((path) => {
    const text = readFileSync(path, "utf8");
    const file = relative(root, path);
    const specifiers = ts.preProcessFile(text, true, true).importedFiles.map((entry) => entry.fileName);
    // A module mocked by name is one the test reaches into as well.
    for (const mocked of text.matchAll(/\bvi\.mock\(\s*["']([^"']+)["']/g)) specifiers.push(mocked[1]!);
    return specifiers.flatMap((specifier) => {
      if (!specifier.startsWith(".")) return [];
      const target = relative(root, resolve(dirname(path), specifier));
      if (target.startsWith("..")) return [];
      return [{ file, folder: topFolder(file), target: topFolder(target), specifier, test: isTest(file) }];
    });
  });
}

const shown = (found: Import[]) => found.map(({ file, specifier }) => `${file} imports ${specifier}`);

// The first cycle of the folder graph as folder names (its start repeated at the end), or null.
function folderCycle(imports: Import[]): string[] | null {
  const edges = new Map<string, Set<string>>();
  for (const { folder, target } of imports)
    if (folder !== target) edges.set(folder, (edges.get(folder) ?? new Set()).add(target));
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (folder: string): string[] | null => {
    const start = path.indexOf(folder);
    if (start >= 0) return [...path.slice(start), folder];
    if (done.has(folder)) return null;
    path.push(folder);
    for (const next of edges.get(folder) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    path.pop();
    done.add(folder);
    return null;
  };
  for (const folder of edges.keys()) {
    const cycle = visit(folder);
    if (cycle) return cycle;
  }
  return null;
}

describe("page layout", () => {
  const imports = readImports(WEB);
  const product = imports.filter((entry) => !entry.test);

  it("reads the page's imports", () => {
    expect(imports.some((entry) => entry.file === join("app", "App.tsx") && entry.target === "workspace")).toBe(true);
  });

  it("feature folders, ui and host never import the root", () => {
    const lower = new Set([...FEATURES, "ui", "host"]);
    expect(shown(imports.filter((entry) => lower.has(entry.folder) && entry.target === "app"))).toEqual([]);
  });

  it("ui and host import no feature", () => {
    const features = new Set(FEATURES);
    expect(shown(product.filter((entry) => (entry.folder === "ui" || entry.folder === "host") && features.has(entry.target)))).toEqual([]);
  });

  it("product files never import the test kits", () => {
    expect(shown(product.filter((entry) => entry.target === "testing"))).toEqual([]);
  });

  it("the folders' import graph has no cycle", () => {
    const cycle = folderCycle(product);
    const through = cycle?.slice(1).map((target, index) => product.find((entry) => entry.folder === cycle[index] && entry.target === target));
    expect({ cycle, through: through?.map((entry) => entry && `${entry.file} imports ${entry.specifier}`) }).toEqual({ cycle: null, through: undefined });
  });
});

// Every folder of the page and what it owns; a new folder is given its place here.
const OWNERS: Record<string, string> = {
  host: "the page interface to the native half and the bridge over it",
  ui: "the kit",
  app: "the root, the overlay's shell, its session-end dialog and the first-run tour",
  account: "sign-in, the user document, sessions",
  records: "the record store, meeting records, history, preferences and context documents",
  capture: "live listening, the toolbar, screenshots",
  answers: "the conversation and its answers",
  context: "the AI context and the context library",
  workspace: "the workspace window",
  testing: "the test kits",
  e2e: "the browser flows",
  placeholder: "the page embedded when no page is built",
};

describe("page owners", () => {
  const folders = readdirSync(WEB, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && !entry.name.startsWith(".") && entry.name !== "node_modules" && entry.name !== "dist")
    .map((entry) => entry.name);

  it("every folder has its owner", () => {
    expect(folders.sort()).toEqual(Object.keys(OWNERS).sort());
  });

  const product = sources(WEB).filter((path) => !isTest(relative(WEB, path)));
  const text = (path: string) => readFileSync(path, "utf8");

  it("only host/ touches the bridge's global; everyone else is handed the bridge", () => {
    const readers = product.filter((path) => topFolder(relative(WEB, path)) !== "host" && /\bwindow\.desktopAPI\b/.test(text(path)));
    expect(readers.map((path) => relative(WEB, path))).toEqual([]);
  });

  it("each context file defines its own context and re-exports no module whole", () => {
    const contexts = product.filter((path) => path.endsWith("Context.tsx"));
    expect(contexts.length).toBeGreaterThan(0);
    expect(contexts.filter((path) => !/\bcreateContext\b/.test(text(path))).map((path) => relative(WEB, path))).toEqual([]);
    expect(product.filter((path) => /^export \* from/m.test(text(path))).map((path) => relative(WEB, path))).toEqual([]);
  });
});
