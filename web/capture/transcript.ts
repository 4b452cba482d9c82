// The growing transcript of one speech connection, built from the service's fragments.

const SPACE_BEFORE_PUNCTUATION = /\s+([,.;!?])/g;
const STARTS_WITH_PUNCTUATION = /^[,.;!?]/;

export function joinTranscriptParts(parts: readonly string[]): string {
  return parts
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .join(" ")
    .replace(SPACE_BEFORE_PUNCTUATION, "$1")
    .replace(/\s+/g, " ")
    .trim();
}

export class TranscriptAccumulator {
  private last = "";
  private text = "";

  // The new whole text, or null when the fragment adds nothing (blank, or a repeat of the last one).
  // Joining only rewrites blanks, each by what follows it, so the text so far stays as it is and
  // the new part, joined alone, follows it after one space, or none before punctuation: a
  // fragment costs its own length, not that of the connection's whole text.
  append(fragment: string): string | null {
    const part = fragment.trim();
    if (part === "" || part === this.last) return null;
    this.last = part;
    const joined = joinTranscriptParts([part]);
    if (this.text === "" || STARTS_WITH_PUNCTUATION.test(joined)) this.text += joined;
    else this.text += " " + joined;
    return this.text;
  }

  value(): string {
    return this.text;
  }
}
