import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { restoreRenderErrors } from "./renderErrors";

// A loaded machine can take seconds for a lazily imported module; waitFor gives it that long.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  // Files that run in the node environment have no page to clean.
  if (typeof window === "undefined") return;
  cleanup();
  restoreRenderErrors();
  delete window.__TESVAR_INTERNALS__;
  delete window.desktopAPI;
});
