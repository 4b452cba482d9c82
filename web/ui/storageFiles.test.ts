import { beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { rewriteLocalStorage, storageRewritten } from "./storageFiles";

const SIGN_IN_KEY = "firebase:authUser:demo-api-key:[DEFAULT]";
let host: FakeHost;

// The host empties localStorage as WebKit's storage does: every window's, at once.
function emptyingHost(onCleared: () => void = () => {}) {
  host = installFakeHost();
  host.handlers.clear_local_storage = () => {
    localStorage.clear();
    onCleared();
    return null;
  };
}

beforeEach(() => {
  localStorage.clear();
});

describe("writing localStorage anew", () => {
  it("writes back what the page keeps, never the sign-in, and keeps a value another window wrote meanwhile", async () => {
    localStorage.setItem("tesvar_onboarding_v1", "done");
    localStorage.setItem("tesvar_active_context:u2", "Interview at Acme");
    localStorage.setItem(SIGN_IN_KEY, JSON.stringify({ uid: "u1", stsTokenManager: { refreshToken: "r" } }));
    emptyingHost(() => localStorage.setItem("tesvar_active_context:u2", "newer, from the workspace"));

    await rewriteLocalStorage();
    expect(host.calls.filter((call) => call.cmd === "clear_local_storage")).toHaveLength(1);
    expect({ ...localStorage }).toEqual({
      tesvar_onboarding_v1: "done",
      "tesvar_active_context:u2": "newer, from the workspace",
    });
  });

  it("keeps everything where the host fails, and waits for a rewrite before the next", async () => {
    localStorage.setItem("tesvar_onboarding_v1", "done");
    host = installFakeHost();
    host.handlers.clear_local_storage = () => {
      throw "the storage process has gone away";
    };
    const failed = rewriteLocalStorage();
    await expect(failed).rejects.toBe("the storage process has gone away");
    await expect(storageRewritten()).resolves.toBeUndefined();
    expect(localStorage.getItem("tesvar_onboarding_v1")).toBe("done");
  });

  it("does nothing outside the desktop shell", async () => {
    delete (window as { __TESVAR_INTERNALS__?: unknown }).__TESVAR_INTERNALS__;
    localStorage.setItem("tesvar_onboarding_v1", "done");
    await rewriteLocalStorage();
    expect(localStorage.getItem("tesvar_onboarding_v1")).toBe("done");
  });
});

