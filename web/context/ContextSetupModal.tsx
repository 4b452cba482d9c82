import { faPen } from "@fortawesome/free-solid-svg-icons";
import { useEffect, useState } from "react";
import { useAuth } from "../account/AuthContext";
import { useBridge } from "../host/BridgeContext";
import { cn, Icon, SvgIcon } from "../ui/kit";
import {
  activateContext,
  clearActiveContext,
  CONTEXT_PRESETS,
  contextNameFor,
  getActiveContext,
  loadHiddenPresets,
  loadSavedContexts,
  MAX_CONTEXT_NAME,
  MAX_CONTEXT_PROMPT,
  storeHiddenPresets,
  storeSavedContexts,
  type SavedContext,
} from "./aiContext";
import { DialogHeader } from "../ui/DialogHeader";
import "../ui/dialogs.css";

type Editing = { kind: "preset"; name: string } | { kind: "saved"; id: string };

interface Draft {
  name: string;
  prompt: string;
}

const EMPTY: Draft = { name: "", prompt: "" };
const complete = (draft: Draft) => draft.name.trim() !== "" && draft.prompt.trim() !== "";

function DraftFields({ draft, onChange, namePlaceholder, promptPlaceholder }: {
  draft: Draft;
  onChange: (draft: Draft) => void;
  namePlaceholder: string;
  promptPlaceholder: string;
}) {
  return (
    <>
      <input
        className="dialog-input"
        aria-label={namePlaceholder}
        placeholder={namePlaceholder}
        maxLength={MAX_CONTEXT_NAME}
        value={draft.name}
        onChange={(event) => onChange({ ...draft, name: event.target.value })}
      />
      <textarea
        className="dialog-input"
        aria-label={promptPlaceholder}
        placeholder={promptPlaceholder}
        rows={4}
        maxLength={MAX_CONTEXT_PROMPT}
        value={draft.prompt}
        onChange={(event) => onChange({ ...draft, prompt: event.target.value })}
      />
    </>
  );
}

