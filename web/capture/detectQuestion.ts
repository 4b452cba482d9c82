// The latest spoken question in a transcript, offered in the input or answered automatically.

export interface TranscriptSegmentLike {
  id: string;
  text: string;
  gap?: boolean;
}

export interface DetectedQuestion {
  key: string;
  question: string;
}

const MIN_QUESTION_LENGTH = 5;
const MAX_QUESTION_LENGTH = 2000;

export function detectLatestQuestion(segments: readonly TranscriptSegmentLike[]): DetectedQuestion | null {
  let segment: TranscriptSegmentLike | undefined;
  for (let i = segments.length - 1; i >= 0 && !segment; i -= 1) {
    const candidate = segments[i];
    if (candidate && !candidate.gap && candidate.text.trim() !== "") segment = candidate;
  }
  if (!segment) return null;

  const text = segment.text;
  const mark = Math.max(text.lastIndexOf("?"), text.lastIndexOf("？"));
  if (mark < 0) return null;

  let start = 0;
  for (let i = mark - 1; i >= 0; i -= 1) {
    if ("?？.!\n\r".includes(text.charAt(i))) {
      start = i + 1;
      break;
    }
  }
  const question = text.slice(start, mark + 1).trim();
  if (question.length < MIN_QUESTION_LENGTH || question.length > MAX_QUESTION_LENGTH) return null;
  return { key: `${segment.id}:${mark}`, question };
}
