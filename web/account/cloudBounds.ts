// The bounds cloud/firestore.rules sets on what the page writes. A write beyond one is refused
// for good, so every write keeps within them: texts are cut, counts kept in range.
export const CLOUD_BOUNDS = {
  userEmail: 320,
  userDisplayName: 1000,
  userPhotoURL: 4096,
  meetingTitle: 200,
  meetingNotes: 30_000,
  segmentId: 128,
  historyMetaText: 1000,
  historyRevision: 64,
  historyItems: 2000,
  itemId: 128,
  itemType: 64,
  itemQuestion: 100_000,
  itemStatus: 64,
  itemThoughts: 1000,
  itemComplexity: 1000,
  itemDetectedType: 64,
} as const;

// At most `max` UTF-16 units (the rules count no more than that), never ending on the first half
// of a surrogate pair.
export function clampText(text: string, max: number): string {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

// A length in whole seconds as the rules take it: a number, not below 0.
export function clampDuration(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
}
