import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { promptCatalog } from "./catalog";
import { buildEvidence, historyBlock } from "./evidence";
import { itemTitle } from "./itemTitle";
import { createStreamThrottle } from "./streamThrottle";
import { usableSuggestions } from "./suggestions";
import { applyTemplate, clampText, lastUnits, textSlices } from "../../shared/text";

const AT = Date.UTC(2026, 2, 1, 9, 5, 7);
const segment = (text: string, offset = 0, gap = false) => ({ at: AT + offset, text, ...(gap ? { gap } : {}) });
const isWellFormed = (text: string) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);

describe("buildEvidence", () => {
  test("three short segments and no documents give the recent block alone", () => {
    const segments = [segment("hello there"), segment("second line", 1000, true), segment("third")];
    expect(buildEvidence("what about hello", segments, [])).toBe(
      "[Recent transcript]\nhello there\n[Recent transcript GAP]\nsecond line\n[Recent transcript]\nthird",
    );
  });

  test("ranks pieces by shared terms, ties by the later piece, skipping what the recent block holds", () => {
    const segments = [segment("Budget talk for Q3 pricing", 0), segment("x", 1), segment("y", 2), segment("z", 3)];
    const documents = [
      { name: "plan.md", text: "pricing and budget both" },
      { name: "off.md", text: "pricing only", enabled: false },
      { name: "notes.md", text: "budget here" },
    ];
    const evidence = buildEvidence("Budget pricing?", segments, documents);
    const labels = [...evidence.matchAll(/\n\[([^\]]+)\]\n/g)].map((match) => match[1]).filter((label) => !label?.startsWith("Recent"));
    expect(labels).toEqual(["plan.md, section 1", "Transcript 2026-03-01T09:05:07.000Z part 1", "notes.md, section 1"]);
    expect(evidence.startsWith("[Recent transcript]\nx\n")).toBe(true);
    // "x", "y" and "z" stand in the recent block already.
    expect(evidence).not.toContain("Transcript 2026-03-01T09:05:07.001Z");
  });

  test.each([
    ["a zero budget", 0, ""],
    ["a negative budget", -5, ""],
  ])("%s gives the empty text", (_name, budget, expected) => {
    expect(buildEvidence("anything", [segment("text")], [], budget)).toBe(expected);
  });

  test("stays within its budget and cuts the recent block from its end", () => {
    const long = "w".repeat(7000);
    const evidence = buildEvidence("www", [segment(long)], [{ name: "d", text: "www ".repeat(2000) }], 6500);
    expect(evidence.length).toBeLessThanOrEqual(6500);
    expect(evidence.endsWith("w".repeat(100))).toBe(true);
  });

  test("labels documents' pieces of 1,500 units in order", () => {
    const evidence = buildEvidence("zzz", [], [{ name: "big", text: "a".repeat(3001) }]);
    expect([...evidence.matchAll(/\[big, section (\d)\]\n(a*)\n/g)].map((match) => [match[1], match[2]?.length])).toEqual([
      ["3", 1],
      ["2", 1500],
      ["1", 1500],
    ]);
  });

  test("never cuts a surrogate pair at a piece boundary, the recent block's or the budget's", () => {
    const emoji = "\u{1F600}";
    const pieceEdge = "a".repeat(1499) + emoji + "b";
    const recentEdge = emoji + "c".repeat(5999);
    const evidence = buildEvidence("aaa", [segment(recentEdge)], [{ name: "d", text: pieceEdge }]);
    expect(isWellFormed(evidence)).toBe(true);
    expect(isWellFormed(buildEvidence("q", [segment("\u{1F600}".repeat(10))], [], 7))).toBe(true);
    expect(textSlices(pieceEdge, 1500).map((slice) => slice.text)).toEqual(["a".repeat(1499), emoji + "b"]);
  });
});

describe("cuts", () => {
  test.each([
    ["a pair at the start of the cut", "\u{1F600}xyz", 4, "xyz"],
    ["a cut after a pair", "ab\u{1F600}", 2, "\u{1F600}"],
    ["nothing", "abc", 0, ""],
    ["the whole text", "abc", 9, "abc"],
  ])("lastUnits keeps %s whole", (_name, text, count, expected) => {
    expect(lastUnits(text, count)).toBe(expected);
  });

  test.each([
    ["a pair at the end of the cut", "ab\u{1F600}", 3, "ab"],
    ["a cut before a pair", "ab\u{1F600}", 2, "ab"],
    ["a cut after a pair", "\u{1F600}c", 2, "\u{1F600}"],
    ["nothing", "abc", 0, ""],
    ["the whole text", "abc", 9, "abc"],
  ])("clampText keeps %s whole", (_name, text, max, expected) => {
    expect(clampText(text, max)).toBe(expected);
  });

  test("the history block keeps the last 1,500 units without splitting a pair", () => {
    const answer = "\u{1F600}".repeat(800);
    const block = historyBlock([{ question: "q", answer }]);
    expect(block.length).toBeLessThanOrEqual(1500);
    expect(isWellFormed(block)).toBe(true);
    expect(historyBlock([{ question: "q1", answer: "a1" }, { question: "q2", answer: "a2" }])).toBe(
      "Previous question: q1\nPrevious AI suggestion (not a meeting fact): a1\nPrevious question: q2\nPrevious AI suggestion (not a meeting fact): a2",
    );
  });
});

