import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { MAX_MARKDOWN_BLOCK_CHARS, withinMarkdownBounds } from "./markdownBounds";

// Splits a streamed Markdown answer into top-level blocks that parse alone exactly as they parse
// inside the whole text, so finished blocks can be kept while only the open last one is parsed again.
//
// A split is proposed on blank lines outside fenced code and multi-line HTML blocks, and only before
// a line that begins at column 0 and does not start a list item (indented lines and list items may
// continue a list above, which would change its looseness). The parser then confirms it: the line
// must begin a top-level node of the open block. Link reference definitions and footnotes act
// across blocks, so a text that has them stays in one block while it is within the block bound.

const BLANK = /^[ \t]*$/;
// A fence may follow list and quote markers; such a fence also ends where its container ends.
const FENCE_OPEN = /^((?:[ \t]*(?:>|[-*+](?=[ \t])|\d{1,9}[.)](?=[ \t])))*[ \t]*)(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^(?:[ \t]*(?:>|[-*+](?=[ \t])|\d{1,9}[.)](?=[ \t])))*[ \t]*(`{3,}|~{3,})[ \t]*$/;
const TOP_FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
const LIST_ITEM = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const DEFINITION = /^[ \t>*+\-\d.)]*\[[^\]]+\]:/;
const HTML_BLOCKS: ReadonlyArray<readonly [RegExp, RegExp]> = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

interface Fence {
  marker: string;
  length: number;
  // "top": at the top level; "quote": inside a block quote; "list": inside a list item whose
  // content starts at column `column`.
  container: "top" | "quote" | "list";
  column: number;
}

interface ScanState {
  text: string;
  // Finished blocks, each followed in the text by at least one blank line.
  finished: string[];
  // Start of the open last block.
  openStart: number;
  // Start of the first line not yet scanned (the last, unfinished line is scanned again later).
  scanAt: number;
  fence: Fence | null;
  htmlEnd: RegExp | null;
  // Start of the run of blank lines that ends the open block, or -1.
  blankAt: number;
  // A reference definition or footnote outside code was seen.
  global: boolean;
}

function emptyState(): ScanState {
  return { text: "", finished: [], openStart: 0, scanAt: 0, fence: null, htmlEnd: null, blankAt: -1, global: false };
}

function columns(prefix: string): number {
  let width = 0;
  for (const char of prefix) width = char === "\t" ? width + 4 - (width % 4) : width + 1;
  return width;
}

function openFence(prefix: string, run: string): Fence {
  const marker = run[0] ?? "`";
  const column = columns(prefix);
  if (prefix.includes(">")) return { marker, length: run.length, container: "quote", column };
  if (/[-*+.)]/.test(prefix) || column > 3) return { marker, length: run.length, container: "list", column };
  return { marker, length: run.length, container: "top", column };
}

function closesFence(line: string, fence: Fence): boolean {
  const run = (fence.container === "top" ? TOP_FENCE_CLOSE : FENCE_CLOSE).exec(line)?.[1];
  return run !== undefined && run[0] === fence.marker && run.length >= fence.length;
}

// A line that is not part of the fence's container ends the container, and the fence with it.
function leavesContainer(line: string, fence: Fence): boolean {
  if (fence.container === "top" || BLANK.test(line)) return false;
  if (fence.container === "quote") return !/^[ \t]*>/.test(line);
  return columns(/^[ \t]*/.exec(line)?.[0] ?? "") < fence.column;
}

const parser = unified().use(remarkParse).use(remarkGfm);

// Whether `text`, parsed alone, has a top-level node that begins at `offset`.
function startsTopLevelNode(text: string, offset: number): boolean {
  return parser.parse(text).children.some((node) => node.position?.start.offset === offset);
}

// A block beyond the Markdown bounds shows as plain text, so it is not parsed to confirm a split.
function confirmsSplit(text: string, offset: number): boolean {
  return !withinMarkdownBounds(text) || startsTopLevelNode(text, offset);
}

function hasGlobalSyntax(line: string): boolean {
  return line.includes("[^") || DEFINITION.test(line);
}

// Reads the lines of `text` from `state.scanAt` that are complete (end with a line feed).
function scan(state: ScanState, text: string): void {
  let at = state.scanAt;
  for (;;) {
    const feed = text.indexOf("\n", at);
    if (feed < 0) break;
    const line = text.slice(at, text[feed - 1] === "\r" ? feed - 1 : feed);
    const start = at;
    at = feed + 1;
    if (state.fence) {
      const fence = state.fence;
      if (!leavesContainer(line, fence)) {
        if (closesFence(line, fence)) state.fence = null;
        continue;
      }
      state.fence = null;
    }
    if (state.htmlEnd) {
      if (state.htmlEnd.test(line)) state.htmlEnd = null;
      continue;
    }
    if (BLANK.test(line)) {
      if (state.blankAt < 0 && start > state.openStart) state.blankAt = start;
      continue;
    }
    if (state.blankAt >= 0) {
      const first = line[0];
      if (first !== " " && first !== "\t" && !LIST_ITEM.test(line)) {
        const block = text.slice(state.openStart, state.blankAt);
        if (block.trim() === "") state.openStart = start;
        else if (confirmsSplit(text.slice(state.openStart, feed + 1), start - state.openStart)) {
          state.finished.push(block);
          state.openStart = start;
        }
      }
      state.blankAt = -1;
    }
    if (hasGlobalSyntax(line)) state.global = true;
    const fence = FENCE_OPEN.exec(line);
    const run = fence?.[2];
    if (fence && run !== undefined && !(run[0] === "`" && fence[3]?.includes("`"))) {
      state.fence = openFence(fence[1] ?? "", run);
      continue;
    }
    const html = HTML_BLOCKS.find(([open]) => open.test(line));
    if (html && !html[1].test(line.replace(html[0], ""))) state.htmlEnd = html[1];
  }
  state.scanAt = at;
  state.text = text;
}

export interface BlockSplitter {
  // The blocks of the text; finished blocks keep their identity from one call to the next.
  update(text: string): readonly string[];
}

export function createBlockSplitter(): BlockSplitter {
  let state = emptyState();
  let blocks: readonly string[] = [];
  return {
    update(text) {
      if (text === state.text) return blocks;
      if (!text.startsWith(state.text)) state = emptyState();
      scan(state, text);
      const tail = text.slice(state.scanAt);
      // Past the block bound the text is split anyway: definitions then act within their block.
      const global = state.global || (!state.fence && !state.htmlEnd && hasGlobalSyntax(tail));
      if (global && text.length <= MAX_MARKDOWN_BLOCK_CHARS) blocks = BLANK.test(text) ? [] : [text];
      else {
        const open = text.slice(state.openStart);
        blocks = BLANK.test(open) ? [...state.finished] : [...state.finished, open];
      }
      return blocks;
    },
  };
}

// One pass over a whole text, for comparisons and for texts that are not streamed.
export function splitBlocks(text: string): readonly string[] {
  return createBlockSplitter().update(text);
}
