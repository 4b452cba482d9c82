import type { ConversationItem } from "./item";

const TYPE_LABELS: Readonly<Record<string, string>> = { chat: "Chat", transcript: "Transcript", solution: "Screenshot" };

export function typeLabel(type: string): string {
  return Object.hasOwn(TYPE_LABELS, type) ? (TYPE_LABELS[type] ?? "") : "";
}

const TITLE_WORDS = 15;
const PLACEHOLDER_QUESTIONS = new Set(["Transcribing…", "Analyzing...", "Problem Statement"]);
const CATEGORY_LINE =
  /^(?:TECHNICAL|BEHAVIORAL|SYSTEM\s+DESIGN|DOMAIN[\s-]SPECIFIC|HR\s*\/\s*SITUATIONAL|CODING\s+PROBLEM|SYSTEM\s*\/\s*ARCHITECTURE|DATABASE\s+SCHEMA|UI\/UX\s+MOCKUP|SITUATIONAL|GENERAL\s+HR)$/i;

function shorten(text: string): string {
  const words = text.replaceAll("**", "").replaceAll("`", "").trim().split(/\s+/).filter(Boolean);
  const kept = words.slice(0, TITLE_WORDS).join(" ");
  return words.length > TITLE_WORDS ? `${kept}…` : kept;
}

// A heading mark is a run of one to three "#" (a fourth makes it no mark at all); a bullet "*"
// is never the first of the two that open bold text.
export const HEADING_MARK = /^#{1,3}(?!#)\s*/;
const BULLET_MARK = /^(?:[->]|\*(?!\*))\s*/;

// An answer line without its leading heading mark, then its leading bullet or quote mark.
export const unmarkedLine = (line: string) => line.replace(HEADING_MARK, "").replace(BULLET_MARK, "");

function titleLine(line: string): string | null {
  const unmarked = unmarkedLine(line);
  if (unmarked.trimStart().startsWith("```")) return null;
  const plain = unmarked
    .replace(/\*\*(.+?)\*\*/g, "$1")
    .replace(/`[^`]*`/g, "")
    .trim();
  if (plain.length < 4 || plain.startsWith("```") || CATEGORY_LINE.test(plain)) return null;
  return plain;
}

export function itemTitle(item: Pick<ConversationItem, "type" | "question" | "answer">): string {
  if (item.type === "chat" && item.question !== "" && !PLACEHOLDER_QUESTIONS.has(item.question)) return shorten(item.question);
  const label = typeLabel(item.type);
  if (item.answer.trim() === "") return label;
  for (const line of item.answer.split(/\r?\n/)) {
    const title = titleLine(line);
    if (title !== null) return shorten(title);
  }
  return label;
}
