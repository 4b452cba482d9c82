import { act, render } from "@testing-library/react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { refractor } from "refractor/core";
import { describe, expect, test, vi } from "vitest";
import { splitBlocks } from "./markdownBlocks";
import { MarkdownContent, openCodeFence } from "./MarkdownContent";
import { markdownComponents, STREAMING_CODE_RUN } from "./markdownComponents";

const onePass = (text: string) =>
  render(
    <Markdown remarkPlugins={[remarkGfm]} components={markdownComponents}>
      {text}
    </Markdown>,
  );

const FIXTURES: Record<string, string> = {
  "loose list": "Intro\n\n- one\n\n- two\n\n  more of two\n\n- three\n\nAfter.\n\n1. a\n\n2. b\n\n\n10. c\n",
  "reference links": "See [the docs][d] and [x].\n\nMore text\n\n[d]: https://example.com/docs\n[x]: https://x.example/",
  "fences holding blank lines": "```python\ndef f():\n\n    return 1\n```\n\nText\n\n~~~\na\n\nb\n~~~\n\n````md\n```\n\n```\n````\n",
  "fence in a list item": "- item\n\n  ```js\n  a\n\n  b\n  ```\n\nafter\n\n- ```\n  x\n  ```\n\n```\ny\n\nz\n```\n",
  "fence in an unclosed quote": "> ```\n> code\n\nText\n\n```\na\n\nb\n```\n",
  "html blocks": "<!--\n\ncomment\n\n-->\n\n<div>\n\nx</div>\n\n<script>\n\nalert(1)\n</script>\n\n<b>bold?</b>",
  "indented code": "Para\n\n    code1\n\n    code2\n\nEnd\n\n- a\n\n\tcontinued\n\nx",
  "gfm": "| a | b |\n|---|---|\n| 1 | 2 |\n\n- [ ] task\n- [x] done\n\n~~gone~~ www.example.com\n\nText[^1]\n\n[^1]: note",
  "headings and rules": "Title\n=====\n\n***\n\n## H2\ntext\n\n---\n\n#### Four\n\n> quote\n\n> again",
  "line endings": "a\r\n\r\nb\r\n\r\n- c\r\n\r\n- d\r\n",
  "partial marker": "Answer.\n\n_Answer ended early because the AI connection was interrupted._",
};

// React leaves an empty style attribute on an element it reused; it styles nothing.
const html = (container: HTMLElement) => container.innerHTML.replaceAll(' style=""', "");

// Lines that open, close or continue blocks in ways a naive split gets wrong.
const LINES = ["- a", "  b", "1. x", "```", "~~~", "```js", "> q", "> ```", "", "", "", "text", "    code", "\tcode", "<!--", "-->",
  "<pre>", "</pre>", "| a | b |", "|---|---|", "* c", "---", "===", "# h", "  ```", "- ```", "<div>", "[a]: /x", "[a]", "+ p", "10) z", "   ~~~"];

