import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { putRecord } from "../records/recordStore";
import { freshIndexedDB, rawRecords } from "../testing/fakeStore";
import { deleteAccount, reportDeletionNotice, rewriteDeviceStorage, subscribeDeletionNotice } from "./accountDeletion";

function steps(failing: string[] = []) {
  const order: string[] = [];
  const step = (name: string) => async () => {
    order.push(name);
    if (failing.includes(name)) throw new Error(`${name} failed`);
  };
  const storage = new Map([
    ["tesvar_active_context:u1", "x"],
    ["tesvar_context_prompts:u1", "[]"],
    ["tesvar_active_context:u2", "y"],
  ]);
  return {
    order,
    storage,
    all: {
      deleteMyAccount: step("cloud"),
      signOut: step("sign-out"),
      deleteLocalRecords: async (prefix: string) => step(`records ${prefix}`)(),
      clearLegacyPendingHistory: (uid: string) => {
        order.push(`legacy ${uid}`);
        if (failing.includes("legacy")) throw new Error("legacy failed");
      },
      storage: {
        get length() {
          return storage.size;
        },
        key: (index: number) => [...storage.keys()][index] ?? null,
        removeItem: (key: string) => void storage.delete(key),
      },
      rewriteStorageFiles: async () => step(`rewrite ${[...storage.keys()].join(",")}`)(),
    },
  };
}

describe("account deletion", () => {
  it("signs out before anything local is deleted, then removes every trace of the user", async () => {
    const fixture = steps();
    await expect(deleteAccount("u1", fixture.all)).resolves.toBeNull();
    expect(fixture.order).toEqual(["cloud", "sign-out", "records u1/", "legacy u1", "rewrite tesvar_active_context:u2"]);
    expect([...fixture.storage.keys()]).toEqual(["tesvar_active_context:u2"]);
  });

  it("stops before anything local when the cloud refuses", async () => {
    const fixture = steps(["cloud"]);
    await expect(deleteAccount("u1", fixture.all)).rejects.toThrow("cloud failed");
    expect(fixture.order).toEqual(["cloud"]);
    expect(fixture.storage.size).toBe(3);
  });

  it.each([
    [["sign-out"], "Your account was deleted, but these steps failed: signing out."],
    [["records u1/", "legacy"], "Your account was deleted, but these steps failed: saved meetings and settings on this device, pending history on this device."],
    [["rewrite tesvar_active_context:u2"], "Your account was deleted, but these steps failed: clearing the device's storage files."],
  ])("runs every step after a failing %j and names it", async (failing, notice) => {
    const fixture = steps(failing);
    await expect(deleteAccount("u1", fixture.all)).resolves.toBe(notice);
    expect(fixture.order).toEqual(["cloud", "sign-out", "records u1/", "legacy u1", "rewrite tesvar_active_context:u2"]);
    expect(fixture.storage.has("tesvar_active_context:u1")).toBe(false);
  });

  it("keeps a notice for the next workspace when none is mounted", () => {
    reportDeletionNotice("kept");
    const listener = vi.fn();
    const stop = subscribeDeletionNotice(listener);
    expect(listener).toHaveBeenCalledWith("kept");
    reportDeletionNotice("live");
    expect(listener).toHaveBeenLastCalledWith("live");
    stop();
  });
});

describe("the device's storage after an account went", () => {
  it("is written anew: the records, then localStorage, with what stays", async () => {
    await freshIndexedDB();
    await putRecord("u2/preferences", { textSize: 17 });
    localStorage.clear();
    localStorage.setItem("tesvar_active_context:u2", "Interview at Acme");
    const host = installFakeHost();
    // As WebKit's storage does: emptied at once, for every window.
    host.handlers.clear_local_storage = () => {
      localStorage.clear();
      return null;
    };
    await rewriteDeviceStorage();
    expect(host.calls.filter((call) => call.cmd === "clear_local_storage")).toHaveLength(1);
    expect(await rawRecords()).toEqual([{ key: "u2/preferences", value: { textSize: 17 } }]);
    expect(localStorage.getItem("tesvar_active_context:u2")).toBe("Interview at Acme");
  });
});