describe("createStreamThrottle", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  test("the first update comes at once, later ones 80 ms apart, and finalize always delivers", () => {
    const seen: string[] = [];
    const throttle = createStreamThrottle((text) => seen.push(text));
    throttle.append("a");
    vi.advanceTimersByTime(0);
    expect(seen).toEqual(["a"]);
    throttle.append("b");
    throttle.append("");
    vi.advanceTimersByTime(40);
    throttle.append("c");
    vi.advanceTimersByTime(39);
    expect(seen).toEqual(["a"]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(["a", "abc"]);
    throttle.append("d");
    expect(throttle.finalize()).toBe("abcd");
    vi.advanceTimersByTime(200);
    expect(seen).toEqual(["a", "abc", "abcd"]);
    expect(throttle.finalize()).toBe("abcd");
    expect(seen).toEqual(["a", "abc", "abcd", "abcd"]);
  });

  test("after a quiet spell of 80 ms the next piece shows at once", () => {
    const seen: string[] = [];
    const throttle = createStreamThrottle((text) => seen.push(text));
    throttle.append("a");
    vi.advanceTimersByTime(0);
    vi.advanceTimersByTime(500);
    throttle.append("b");
    vi.advanceTimersByTime(0);
    expect(seen).toEqual(["a", "ab"]);
  });
});

describe("applyTemplate", () => {
  test.each([
    ["every occurrence", "{{a}} and {{a}}", { a: "x" }, "x and x"],
    ["a later key fills what an earlier value brought in", "Q: {{question}} A: {{answer}}", { question: "a {{answer}}", answer: "b" }, "Q: a b A: b"],
    ["an earlier key is not searched in a later value", "{{answer}} {{question}}", { answer: "x", question: "{{answer}}" }, "x {{answer}}"],
    ["an absent placeholder changes nothing", "plain", { key: "v" }, "plain"],
    ["dollar signs and backslashes go in as they are", "{{v}}", { v: "$& $1 \\n $$" }, "$& $1 \\n $$"],
    ["a number is written as text", "n={{n}}", { n: 3 }, "n=3"],
  ])("%s", (_name, template, values, expected) => {
    expect(applyTemplate(template, values)).toBe(expected);
  });

  test("the refinement template keeps the placeholders it was not given", () => {
    expect(applyTemplate(promptCatalog.tasks.refinement, { question: "Q" })).toBe(
      "Original question: Q\n\nPrevious answer:\n{{answer}}\n\nInstruction: {{instruction}}",
    );
  });
});

describe("itemTitle", () => {
  const twenty = Array.from({ length: 20 }, (_, n) => `w${n + 1}`).join(" ");
  test.each([
    ["a chat question without its marks", { type: "chat", question: "What is   **two-sum**?", answer: "" }, "What is two-sum?"],
    ["the first 15 words of a long question", { type: "chat", question: twenty, answer: "" }, `${twenty.split(" ").slice(0, 15).join(" ")}…`],
    ["a heading line of the answer", { type: "solution", question: "Analyzing...", answer: "## Approach\nUse a map." }, "Approach"],
    ["the line after a category word", { type: "solution", question: "x", answer: "TECHNICAL\nHash maps give O(1) lookups" }, "Hash maps give O(1) lookups"],
    ["a placeholder question falls to the answer", { type: "chat", question: "Transcribing…", answer: "- **Bold** point here" }, "Bold point here"],
    ["a line that opens in bold keeps its first word whole", { type: "solution", question: "", answer: "**Approach:** use a hash map" }, "Approach: use a hash map"],
    ["a bullet in bold loses the bullet and the marks", { type: "solution", question: "", answer: "* **Step one** first" }, "Step one first"],
    ["a fourth-level heading is no heading mark to remove", { type: "solution", question: "", answer: "#### Four" }, "#### Four"],
    ["a heading mark without a blank goes too", { type: "solution", question: "", answer: "###Plan" }, "Plan"],
    ["a blank answer gives the type label", { type: "transcript", question: "", answer: "  " }, "Transcript"],
    ["fences, short lines and code spans do not qualify", { type: "solution", question: "", answer: "```py\nab\n`x` ok\nDomain-specific\nReal line" }, "Real line"],
    ["category words with their spacing rules", { type: "solution", question: "", answer: "hr/ situational\nSYSTEM  DESIGN\nui/ux mockup\nDOMAIN  SPECIFIC" }, "DOMAIN SPECIFIC"],
    ["no qualifying line gives the label", { type: "solution", question: "", answer: "```\nab" }, "Screenshot"],
    ["an unknown type without a line has no label", { type: "note", question: "", answer: "" }, ""],
  ])("%s", (_name, item, expected) => {
    expect(itemTitle(item)).toBe(expected);
  });
});

describe("usableSuggestions", () => {
  test("keeps only objects with a label and a prompt", () => {
    const list = [
      null,
      "just text",
      3,
      { label: "Shorter", prompt: "Make it shorter" },
      { label: "", prompt: "p" },
      { label: "   ", prompt: "p" },
      { label: "No prompt" },
      { label: "Example", prompt: 7 },
      ["Shorter", "x"],
      { label: "Deeper", prompt: "Go deeper", extra: true },
    ];
    expect(usableSuggestions(list)).toEqual([
      { label: "Shorter", prompt: "Make it shorter" },
      { label: "Deeper", prompt: "Go deeper" },
    ]);
    expect(usableSuggestions({ label: "a", prompt: "b" })).toEqual([]);
  });
});
