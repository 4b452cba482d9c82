// The answer view in Chromium with a fake desktop host that streams Assist answers piece by piece.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { buildAnswersHarness } from "../testing/answers-harness.mjs";
import { launchChromium } from "../testing/chromium.mjs";
import { installFakeHost } from "../testing/fakeHost.ts";
import { serveStatic } from "../testing/static-server.mjs";

let harness;
let server;
let browser;

before(async () => {
  harness = await buildAnswersHarness();
  server = await serveStatic(harness.dir);
  browser = await launchChromium();
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await harness?.remove();
});

// The harness page with a fake host, recording every request and page error.
async function openHarness() {
  const page = await browser.context.newPage();
  const requests = [];
  const failures = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("pageerror", (error) => failures.push(error.message));
  await page.addInitScript(installFakeHost);
  await page.goto(`${server.origin}${harness.path}`);
  await page.waitForFunction(() => window.__answers !== undefined);
  return { page, requests, failures };
}

// One Assist whose answer the fake host streams in pieces of `size` characters, one piece per
// macrotask, then answers whole; returns once the item has its outcome.
async function assist(page, answer, size = 20) {
  await page.evaluate(
    ({ answer, size }) => {
      const fake = window.__TESVAR_INTERNALS__.__fake;
      fake.handlers.assist_stream = (args, host) =>
        new Promise((resolve) => {
          let index = 0;
          const next = () => {
            const piece = answer.slice(index * size, (index + 1) * size);
            if (piece === "") return resolve(answer);
            host.send(args.onEvent, index, piece);
            index += 1;
            setTimeout(next, 1);
          };
          next();
        });
      fake.handlers.generate_suggestions = () => ({ success: true, suggestions: [] });
      void window.__answers.send("Explain it");
    },
    { answer, size },
  );
  await page.waitForFunction(() => window.__answers.state().contentItems[0]?.status !== undefined, null, { timeout: 60_000 });
  await page.waitForFunction(() => window.__answers.state().streamingContentId === null);
}

const shownHtml = (page) => page.$eval(".answer-area .markdown-content", (box) => box.innerHTML.replaceAll(' style=""', ""));

const LONG_ANSWER = [
  "# Plan\n\nA first paragraph that explains the **approach** with `inline code` and a [reference link][docs].",
  "- loose item one\n\n- loose item two\n\n  with a second paragraph\n\n- loose item three",
  "```python\ndef two_sum(numbers, target):\n\n    seen = {}\n    for index, value in enumerate(numbers):\n        if target - value in seen:\n            return seen[target - value], index\n        seen[value] = index\n```",
  "| Step | Cost | Notes |\n|---|---|---|\n| scan | O(n) | one pass |\n| look-up | O(1) | hash map |",
  "1. first\n2. second\n\n> A quote that closes the answer.\n\n~~~\nplain fence\n\nwith a blank line\n~~~",
  ...Array.from({ length: 30 }, (_, n) => `Paragraph ${n + 1} keeps going with enough words to make the answer long, and _some emphasis_ too.`),
  "[docs]: https://example.com/docs",
].join("\n\n");

