import { act, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../e2e/fake-host.js";
import { createDesktopAPI } from "../host/desktopAPI";


const { WorkspaceProvider } = await import("../records/WorkspaceContext");
const { freshIndexedDB } = await import("../testing/fakeStore");
const { ConversationProvider } = await import("../answers/ConversationContext");
const { MeetingContext } = await import("../capture/meetingCapture");
const { AssistantApp } = await import("./AssistantApp");
const { selectView } = await import("./App");
const { contextKey, ContextKeys } = await import("../workspace/activeContext");
const { authValue, renderWithAccount, sessionRecord, sessionValue, toastTitles } = await import("../testing/render");

let host: FakeHost;
const commands = (name: string) => host.calls.filter((call) => call.cmd === name);
const listensTo = (event: string) => [...host.listeners.values()].some((listener) => listener.event === event);

// The overlay under the features' own providers, with no meeting running.
const overlay = (
  <WorkspaceProvider>
    <MeetingContext.Provider value={{ phase: "idle", segments: [], error: null, saveError: null, audioWarning: null, microphoneDevice: null, toggle: async () => {} }}>
      <ConversationProvider>
        <AssistantApp />
      </ConversationProvider>
    </MeetingContext.Provider>
  </WorkspaceProvider>
);

beforeEach(async () => {
  await freshIndexedDB();
  host = installFakeHost();
  host.handlers.list_audio_input_devices = () => [];
  for (const name of ["update_content_dimensions", "set_opacity", "take_screenshot", "set_user_context", "clear_user_context"])
    host.handlers[name] = () => null;
  host.handlers.get_opacity = () => 0.8;
  window.desktopAPI = createDesktopAPI();
  localStorage.clear();
});

describe("screenshot shortcut", () => {
  it("asks for a session first, and captures nothing without one", async () => {
    renderWithAccount(overlay);
    await waitFor(() => expect(listensTo("validate-session-for-screenshot")).toBe(true));
    act(() => host.emit("validate-session-for-screenshot"));
    await waitFor(() => expect(toastTitles()).toEqual(["No active session"]));
    expect(commands("take_screenshot")).toHaveLength(0);
  });

  it("captures while a session runs and words a failure", async () => {
    host.handlers.take_screenshot = () => {
      throw "No monitor under the cursor";
    };
    renderWithAccount(overlay, { session: sessionValue({ currentSession: sessionRecord() }) });
    await waitFor(() => expect(listensTo("validate-session-for-screenshot")).toBe(true));
    act(() => host.emit("validate-session-for-screenshot"));
    await waitFor(() => expect(toastTitles()).toEqual(["Screenshot failed"]));
    expect(commands("take_screenshot")).toHaveLength(1);
    expect(screen.getByText("No monitor under the cursor")).toBeTruthy();
  });
});

describe("window", () => {
  it.each([
    [null, "0.8"],
    [0, "0.8"],
    [0.55, "0.55"],
  ])("takes a stored opacity of %s as %s", async (stored, shown) => {
    host.handlers.get_opacity = () => stored;
    const { container } = renderWithAccount(overlay);
    await waitFor(() => expect(commands("get_opacity")).toHaveLength(1));
    const shell = container.querySelector<HTMLElement>(".assistant-shell")!;
    await waitFor(() => expect(shell.style.backgroundColor).toContain(`/ ${shown})`));
  });

  it("sends the shell's size at once", async () => {
    renderWithAccount(overlay);
    await waitFor(() => expect(commands("update_content_dimensions")[0]?.args).toEqual({ dimensions: { width: 0, height: 0 } }));
  });
});

describe("user context hand-off", () => {
  it("passes the user's active context, else clears it", async () => {
    localStorage.setItem(contextKey(ContextKeys.active, "ada"), "Interview for a data role.");
    const view = renderWithAccount(overlay);
    await waitFor(() => expect(commands("set_user_context").map((call) => call.args)).toEqual([{ prompt: "Interview for a data role." }]));
    view.update({ auth: authValue({ userData: null }) });
    await waitFor(() => expect(commands("clear_user_context")).toHaveLength(1));
  });
});

describe("start request", () => {
  it("toasts a start that fails", async () => {
    const session = sessionValue({ startSession: vi.fn(async () => Promise.reject(new Error("You already have an active session. Please end it first."))) });
    renderWithAccount(overlay, { session });
    await act(async () => screen.getByRole("button", { name: "Start" }).click());
    await waitFor(() => expect(toastTitles()).toEqual(["Couldn't start session"]));
    expect(session.startSession).toHaveBeenCalledWith({});
  });
});

it.each([
  ["?view=workspace", "workspace"],
  ["?view=Workspace", "assistant"],
  ["?view=workspaces", "assistant"],
  ["", "assistant"],
])("the address %j selects the %s view", (search, view) => {
  expect(selectView(search)).toBe(view);
});