export function ContextSetupModal({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const uid = useAuth().user?.uid ?? null;
  const native = useBridge()?.userContext;
  const [saved, setSaved] = useState<SavedContext[]>([]);
  const [hidden, setHidden] = useState<string[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [editDraft, setEditDraft] = useState<Draft>(EMPTY);
  const [customOpen, setCustomOpen] = useState(false);
  const [customDraft, setCustomDraft] = useState<Draft>(EMPTY);

  useEffect(() => {
    setSaved(loadSavedContexts(uid));
    setHidden(loadHiddenPresets(uid));
    setActive(getActiveContext(uid));
  }, [uid]);

  if (!isOpen) return null;

  const presets = CONTEXT_PRESETS.filter((preset) => !hidden.includes(preset.name));

  const activate = (prompt: string, name: string | undefined, list = saved) => {
    activateContext(native, uid, prompt, name, list);
    setActive(prompt);
  };
  const clear = () => {
    clearActiveContext(native, uid);
    setActive(null);
  };
  const storeSaved = (list: SavedContext[]) => {
    storeSavedContexts(uid, list);
    setSaved(list);
  };
  const hide = (name: string) => {
    const next = [...hidden, name];
    storeHiddenPresets(uid, next);
    setHidden(next);
  };

  const startEditing = (target: Editing, draft: Draft) => {
    setCustomOpen(false);
    setCustomDraft(EMPTY);
    setEditing(target);
    setEditDraft(draft);
  };

  const saveEdit = () => {
    if (!editing || !complete(editDraft)) return;
    const name = editDraft.name.trim();
    const prompt = editDraft.prompt.trim();
    if (editing.kind === "preset") {
      const created: SavedContext = { id: String(Date.now()), name, prompt };
      const list = [created, ...saved];
      storeSaved(list);
      hide(editing.name);
      activate(prompt, name, list);
    } else {
      const old = saved.find((entry) => entry.id === editing.id);
      const list = saved.map((entry) => (entry.id === editing.id ? { ...entry, name, prompt } : entry));
      storeSaved(list);
      if (old && old.prompt === active) activate(prompt, name, list);
    }
    setEditing(null);
  };

  const saveCustom = () => {
    if (!complete(customDraft)) return;
    const created: SavedContext = { id: String(Date.now()), name: customDraft.name.trim(), prompt: customDraft.prompt.trim() };
    const list = [created, ...saved];
    storeSaved(list);
    activate(created.prompt, created.name, list);
    setCustomOpen(false);
    setCustomDraft(EMPTY);
  };

  const entry = (key: string, name: string, prompt: string, onEdit: () => void, onRemove: () => void, removeLabel: string) => {
    const isActive = prompt === active;
    return (
      <li key={key} className={cn("context-entry", isActive && "context-entry-active")}>
        <button type="button" className="context-entry-main" aria-pressed={isActive} onClick={() => activate(prompt, undefined)}>
          <span className="context-entry-name">{name}</span>
          {isActive && <Icon name="check" />}
        </button>
        <button type="button" className="dialog-icon-button" aria-label={`Edit ${name}`} title="Edit" onClick={onEdit}>
          <SvgIcon icon={faPen} />
        </button>
        <button type="button" className="dialog-icon-button" aria-label={`${removeLabel} ${name}`} title={removeLabel} onClick={onRemove}>
          <Icon name="trash" />
        </button>
      </li>
    );
  };

  return (
    <div className="dialog-backdrop">
      <div className="dialog-panel context-panel" role="dialog" aria-modal="true" aria-labelledby="context-title">
        <DialogHeader id="context-title" title="AI Context" subtitle="Set what the AI knows about your current situation" onClose={onClose} />
        <div className="dialog-body">
          {active !== null && (
            <div className="context-active">
              <span>Active: {contextNameFor(active, saved)}</span>
              <button type="button" className="dialog-button dialog-button-ghost" onClick={clear}>
                Clear
              </button>
            </div>
          )}
          {editing && (
            <section className="context-editor" aria-label="Editing">
              <h3 className="dialog-section-title">Editing</h3>
              <DraftFields draft={editDraft} onChange={setEditDraft} namePlaceholder="Name" promptPlaceholder="Context prompt…" />
              <div className="context-actions">
                <button type="button" className="dialog-button dialog-button-primary" disabled={!complete(editDraft)} onClick={saveEdit}>
                  Save
                </button>
                <button type="button" className="dialog-button dialog-button-ghost" onClick={() => setEditing(null)}>
                  Cancel
                </button>
              </div>
            </section>
          )}
          {presets.length > 0 && (
            <section aria-label="Presets">
              <h3 className="dialog-section-title">Presets</h3>
              <ul className="context-list">
                {presets.map((preset) =>
                  entry(
                    `preset-${preset.name}`,
                    preset.name,
                    preset.prompt,
                    () => startEditing({ kind: "preset", name: preset.name }, { ...preset }),
                    () => {
                      hide(preset.name);
                      if (preset.prompt === active) clear();
                    },
                    "Remove",
                  ),
                )}
              </ul>
            </section>
          )}
          {saved.length > 0 && (
            <section aria-label="Saved">
              <h3 className="dialog-section-title">Saved</h3>
              <ul className="context-list">
                {saved.map((context) =>
                  entry(
                    `saved-${context.id}`,
                    context.name,
                    context.prompt,
                    () => startEditing({ kind: "saved", id: context.id }, { name: context.name, prompt: context.prompt }),
                    () => {
                      storeSaved(saved.filter((other) => other.id !== context.id));
                      if (context.prompt === active) clear();
                    },
                    "Delete",
                  ),
                )}
              </ul>
            </section>
          )}
          <section aria-label="Custom">
            <h3 className="dialog-section-title">Custom</h3>
            {customOpen ? (
              <div className="context-editor">
                <DraftFields
                  draft={customDraft}
                  onChange={setCustomDraft}
                  namePlaceholder="Name (e.g. Client Demo Prep)"
                  promptPlaceholder="Describe your use case and how the AI should help you…"
                />
                <div className="context-actions">
                  <button type="button" className="dialog-button dialog-button-primary" disabled={!complete(customDraft)} onClick={saveCustom}>
                    Save &amp; use
                  </button>
                  <button
                    type="button"
                    className="dialog-button dialog-button-ghost"
                    onClick={() => {
                      setCustomOpen(false);
                      setCustomDraft(EMPTY);
                    }}
                  >
                    Cancel
                  </button>
                </div>
              </div>
            ) : (
              <button
                type="button"
                className="dialog-button"
                onClick={() => {
                  setEditing(null);
                  setCustomOpen(true);
                }}
              >
                <Icon name="plus" />
                Create custom context
              </button>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}

export default ContextSetupModal;
