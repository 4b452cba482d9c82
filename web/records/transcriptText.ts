import { marks } from "../account/callables.generated";
import type { Segment } from "./readers";

function timeOfDay(ms: number): string {
  const date = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// The meeting's transcript as text, one timed line per segment. Apart from the meeting records'
// store, so that the overlay's root has it without loading the store's code at start.
export function transcriptText(segments: readonly Segment[]): string {
  return segments.map((segment) => `[${timeOfDay(segment.at)}] ${segment.gap ? marks.captureGap : ""}${segment.text}`).join("\n");
}
