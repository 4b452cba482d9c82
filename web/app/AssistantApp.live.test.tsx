// The overlay's root with its live answers and toolbar: the real answer pipeline, answer view
// and meeting toolbar under the root, answered by a fake desktop host.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopAPI } from "../host/desktopAPI";
import { fakeBridge, type FakeHost } from "../testing/fakeBridge";

// Icons stand in the header, the answers and the toolbar but not in the transcript: their renders
// count every part of the overlay but the transcript rendering again.
const iconRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../ui/icons", async (original) => {
  const actual = await original<typeof import("../ui/icons")>();
  return {
    ...actual,
    Icon: (props: Parameters<typeof actual.Icon>[0]) => {
      iconRenders.count += 1;
      return actual.Icon(props);
    },
  };
});


const { AuthContext } = await import("../account/AuthContext");
const { SessionContext } = await import("../account/SessionContext");
const { WorkspaceProvider } = await import("../records/PreferencesContext");
const { freshIndexedDB } = await import("../testing/fakeStore");
const { ConversationProvider } = await import("../answers/ConversationContext");
const { MeetingCapture } = await import("../capture/meetingCapture");
const { MeetingContext } = await import("../capture/MeetingContext");
type MeetingContextValue = import("../capture/MeetingContext").MeetingContextValue;
type MeetingServices = import("../capture/meetingCapture").MeetingServices;
const { AssistantApp } = await import("./AssistantApp");
const { ONBOARDING_KEY } = await import("./tour/onboarding");
const { ToastContextProvider } = await import("../ui/toast");
const { authValue, sessionRecord, sessionValue, withBridge } = await import("../testing/render");
const { standInLink } = await import("../testing/liveLink");

let host: FakeHost;

let bridge: DesktopAPI;

beforeEach(async () => {
  await freshIndexedDB();
  localStorage.setItem(ONBOARDING_KEY, "done");
  ({ host, bridge } = fakeBridge());
  for (const name of ["update_content_dimensions", "set_opacity", "set_user_context", "clear_user_context", "cancel_answer"])
    host.handlers[name] = () => null;
  host.handlers.get_opacity = () => 0.8;
  host.handlers.list_audio_input_devices = () => [];
  host.handlers.generate_suggestions = () => ({ success: true, suggestions: [] });
  // Each question is answered with its own words.
  host.handlers.assist_stream = (sent) => `Answer to ${String((sent.request as { question?: unknown }).question)}`;
});

afterEach(async () => {
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  localStorage.clear();
});

function mountOverlay() {
  const meeting: MeetingContextValue = { phase: "idle", segments: [], error: null, saveError: null, audioWarning: null, microphoneDevice: null, toggle: async () => {} };
  return render(
    <AuthContext.Provider value={authValue()}>
      <SessionContext.Provider value={sessionValue({ currentSession: sessionRecord() })}>
        <WorkspaceProvider>
          <MeetingContext.Provider value={meeting}>
            <ConversationProvider>
              <ToastContextProvider>
                <AssistantApp />
              </ToastContextProvider>
            </ConversationProvider>
          </MeetingContext.Provider>
        </WorkspaceProvider>
      </SessionContext.Provider>
    </AuthContext.Provider>,
    withBridge(bridge),
  );
}

// The first answer and the first Listen load the answer view's and the capture's modules; on a
// machine busy with other suites that takes longer than the usual wait.
const firstLoad = { timeout: 30_000 };

async function ask(question: string) {
  const input = await screen.findByLabelText<HTMLInputElement>("Question for meeting assistant", {}, firstLoad);
  fireEvent.change(input, { target: { value: question } });
  await waitFor(() => expect(screen.getByRole("button", { name: /Assist/ })).toHaveProperty("disabled", false));
  fireEvent.click(screen.getByRole("button", { name: /Assist/ }));
}

const answerArea = () => document.querySelector(".assistant-content");

describe("content visibility", { timeout: 60_000 }, () => {
  it("opens the answers collapsed by the user again when the next answer is shown", async () => {
    mountOverlay();
    await ask("first");
    await screen.findByText("Answer to first", {}, firstLoad);

    fireEvent.click(screen.getByRole("button", { name: "Collapse answers" }));
    expect(answerArea()).toBeNull();

    await ask("second");
    await screen.findByText("Answer to second");
    expect(answerArea()).not.toBeNull();
    expect(screen.getByRole("button", { name: "Collapse answers" })).toBeTruthy();
  });

  it("keeps the answers collapsed while the shown answer only finishes", async () => {
    let finish: (answer: string) => void = () => {};
    host.handlers.assist_stream = () => new Promise((resolve) => (finish = resolve));
    mountOverlay();
    await ask("first");
    await screen.findByRole("button", { name: "Stop answer" });
    fireEvent.click(screen.getByRole("button", { name: "Collapse answers" }));
    act(() => finish("Answer to first"));
    // The toolbar offers Assist again once the answer has its outcome.
    await screen.findByRole("button", { name: /Assist/ });
    expect(answerArea()).toBeNull();
    expect(screen.getByRole("button", { name: "Show answers" })).toBeTruthy();
  });
});

