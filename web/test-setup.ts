import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  delete window.__TESVAR_INTERNALS__;
  delete window.desktopAPI;
});
