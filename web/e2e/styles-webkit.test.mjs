// The overlay's styles as the built page shows them in the real program, at the overlay's
// 360-pixel width: the header and the toolbar fit, every popover and menu stays inside the window,
// the microphone select wears the toolbar's night colours (measured on a screenshot), and the
// answer text is styled as the answer view wants it, whatever order the stylesheets load in.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { runningStack } from "../../cloud/dev/local-stack.mjs";
import { ask, finishTour, startSession, untilAnswer } from "../testing/overlay.mjs";
import { decodePng } from "./png.mjs";
import { missingAiProxy } from "../testing/scripted-ai-proxy.mjs";
import { pressButton, signIn, startScriptedTesvar, waitForAccountState } from "../testing/sign-in.mjs";
import { missingPrerequisite, waitFor } from "../testing/webkit-driver.mjs";

const stack = runningStack();
const missing = missingPrerequisite() ?? stack.missing ?? missingAiProxy();

const ANSWER = [
  "# Plan\n\n",
  "## Steps\n\n",
  "### Detail\n\n",
  "Use **care** and *patience*.\n\n",
  "| Key | Value |\n|---|---|\n| a | 1 |\n\n",
  "```python\nprint(1)\n```\n\n",
  "```kotlin\nval x = 1\n```\n\n",
  "```\nplain text\n```\n",
];
const REPLIES = [
  { op: "chat", events: ANSWER.map((t) => ({ t })) },
  { op: "suggestions", json: { text: JSON.stringify([{ label: "Shorter", prompt: "Shorter, please" }]) } },
];

// What of the element at `selector` lies outside the window or overflows its own box: every
// painted descendant whose box crosses the window's edges, and whether it scrolls sideways.
const LAYOUT = `
  const root = document.querySelector(arguments[0]);
  if (!root) return null;
  const [width, height] = [window.innerWidth, window.innerHeight];
  const name = (node) => node.getAttribute("aria-label") || node.textContent.trim().slice(0, 30) || node.className || node.tagName;
  const outside = [];
  for (const node of [root, ...root.querySelectorAll("*")]) {
    const box = node.getBoundingClientRect();
    if (box.width > 0 && (box.left < -0.5 || box.right > width + 0.5 || box.top < -0.5 || box.bottom > height + 0.5))
      outside.push(name(node) + " at " + [box.left, box.top, box.right, box.bottom].map(Math.round).join(","));
  }
  return { width, boxHeight: Math.round(root.getBoundingClientRect().height), scrollsSideways: root.scrollWidth > root.clientWidth, outside };`;

const layout = (tesvar, selector) => tesvar.execute(LAYOUT, [selector]);

// The lines the text of a button takes.
const LABEL_LINES = `
  const button = Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === arguments[0]);
  if (!button) return null;
  const tops = new Set();
  const texts = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
  for (let text = texts.nextNode(); text; text = texts.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(text);
    for (const box of range.getClientRects()) if (box.width > 0) tops.add(Math.round(box.top));
  }
  return tops.size;`;

// The widths of the buttons with these labels.
const BUTTON_WIDTHS = `
  const buttons = Array.from(document.querySelectorAll("button"));
  return arguments[0].map((label) => buttons.find((b) => b.getAttribute("aria-label") === label)?.getBoundingClientRect().width ?? null);`;

// Opens the popover or menu that `button` toggles, measures `selector`, and closes it again.
async function openedLayout(tesvar, button, selector) {
  await waitFor(() => pressButton(tesvar, button), 10_000, `the ${button} button`);
  try {
    return await waitFor(() => layout(tesvar, selector), 10_000, `${selector} open`);
  } finally {
    await pressButton(tesvar, button);
  }
}

