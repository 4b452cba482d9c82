// The growing transcript of one speech connection, built from the service's fragments.

const SPACE_BEFORE_PUNCTUATION = /\s+([,.;!?])/g;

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
  readonly parts: string[] = [];

  // The new whole text, or null when the fragment adds nothing (blank, or a repeat of the last one).
  append(fragment: string): string | null {
    const part = fragment.trim();
    if (part === "" || part === this.parts[this.parts.length - 1]) return null;
    this.parts.push(part);
    return this.value();
  }

  value(): string {
    return joinTranscriptParts(this.parts);
  }
}
