import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { copyText, saveTextExport } from "./exportText";

describe("saveTextExport inside the desktop shell", () => {
  let fake: FakeHost;
  beforeEach(() => {
    fake = installFakeHost();
  });

  it("hands the name and the text to the native command as they are", async () => {
    fake.handlers.save_text_export = () => null;
    await expect(saveTextExport("Meeting: 1/2.md", "# Notes\n")).resolves.toBeUndefined();
    expect(fake.calls).toEqual([{ cmd: "save_text_export", args: { filename: "Meeting: 1/2.md", text: "# Notes\n" } }]);
  });

  it("passes the command's failure text on", async () => {
    fake.handlers.save_text_export = () => {
      throw "Save cancelled";
    };
    await expect(saveTextExport("notes.md", "x")).rejects.toBe("Save cancelled");
  });
});

describe("saveTextExport in a plain browser", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("downloads a Markdown blob under the given name and releases it a second later", async () => {
    vi.useFakeTimers();
    const created: Blob[] = [];
    const createObjectURL = vi.fn((blob: Blob) => {
      created.push(blob);
      return "blob:tesvar/1";
    });
    const revokeObjectURL = vi.fn();
    Object.assign(URL, { createObjectURL, revokeObjectURL });
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });

    await saveTextExport("Q&A: plan/next?.md", "# Plan\n");

    expect(clicked).toHaveLength(1);
    expect(clicked[0]!.download).toBe("Q&A: plan/next?.md"); // no cleaning outside the shell
    expect(clicked[0]!.href).toBe("blob:tesvar/1");
    expect(clicked[0]!.isConnected).toBe(false);
    expect(created[0]!.type).toBe("text/markdown;charset=utf-8");
    expect(await created[0]!.text()).toBe("# Plan\n");

    vi.advanceTimersByTime(999);
    expect(revokeObjectURL).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revokeObjectURL).toHaveBeenCalledWith("blob:tesvar/1");
  });
});

describe("copyText", () => {
  const setClipboard = (clipboard: unknown) =>
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
  afterEach(() => {
    delete (navigator as { clipboard?: unknown }).clipboard;
  });

  it("writes the text to the clipboard", async () => {
    const writeText = vi.fn(async () => {});
    setClipboard({ writeText });
    await copyText("answer");
    expect(writeText).toHaveBeenCalledWith("answer");
  });

  it("fails with its sentence when the page cannot write to the clipboard", async () => {
    for (const clipboard of [undefined, {}]) {
      setClipboard(clipboard);
      await expect(copyText("answer")).rejects.toThrow("Clipboard is unavailable. Use Download instead.");
    }
  });
});