// The overlay over the real meeting capture, running its session or after the session's end.
function liveOverlay(services: MeetingServices) {
  const running = sessionRecord();
  return (ended: boolean) => (
    <AuthContext.Provider value={authValue()}>
      <SessionContext.Provider
        value={sessionValue(ended ? { lastEndedSession: { ...running, isActive: false, durationSeconds: 60 } } : { currentSession: running })}
      >
        <WorkspaceProvider>
          <MeetingCapture
            uid="ada"
            session={ended ? null : running}
            lastEndedSessionId={ended ? running.id : null}
            preferences={{ saveHistory: false, microphoneDevice: "", transcriptionLanguage: "auto" }}
            preferencesReady
            services={services}
          >
            <ConversationProvider>
              <ToastContextProvider>
                <AssistantApp />
              </ToastContextProvider>
            </ConversationProvider>
          </MeetingCapture>
        </WorkspaceProvider>
      </SessionContext.Provider>
    </AuthContext.Provider>
  );
}

// One click, once the session lets the button act: a click on every retry of a wait would stop a
// start that is still on its way on a slow machine.
async function listen() {
  const listenButton = () => screen.getByRole<HTMLButtonElement>("button", { name: /Listen/ });
  await waitFor(() => expect(listenButton().disabled).toBe(false), firstLoad);
  fireEvent.click(listenButton());
  await screen.findByText("Listening", {}, firstLoad);
}

describe("the live transcript", { timeout: 60_000 }, () => {
  it("reaches the toolbar, an answer's evidence and the session's summary, rendering nothing but the transcript again", async () => {
    host.handlers.start_transcription_capture = () => ({ microphone: true, microphoneError: null, microphoneDevice: "Desk mic", microphoneNotice: null });
    host.handlers.cancel_transcription_capture = () => null;
    let say: (text: string) => void = () => {};
    const services: MeetingServices = {
      store: { loadMeeting: async () => undefined, saveMeetingLocally: async () => {}, saveMeetingToCloud: async (meeting) => meeting },
      capture: () => bridge.transcription,
      connect: async (_readChunks, onText) => {
        say = onText;
        return standInLink();
      },
    };
    const overlay = liveOverlay(services);
    const view = render(overlay(false), withBridge(bridge));
    await listen();

    // The offered question changes the root's input (the conversation's own state); the words
    // after it change only the transcript.
    act(() => say("okay. so what is your notice period?"));
    const question = screen.getByLabelText<HTMLInputElement>("Question for meeting assistant");
    await waitFor(() => expect(question.value).toBe("so what is your notice period?"));
    const before = iconRenders.count;
    act(() => say("okay. so what is your notice period? I think"));
    await waitFor(() => expect(document.querySelector(".meeting-transcript")?.textContent).toContain("period? I think"));
    expect(iconRenders.count - before).toBe(0);

    // An answer asked for now grounds itself in the transcript as it stands.
    fireEvent.click(screen.getByRole("button", { name: /Assist/ }));
    await screen.findByText("Answer to so what is your notice period?");
    const asked = host.calls.find((call) => call.cmd === "assist_stream")?.args.request as { evidence?: string };
    expect(asked.evidence).toContain("okay. so what is your notice period? I think");

    view.rerender(overlay(true));
    const summary = await screen.findByRole("dialog");
    expect(summary.textContent).toContain("okay. so what is your notice period? I think");
  });

  it("reaches the summary and its AI summary with the last words the capture's close delivers", async () => {
    host.handlers.start_transcription_capture = () => ({ microphone: true, microphoneError: null, microphoneDevice: null, microphoneNotice: null });
    host.handlers.cancel_transcription_capture = () => null;
    host.handlers.generate_session_summary = () => ({ success: true, summary: "Start in May." });
    let say: (text: string) => void = () => {};
    let deliver: ((text: string) => void) | null = null;
    const services: MeetingServices = {
      store: { loadMeeting: async () => undefined, saveMeetingLocally: async () => {}, saveMeetingToCloud: async (meeting) => meeting },
      capture: () => bridge.transcription,
      connect: async (_readChunks, onText) => {
        say = onText;
        return { ...standInLink(), finish: () => new Promise<string | null>((resolve) => (deliver = resolve)) };
      },
    };
    const overlay = liveOverlay(services);
    const view = render(overlay(false), withBridge(bridge));
    await listen();
    act(() => say("when could you start?"));
    await waitFor(() => expect(document.querySelector(".meeting-transcript")?.textContent).toContain("could you start?"));

    view.rerender(overlay(true));
    await waitFor(() => expect(deliver).not.toBeNull());
    await act(async () => deliver!("when could you start? In May"));
    const summary = await screen.findByRole("dialog");
    expect(summary.textContent).toContain("when could you start? In May");
    fireEvent.click(screen.getByRole("button", { name: /Generate AI Summary/ }));
    await screen.findByText("Start in May.");
    const sent = host.calls.find((call) => call.cmd === "generate_session_summary")?.args.items as Array<{ answer: string }>;
    expect(sent.map((item) => item.answer).join("\n")).toContain("when could you start? In May");
  });
});
