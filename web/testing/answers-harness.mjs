// Builds the answer view's test page (e2e/answers-harness.html) for the browser tests and benchmarks.
import { buildPageHarness } from "./page-harness.mjs";

export function buildAnswersHarness() {
  return buildPageHarness("answers-harness.html", { prefix: "tesvar-answers-" });
}