function seeded(seed: number): () => number {
  let state = seed;
  return () => (state = (state * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
}

describe("incremental Markdown", () => {
  test.each(Object.entries(FIXTURES))("%s: every streamed state renders as the whole text does", (_name, text) => {
    const streamed = render(<MarkdownContent content="" />);
    for (let end = 1; end <= text.length; end += 3) {
      const prefix = text.slice(0, Math.min(end, text.length));
      act(() => streamed.rerender(<MarkdownContent content={prefix} />));
      const reference = onePass(prefix);
      expect(html(streamed.container), JSON.stringify(prefix)).toBe(reference.container.innerHTML);
      reference.unmount();
    }
    act(() => streamed.rerender(<MarkdownContent content={text} />));
    expect(html(streamed.container)).toBe(onePass(text).container.innerHTML);
  });

  test("random mixtures of tricky lines, streamed in 4-character pieces, end as the whole text renders", { timeout: 60_000 }, () => {
    const differing: string[] = [];
    for (let seed = 1; seed <= 120; seed += 1) {
      const random = seeded(seed);
      const text = Array.from({ length: 12 }, () => LINES[Math.floor(random() * LINES.length)]).join("\n") + (random() < 0.5 ? "\n" : "");
      const streamed = render(<MarkdownContent content="" />);
      for (let end = 4; end < text.length + 4; end += 4) act(() => streamed.rerender(<MarkdownContent content={text.slice(0, end)} />));
      const reference = onePass(text);
      if (html(streamed.container) !== reference.container.innerHTML) differing.push(text);
      streamed.unmount();
      reference.unmount();
    }
    expect(differing).toEqual([]);
  });

  test("a text that is not an extension of the last one is split afresh", () => {
    const view = render(<MarkdownContent content={"- a\n\nfirst\n\n```\nx\n"} />);
    const replaced = "Second\n\n- b\n\n- c";
    view.rerender(<MarkdownContent content={replaced} />);
    expect(view.container.innerHTML).toBe(onePass(replaced).container.innerHTML);
  });

  test.each([
    ["paragraphs", "a\n\nb\n\nc\n", ["a\n", "b\n", "c\n"]],
    ["a list with blank lines stays whole", "- a\n\n- b\n\nc\n", ["- a\n\n- b\n", "c\n"]],
    ["a fence holding blank lines stays whole", "```\na\n\nb\n```\n\nc\n", ["```\na\n\nb\n```\n", "c\n"]],
    ["the last line only once it is complete", "a\n\nb", ["a\n\nb"]],
    ["a reference definition keeps the text whole", "[a]\n\nb\n\n[a]: /x", ["[a]\n\nb\n\n[a]: /x"]],
  ])("splits %s", (_name, text, blocks) => {
    expect(splitBlocks(text)).toEqual(blocks);
  });
});

// The code of a rendered block as the reader sees it: its text without the numbers, and the numbers.
function codeShown(container: HTMLElement) {
  const code = container.querySelector("pre code");
  const numbers = Array.from(container.querySelectorAll(".react-syntax-highlighter-line-number"), (number) => number.textContent);
  const copy = code?.cloneNode(true) as HTMLElement | undefined;
  copy?.querySelectorAll(".react-syntax-highlighter-line-number").forEach((number) => number.remove());
  return { text: copy?.textContent ?? null, numbers };
}

describe("a code block whose fence is still open while the answer streams", () => {
  const lines = Array.from({ length: 3 * STREAMING_CODE_RUN + 5 }, (_, n) => `value_${n} = compute(items[${n}])  # "step ${n}"`);
  const text = `Intro\n\n\`\`\`python\n${lines.join("\n")}`;

  test("shows every line, numbered in order, highlights only its last run again, and ends as the whole text renders", () => {
    const streamed = render(<MarkdownContent content="" streaming />);
    for (let end = 1; end <= text.length; end += 211) {
      const prefix = text.slice(0, end);
      act(() => streamed.rerender(<MarkdownContent content={prefix} streaming />));
      const reference = onePass(prefix);
      expect(codeShown(streamed.container), JSON.stringify(prefix)).toEqual(codeShown(reference.container));
      reference.unmount();
    }
    act(() => streamed.rerender(<MarkdownContent content={text} streaming />));
    const highlight = vi.spyOn(refractor, "highlight");
    try {
      act(() => streamed.rerender(<MarkdownContent content={`${text} + 1`} streaming />));
      const highlighted = highlight.mock.calls.map(([code]) => code.split("\n").length);
      // The frame (no code) and the last run, whatever the block's length.
      expect(highlighted.sort((a, b) => a - b)).toEqual([1, 5]);
    } finally {
      highlight.mockRestore();
    }
    act(() => streamed.rerender(<MarkdownContent content={`${text} + 1`} />));
    expect(html(streamed.container)).toBe(onePass(`${text} + 1`).container.innerHTML);
  });

  test("a closed fence renders as the whole text does, also while streaming", () => {
    const closed = `${text}\n\`\`\`\n`;
    const streamed = render(<MarkdownContent content={closed} streaming />);
    expect(html(streamed.container)).toBe(onePass(closed).container.innerHTML);
  });

  test.each([
    ["a language and code", "```python\nx = 1\ny", { language: "python", code: "x = 1\ny" }],
    ["a tilde fence with words after the language", "~~~ts extra words\na\n", { language: "ts", code: "a" }],
    ["a shorter run that does not close", "````python\nx\n```", { language: "python", code: "x\n```" }],
    ["a closed fence", "```python\nx\n```", null],
    ["a fence closed with indentation and spaces", "```python\nx\n   ```  \n", null],
    ["no language", "```\nx", null],
    ["an entity in the info", "```py&#116;hon\nx", null],
    ["an escape in the info", "```py\\_x\nx", null],
    ["a backtick in a backtick fence's info", "```a`b\nx", null],
    ["an indented fence", "  ```python\nx", null],
    ["text before the fence", "Text\n```python\nx", null],
    ["the fence line not yet complete", "```pyth", null],
  ])("openCodeFence: %s", (_name, block, expected) => {
    expect(openCodeFence(block)).toEqual(expected);
  });
});
