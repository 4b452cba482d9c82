import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { restoreRenderErrors } from "./test-utils";

afterEach(() => {
  cleanup();
  restoreRenderErrors();
  delete window.__TESVAR_INTERNALS__;
  delete window.desktopAPI;
});
