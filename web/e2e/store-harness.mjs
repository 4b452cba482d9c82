// Builds the record store's test page (e2e/store-harness.html, testing/storeHarness.tsx) with the
// account layer's stand-in: a fixed signed-in user and no cloud.
import { buildPageHarness } from "../testing/page-harness.mjs";

const STAND_IN = "testing/storeHarnessAccount.ts";

export function buildStoreHarness() {
  return buildPageHarness("store-harness.html", {
    prefix: "tesvar-store-",
    standIns: { "../account/AuthContext": STAND_IN },
  });
}
