import { useRef } from "react";
import { isDocumentEnabled, type ContextDocument } from "../records/PreferencesContext";
import { Button, EmptyState, Icon } from "../ui/kit";
import { importDocument, MAX_DOCUMENTS, TOO_MANY_DOCUMENTS } from "./documentImport";

interface Props {
  documents: readonly ContextDocument[];
  busy: boolean;
  run: (label: string, action: () => Promise<void>) => Promise<void>;
  saveDocuments: (list: ContextDocument[]) => Promise<void>;
}

export function ContextLibraryPage({ documents, busy, run, saveDocuments }: Props) {
  const picker = useRef<HTMLInputElement>(null);
  // The list as it stands when an import ends: it may have changed while the file was read.
  const latest = useRef(documents);
  latest.current = documents;
  const full = documents.length >= MAX_DOCUMENTS;
  const choose = () => picker.current?.click();

  const imported = (file: File) =>
    run("Import document", async () => {
      if (documents.length >= MAX_DOCUMENTS) throw new Error(TOO_MANY_DOCUMENTS);
      const document = await importDocument(file);
      if (latest.current.length >= MAX_DOCUMENTS) throw new Error(TOO_MANY_DOCUMENTS);
      await saveDocuments([...latest.current, document]);
    });

  return (
    <div className="library">
      <input
        ref={picker}
        type="file"
        hidden
        accept=".pdf,.txt,.md,.csv"
        aria-label="Import document"
        onChange={(event) => {
          const file = event.target.files?.[0];
          // Reset, so choosing the same file again is a change too.
          event.target.value = "";
          if (file) void imported(file);
        }}
      />
      <div className="library-top">
        <p className="library-notice">Only enabled documents are used in answers. Add a product brief, customer notes or your own playbook.</p>
        <Button variant="primary" icon="plus" disabled={busy || full} onClick={choose}>
          Add document
        </Button>
      </div>
      {documents.length === 0 ? (
        <EmptyState
          icon="book"
          title="Give your assistant a head start"
          action={
            <Button variant="primary" icon="plus" disabled={busy} onClick={choose}>
              Add your first document
            </Button>
          }
        >
          Upload the details you find yourself repeating. Your assistant can bring relevant excerpts into the conversation.
        </EmptyState>
      ) : (
        <ul className="library-list">
          {documents.map((document) => (
            <li key={document.id} className="library-row">
              <span className="meeting-row-icon">
                <Icon name="file" />
              </span>
              <span className="meeting-row-text">
                <span className="meeting-row-title">{document.name}</span>
                <span className="meeting-row-meta">{document.text.length.toLocaleString()} characters · On this device</span>
              </span>
              <label className="library-use">
                <input
                  type="checkbox"
                  checked={isDocumentEnabled(document)}
                  disabled={busy}
                  onChange={(event) => {
                    const enabled = event.target.checked;
                    void run("Update document context", () =>
                      saveDocuments(documents.map((other) => (other.id === document.id ? { ...other, enabled } : other))),
                    );
                  }}
                />
                Use
              </label>
              <button
                type="button"
                className="library-remove"
                aria-label={`Remove ${document.name}`}
                disabled={busy}
                onClick={() => void run("Remove document", () => saveDocuments(documents.filter((other) => other.id !== document.id)))}
              >
                <Icon name="trash" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="library-footer">
        PDF, TXT, Markdown and CSV · Up to 20 documents · 5 MB per file · 50 pages per PDF. Scanned PDFs need OCR before import.
      </p>
    </div>
  );
}
