// Streaming render of answers in Chromium (the answer view's test page, built as the program
// builds the page): main-thread time of one render per 20-byte piece, near 2 kB, 10 kB and 40 kB,
// beside a naive whole-text render; an answer that is one 8 kB code block; and a conversation of
// 200 items with the history list open (a streaming update, the next item, a jump from the list);
// a change of one item (its follow-ups arriving) in a session of 500 screenshot answers of 4 kB,
// history closed and open, beside the same change in a session of one; hostile answers, one
// render each.
// Run from the repository: node bench/answers_render.mjs   (needs web/node_modules)
import { buildAnswersHarness } from "../web/testing/answers-harness.mjs";
import { launchChromium } from "../web/testing/chromium.mjs";
import { serveStatic } from "../web/testing/static-server.mjs";
import { SMOKE } from "./lib/smoke.mjs";

const PIECE = 20;
// A smoke run streams the smallest answer once, with no warm-up stream, and renders each text once.
const SIZES = SMOKE ? [2_000] : [2_000, 10_000, 40_000];
const NAIVE_SAMPLES = SMOKE ? 1 : 40;
const HOSTILE_RENDERS = SMOKE ? 1 : 3;

function codeBlock(lines, seed) {
  const body = Array.from({ length: lines }, (_, n) => `    value_${seed}_${n} = compute(items[${n}], offset=${n * 3})  # step ${n}`);
  return ["```python", `def handler_${seed}(items):`, ...body, "    return items", "```"].join("\n");
}

// Paragraphs, lists, a table and code blocks of about 30 lines, repeated up to the size.
function answerOf(size) {
  const parts = [];
  for (let n = 0; parts.join("\n\n").length < size; n += 1) {
    parts.push(`## Section ${n}`);
    parts.push(`A paragraph about part ${n} with **bold words**, \`inline code\` and a [link](https://example.com/${n}). `.repeat(3));
    parts.push(Array.from({ length: 5 }, (_, i) => `- point ${i} of section ${n}, with a few more words`).join("\n"));
    if (n % 3 === 0) parts.push(`| name | cost | note |\n|---|---|---|\n${Array.from({ length: 5 }, (_, i) => `| row ${i} | O(${i}) | fine |`).join("\n")}`);
    if (n % 2 === 0) parts.push(codeBlock(30, n));
  }
  return parts.join("\n\n").slice(0, size);
}

// Hostile answers: the attacks' own (beyond the bounds, shown as plain text) and texts that
// stay just within each bound of web/answers/markdownBounds.ts, so still parsed as Markdown.
const fill = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const WITHIN = 7_900;
const HOSTILE = {
  "20,000 \">\"": ">".repeat(20_000),
  "300 kB code block": `\`\`\`js\n${fill("const value = compute(items[index], offset);\n", 300_000)}\n\`\`\``,
  "list nested 600 deep": Array.from({ length: 600 }, (_, n) => `${"  ".repeat(n)}- item ${n}`).join("\n"),
  "10,000 nested link brackets": `${"[".repeat(10_000)}a${"](https://example.com)".repeat(10_000)}`,
  "2,000-row table": `| a | b | c |\n|---|---|---|\n${Array.from({ length: 2_000 }, (_, n) => `| row ${n} | O(${n}) | fine |`).join("\n")}`,
  "within: 10 list markers a line": fill(`${"- ".repeat(10)}a\n`, 100 * 22),
  "within: 10 quote markers a line": fill(`${"> ".repeat(10)}a\n`, 100 * 22),
  "within: 2 list markers a line": fill(`${"- ".repeat(2)}a\n`, 500 * 6),
  "within: 400 nested emphasis runs": `${"*a _b ".repeat(100)}c${" b_ a*".repeat(100)}`,
  "within: 120 runs of 32 \"*\"": fill(`${"*".repeat(32)}a${"*".repeat(32)} `, WITHIN),
  "within: brackets 10 deep": fill(`${"[".repeat(10)}a${"]".repeat(10)} `, WITHIN),
  "within: unclosed links": fill("[a](", WITHIN),
  "within: links": fill("[a](https://example.com/x) ", WITHIN),
  "within: table": `| a | b | c |\n|---|---|---|\n${fill("| row | O(n) | fine |\n", WITHIN)}`,
  "within: headings": fill("# heading\n", WITHIN),
  "within: 10,000-character code block": `\`\`\`js\n${fill("const value = compute(items[index], offset);\n", 9_990)}\n\`\`\``,
  "32 kB of paragraphs": fill("A paragraph with **bold**, `code` and a [link](https://example.com).\n\n", 32_000),
  "100 kB of paragraphs (the rest plain)": fill("A paragraph with **bold**, `code` and a [link](https://example.com).\n\n", 100_000),
};

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
};
const figure = (values) => `median ${quantile(values, 0.5).toFixed(2)} ms, p95 ${quantile(values, 0.95).toFixed(2)} ms (${values.length} updates)`;

