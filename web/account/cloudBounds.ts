// A length in whole seconds as the rules take it: a number, not below 0.
export function clampDuration(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
}
