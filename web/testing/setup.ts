import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { restoreRenderErrors } from "./renderErrors";
import { loadToastStack } from "../ui/toast";

// A loaded machine can take seconds for a lazily imported module; waitFor gives it that long.
configure({ asyncUtilTimeout: 10_000 });

// The page loads the toasts' code after its entry; the tests of what a component toasts start
// with it loaded (ui/toast.test.tsx covers a toast raised before it arrives).
await loadToastStack();

afterEach(() => {
  // Files that run in the node environment have no page to clean.
  if (typeof window === "undefined") return;
  cleanup();
  restoreRenderErrors();
  delete window.__TESVAR_INTERNALS__;
  delete window.desktopAPI;
});
