// The overlay's root with its live answers and toolbar: the real answer pipeline, answer view
// and meeting toolbar under the root, answered by a fake desktop host.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../e2e/fake-host.js";
import { createDesktopAPI } from "../host/desktopAPI";


const { AuthContext } = await import("../account/AuthContext");
const { SessionContext } = await import("../account/SessionContext");
const { WorkspaceProvider } = await import("../records/WorkspaceContext");
const { freshIndexedDB } = await import("../testing/fakeStore");
const { ConversationProvider } = await import("../answers/ConversationContext");
const { MeetingContext } = await import("../capture/meetingCapture");
type MeetingContextValue = import("../capture/meetingCapture").MeetingContextValue;
const { AssistantApp } = await import("./AssistantApp");
const { ONBOARDING_KEY } = await import("../workspace/onboarding");
const { ToastContextProvider } = await import("../ui/toast");
const { authValue, sessionRecord, sessionValue } = await import("../testing/render");

let host: FakeHost;

beforeEach(async () => {
  await freshIndexedDB();
  localStorage.setItem(ONBOARDING_KEY, "done");
  host = installFakeHost();
  for (const name of ["update_content_dimensions", "set_opacity", "set_user_context", "clear_user_context", "cancel_answer"])
    host.handlers[name] = () => null;
  host.handlers.get_opacity = () => 0.8;
  host.handlers.list_audio_input_devices = () => [];
  host.handlers.generate_suggestions = () => ({ success: true, suggestions: [] });
  // Each question is answered with its own words.
  host.handlers.assist_stream = (sent) => `Answer to ${String((sent.request as { question?: unknown }).question)}`;
  window.desktopAPI = createDesktopAPI();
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
  );
}

async function ask(question: string) {
  const input = await screen.findByLabelText<HTMLInputElement>("Question for meeting assistant");
  fireEvent.change(input, { target: { value: question } });
  await waitFor(() => expect(screen.getByRole("button", { name: /Assist/ })).toHaveProperty("disabled", false));
  fireEvent.click(screen.getByRole("button", { name: /Assist/ }));
}

const answerArea = () => document.querySelector(".assistant-content");

describe("content visibility", () => {
  it("opens the answers collapsed by the user again when the next answer is shown", async () => {
    mountOverlay();
    await ask("first");
    await screen.findByText("Answer to first");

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
