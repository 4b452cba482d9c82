import { ONBOARDING_FLAG } from "../shell/seams";

// The first-run tour is done once per device, whoever signs in.
export function markOnboardingDone(): void {
  try {
    window.localStorage.setItem(ONBOARDING_FLAG, "done");
  } catch {
    // Storage refused: the tour shows again next time, nothing else breaks.
  }
}
