import { invoke } from "../host/core";
import { isDesktopShell } from "../host/detect";

const MARKDOWN_TYPE = "text/markdown;charset=utf-8";
const BLOB_RELEASE_DELAY_MS = 1_000;

const CLIPBOARD_UNAVAILABLE = "Clipboard is unavailable. Use Download instead.";

// Saves `text` as a Markdown file: the native save dialog inside the desktop shell (its failure
// text is passed on), a download under `filename` in a plain browser.
export async function saveTextExport(filename: string, text: string): Promise<void> {
  if (isDesktopShell()) {
    await invoke("save_text_export", { filename, text });
    return;
  }
  const url = URL.createObjectURL(new Blob([text], { type: MARKDOWN_TYPE }));
  const link = document.createElement("a");
  link.href = url;
  link.download = filename;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken the data by then.
  setTimeout(() => URL.revokeObjectURL(url), BLOB_RELEASE_DELAY_MS);
}

export async function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") throw new Error(CLIPBOARD_UNAVAILABLE);
  await clipboard.writeText(text);
}
