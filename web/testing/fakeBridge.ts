// A bridge over a fake host of its own, installed in no window: what a page test hands to the
// code under test in place of the program's.
import { createDesktopAPI, type DesktopAPI } from "../host/desktopAPI";
import type { TesvarInternals } from "../host/internals";
import { installFakeHost, type FakeHost, type FakeHostOptions } from "./fakeHost";

export type { FakeCall, FakeHost } from "./fakeHost";

export function fakeBridge(options: Omit<FakeHostOptions, "target"> = {}): { host: FakeHost; bridge: DesktopAPI } {
  const scope: { __TESVAR_INTERNALS__?: TesvarInternals } = {};
  const host = installFakeHost({ ...options, target: scope });
  return { host, bridge: createDesktopAPI(scope.__TESVAR_INTERNALS__!) };
}