describe("streamed answers in the answer view", () => {
  test("a long answer grows while it streams and ends equal to the whole text rendered at once", async () => {
    const { page, failures } = await openHarness();
    const lengths = [];
    const sampling = setInterval(() => {
      page.$eval(".answer-area .markdown-content", (box) => box.textContent.length).then((length) => lengths.push(length), () => {});
    }, 15);
    await assist(page, LONG_ANSWER);
    clearInterval(sampling);
    const item = (await page.evaluate(() => window.__answers.state().contentItems[0]));
    assert.equal(item.answer, LONG_ANSWER);
    assert.equal(item.status, "complete");
    assert.equal(await shownHtml(page), await page.evaluate((text) => window.__answers.renderWhole(text), LONG_ANSWER));
    const growing = lengths.filter((length) => length > 0);
    assert.ok(new Set(growing).size > 2, `the text grew in steps: ${growing.slice(0, 10)}`);
    assert.deepEqual(failures, []);
    await page.close();
  });

  test("code blocks: highlighted python, a framed block without colours for an unknown language, and the copy check", async () => {
    const { page } = await openHarness();
    const answer = "```python\nprint('hi')\nx = 1\n```\n\n```kotlin\nfun main() {\n    println(\"hi\")\n}\n```";
    await assist(page, answer, 40);
    const blocks = await page.$$eval(".answer-area .code-block", (list) =>
      list.map((block) => ({
        tokens: block.querySelectorAll(".token").length,
        lineNumbers: Array.from(block.querySelectorAll(".linenumber"), (number) => number.textContent),
        copy: block.querySelector("button")?.getAttribute("aria-label"),
        framed: getComputedStyle(block.querySelector("div[style]")).borderTopStyle,
      })),
    );
    assert.equal(blocks.length, 2);
    assert.ok(blocks[0].tokens > 0, "python is highlighted");
    assert.deepEqual(blocks[0].lineNumbers, ["1", "2"]);
    assert.deepEqual(blocks[1], { tokens: 0, lineNumbers: ["1", "2", "3"], copy: "Copy code to clipboard", framed: "solid" });

    const copy = page.locator(".code-block").first().locator("button");
    await copy.click();
    await page.waitForSelector('.code-block button[aria-label="Code copied to clipboard"] [data-icon="check"]');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "print('hi')\nx = 1");
    // The check stays 2,000 ms (the unit test drives that on a fake clock), then the copy icon returns.
    await page.waitForSelector('.code-block button[aria-label="Copy code to clipboard"] [data-icon="copy"]');
    await page.close();
  });

  test("a wide table scrolls sideways and task lists show their boxes", async () => {
    const { page } = await openHarness();
    const wide = `| ${Array.from({ length: 14 }, (_, n) => `column-${n}`).join(" | ")} |\n|${"---|".repeat(14)}\n| ${Array.from({ length: 14 }, () => "value").join(" | ")} |`;
    await assist(page, `${wide}\n\n- [ ] open task\n- [x] done task`);
    const table = await page.$eval(".markdown-table-scroll", (box) => ({
      overflow: getComputedStyle(box).overflowX,
      scrolls: box.scrollWidth > box.clientWidth,
    }));
    assert.deepEqual(table, { overflow: "auto", scrolls: true });
    const boxes = await page.$$eval(".answer-area input[type=checkbox]", (list) => list.map((box) => [box.checked, box.disabled]));
    assert.deepEqual(boxes, [
      [false, true],
      [true, true],
    ]);
    await page.close();
  });

  test("an unsafe link keeps no address and runs nothing; images and image tags fetch nothing", async () => {
    const { page, requests } = await openHarness();
    const answer = [
      "[run](javascript:window.__ran=true) and [data](data:text/html,<b>x</b>) and [site](https://example.com/page)",
      "![chart of sales](https://example.com/chart.png?q=meeting+text) ![](https://example.org/empty-alt.png)",
      '<img src="https://example.net/tag.png" onerror="window.__ran=true">',
    ].join("\n\n");
    await assist(page, answer);
    const links = await page.$$eval(".answer-area a", (list) =>
      list.map((link) => ({ text: link.textContent, href: link.getAttribute("href"), target: link.target, rel: link.rel })),
    );
    assert.deepEqual(links, [
      { text: "run", href: null, target: "_blank", rel: "noopener noreferrer" },
      { text: "data", href: null, target: "_blank", rel: "noopener noreferrer" },
      { text: "site", href: "https://example.com/page", target: "_blank", rel: "noopener noreferrer" },
      { text: "chart of sales", href: "https://example.com/chart.png?q=meeting+text", target: "_blank", rel: "noopener noreferrer" },
      { text: "https://example.org/empty-alt.png", href: "https://example.org/empty-alt.png", target: "_blank", rel: "noopener noreferrer" },
    ]);
    const pages = browser.context.pages().length;
    await page.locator(".answer-area a", { hasText: "run" }).click();
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(browser.context.pages().length, pages);
    assert.equal(await page.$$eval(".answer-area img", (list) => list.length), 0);
    assert.ok((await page.textContent(".answer-area")).includes('<img src="https://example.net/tag.png"'), "the tag shows as text");
    assert.deepEqual(requests.filter((url) => !url.startsWith(`${server.origin}/`)), []);
    await page.close();
  });

  // Each of these once blocked the page for seconds (20,000 ">" for a minute, then overflowed the
  // stack); beyond the bounds an answer shows as plain text, and a code block too long to
  // highlight keeps its frame. The times are in bench/answers_render.mjs.
  const code = Array.from({ length: 7_000 }, (_, n) => `const value_${n} = compute(items[${n}], ${n});`).join("\n");
  const HOSTILE = [
    ["20,000 \">\"", ">".repeat(20_000), "plain"],
    ["a list nested 600 deep", Array.from({ length: 600 }, (_, n) => `${"  ".repeat(n)}- item ${n}`).join("\n"), "plain"],
    ["10,000 nested link brackets", `${"[".repeat(10_000)}a${"](https://example.com)".repeat(10_000)}`, "plain"],
    ["a 2,000-row table", `| a | b |\n|---|---|\n${Array.from({ length: 2_000 }, (_, n) => `| row ${n} | ${n} |`).join("\n")}`, "plain"],
    ["10,000 \"*\" around a word", `${"*".repeat(10_000)}a${"*".repeat(10_000)}`, "plain"],
    ["a 300 kB code block", `\`\`\`js\n${code}\n\`\`\``, "code"],
  ];
  for (const [name, answer, shown] of HOSTILE)
    test(`${name}: the answer ends, shown within the bounds, and the card stays`, async () => {
      const { page, failures } = await openHarness();
      await assist(page, answer, 5_000);
      const card = await page.$eval(".answer-card", (box) => ({
        plain: box.querySelector(".markdown-content > .markdown-plain")?.textContent ?? null,
        code: box.querySelector(".code-unhighlighted")?.textContent ?? null,
        tokens: box.querySelectorAll(".token").length,
        counter: box.querySelector(".answer-counter")?.textContent.replace(/\s+/g, " ").trim(),
      }));
      if (shown === "plain") assert.equal(card.plain, answer);
      else assert.deepEqual([card.code, card.tokens], [code, 0]);
      assert.equal(card.counter, "1 / 1");
      assert.deepEqual(failures, []);
      await page.close();
    });
});
