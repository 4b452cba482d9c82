import { documentBounds } from "./callables.generated";

// The bounds cloud/firestore.rules sets on what the page writes. A write beyond one is refused
// for good, so every write keeps within them: texts are cut, counts kept in range. Those of the
// documents the functions write too are in their contract (documentBounds).
export const CLOUD_BOUNDS = {
  userEmail: 320,
  userDisplayName: 1000,
  userPhotoURL: 4096,
  // A session's context name, as its history keeps it.
  historyMetaText: documentBounds.HistoryHeaderDocument.contextName,
} as const;

// A length in whole seconds as the rules take it: a number, not below 0.
export function clampDuration(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
}
