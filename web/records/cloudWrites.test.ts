import { afterEach, describe, expect, it } from "vitest";
import { CLOUD_WAIT_MS, SerialWrites, setCloudWait } from "./cloudWrites";

// A write held open until the test lets it land.
function heldWrite(runs: string[], name: string) {
  let land: () => void = () => {};
  const landed = new Promise<void>((resolve) => (land = resolve));
  return {
    land,
    work: async () => {
      runs.push(name);
      await landed;
      return name;
    },
  };
}

// A write that lands at once.
function quickWrite(runs: string[], name: string) {
  return async () => {
    runs.push(name);
    return name;
  };
}

afterEach(() => setCloudWait(CLOUD_WAIT_MS));

describe("serial cloud writes", () => {
  it("runs writes of one key in turn; a waiting write gives way to a newer one of its kind only", async () => {
    const writes = new SerialWrites<string>();
    const runs: string[] = [];
    const first = heldWrite(runs, "first");
    const running = writes.start("m", first.work, "live");
    const older = writes.start("m", quickWrite(runs, "older live"), "live");
    const notes = writes.start("m", quickWrite(runs, "notes"), "notes");
    const newer = writes.start("m", quickWrite(runs, "newer live"), "live");
    const elsewhere = writes.start("other", quickWrite(runs, "other"), "live");
    expect(await elsewhere).toBe("other");
    expect(runs).toEqual(["first", "other"]);
    first.land();
    expect(await Promise.all([running, older, notes, newer])).toEqual(["first", "newer live", "notes", "newer live"]);
    expect(runs).toEqual(["first", "other", "newer live", "notes"]);
  });

  it("goes on after a failed write, and answers a caller after the wait while its work still lands", async () => {
    const writes = new SerialWrites<string>();
    const runs: string[] = [];
    const failing = writes.start("m", async () => {
      throw new Error("refused");
    });
    const held = heldWrite(runs, "held");
    setCloudWait(10);
    const late = writes.start("m", held.work);
    await expect(failing).rejects.toThrow("refused");
    await expect(late).rejects.toMatchObject({ code: "unavailable" });
    setCloudWait(CLOUD_WAIT_MS);
    const after = writes.start("m", quickWrite(runs, "after"));
    held.land();
    expect(await after).toBe("after");
    expect(runs).toEqual(["held", "after"]);
  });
});
