import { describe, expect, it } from "vitest";
import {
  answerPreview,
  durationLabel,
  exportText,
  summaryMarkdown,
  summaryRequestItems,
} from "./sessionSummary";
import type { AnswerStatus, ConversationItem } from "../answers/item";

const item = (id: string, type: string, question: string, answer: string, status: AnswerStatus = "complete"): ConversationItem => ({
  id,
  type,
  question,
  answer,
  status,
  timestamp: 1,
});

describe("the summary Markdown", () => {
  it.each([
    [0, "< 1 min"],
    [59, "< 1 min"],
    [61, "1 min"],
    [3_599, "59 min"],
  ])("%i s reads %s", (seconds, label) => expect(durationLabel(seconds)).toBe(label));

  it("numbers the answered items and keeps three cleaned key lines of each", () => {
    const answer = [
      "## Budget review is due Friday",
      "short line here",
      "**Owner:** Priya takes the forecast",
      "```ts",
      "```typescript fences never count as key lines",
      "> Quoted decision: ship the beta next week",
      "* A fourth long line that is not used",
    ].join("\n");
    const markdown = summaryMarkdown(
      [
        item("a", "chat", "What is due?", answer),
        item("b", "solution", "Analyzing...", "Two-sum solved with a hash map"),
        item("c", "chat", "Lost one", "never shown", "failed"),
        item("d", "transcript", "", "tiny"),
      ],
      61,
    );
    expect(markdown).toBe(
      [
        "# Session Summary",
        "",
        "**Duration:** 1 min · **Questions:** 3",
        "",
        "---",
        "",
        "## 1. What is due?",
        "- Budget review is due Friday",
        "- Owner: Priya takes the forecast",
        "- Quoted decision: ship the beta next week",
        "",
        "## 2. Screenshot",
        "- Two-sum solved with a hash map",
        "",
        "## 3. Transcript",
        "",
      ].join("\n"),
    );
  });

  it("exports the AI summary above the Markdown once there is one", () => {
    expect(exportText(null, "# Session Summary")).toBe("# Session Summary");
    expect(exportText("Decided to ship.", "# Session Summary")).toBe("# Meeting notes\n\nDecided to ship.\n\n# Session Summary");
  });
});

describe("the answer preview", () => {
  it.each([
    ["## Plan\n\n**Bold** step\n```js\nlet x = 1;\n```\nafter", "Plan Bold step [code] after"],
    ["#### Four\n###Three", "#### Four Three"],
    ["x".repeat(120), "x".repeat(120)],
    ["y".repeat(121), `${"y".repeat(120)}…`],
    // An answer of 216 characters, most of them code: the cleaned text is short, the answer is not.
    [`Use a set.\n\`\`\`python\n${"seen.add(value)\n".repeat(12)}\`\`\``, "Use a set. [code]…"],
  ])("of %j", (answer, preview) => expect(answerPreview(answer)).toBe(preview));
});

describe("what the AI summary is asked about", () => {
  const chats = [item("chat-1", "chat", "Q1", "A1"), item("chat-2", "chat", "Q2", "A2", "failed"), item("chat-3", "chat", "", "A3")];
  const transcript = item("meeting-s1", "transcript", "Captured meeting transcript (source, not AI suggestions)", "[10:00] Hello");

  it("is the transcript alone when there is one", () =>
    expect(summaryRequestItems([transcript, ...chats])).toEqual([
      { question: "Captured meeting transcript (source, not AI suggestions)", answer: "[10:00] Hello", type: "transcript" },
    ]));

  it("is every answer that did not fail otherwise, a missing question named by its type", () =>
    expect(summaryRequestItems(chats)).toEqual([
      { question: "Q1", answer: "A1", type: "chat" },
      { question: "chat", answer: "A3", type: "chat" },
    ]));
});
