import { describe, expect, test } from "vitest";
import { loneCodeFence, MAX_MARKDOWN_BLOCK_CHARS, treeDepth, withinMarkdownBounds } from "./markdownBounds";

const nestedList = (depth: number) => Array.from({ length: depth }, (_, n) => `${"  ".repeat(n)}- item ${n}`).join("\n");

describe("Markdown bounds", () => {
  test.each<[string, string, boolean]>([
    ["an ordinary answer", "## Plan\n\n- one **bold** [link](https://example.com)\n  - nested\n\n> quoted", true],
    ["a block at the size bound", "a".repeat(MAX_MARKDOWN_BLOCK_CHARS), true],
    ["a block one character over it", "a".repeat(MAX_MARKDOWN_BLOCK_CHARS + 1), false],
    ["quotes 10 deep", `${">".repeat(10)} a`, true],
    ["quotes 11 deep", `${">".repeat(11)} a`, false],
    ["a list nested 6 deep by indentation", nestedList(6), true],
    ["a list nested 12 deep by indentation", nestedList(12), false],
    ["11 list markers on one line", `${"- ".repeat(11)}a`, false],
    ["many lines nested 5 deep", `${"- ".repeat(5)}a\n`.repeat(201), false],
    ["brackets 10 deep", `${"[".repeat(10)}a${"]".repeat(10)}`, true],
    ["brackets 11 deep", `${"[".repeat(11)}a${"]".repeat(11)}`, false],
    ["escaped brackets", `${"\\[".repeat(40)}a`, true],
    ["a run of 33 stars", `${"*".repeat(33)}a`, false],
    ["a fill-in line of 32 underscores", `Name: ${"_".repeat(32)}`, true],
    ["a thematic break of 60 stars", "*".repeat(60), true],
    ["401 delimiter runs", "*a ".repeat(401), false],
    ["deep brackets and long runs inside a fence", `- item\n\n  \`\`\`\n  ${"[".repeat(40)}${"*".repeat(40)}\n  \`\`\`\n`, true],
  ])("%s", (_name, text, within) => {
    expect(withinMarkdownBounds(text)).toBe(within);
  });

  test.each<[string, string, boolean, ReturnType<typeof loneCodeFence>]>([
    ["a closed fence", "```python\nx = 1\n\ny = 2\n```\n", false, { language: "python", code: "x = 1\n\ny = 2", closed: true }],
    ["a fence without a language", "~~~\nplain\n~~~", false, { language: undefined, code: "plain", closed: true }],
    ["text after the closing fence", "```js\na\n```\nmore", false, null],
    ["an open fence, when allowed", "```js\na\nb\n", true, { language: "js", code: "a\nb", closed: false }],
    ["an open fence, when not", "```js\na\n", false, null],
    ["an info string with an entity", "```j&amp;s\na\n```", false, null],
  ])("lone code fence: %s", (_name, block, open, fence) => {
    expect(loneCodeFence(block, open)).toEqual(fence);
  });

  test("tree depth is measured without recursion, 100,000 levels deep", () => {
    let node: { children: object[] } = { children: [] };
    const root = node;
    for (let n = 1; n < 100_000; n += 1) {
      const child = { children: [] };
      node.children.push(child);
      node = child;
    }
    expect(treeDepth(root)).toBe(100_000);
  });
});
