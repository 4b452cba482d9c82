// Cuts of UTF-16 text that never separate the two halves of a surrogate pair.

const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

function splitsPair(text: string, at: number): boolean {
  return at > 0 && at < text.length && isHigh(text.charCodeAt(at - 1)) && isLow(text.charCodeAt(at));
}

// The last `count` units of the text, one fewer when the cut would fall inside a pair.
export function lastUnits(text: string, count: number): string {
  if (count <= 0) return "";
  if (text.length <= count) return text;
  const start = text.length - count;
  return text.slice(splitsPair(text, start) ? start + 1 : start);
}

// Consecutive pieces of at most `size` units; a piece ends one unit early rather than inside a pair.
export function piecesOf(text: string, size: number): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(start + size, text.length);
    if (splitsPair(text, end) && end - 1 > start) end -= 1;
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}
