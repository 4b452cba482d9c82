import { act, render, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { silenceRenderErrors } from "../testing/renderErrors";
import { DEFAULT_PREFERENCES } from "./readers";
import { getRecord, putRecord } from "./recordStore";
import { freshIndexedDB, rawRecords } from "../testing/fakeStore";
import {
  SETTINGS_LOADING,
  SETTINGS_NOT_LOADED,
  SETTINGS_NOT_SAVED,
  SETTINGS_OWNER_CHANGED,
  useWorkspace,
  WorkspaceProvider,
  type WorkspaceValue,
} from "./PreferencesContext";

// `uid` is the SDK's signed-in user, `shown` the one the account context has rendered.
const session = vi.hoisted(() => ({ uid: "u1" as string | null, shown: "u1" as string | null }));
const signedIn = () => session.uid;
vi.mock("../account/AuthContext", () => ({
  useAuth: () => ({ user: session.shown ? { uid: session.shown } : null, signedInUid: signedIn }),
}));

// Each mounted provider reports its latest value into its own slot.
interface Slot {
  current: WorkspaceValue;
  history: WorkspaceValue["preferences"][];
}

function mount(count = 1): Slot[] {
  const slots = Array.from({ length: count }, () => ({ current: undefined as unknown as WorkspaceValue, history: [] }) as Slot);
  function Probe({ slot }: { slot: Slot }) {
    slot.current = useWorkspace();
    slot.history.push(slot.current.preferences);
    return null;
  }
  render(
    <>
      {slots.map((slot, n) => (
        <WorkspaceProvider key={n}>
          <Probe slot={slot} />
        </WorkspaceProvider>
      ))}
    </>,
  );
  return slots;
}

async function mountReady(count = 1) {
  const slots = mount(count);
  await waitFor(() => expect(slots.every((slot) => slot.current.ready)).toBe(true));
  return slots;
}

beforeEach(async () => {
  session.uid = "u1";
  session.shown = "u1";
  await freshIndexedDB();
});

describe("WorkspaceProvider", () => {
  it("loads the defaults and an empty document list from an empty store", async () => {
    const [view] = await mountReady();
    expect(view!.current).toMatchObject({ preferences: DEFAULT_PREFERENCES, documents: [], error: null });
  });

  it("reads a wrong size or type as the default and keeps unknown keys", async () => {
    await putRecord("u1/preferences", { textSize: 14, research: "yes", theme: "dark" });
    await putRecord("u1/documents", [{ id: "d", name: "cv.pdf", text: "CV" }]);
    const [view] = await mountReady();
    expect(view!.current.preferences).toEqual({ ...DEFAULT_PREFERENCES, theme: "dark" });
    expect(view!.current.documents).toEqual([{ id: "d", name: "cv.pdf", text: "CV" }]);
  });

  it("stores two quick changes of different keys and keeps a value it could not read whole", async () => {
    vi.spyOn(Date, "now").mockReturnValue(7);
    await putRecord("u1/preferences", { research: "yes" });
    const [view] = await mountReady();
    await act(() => Promise.all([view!.current.update({ textSize: 19 }), view!.current.update({ research: true })]));
    expect(await getRecord("u1/preferences")).toEqual({ ...DEFAULT_PREFERENCES, textSize: 19, research: true });
    expect(view!.current.preferences).toEqual({ ...DEFAULT_PREFERENCES, textSize: 19, research: true });
    expect(await getRecord("u1/unreadable/preferences/7")).toEqual({ research: "yes" });
  });

  it("shows unwritten changes over a load that lands while the write is pending", async () => {
    const [view] = await mountReady();
    // The focus load reads the store before the write does, and lands while it is pending.
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      void view!.current.update({ autoAnswerQuestions: true });
    });
    await waitFor(() => expect(getRecord("u1/preferences")).resolves.toMatchObject({ autoAnswerQuestions: true }));
    const shown = view!.history.map((preferences) => preferences.autoAnswerQuestions);
    expect(shown.slice(shown.indexOf(true))).not.toContain(false);
    expect(view!.current.preferences.autoAnswerQuestions).toBe(true);
  });

  it("keeps another window's change when both windows write", async () => {
    const [overlay, workspace] = await mountReady(2);
    await act(() => Promise.all([overlay!.current.update({ textSize: 22 }), workspace!.current.update({ includeScreen: true })]));
    expect(await getRecord("u1/preferences")).toMatchObject({ textSize: 22, includeScreen: true });
    await waitFor(() => expect(overlay!.current.preferences).toMatchObject({ textSize: 22, includeScreen: true }));
    await waitFor(() => expect(workspace!.current.preferences).toMatchObject({ textSize: 22, includeScreen: true }));
  });

  it("brings the other window's documents across the channel", async () => {
    const [overlay, workspace] = await mountReady(2);
    const list = [{ id: "d1", name: "notes.txt", text: "hello", enabled: false }];
    await act(() => workspace!.current.saveDocuments(list));
    expect(workspace!.current.documents).toEqual(list);
    await waitFor(() => expect(overlay!.current.documents).toEqual(list));
  });

  it("refuses changes before the first load and after the user signed out", async () => {
    session.shown = null;
    const [signedOut] = mount();
    await expect(signedOut!.current.update({ research: true })).rejects.toThrow(SETTINGS_LOADING);
    await expect(signedOut!.current.saveDocuments([])).rejects.toThrow(SETTINGS_LOADING);
  });

  it("refuses a queued write once its user is no longer signed in", async () => {
    const [view] = await mountReady();
    session.uid = "u2";
    await act(() => expect(view!.current.update({ research: true })).rejects.toThrow(SETTINGS_OWNER_CHANGED));
    expect(view!.current.error).toBe(SETTINGS_NOT_SAVED);
    await expect(view!.current.saveDocuments([])).rejects.toThrow(SETTINGS_OWNER_CHANGED);
    expect(await rawRecords()).toEqual([]);
  });

  it("reports a failed load", async () => {
    vi.spyOn(indexedDB, "open").mockImplementation(() => {
      throw new DOMException("broken", "UnknownError");
    });
    const [view] = mount();
    await waitFor(() => expect(view!.current.error).toBe(SETTINGS_NOT_LOADED));
    expect(view!.current.ready).toBe(false);
  });

  it("throws outside the provider", () => {
    silenceRenderErrors();
    function Bare() {
      useWorkspace();
      return null;
    }
    expect(() => render(<Bare />)).toThrow("WorkspaceProvider missing");
  });
});
