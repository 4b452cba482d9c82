// The bounds within which an answer is rendered as Markdown. The parser's cost grows faster than
// the text where constructs nest or delimiters pile up (20,000 ">" took a minute, then overflowed
// the stack), so each block is measured first, in one linear pass, and a block beyond a bound is
// shown as plain text instead. Code fences are not parsed at all: a block that is one fence is
// rendered straight from its lines, and only its highlighting is bounded.

// Characters of one top-level block rendered as Markdown (a block that is one code fence aside).
export const MAX_MARKDOWN_BLOCK_CHARS = 8_000;
// Characters of an answer rendered as Markdown: the blocks that start beyond it are plain text.
export const MAX_MARKDOWN_ANSWER_CHARS = 32_000;
// Block quotes and list items around one line (each 2 columns of indentation count as one), and
// that nesting summed over the lines of a block (each line is matched against every level).
export const MAX_BLOCK_NESTING = 10;
export const MAX_NESTING_WEIGHT = 1_000;
// Open link and image brackets at any point of a block.
export const MAX_BRACKET_NESTING = 10;
// Emphasis and strikethrough: the length of one run of "*", "_" or "~", and the runs in a block.
export const MAX_DELIMITER_RUN = 32;
export const MAX_DELIMITER_RUNS = 400;
// Elements nested in the rendered tree (a last guard against the renderer's recursion).
export const MAX_TREE_DEPTH = 48;
// Characters of a code block that is highlighted; a longer one shows its text unhighlighted.
export const MAX_HIGHLIGHTED_CODE_CHARS = 10_000;

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const LIST_MARKER = /(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$)/y;

// The block quotes and list items that open or continue around `line`, estimated from its prefix.
function blockNesting(line: string): number {
  let index = 0;
  let indent = 0;
  while (line[index] === " " || line[index] === "\t") indent += line[index++] === "\t" ? 4 - (indent % 4) : 1;
  let markers = 0;
  for (;;) {
    while (line[index] === " " || line[index] === "\t") index += 1;
    if (line[index] === ">") {
      markers += 1;
      index += 1;
      continue;
    }
    LIST_MARKER.lastIndex = index;
    const marker = LIST_MARKER.exec(line);
    if (!marker) break;
    markers += 1;
    index += marker[0].length;
  }
  return markers + Math.floor(indent / 2);
}

interface InlineTally {
  brackets: number;
  runs: number;
}

// Adds the line's brackets and delimiter runs to the tally; false once a bound is passed.
function tallyInline(line: string, tally: InlineTally): boolean {
  for (let index = 0; index < line.length; index += 1) {
    const char = line[index];
    if (char === "\\") index += 1;
    else if (char === "[") {
      if ((tally.brackets += 1) > MAX_BRACKET_NESTING) return false;
    } else if (char === "]") tally.brackets = Math.max(0, tally.brackets - 1);
    else if (char === "*" || char === "_" || char === "~") {
      let end = index + 1;
      while (line[end] === char) end += 1;
      if (end - index > MAX_DELIMITER_RUN || (tally.runs += 1) > MAX_DELIMITER_RUNS) return false;
      index = end - 1;
    }
  }
  return true;
}

// Whether a block (or any Markdown text) lies within the bounds above. The lines of code fences
// are not measured: nothing in them is parsed as Markdown.
export function withinMarkdownBounds(text: string): boolean {
  if (text.length > MAX_MARKDOWN_BLOCK_CHARS) return false;
  const tally: InlineTally = { brackets: 0, runs: 0 };
  let fence: { marker: string; length: number } | null = null;
  let weight = 0;
  for (const line of text.split("\n")) {
    const opening = FENCE_OPEN.exec(line.replace(/^(?:[ \t]*(?:>|[-*+]|\d{1,9}[.)])(?=[ \t]))*[ \t]*/, ""));
    const run = opening?.[1];
    if (fence) {
      if (run && run[0] === fence.marker && run.length >= fence.length && opening[2]?.trim() === "") fence = null;
      continue;
    }
    if (run && !(run[0] === "`" && opening[2]?.includes("`"))) {
      fence = { marker: run[0] ?? "`", length: run.length };
      continue;
    }
    const nesting = blockNesting(line);
    if (nesting > MAX_BLOCK_NESTING || (weight += nesting) > MAX_NESTING_WEIGHT) return false;
    if (THEMATIC_BREAK.test(line)) continue;
    if (!tallyInline(line, tally)) return false;
  }
  return true;
}

const LONE_FENCE_OPEN = /^(`{3,}|~{3,})([^\n]*)\n/;

export interface CodeFence {
  // The first word of the info string, as the parser names the language; undefined without one.
  language: string | undefined;
  // The lines between the fences, joined with line breaks.
  code: string;
  closed: boolean;
}

// The language and code of a block that is one code fence at column 0, ending with its closing
// fence or, when `open` is allowed, with no closing fence yet; else null. Info strings with
// entities or escapes, and carriage returns, are left to the parser.
export function loneCodeFence(block: string, open: boolean): CodeFence | null {
  const fence = LONE_FENCE_OPEN.exec(block);
  const run = fence?.[1];
  const info = fence?.[2] ?? "";
  if (!fence || run === undefined || (run[0] === "`" && info.includes("`")) || /[&\\]/.test(info) || block.includes("\r")) return null;
  const word = info.trim().split(/[ \t]/)[0] ?? "";
  const lines = block.slice(fence[0].length).replace(/\n$/, "").split("\n");
  const closing = new RegExp(`^ {0,3}${run[0] === "`" ? "`" : "~"}{${run.length},}[ \\t]*$`);
  const end = lines.findIndex((line) => closing.test(line));
  if (end >= 0 && end !== lines.length - 1) return null;
  if (end < 0 && !open) return null;
  const code = (end >= 0 ? lines.slice(0, end) : lines).join("\n");
  return { language: word === "" ? undefined : word, code, closed: end >= 0 };
}

const childrenOf = (node: object): readonly object[] =>
  "children" in node && Array.isArray(node.children) ? (node.children as object[]) : [];

// The depth of a tree of nodes with `children`, walked without recursion.
export function treeDepth(root: object): number {
  let deepest = 0;
  const pending: Array<[object, number]> = [[root, 1]];
  for (let next = pending.pop(); next; next = pending.pop()) {
    const [node, depth] = next;
    deepest = Math.max(deepest, depth);
    for (const child of childrenOf(node)) pending.push([child, depth + 1]);
  }
  return deepest;
}
