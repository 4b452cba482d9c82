import { useMemo, useState } from "react";
import type { ConversationItem } from "../answers/item";
import { typeLabel } from "../answers/itemTitle";
import { errorText } from "../ui/errorText";
import { Icon } from "../ui/kit";
import { useBridge } from "../host/BridgeContext";
import { useToast } from "../ui/toast";
import { DialogHeader } from "../ui/DialogHeader";
import { copyText, saveTextExport } from "../workspace/exportText";
import {
  answerPreview,
  durationLabel,
  exportText,
  questionCount,
  summaryMarkdown,
  summaryRequestItems,
  summaryTitle,
} from "./sessionSummary";
import "../ui/dialogs.css";

export interface SummaryModalProps {
  isOpen: boolean;
  sessionId: string;
  contentItems: readonly ConversationItem[];
  sessionDuration: number;
  onClose: () => void;
}

export function SummaryModal({ isOpen, sessionId, contentItems, sessionDuration, onClose }: SummaryModalProps) {
  const { showToast } = useToast();
  const bridge = useBridge();
  const [aiSummary, setAiSummary] = useState<string | null>(null);
  const [generating, setGenerating] = useState(false);
  const [copied, setCopied] = useState(false);

  const markdown = useMemo(() => summaryMarkdown(contentItems, sessionDuration), [contentItems, sessionDuration]);
  const text = exportText(aiSummary, markdown);

  if (!isOpen) return null;

  async function generate() {
    setGenerating(true);
    try {
      const generateSummary = bridge?.session.generateSummary;
      if (!generateSummary) throw new Error("AI summaries need the desktop app.");
      const result = await generateSummary(sessionId, summaryRequestItems(contentItems));
      if (result?.success && result.summary) setAiSummary(result.summary);
      else
        showToast(
          "Summary unavailable",
          (result && !result.success && result.error) || "Could not generate the AI summary. Please try again.",
          "error",
        );
    } catch (failure) {
      showToast("Summary unavailable", errorText(failure, "Could not generate the AI summary."), "error");
    } finally {
      setGenerating(false);
    }
  }

  async function copy() {
    try {
      await copyText(text);
      setCopied(true);
    } catch {
      showToast("Copy failed", "Clipboard access was denied. Use Download instead.", "error");
    }
  }

  async function download() {
    try {
      await saveTextExport(`meeting-${sessionId}.md`, text);
    } catch {
      showToast("Download failed", "Please try again or copy the notes.", "error");
    }
  }

  return (
    <div className="dialog-backdrop">
      <div className="dialog-panel summary-panel" role="dialog" aria-modal="true" aria-labelledby="summary-title">
        <DialogHeader
          id="summary-title"
          title="Session Summary"
          subtitle={`${durationLabel(sessionDuration)} · ${questionCount(contentItems.length)}`}
          onClose={onClose}
        />
        <div className="dialog-body">
          {aiSummary && (
            <section className="summary-ai">
              <h3 className="summary-ai-title">AI Summary</h3>
              <p className="summary-ai-text">{aiSummary}</p>
            </section>
          )}
          {contentItems.map((item, index) => (
            <article key={`${item.id}-${index}`} className="summary-card">
              <div className="summary-card-meta">
                <span className="summary-card-number">{index + 1}</span>
                <span className="summary-card-type">{typeLabel(item.type)}</span>
              </div>
              <p className="summary-card-title">{summaryTitle(item)}</p>
              <p className="summary-card-preview">{answerPreview(item.answer)}</p>
            </article>
          ))}
        </div>
        <footer className="dialog-footer">
          {!aiSummary && (
            <button type="button" className="dialog-button" disabled={generating} onClick={() => void generate()}>
              <Icon name={generating ? "loading" : "sparkle"} className={generating ? "kit-spin" : ""} />
              {generating ? "Generating AI Summary…" : "Generate AI Summary"}
            </button>
          )}
          <button type="button" className="dialog-button" onClick={() => void copy()}>
            <Icon name={copied ? "check" : "copy"} />
            {copied ? "Copied!" : "Copy"}
          </button>
          <button type="button" className="dialog-button" onClick={() => void download()}>
            <Icon name="download" />
            Download Markdown
          </button>
          <button type="button" className="dialog-button dialog-button-primary" onClick={onClose}>
            Done
          </button>
        </footer>
      </div>
    </div>
  );
}

export default SummaryModal;
