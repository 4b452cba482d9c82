// The first-run tour is done once per device, whoever signs in (the root reads the same key).
export const ONBOARDING_KEY = "tesvar_onboarding_v1";

export function markOnboardingDone(): void {
  try {
    window.localStorage.setItem(ONBOARDING_KEY, "done");
  } catch {
    // Storage refused: the tour shows again next time, nothing else breaks.
  }
}

export function isOnboardingDone(): boolean {
  try {
    return window.localStorage.getItem(ONBOARDING_KEY) === "done";
  } catch {
    return false;
  }
}
