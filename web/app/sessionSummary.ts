// The session summary: the Markdown built from the session's items, the card previews and the
// exported text.
import type { ConversationItem } from "../answers/item";
import { HEADING_MARK, typeLabel, unmarkedLine } from "../answers/itemTitle";

const PLACEHOLDER_QUESTIONS = new Set(["", "Transcribing…", "Analyzing..."]);
const PREVIEW_LENGTH = 120;

const isUsableQuestion = (question: string) => !PLACEHOLDER_QUESTIONS.has(question.trim());

// A card's and a section's heading: the question as asked, or the item's type while it has none.
export const summaryTitle = (item: ConversationItem) => (isUsableQuestion(item.question) ? item.question : typeLabel(item.type));

export function durationLabel(seconds: number): string {
  const minutes = Math.floor(Math.max(0, seconds) / 60);
  return minutes === 0 ? "< 1 min" : `${minutes} min`;
}

export const questionCount = (count: number) => `${count} ${count === 1 ? "question" : "questions"}`;

// The preview drops the heading marks of every line, as the key lines do.
const HEADING_MARKS = new RegExp(HEADING_MARK.source, "gm");

function keyLines(answer: string): string[] {
  const lines: string[] = [];
  for (const raw of answer.split("\n")) {
    const line = unmarkedLine(raw).replaceAll("**", "").trim();
    if (line.length > 15 && !line.startsWith("```")) lines.push(line);
    if (lines.length === 3) break;
  }
  return lines;
}

export function summaryMarkdown(items: readonly ConversationItem[], durationSeconds: number): string {
  const kept = items.filter((item) => item.status !== "failed");
  const lines = ["# Session Summary", "", `**Duration:** ${durationLabel(durationSeconds)} · **Questions:** ${kept.length}`, "", "---", ""];
  kept.forEach((item, index) => {
    lines.push(`## ${index + 1}. ${summaryTitle(item)}`);
    for (const line of keyLines(item.answer)) lines.push(`- ${line}`);
    lines.push("");
  });
  return lines.join("\n");
}

export function answerPreview(answer: string): string {
  const text = answer
    .replace(/```[\s\S]*?```/g, "[code]")
    .replaceAll("**", "")
    .replace(HEADING_MARKS, "")
    .replace(/(\r?\n)+/g, " ")
    .trim();
  // The ellipsis says that the answer goes on, however much of it the cleaning took out.
  return answer.length > PREVIEW_LENGTH ? `${text.slice(0, PREVIEW_LENGTH)}…` : text;
}

export const exportText = (aiSummary: string | null, markdown: string) =>
  aiSummary ? `# Meeting notes\n\n${aiSummary}\n\n${markdown}` : markdown;

// What the AI summary is asked about: the transcript when there is one, else every answer.
export function summaryRequestItems(items: readonly ConversationItem[]) {
  const kept = items.filter((item) => item.status !== "failed");
  const transcripts = kept.filter((item) => item.type === "transcript");
  return (transcripts.length ? transcripts : kept).map((item) => ({
    question: item.question || item.type,
    answer: item.answer,
    type: item.type,
  }));
}
