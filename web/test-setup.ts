import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { restoreRenderErrors } from "./test-utils";

afterEach(() => {
  // Files that run in the node environment have no page to clean.
  if (typeof window === "undefined") return;
  cleanup();
  restoreRenderErrors();
  delete window.__TESVAR_INTERNALS__;
  delete window.desktopAPI;
});
