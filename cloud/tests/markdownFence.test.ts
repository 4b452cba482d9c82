// What closes a code block an answer leaves open, so that words added after it are not code.
import { describe, expect, it } from "vitest";

import { fenceClosing } from "../functions/src/markdownFence";

describe("fenceClosing", () => {
  const cases: [string, string, string][] = [
    ["no code", "Plain words.\n", ""],
    ["a closed block", "Say:\n```js\nx()\n```\nDone.", ""],
    ["an open block", "Say:\n```js\nx()", "\n```"],
    ["an open block that ends its line", "Say:\n```js\nx()\n", "```"],
    ["a longer fence, closed only by one as long", "````md\n```\ninside\n```", "\n````"],
    ["a tilde fence, not closed by backticks", "~~~\ncode\n```", "\n~~~"],
    ["a closing line with words after the fence closes nothing", "```\ncode\n``` not a close", "\n```"],
    ["inline code in three backticks is no fence", "Use ```a``` here.", ""],
    ["a block inside a list item", "1. Run:\n   ```sh\n   make", "\n```"],
    ["a block inside a quote", "> ```\n> code", "\n```"],
    ["CR LF line ends", "```\r\ncode\r\n```\r\n", ""],
    ["a second block left open", "```\na\n```\ntext\n```py\nb", "\n```"],
  ];
  it.each(cases)("%s", (_, text, closing) => {
    expect(fenceClosing(text)).toBe(closing);
  });
});