async function streamTimes(page, text) {
  return page.evaluate(
    ({ text, piece }) => {
      window.__answers.timeRender("", true);
      const times = [];
      for (let end = piece; end < text.length + piece; end += piece) {
        const length = Math.min(end, text.length);
        times.push([length, window.__answers.timeRender(text.slice(0, length), true)]);
      }
      return times;
    },
    { text, piece: PIECE },
  );
}

async function naiveTimes(page, text) {
  return page.evaluate(
    ({ text, piece, samples }) => {
      const times = [];
      for (let n = samples; n > 0; n -= 1) times.push(window.__answers.timeRender(text.slice(0, text.length - n * piece), false));
      return times;
    },
    { text, piece: PIECE, samples: NAIVE_SAMPLES },
  );
}

// The last 50 updates up to the size.
const near = (times, size) => times.filter(([length]) => length > size - 50 * PIECE && length <= size).map(([, time]) => time);

async function conversation(page) {
  return page.evaluate(async () => {
    const answer = (n) => `## Answer ${n}\n\n${"Some explanation of the point with details. ".repeat(40)}\n\n- one\n- two\n`.slice(0, 2000);
    const items = Array.from({ length: 200 }, (_, n) => ({ id: `chat-${n}`, type: "chat", question: `Question number ${n}?`, answer: answer(n), status: "complete", timestamp: n }));
    const noop = () => {};
    const props = (list, index, extra = {}) => ({
      showContent: true,
      currentContent: list[index],
      currentContentIndex: index,
      totalItems: list.length,
      isProcessing: false,
      onPrevious: noop,
      onNext: noop,
      onJumpTo: noop,
      contentItems: list,
      onQuickAction: noop,
      ...extra,
    });
    const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
    const streaming = async (list) => {
      const last = list.length - 1;
      const streamingItem = { ...list[last], answer: "", status: undefined };
      const shown = [...list.slice(0, last), streamingItem];
      window.__answers.timeView(props(shown, last, { streamingContentId: streamingItem.id, streamingAnswer: "x" }));
      await settle();
      if (list.length > 1) window.__answers.openHistory();
      const text = answer(last);
      const times = [];
      for (let end = 20; end <= text.length; end += 20)
        times.push(window.__answers.timeView(props(shown, last, { streamingContentId: streamingItem.id, streamingAnswer: text.slice(0, end) })));
      return times.slice(-50);
    };
    const one = await streaming(items.slice(0, 1));
    window.__answers.timeView(props([], 0, { showContent: false }));
    await settle();
    const many = await streaming(items);
    window.__answers.timeView(props(items, 0));
    await settle();
    window.__answers.openHistory();
    const next = [];
    for (let index = 1; index < 60; index += 1) next.push(window.__answers.timeView(props(items, index)));
    const jumps = [];
    for (let n = 0; n < 40; n += 1) jumps.push(window.__answers.timeView(props(items, (n * 67) % 200)));
    return { one, many, next, jumps };
  });
}

