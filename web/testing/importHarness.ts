// A page for the browser tests of the document import: the real import with pdf.js in its
// worker, and a count of the workers started and ended.
import { importDocument } from "../context/documentImport";

type Outcome = { state: "reading" } | { state: "imported"; text: string } | { state: "failed"; message: string };

declare global {
  interface Window {
    __import?: {
      start(bytes: number[], name: string, deadlineMs: number): number;
      outcome(id: number): Outcome;
      workers(): { started: number; ended: number };
    };
  }
}

const workers = { started: 0, ended: 0 };
const NativeWorker = window.Worker;
window.Worker = class extends NativeWorker {
  constructor(...args: ConstructorParameters<typeof Worker>) {
    super(...args);
    workers.started += 1;
  }
  override terminate(): void {
    workers.ended += 1;
    super.terminate();
  }
};

const outcomes: Outcome[] = [];

window.__import = {
  start(bytes, name, deadlineMs) {
    const id = outcomes.push({ state: "reading" }) - 1;
    importDocument(new File([Uint8Array.from(bytes)], name), undefined, deadlineMs).then(
      (document) => (outcomes[id] = { state: "imported", text: document.text }),
      (failure: unknown) => (outcomes[id] = { state: "failed", message: failure instanceof Error ? failure.message : String(failure) }),
    );
    return id;
  },
  outcome: (id) => outcomes[id] ?? { state: "failed", message: "no such import" },
  workers: () => ({ ...workers }),
};
