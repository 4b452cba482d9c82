import { act, fireEvent, render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import type { ContextDocument } from "../records/PreferencesContext";

const reading = vi.hoisted(() => ({ done: null as ((document: ContextDocument) => void) | null }));
vi.mock("./documentImport", async (original) => ({
  ...(await original<typeof import("./documentImport")>()),
  importDocument: () => new Promise<ContextDocument>((resolve) => (reading.done = resolve)),
}));

const { ContextLibraryPage } = await import("./ContextLibraryPage");
const doc = (id: string): ContextDocument => ({ id, name: `${id}.txt`, text: id });

it("adds an imported document to the list as it stands when the import ends", async () => {
  const saveDocuments = vi.fn(async () => {});
  const run = async (_label: string, action: () => Promise<void>) => action();
  const page = (documents: ContextDocument[]) => <ContextLibraryPage documents={documents} busy={false} run={run} saveDocuments={saveDocuments} />;
  const view = render(page([doc("brief")]));
  fireEvent.change(screen.getByLabelText("Import document"), { target: { files: [new File(["x"], "new.txt")] } });
  // Another window changed the list while the file was read.
  view.rerender(page([doc("brief"), doc("notes")]));
  await act(async () => reading.done!(doc("new")));
  expect(saveDocuments).toHaveBeenCalledWith([doc("brief"), doc("notes"), doc("new")]);
});
