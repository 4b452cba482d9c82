import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { useEffect, useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopAPI } from "../host/desktopAPI";
import { fakeBridge, type FakeHost } from "../testing/fakeBridge";

// The header throws while the test asks it to: a render error inside the root.
const crash = vi.hoisted(() => ({ now: false }));
vi.mock("./TopHeader", async (original) => {
  const actual = await original<typeof import("./TopHeader")>();
  const Header = actual.TopHeader;
  return {
    TopHeader: (props: Parameters<typeof Header>[0]) => {
      if (crash.now) throw new Error("header broke");
      return <Header {...props} />;
    },
  };
});


const { WorkspaceProvider } = await import("../records/PreferencesContext");
const { freshIndexedDB } = await import("../testing/fakeStore");
const { ConversationProvider, useConversation } = await import("../answers/ConversationContext");
const { MeetingContext, MeetingFinalTranscriptContext } = await import("../capture/MeetingContext");
const { CrashBoundary } = await import("./CrashBoundary");
const { HISTORY_LIMIT_TEXT } = await import("../records/sessionHistory");
const { ONBOARDING_KEY } = await import("./tour/onboarding");
const { silenceRenderErrors } = await import("../testing/renderErrors");
const { AssistantApp } = await import("./AssistantApp");
const { selectView } = await import("./App");
const { contextKey, ContextKeys } = await import("../context/activeContext");
const { authValue, renderWithAccount, sessionRecord, sessionValue, toastTitles } = await import("../testing/render");

let host: FakeHost;

let bridge: DesktopAPI;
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
  ({ host, bridge } = fakeBridge());
  host.handlers.list_audio_input_devices = () => [];
  for (const name of ["update_content_dimensions", "set_opacity", "take_screenshot", "set_user_context", "clear_user_context"])
    host.handlers[name] = () => null;
  host.handlers.get_opacity = () => 0.8;
  localStorage.clear();
});

describe("screenshot shortcut", () => {
  it("asks for a session first, and captures nothing without one", async () => {
    renderWithAccount(overlay, { bridge });
    await waitFor(() => expect(listensTo("validate-session-for-screenshot")).toBe(true));
    act(() => host.emit("validate-session-for-screenshot"));
    await waitFor(() => expect(toastTitles()).toEqual(["No active session"]));
    expect(commands("take_screenshot")).toHaveLength(0);
  });

  it("captures while a session runs and words a failure", async () => {
    host.handlers.take_screenshot = () => {
      throw "No monitor under the cursor";
    };
    renderWithAccount(overlay, { bridge, session: sessionValue({ currentSession: sessionRecord() }) });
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
    const { container } = renderWithAccount(overlay, { bridge });
    await waitFor(() => expect(commands("get_opacity")).toHaveLength(1));
    const shell = container.querySelector<HTMLElement>(".assistant-shell")!;
    await waitFor(() => expect(shell.style.backgroundColor).toContain(`/ ${shown})`));
  });

  it("sends the shell's size at once", async () => {
    renderWithAccount(overlay, { bridge });
    await waitFor(() => expect(commands("update_content_dimensions")[0]?.args).toEqual({ dimensions: { width: 0, height: 0 } }));
  });
});

describe("user context hand-off", () => {
  it("passes the user's active context, else clears it", async () => {
    localStorage.setItem(contextKey(ContextKeys.active, "ada"), "Interview for a data role.");
    const view = renderWithAccount(overlay, { bridge });
    await waitFor(() => expect(commands("set_user_context").map((call) => call.args)).toEqual([{ prompt: "Interview for a data role." }]));
    view.update({ auth: authValue({ userData: null }) });
    await waitFor(() => expect(commands("clear_user_context")).toHaveLength(1));
  });
});

describe("start request", () => {
  it("toasts a start that fails", async () => {
    const session = sessionValue({ startSession: vi.fn(async () => Promise.reject(new Error("You already have an active session. Please end it first."))) });
    renderWithAccount(overlay, { bridge, session });
    await act(async () => screen.getByRole("button", { name: "Start" }).click());
    await waitFor(() => expect(toastTitles()).toEqual(["Couldn't start session"]));
    expect(session.startSession).toHaveBeenCalledWith({});
  });
});

describe("session end", () => {
  const running = sessionRecord();
  // Each end is its own record, as the session provider makes it.
  const ended = () => ({ ...running, isActive: false, durationSeconds: 90 });
  const segments = [{ id: "seg", at: running.startedAt.getTime(), text: "so when can you start?" }];

  // Answers of the running session, added as the pipeline adds them.
  function Answers({ count }: { count: number }) {
    const { addContentItem } = useConversation();
    const [added, setAdded] = useState(false);
    useEffect(() => {
      if (added) return;
      for (let i = 0; i < count; i += 1)
        addContentItem({ id: `chat-${i}`, type: "chat", question: `Q${i}`, answer: `A${i}`, timestamp: i, status: "complete" });
      setAdded(true);
    }, [added, addContentItem, count]);
    return added ? <span data-testid="answers-added" /> : null;
  }

  beforeEach(() => localStorage.setItem(ONBOARDING_KEY, "done"));

  const endedOverlay = (answers: number) => (
    <WorkspaceProvider>
      <MeetingContext.Provider value={{ phase: "idle", segments, error: null, saveError: null, audioWarning: null, microphoneDevice: null, toggle: async () => {} }}>
        <MeetingFinalTranscriptContext.Provider value={async () => segments}>
          <ConversationProvider>
            <Answers count={answers} />
            <CrashBoundary>
              <AssistantApp />
            </CrashBoundary>
          </ConversationProvider>
        </MeetingFinalTranscriptContext.Provider>
      </MeetingContext.Provider>
    </WorkspaceProvider>
  );

  it("opens an ended session's summary once: \"Try again\" after a crash does not bring it back", async () => {
    const view = renderWithAccount(endedOverlay(0), { bridge, session: sessionValue({ lastEndedSession: ended() }) });
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    crash.now = true;
    silenceRenderErrors();
    view.update({ auth: authValue() });
    await screen.findByText("Something went wrong");
    crash.now = false;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Try again" })));
    await screen.findByRole("button", { name: "Start" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("tells the user when the history of a session over the limit is not saved", async () => {
    const view = renderWithAccount(endedOverlay(2001), { bridge, session: sessionValue({ currentSession: running }) });
    await screen.findByTestId("answers-added");
    view.update({ session: sessionValue({ lastEndedSession: ended() }) });
    // The history's code, the cloud's with it, loads first.
    await waitFor(() => expect(toastTitles()).toEqual(["History not saved"]), { timeout: 15_000 });
    expect(screen.getByText(HISTORY_LIMIT_TEXT)).toBeTruthy();
    expect((await screen.findByRole("dialog")).querySelectorAll(".summary-card")).toHaveLength(2002);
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
