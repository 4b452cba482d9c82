// Builds the record store's test page (e2e/store-harness.html, account/storeHarness.tsx) with the
// account layer's stand-in: a fixed signed-in user and no cloud.
import { buildPageHarness } from "./page-harness.mjs";

const STAND_IN = "account/storeHarnessAccount.ts";

export function buildStoreHarness() {
  return buildPageHarness("store-harness.html", {
    prefix: "tesvar-store-",
    standIns: { "./cloudHandles": STAND_IN, "./currentUser": STAND_IN, "./AuthContext": STAND_IN },
  });
}
