// The text helpers the page and the cloud functions both run (the functions' build copies this
// file into their sources): cuts of UTF-16 text that never separate the two halves of a surrogate
// pair, so that every piece is valid text, and the prompt catalog's template filling. A length
// here is in UTF-16 units, as the security rules count it.

const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

function splitsPair(text: string, at: number): boolean {
  return at > 0 && at < text.length && isHigh(text.charCodeAt(at - 1)) && isLow(text.charCodeAt(at));
}

// The first `max` units of the text, one fewer when the last would be the first half of a pair.
export function clampText(text: string, max: number): string {
  if (text.length <= max) return text;
  return text.slice(0, isHigh(text.charCodeAt(max - 1)) ? max - 1 : max);
}

// The last `count` units of the text, one fewer when the cut would fall inside a pair.
export function lastUnits(text: string, count: number): string {
  if (count <= 0) return "";
  if (text.length <= count) return text;
  const start = text.length - count;
  return text.slice(splitsPair(text, start) ? start + 1 : start);
}

export interface TextSlice {
  // Where the slice begins in the whole text, in units.
  offset: number;
  text: string;
}

// Consecutive slices of at most `size` units; a slice ends one unit early rather than inside a
// pair. The empty text has no slices.
export function textSlices(text: string, size: number): TextSlice[] {
  const slices: TextSlice[] = [];
  let offset = 0;
  while (offset < text.length) {
    let end = Math.min(offset + size, text.length);
    if (splitsPair(text, end) && end - 1 > offset) end -= 1;
    slices.push({ offset, text: text.slice(offset, end) });
    offset = end;
  }
  return slices;
}

// Fills "{{key}}" placeholders key by key; values go in as plain text, so "$" or "\" mean nothing special.
export function applyTemplate(template: string, values: Readonly<Record<string, unknown>>): string {
  let text = template;
  for (const [key, value] of Object.entries(values)) text = text.split(`{{${key}}}`).join(String(value));
  return text;
}
