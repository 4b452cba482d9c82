// The workspace against the local cloud stack: the page's own Firebase handles on the
// emulators, the real providers and a fresh IndexedDB per test; generateMeetingNotes asks the
// stack's development model.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { doc, getDoc, setDoc } from "firebase/firestore";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { signedInOnPage, signInBoth } from "../testing/pageCloud";
import { AuthProvider } from "../account/AuthContext";
import { call } from "../account/call";
import { listLocalMeetings, loadMeeting, saveMeetingLocally, saveMeetingToCloud, type MeetingRecord } from "../records/meetingRecords";
import { getRecord, putRecord } from "../records/recordStore";
import { freshIndexedDB } from "../testing/fakeStore";
import { WorkspaceProvider } from "../records/PreferencesContext";
import { emulatorClient, processStack } from "../testing/cloudStack";
import { deferred } from "../testing/render";
import { ToastContextProvider } from "../ui/toast";
import { ANSWER_LANGUAGES } from "./SettingsPage";
import { WorkspaceDashboard } from "./WorkspaceDashboard";

const records = vi.hoisted(() => ({ cloudSaves: 0, hold: null as Promise<void> | null }));
vi.mock("../records/meetingRecords", async (original) => {
  const actual = await original<typeof import("../records/meetingRecords")>();
  return {
    ...actual,
    saveMeetingToCloud: (...args: Parameters<typeof actual.saveMeetingToCloud>) => {
      records.cloudSaves += 1;
      const held = records.hold;
      return held ? held.then(() => actual.saveMeetingToCloud(...args)) : actual.saveMeetingToCloud(...args);
    },
  };
});
vi.mock("../account/call", async (original) => {
  const actual = await original<typeof import("../account/call")>();
  return { ...actual, call: vi.fn(actual.call) };
});

const device = emulatorClient(processStack(), "workspace-device");
let uid = "";
afterAll(() => device.close());

beforeEach(async () => {
  await freshIndexedDB();
  records.cloudSaves = 0;
  records.hold = null;
  uid = await signInBoth(device, "workspace-user");
});

function meeting(fields: Partial<MeetingRecord>): MeetingRecord {
  return { id: "m1", owner: uid, title: "Meeting", startedAt: Date.UTC(2026, 2, 1, 9), updatedAt: 1, segments: [], notes: "", ended: true, ...fields };
}