// One item changes (its follow-ups arrive) while the last one is shown: in a session of `count`
// screenshot answers of 4 kB, with the history list closed, then open.
async function itemChanges(page, count) {
  return page.evaluate(async (count) => {
    const answer = (n) => `## Answer ${n}\n\n${"Some explanation of the point with details.\n".repeat(120)}`.slice(0, 4000);
    const items = Array.from({ length: count }, (_, n) => ({ id: `solution-${n}`, type: "solution", question: "Problem Statement", answer: answer(n), status: "complete", timestamp: n }));
    const noop = () => {};
    const last = count - 1;
    const props = (list) => ({
      showContent: true,
      currentContent: list[last],
      currentContentIndex: last,
      totalItems: list.length,
      isProcessing: false,
      onPrevious: noop,
      onNext: noop,
      onJumpTo: noop,
      contentItems: list,
      onQuickAction: noop,
    });
    const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
    const changes = () => {
      const times = [];
      let list = items;
      for (let n = 0; n < 60; n += 1) {
        const at = n % count;
        list = list.map((item, index) => (index === at ? { ...item, suggestions: [{ label: `Follow-up ${n}`, prompt: "p" }] } : item));
        times.push(window.__answers.timeView(props(list)));
      }
      return times.slice(-40);
    };
    window.__answers.timeView({ ...props(items), showContent: false });
    window.__answers.timeView(props(items));
    await settle();
    const closed = changes();
    if (count > 1) window.__answers.openHistory();
    await settle();
    const open = changes();
    if (count > 1) window.__answers.openHistory();
    await settle();
    return { closed, open };
  }, count);
}

const harness = await buildAnswersHarness();
const server = await serveStatic(harness.dir);
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/?bench`);
  await page.waitForFunction(() => window.__answers !== undefined);
  const text = answerOf(SIZES.at(-1));
  // One stream warms the page up; the second one is measured.
  if (!SMOKE) await streamTimes(page, text);
  const times = await streamTimes(page, text);
  console.log(`Streaming render, ${PIECE}-byte pieces, one render per piece (Chromium ${browser.context.browser()?.version() ?? ""})`);
  for (const size of SIZES) {
    console.log(`  ${String(size / 1000).padStart(2)} kB  incremental: ${figure(near(times, size))}`);
    console.log(`         whole text:  ${figure(await naiveTimes(page, text.slice(0, size)))}`);
  }
  const code = `\`\`\`python\n${Array.from({ length: 200 }, (_, n) => `value_${n} = compute(items[${n}], offset=${n})`).join("\n")}\n\`\`\``.slice(0, 8_000);
  const codeTimes = await streamTimes(page, code);
  console.log(`   8 kB code block  incremental: ${figure(near(codeTimes, 8_000))}`);
  console.log(`                    whole text:  ${figure(await naiveTimes(page, code))}`);
  console.log(`Hostile answers, one render of the finished answer (median of ${HOSTILE_RENDERS})`);
  for (const [name, text] of Object.entries(HOSTILE)) {
    const times = await page.evaluate(
      ({ text, renders }) => Array.from({ length: renders }, () => window.__answers.timeAnswer(text)),
      { text, renders: HOSTILE_RENDERS },
    );
    console.log(`  ${name.padEnd(40)} ${(text.length / 1000).toFixed(1).padStart(6)} kB  ${quantile(times, 0.5).toFixed(1)} ms`);
  }
  const { one, many, next, jumps } = await conversation(page);
  console.log("Answer view, 2 kB answers");
  console.log(`  streaming update, 1 item:                    ${figure(one)}`);
  console.log(`  streaming update, 200 items, history open:   ${figure(many)}`);
  console.log(`  next item, 200 items, history open:          ${figure(next)}`);
  console.log(`  jump from the list, 200 items, history open: ${figure(jumps)}`);
  const single = await itemChanges(page, 1);
  const session = await itemChanges(page, 500);
  const ratio = (a, b) => (quantile(a, 0.5) / quantile(b, 0.5)).toFixed(2);
  console.log("One item changes, 4 kB screenshot answers");
  console.log(`  1 item:                     ${figure(single.closed)}`);
  console.log(`  500 items, history closed:  ${figure(session.closed)}  ratio to 1 item ${ratio(session.closed, single.closed)}`);
  console.log(`  500 items, history open:    ${figure(session.open)}  ratio to 1 item ${ratio(session.open, single.closed)}`);
} finally {
  await browser.close();
  await server.close();
  await harness.remove();
}
