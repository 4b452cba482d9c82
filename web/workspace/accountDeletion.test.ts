import { describe, expect, it, vi } from "vitest";
import { deleteAccount, reportDeletionNotice, subscribeDeletionNotice } from "./accountDeletion";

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
    },
  };
}

describe("account deletion", () => {
  it("signs out before anything local is deleted, then removes every trace of the user", async () => {
    const fixture = steps();
    await expect(deleteAccount("u1", fixture.all)).resolves.toBeNull();
    expect(fixture.order).toEqual(["cloud", "sign-out", "records u1/", "legacy u1"]);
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
  ])("runs every step after a failing %j and names it", async (failing, notice) => {
    const fixture = steps(failing);
    await expect(deleteAccount("u1", fixture.all)).resolves.toBe(notice);
    expect(fixture.order).toEqual(["cloud", "sign-out", "records u1/", "legacy u1"]);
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