async function openWorkspace(meetings = 0) {
  render(
    <AuthProvider>
      <WorkspaceProvider>
        <ToastContextProvider>
          <WorkspaceDashboard />
        </ToastContextProvider>
      </WorkspaceProvider>
    </AuthProvider>,
  );
  // The list loads once the account layer knows the user.
  await screen.findByText("workspace-user@tesvar.test", {}, { timeout: 15_000 });
  await waitFor(() => expect(rows()).toHaveLength(meetings), { timeout: 15_000 });
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
function rows() {
  return Array.from(document.querySelectorAll(".meeting-row-title"), (row) => row.textContent);
}
const banner = () => screen.findByRole("alert");
const finished = (label: string) => screen.findByText(`${label} complete.`, {}, { timeout: 15_000 });

describe("meetings in the workspace", () => {
  it("finds a meeting whose only match is in its transcript", async () => {
    await saveMeetingLocally(meeting({ id: "a", title: "Standup", segments: [{ id: "s", at: 1, text: "The BUDGET is tight" }] }), false, signedInOnPage);
    await saveMeetingLocally(meeting({ id: "b", title: "Retro", notes: "went well" }), false, signedInOnPage);
    await openWorkspace(2);
    expect(rows().sort()).toEqual(["Retro", "Standup"]);
    fireEvent.change(screen.getByLabelText("Search meetings"), { target: { value: "budget" } });
    await waitFor(() => expect(rows()).toEqual(["Standup"]));
    fireEvent.change(screen.getByLabelText("Search meetings"), { target: { value: "nowhere" } });
    expect(await screen.findByText("No conversations found")).toBeTruthy();
  });

  it("guards unsaved edits, and two quick saves run one", async () => {
    await saveMeetingLocally(meeting({}), false, signedInOnPage);
    await openWorkspace(1);
    fireEvent.click(screen.getByText("Meeting"));
    fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Planning" } });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false);
    fireEvent.click(button("Settings"));
    expect(confirm).toHaveBeenCalledWith("Discard unsaved note changes?");
    expect((screen.getByLabelText("Meeting title") as HTMLInputElement).value).toBe("Planning");

    fireEvent.click(button("Save changes"));
    fireEvent.click(button("Save changes"));
    await finished("Save notes");
    expect(records.cloudSaves).toBe(1);
    expect(screen.getByText("Saved meeting")).toBeTruthy();
    expect((await getDoc(doc(device.db, `users/${uid}/meetings/m1`))).data()).toMatchObject({ title: "Planning", notesRevision: 0 });
  });

  it("keeps text typed while Save notes runs, unsaved", async () => {
    await saveMeetingLocally(meeting({}), false, signedInOnPage);
    await openWorkspace(1);
    fireEvent.click(screen.getByText("Meeting"));
    fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Planning" } });
    const commit = deferred();
    records.hold = commit.promise;
    fireEvent.click(button("Save changes"));
    await waitFor(() => expect(records.cloudSaves).toBe(1));
    fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Planning, day two" } });
    fireEvent.change(screen.getByLabelText(/^Your notes/), { target: { value: "Typed during the save" } });
    await act(async () => commit.resolve());
    await finished("Save notes");
    expect((screen.getByLabelText("Meeting title") as HTMLInputElement).value).toBe("Planning, day two");
    expect((screen.getByLabelText(/^Your notes/) as HTMLTextAreaElement).value).toBe("Typed during the save");
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    expect((await getDoc(doc(device.db, `users/${uid}/meetings/m1`))).data()).toMatchObject({ title: "Planning" });

    // The newer edit saves on top of the first save without a conflict.
    records.hold = null;
    fireEvent.click(button("Save changes"));
    await waitFor(() => expect(screen.getByText("Saved meeting")).toBeTruthy(), { timeout: 15_000 });
    expect((await getDoc(doc(device.db, `users/${uid}/meetings/m1`))).data()).toMatchObject({
      title: "Planning, day two",
      notes: "Typed during the save",
    });
  });

  it.each([
    ["Delete meeting", "Permanently delete this meeting and its transcript?", {}],
    ["Generate notes", "Replace your edited notes with generated notes?", { segments: [{ id: "s1", at: 5, text: "We ship on Friday" }] }],
  ])("reports nothing when the question of %s is declined", async (action, question, fields) => {
    await saveMeetingLocally(meeting(fields), false, signedInOnPage);
    await openWorkspace(1);
    fireEvent.click(screen.getByText("Meeting"));
    fireEvent.change(screen.getByLabelText(/^Your notes/), { target: { value: "My own notes" } });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false);
    fireEvent.click(button(action));
    expect(confirm).toHaveBeenCalledWith(question);
    // A run reports its label at once, and its end once the action's promise settles.
    expect(screen.queryByRole("status")).toBeNull();
    await act(async () => {});
    expect(screen.queryByRole("status")).toBeNull();
    expect((screen.getByLabelText(/^Your notes/) as HTMLTextAreaElement).value).toBe("My own notes");
    expect(await loadMeeting(uid, "m1")).toBeDefined();
  });

  it("shows a notes conflict and keeps the local draft", async () => {
    await saveMeetingLocally(meeting({ notes: "first" }), false, signedInOnPage);
    await saveMeetingToCloud(meeting({ notes: "first" }), false, signedInOnPage);
    await setDoc(doc(device.db, `users/${uid}/meetings/m1`), { notes: "from the laptop", notesRevision: 1 }, { merge: true });
    await openWorkspace(1);
    fireEvent.click(screen.getByText("Meeting"));
    fireEvent.change(screen.getByLabelText(/^Your notes/), { target: { value: "from this desk" } });
    fireEvent.click(button("Save changes"));
    expect((await banner()).textContent).toBe(
      "These notes changed on another device. Your draft is still here. Export it, then sync to review the newer version.",
    );
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    expect((await loadMeeting(uid, "m1"))?.notes).toBe("from this desk");
  });

  it("generates notes from the captured speech", async () => {
    await saveMeetingLocally(meeting({ segments: [{ id: "s1", at: 5, text: "We ship the beta on Friday" }] }), false, signedInOnPage);
    await openWorkspace(1);
    fireEvent.click(screen.getByText("Meeting"));
    fireEvent.click(button("Generate notes"));
    await finished("Generate meeting notes");
    const notes = (screen.getByLabelText(/^Your notes/) as HTMLTextAreaElement).value;
    expect(notes).toMatch(/^## Summary\n1 transcript line received\.\n\n- We ship the beta on Friday\n/);
    expect(await loadMeeting(uid, "m1")).toMatchObject({ notes, notesRevision: 1 });
  });

  it("keeps a title typed while Generate notes runs, unsaved over the generated notes, and holds All meetings meanwhile", async () => {
    await saveMeetingLocally(meeting({ segments: [{ id: "s1", at: 5, text: "We ship the beta on Friday" }] }), false, signedInOnPage);
    await openWorkspace(1);
    fireEvent.click(screen.getByText("Meeting"));
    const commit = deferred();
    records.hold = commit.promise;
    fireEvent.click(button("Generate notes"));
    await waitFor(() => expect(records.cloudSaves).toBe(1));
    expect(button("All meetings")).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("Meeting title"), { target: { value: "Beta launch" } });
    await act(async () => commit.resolve());
    await finished("Generate meeting notes");
    expect((screen.getByLabelText("Meeting title") as HTMLInputElement).value).toBe("Beta launch");
    expect((screen.getByLabelText(/^Your notes/) as HTMLTextAreaElement).value).toMatch(/^## Summary\n/);
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    expect(button("All meetings")).toHaveProperty("disabled", false);
    expect(await loadMeeting(uid, "m1")).toMatchObject({ title: "Meeting", notesRevision: 1 });
  });

  it("keeps a deleted meeting away when Sync finds it in the cloud again", async () => {
    await saveMeetingLocally(meeting({ title: "Gone soon" }), false, signedInOnPage);
    await saveMeetingToCloud(meeting({ title: "Gone soon" }), false, signedInOnPage);
    await openWorkspace(1);
    fireEvent.click(screen.getByText("Gone soon"));
    vi.spyOn(window, "confirm").mockReturnValueOnce(true);
    fireEvent.click(button("Delete meeting"));
    await finished("Delete meeting");
    expect(await getRecord(`${uid}/deleted/m1`)).toBe(true);
    expect((await getDoc(doc(device.db, `users/${uid}/meetings/m1`))).exists()).toBe(false);
    // Another device still had it and writes it back.
    const { segments: _segments, ...fields } = meeting({ title: "Gone soon", updatedAt: 99 });
    await setDoc(doc(device.db, `users/${uid}/meetings/m1`), fields);
    fireEvent.click(button("Sync"));
    await finished("Sync meetings");
    expect(rows()).toEqual([]);
    expect(await listLocalMeetings(uid)).toEqual([]);
  });
});

describe("settings in the workspace", () => {
  const openSettings = async (meetings = 0) => {
    await openWorkspace(meetings);
    fireEvent.click(button("Settings"));
    await screen.findByText("Make it yours");
  };

  it("keeps an answer language it does not offer, selected as the last option", async () => {
    await putRecord(`${uid}/preferences`, { outputLanguage: "Klingon" });
    await openSettings();
    const select = (await screen.findByLabelText("Answer language")) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe("Klingon"));
    expect(Array.from(select.options, (option) => option.value)).toEqual([...ANSWER_LANGUAGES, "Klingon"]);
  });

  it("deletes the account only after DELETE in capitals, and a refused deletion touches nothing", async () => {
    await saveMeetingLocally(meeting({}), false, signedInOnPage);
    localStorage.setItem(`tesvar_active_context:${uid}`, "prompt");
    await openSettings(1);
    const field = screen.getByLabelText(/^Type DELETE to confirm/);
    const remove = button("Delete account permanently") as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "delete" } });
    expect(remove.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "DELETE" } });
    expect(remove.disabled).toBe(false);

    vi.mocked(call).mockRejectedValueOnce(new Error("Sign in again, then delete your account."));
    fireEvent.click(remove);
    expect((await banner()).textContent).toBe("Sign in again, then delete your account.");
    expect(await loadMeeting(uid, "m1")).toBeDefined();
    expect(localStorage.getItem(`tesvar_active_context:${uid}`)).toBe("prompt");

    await act(async () => fireEvent.click(button("Delete account permanently")));
    await waitFor(async () => expect(await getRecord(`${uid}/meeting/m1`)).toBeUndefined(), { timeout: 15_000 });
    expect(localStorage.getItem(`tesvar_active_context:${uid}`)).toBeNull();
    await waitFor(() => expect(within(document.body).getByText("Your account")).toBeTruthy());
  });
});
