// @vitest-environment node
// Each view's stylesheet reaches only its own view: every selector starts at one of the view's
// root classes. The theme (tokens, base rules, the kit) is the one sheet for the whole page.
// Read from the sources, so a rule that would reach another view fails here before any build;
// how the rules show is tested on the built page in the real program (e2e/styles-webkit).
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const WEB = import.meta.dirname;
const SKIPPED = new Set(["node_modules", "dist", "e2e", "placeholder"]);
const THEME = "ui/theme.css";

// Each view's sheet and the classes its views' outermost elements carry.
const ROOTS: Record<string, string[]> = {
  "app/overlay.css": ["assistant-shell", "startup-gate", "crash-panel", "workspace-opening"],
  "answers/answers.css": ["answer-view"],
  "capture/toolbar.css": ["meeting-toolbar"],
  "records/SessionHistoryGrid.css": ["history-grid"],
  "workspace/workspace.css": ["workspace"],
  "ui/dialogs.css": ["dialog-backdrop"],
};

function sheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    if (SKIPPED.has(entry.name)) return [];
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sheets(path);
    return entry.name.endsWith(".css") ? [relative(WEB, path)] : [];
  });
}

// The selectors of a sheet's style rules, inside at-rules too; keyframe steps are no selectors.
function selectors(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const found: string[] = [];
  const open: string[] = [];
  let head = "";
  for (const char of text) {
    if (char === "{") {
      const prelude = head.trim();
      const inKeyframes = open.some((rule) => rule.startsWith("@keyframes"));
      if (!prelude.startsWith("@") && !inKeyframes) found.push(...splitList(prelude));
      open.push(prelude);
      head = "";
    } else if (char === "}") {
      open.pop();
      head = "";
    } else if (char === ";") head = "";
    else head += char;
  }
  return found;
}

// A selector list split at its top-level commas (not those inside :is() or :not()).
function splitList(list: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let part = "";
  for (const char of list) {
    if (char === "(") depth += 1;
    if (char === ")") depth -= 1;
    if (char === "," && depth === 0) {
      parts.push(part.trim());
      part = "";
    } else part += char;
  }
  parts.push(part.trim());
  return parts.map((selector) => selector.replace(/\s+/g, " "));
}

const startsAtRoot = (selector: string, roots: string[]) =>
  roots.some((root) => new RegExp(`^\\.${root}(?![\\w-])`).test(selector));

describe("stylesheets", () => {
  it("every sheet besides the theme belongs to a view with its roots", () => {
    expect(sheets(WEB).filter((sheet) => sheet !== THEME).sort()).toEqual(Object.keys(ROOTS).sort());
  });

  it.each(Object.entries(ROOTS))("every rule of %s starts at its view's root", (sheet, roots) => {
    const found = selectors(readFileSync(join(WEB, sheet), "utf8"));
    expect(found.length).toBeGreaterThan(0);
    expect(found.filter((selector) => !startsAtRoot(selector, roots))).toEqual([]);
  });

  it("finds the selectors of rules inside media queries and skips keyframe steps", () => {
    const css = "/* a, b { } */ .a, .b :is(.c, .d) { x: 1; } @media (width < 640px) { .a .e { y: 2; } } @keyframes k { 50% { z: 3; } }";
    expect(selectors(css)).toEqual([".a", ".b :is(.c, .d)", ".a .e"]);
  });
});
