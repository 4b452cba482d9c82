import { lastUnits, textSlices } from "../../shared/text";

export interface EvidenceSegment {
  at: number;
  text: string;
  gap?: boolean;
}

export interface EvidenceDocument {
  name: string;
  text: string;
  enabled?: boolean;
}

export const EVIDENCE_BUDGET = 14_000;
const PIECE_SIZE = 1_500;
const RECENT_SEGMENTS = 3;
const RECENT_LIMIT = 6_000;

interface Piece {
  label: string;
  text: string;
  index: number;
  score: number;
}

function questionTerms(question: string): string[] {
  return [...new Set(question.toLowerCase().match(/[\p{L}\p{Nd}]{3,}/gu) ?? [])];
}

function segmentTime(at: number): string {
  const time = new Date(at);
  return Number.isNaN(time.getTime()) ? String(at) : time.toISOString();
}

function collectPieces(segments: readonly EvidenceSegment[], documents: readonly EvidenceDocument[]): Omit<Piece, "index" | "score">[] {
  const pieces: Omit<Piece, "index" | "score">[] = [];
  for (const segment of segments) {
    const gap = segment.gap ? " GAP" : "";
    textSlices(segment.text, PIECE_SIZE).forEach(({ text }, n) =>
      pieces.push({ label: `Transcript ${segmentTime(segment.at)} part ${n + 1}${gap}`, text }),
    );
  }
  for (const document of documents) {
    if (document.enabled === false) continue;
    textSlices(document.text, PIECE_SIZE).forEach(({ text }, n) => pieces.push({ label: `${document.name}, section ${n + 1}`, text }));
  }
  return pieces;
}

function recentBlock(segments: readonly EvidenceSegment[]): string {
  const recent = segments.slice(Math.max(0, segments.length - RECENT_SEGMENTS));
  const block = recent.map((segment) => `[Recent transcript${segment.gap ? " GAP" : ""}]\n${segment.text}`).join("\n");
  return lastUnits(block, RECENT_LIMIT);
}

// The transcript's newest lines first, then the pieces that share most terms with the question.
export function buildEvidence(
  question: string,
  segments: readonly EvidenceSegment[],
  documents: readonly EvidenceDocument[],
  budget = EVIDENCE_BUDGET,
): string {
  if (budget <= 0) return "";
  const terms = questionTerms(question);
  const recent = recentBlock(segments);
  let result = lastUnits(recent, budget);
  const ranked: Piece[] = collectPieces(segments, documents).map((piece, index) => {
    const lower = piece.text.toLowerCase();
    return { ...piece, index, score: terms.filter((term) => lower.includes(term)).length };
  });
  ranked.sort((a, b) => b.score - a.score || b.index - a.index);
  for (const piece of ranked) {
    const block = `\n[${piece.label}]\n${piece.text}\n`;
    if (result.length + block.length <= budget && !recent.includes(piece.text)) result += block;
  }
  return result;
}

export interface HistoryPair {
  question: string;
  answer: string;
}

const HISTORY_LIMIT = 1_500;

export function historyBlock(pairs: readonly HistoryPair[]): string {
  const block = pairs
    .map((pair) => `Previous question: ${pair.question}\nPrevious AI suggestion (not a meeting fact): ${pair.answer}`)
    .join("\n");
  return lastUnits(block, HISTORY_LIMIT);
}
