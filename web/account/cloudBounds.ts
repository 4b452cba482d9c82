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

// A length in whole seconds as the rules take it: a number, not below 0.
export function clampDuration(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
}