// The colour that most of the pixels inside the element's box show (its border left out).
async function dominantColour(tesvar, selector) {
  const box = await tesvar.execute(
    "const box = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: box.left, y: box.top, width: box.width, height: box.height, scale: window.devicePixelRatio };",
    [selector],
  );
  const image = decodePng(await tesvar.screenshot());
  const counts = new Map();
  const inset = 3;
  for (let y = Math.ceil((box.y + inset) * box.scale); y < Math.floor((box.y + box.height - inset) * box.scale); y += 1)
    for (let x = Math.ceil((box.x + inset) * box.scale); x < Math.floor((box.x + box.width - inset) * box.scale); x += 1) {
      const key = image.pixel(x, y).join(",");
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  const [colour] = [...counts.entries()].sort((a, b) => b[1] - a[1])[0];
  return colour.split(",").map(Number);
}

const NIGHT_BASE = [12, 20, 15];
const near = (colour, wanted, within = 8) => colour.every((channel, index) => Math.abs(channel - wanted[index]) <= within);

// Each answer element's styles, with the size of the answer text they are measured against.
const ANSWER_STYLES = `
  const box = document.querySelector(".answer-card .markdown-content");
  const style = (selector) => {
    const node = box.querySelector(selector);
    if (!node) return null;
    const computed = getComputedStyle(node);
    return {
      fontSize: computed.fontSize,
      fontWeight: computed.fontWeight,
      fontStyle: computed.fontStyle,
      color: computed.color,
      background: computed.backgroundColor,
      rule: computed.borderBottomStyle === "none" ? "0px" : computed.borderBottomWidth,
    };
  };
  // The frames around each code block's code: the boxes from the block down to its code element
  // with a visible border all round.
  const framed = (node) => {
    const computed = getComputedStyle(node);
    return ["Top", "Right", "Bottom", "Left"].every((side) => computed["border" + side + "Style"] !== "none" && parseFloat(computed["border" + side + "Width"]) > 0);
  };
  const frames = Array.from(box.querySelectorAll("pre"), (pre) => {
    let count = 0;
    for (let node = pre.querySelector("code"); node && pre.contains(node); node = node.parentElement) if (framed(node)) count += 1;
    return count;
  });
  return {
    base: getComputedStyle(box).fontSize,
    h1: style("h1"), h2: style("h2"), h3: style("h3"), p: style("p"), strong: style("strong"), em: style("em"), th: style("th"),
    frames,
  };`;

// Every rule of the page's stylesheets, in the opposite order, in place of those sheets.
const REVERSE_STYLESHEETS = `
  const sheets = Array.from(document.styleSheets).filter((sheet) => !sheet.disabled);
  const rules = sheets.flatMap((sheet) => Array.from(sheet.cssRules, (rule) => rule.cssText));
  const style = document.createElement("style");
  style.textContent = rules.reverse().join("\\n");
  for (const sheet of sheets) sheet.disabled = true;
  document.head.append(style);`;

// What the answer view shows of each case, beside what it should show.
function answerStyles(shown) {
  const { base } = shown;
  const WHITE = "rgb(255, 255, 255)";
  const cases = [
    ["level-1 heading in the base size with a rule below", shown.h1, { fontSize: base, rule: "1px" }],
    ["level-2 heading in the base size without a rule", shown.h2, { fontSize: base, rule: "0px" }],
    ["level-3 heading in the base size", shown.h3, { fontSize: base }],
    ["paragraph in the small size, in the answer text's colour", shown.p, { fontSize: `${parseFloat(base) * 0.875}px`, color: "rgba(238, 243, 239, 0.92)" }],
    ["strong text white and semibold", shown.strong, { color: WHITE, fontWeight: "600" }],
    ["emphasis italic in the muted colour", shown.em, { color: "rgb(181, 196, 185)", fontStyle: "italic" }],
    ["table header row on the night base", shown.th, { background: `rgb(${NIGHT_BASE.join(", ")})` }],
    // The python, the kotlin (no grammar) and the plain block.
    ["each code block framed once", shown.frames, [1, 1, 1]],
  ];
  const pick = (style, wanted) => (Array.isArray(wanted) || !style ? style : Object.fromEntries(Object.keys(wanted).map((key) => [key, style[key]])));
  return {
    seen: Object.fromEntries(cases.map(([what, style, wanted]) => [what, pick(style, wanted)])),
    wanted: Object.fromEntries(cases.map(([what, , wanted]) => [what, wanted])),
  };
}

describe("the overlay's styles in the real program at its 360-pixel width", { skip: missing ?? false, timeout: 300_000 }, () => {
  let program;
  let tesvar;

  before(async () => {
    program = await startScriptedTesvar(stack, REPLIES);
    tesvar = program.tesvar;
    await waitForAccountState(tesvar);
    await finishTour(tesvar);
  });

  after(async () => {
    await program?.close();
  });

  const FITS = { width: 360, boxHeight: 48, scrollsSideways: false, outside: [] };

  test("signed out, the header fits, Sign In stays on one line and the settings popover stays inside", async () => {
    const shown = {
      header: await layout(tesvar, ".top-header"),
      signInLines: await tesvar.execute(LABEL_LINES, ["Sign In"]),
      buttonWidths: await tesvar.execute(BUTTON_WIDTHS, [["AI Context", "Settings", "Quit"]]),
      popoverOutside: (await openedLayout(tesvar, "Settings", ".header-popover")).outside,
    };
    assert.deepEqual(shown, { header: FITS, signInLines: 1, buttonWidths: [28, 28, 32], popoverOutside: [] });
  });

  test("signed in, the header and the toolbar fit and the popover and the menu stay inside", async () => {
    await signIn(tesvar);
    const toolbar = await waitFor(() => layout(tesvar, ".meeting-toolbar"), 20_000, "the meeting toolbar");
    const shown = {
      header: await layout(tesvar, ".top-header"),
      toolbar: { scrollsSideways: toolbar.scrollsSideways, outside: toolbar.outside },
      popoverOutside: (await openedLayout(tesvar, "Settings", ".header-popover")).outside,
      menuOutside: (await openedLayout(tesvar, "Profile settings", ".user-menu-dropdown")).outside,
    };
    assert.deepEqual(shown, { header: FITS, toolbar: { scrollsSideways: false, outside: [] }, popoverOutside: [], menuOutside: [] });
  });

  test("the microphone select shows the toolbar's night base, not a white native control", async () => {
    await signIn(tesvar);
    const select = 'select[aria-label="Meeting microphone"]';
    await waitFor(() => tesvar.execute("return document.querySelector(arguments[0]) !== null", [select]), 20_000, "the microphone select");
    const width = await tesvar.execute("return document.querySelector(arguments[0]).getBoundingClientRect().width", [select]);
    assert.ok(width <= 150, `the select is ${width} pixels wide`);
    const colour = await dominantColour(tesvar, select);
    assert.ok(near(colour, NIGHT_BASE), `the select shows rgb(${colour.join(", ")}), not the night base`);
  });

  test("the answer text is styled as the answer view wants it, with the stylesheets in either order", async () => {
    await signIn(tesvar);
    await startSession(tesvar);
    await ask(tesvar, "Show me the plan");
    await untilAnswer(tesvar, (card) => card.chips.length > 0, 30_000, "the finished answer");
    const forward = answerStyles(await tesvar.execute(ANSWER_STYLES));
    await tesvar.execute(REVERSE_STYLESHEETS);
    const reversed = answerStyles(await tesvar.execute(ANSWER_STYLES));
    assert.deepEqual({ forward: forward.seen, reversed: reversed.seen }, { forward: forward.wanted, reversed: reversed.wanted });
  });
});
