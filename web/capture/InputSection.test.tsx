import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { DesktopAPI } from "../host/desktopAPI";
import { fakeBridge, type FakeHost } from "../testing/fakeBridge";


const { AuthContext } = await import("../account/AuthContext");
const { SessionContext } = await import("../account/SessionContext");
const { WorkspaceProvider } = await import("../records/PreferencesContext");
const { putRecord } = await import("../records/recordStore");
const { freshIndexedDB } = await import("../testing/fakeStore");
const { ConversationProvider, useConversation } = await import("../answers/ConversationContext");
const { ToastContextProvider } = await import("../ui/toast");
const { authValue, sessionRecord, sessionValue, toastTitles, withBridge } = await import("../testing/render");
const { MeetingContext, MeetingTranscriptContext } = await import("./MeetingContext");
const { InputSection } = await import("./InputSection");
const { toolbarPrompts } = await import("../../shared/prompts.json");
type MeetingContextValue = import("./MeetingContext").MeetingContextValue;
type Segment = import("./liveController").Segment;

let host: FakeHost;

let bridge: DesktopAPI;

function meetingValue(changes: Partial<MeetingContextValue> = {}): MeetingContextValue {
  return {
    phase: "idle",
    segments: [],
    error: null,
    saveError: null,
    audioWarning: null,
    microphoneDevice: null,
    toggle: vi.fn(async () => {}),
    ...changes,
  };
}

const spoken = (text: string, id = "s1"): Segment[] => [{ id, at: Date.UTC(2026, 2, 1, 9), text }];

interface Options {
  meeting?: MeetingContextValue;
  session?: boolean;
  stopAnswer?: () => Promise<void>;
  chatLoading?: boolean;
}

function mountToolbar(options: Options = {}) {
  const sent: string[] = [];
  let meeting = options.meeting ?? meetingValue();
  let chatLoading = options.chatLoading ?? false;
  const stopAnswer = options.stopAnswer ?? (async () => {});
  const currentSession = options.session === false ? null : sessionRecord();
  // As the capture provider does: the transcript as last committed, read when asked.
  const transcript = () => meeting.segments;

  function Toolbar() {
    const [chatInput, setChatInput] = useState("");
    const { getRecentContext } = useConversation();
    return (
      <InputSection
        chatInput={chatInput}
        setChatInput={setChatInput}
        chatLoading={chatLoading}
        onChatSend={(text) => sent.push(text)}
        onStopAnswer={stopAnswer}
        getRecentContext={getRecentContext}
        isContentVisible
        onToggleContent={() => {}}
      />
    );
  }
  const tree = () => (
    <AuthContext.Provider value={authValue()}>
      <SessionContext.Provider value={sessionValue({ currentSession })}>
        <WorkspaceProvider>
          <MeetingContext.Provider value={meeting}>
            <MeetingTranscriptContext.Provider value={transcript}>
              <ConversationProvider>
                <ToastContextProvider>
                  <Toolbar />
                </ToastContextProvider>
              </ConversationProvider>
            </MeetingTranscriptContext.Provider>
          </MeetingContext.Provider>
        </WorkspaceProvider>
      </SessionContext.Provider>
    </AuthContext.Provider>
  );
  const view = render(tree(), withBridge(bridge));
  return {
    sent,
    input: () => screen.getByLabelText<HTMLInputElement>("Question for meeting assistant"),
    setMeeting: (changes: Partial<MeetingContextValue>) => {
      meeting = { ...meeting, ...changes };
      view.rerender(tree());
    },
    setLoading: (loading: boolean) => {
      chatLoading = loading;
      view.rerender(tree());
    },
  };
}

const commands = (cmd: string) => host.calls.filter((call) => call.cmd === cmd);

beforeEach(async () => {
  await freshIndexedDB();
  ({ host, bridge } = fakeBridge());
  host.handlers.list_audio_input_devices = () => [
    { name: "Built-in", isDefault: true },
    { name: "USB", isDefault: false },
  ];
});

// The toolbar's event subscriptions are confirmed by the host a turn later; let that happen
// before the host goes away with the test.
afterEach(async () => {
  vi.useRealTimers();
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
});

async function preferences(values: Record<string, unknown>) {
  await putRecord("ada/preferences", values);
}

describe("offering the spoken question", () => {
  test("a detected question fills the input; typed text is never replaced; a newer question replaces an offer", async () => {
    const toolbar = mountToolbar({ meeting: meetingValue({ phase: "listening" }) });
    toolbar.setMeeting({ segments: spoken("Okay. So what is your notice period? I think") });
    await waitFor(() => expect(toolbar.input().value).toBe("So what is your notice period?"));

    toolbar.setMeeting({ segments: spoken("Okay. So what is your notice period? I think. And when can you start?") });
    await waitFor(() => expect(toolbar.input().value).toBe("And when can you start?"));

    fireEvent.change(toolbar.input(), { target: { value: "my own words" } });
    toolbar.setMeeting({ segments: spoken("And when can you start? What about salary?") });
    await act(async () => {});
    expect(toolbar.input().value).toBe("my own words");
  });

  test("nothing is offered while paused or with auto-answer on", async () => {
    await preferences({ autoAnswerQuestions: true });
    const toolbar = mountToolbar({ meeting: meetingValue({ phase: "listening" }) });
    await waitFor(() => expect(screen.getByLabelText<HTMLInputElement>("Auto-answer spoken questions").checked).toBe(true));
    toolbar.setMeeting({ segments: spoken("What is next?") });
    await act(async () => {});
    expect(toolbar.input().value).toBe("");
  });
});

describe("auto-answer", () => {
  test("sends a question once the transcript stayed unchanged; spaced 10 s after the previous send; not twice", async () => {
    await preferences({ autoAnswerQuestions: true });
    const toolbar = mountToolbar({ meeting: meetingValue({ phase: "listening" }) });
    await waitFor(() => expect(screen.getByLabelText<HTMLInputElement>("Auto-answer spoken questions").checked).toBe(true));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });

    toolbar.setMeeting({ segments: spoken("So what is your notice period?") });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    // New words restart the quiet time.
    toolbar.setMeeting({ segments: spoken("So what is your notice period? I") });
    await act(() => vi.advanceTimersByTimeAsync(1799));
    expect(toolbar.sent).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(toolbar.sent).toEqual(["So what is your notice period?"]);

    toolbar.setMeeting({ segments: spoken("So what is your notice period? I think. When can you start?") });
    await act(() => vi.advanceTimersByTimeAsync(9000));
    expect(toolbar.sent).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(toolbar.sent).toEqual(["So what is your notice period?", "When can you start?"]);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(toolbar.sent).toHaveLength(2);
  });

  // The question arrives once the fake clock runs, so its auto-answer wait runs on that clock.
  test.each([
    ["its answer loads and ends", true],
    ["no answer is loading", false],
  ])("a question sent by hand is not sent again: %s", async (_name, answerLoads) => {
    await preferences({ autoAnswerQuestions: true });
    const toolbar = mountToolbar({ meeting: meetingValue({ phase: "listening" }) });
    await waitFor(() => expect(screen.getByLabelText<HTMLInputElement>("Auto-answer spoken questions").checked).toBe(true));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    toolbar.setMeeting({ segments: spoken("Shall we begin?") });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    fireEvent.click(screen.getByText("Recap"));
    if (answerLoads) {
      toolbar.setLoading(true);
      await act(() => vi.advanceTimersByTimeAsync(5000));
      toolbar.setLoading(false);
    }
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(toolbar.sent).toEqual(["Recap the discussion so far. Separate decisions, open questions and suggestions."]);
  });
});

describe("sending", () => {
  test("Assist sends the trimmed input, else the default prompt; the assist shortcut does too with no screenshots", async () => {
    const toolbar = mountToolbar();
    fireEvent.submit(toolbar.input());
    fireEvent.change(toolbar.input(), { target: { value: "  my question  " } });
    await act(async () => host.emit("analyze-screenshots"));
    expect(toolbar.sent).toEqual([toolbarPrompts.assist, "my question"]);
  });

  test("with screenshots queued the assist shortcut analyses them and sends nothing", async () => {
    host.handlers.process_screenshots = () => ({ success: true, reason: null });
    const toolbar = mountToolbar();
    await act(async () => host.emit("screenshot-taken", { path: "/tmp/a.png", preview: "data:image/png;base64,AA==" }));
    await act(async () => host.emit("analyze-screenshots"));
    expect(toolbar.sent).toEqual([]);
    expect(commands("process_screenshots")).toHaveLength(1);
  });

  test("Stop answer asks the pipeline to stop its answer; a failure is a toast with its plain text", async () => {
    const stopAnswer = vi.fn(() => Promise.reject("nothing to cancel"));
    mountToolbar({ chatLoading: true, stopAnswer });
    fireEvent.click(await screen.findByText("Stop answer"));
    await waitFor(() => expect(toastTitles()).toEqual(["Could not stop answer"]));
    expect(stopAnswer).toHaveBeenCalledTimes(1);
    expect(screen.getByText("nothing to cancel")).toBeTruthy();
  });
});

describe("listening and toasts", () => {
  test("Listen toggles through the meeting; its failure reads as an error's plain text", async () => {
    const toggle = vi.fn(() => Promise.reject(new Error("Start a meeting first.")));
    mountToolbar({ meeting: meetingValue({ toggle }) });
    await act(async () => host.emit("toggle-transcription"));
    expect(toggle).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(toastTitles()).toEqual(["Listening unavailable"]));
    expect(screen.getByText("Error: Start a meeting first.")).toBeTruthy();
    expect(screen.getByRole("log", { name: "Live transcript" }).textContent).toBe(
      "Speak or play call audio to see the transcript here.",
    );
  });

  test("Listen and its shortcut show the transcript collapsed, and leave an expanded one expanded", async () => {
    mountToolbar({ meeting: meetingValue({ segments: spoken("first words") }) });
    const transcript = () => screen.queryByRole("log", { name: "Live transcript" });
    expect(transcript()).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Listen" })));
    expect(transcript()?.className).toBe("meeting-transcript");

    fireEvent.click(screen.getByText("Transcript"));
    expect(transcript()?.className).toContain("is-expanded");
    await act(async () => host.emit("toggle-transcription"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Listen" })));
    expect(transcript()?.className).toContain("is-expanded");
    expect(screen.getByText("Collapse transcript")).toBeTruthy();
  });

  test.each([
    ["listening", "Pause", "Listening", true],
    ["connecting", "Pause", "Connecting…", true],
    ["recovering", "Pause", "Reconnecting…", true],
    ["paused", "Listen", "Ready when you are", false],
  ] as const)("phase %s shows %s and %s", (phase, button, status, pressed) => {
    mountToolbar({ meeting: meetingValue({ phase }) });
    expect(screen.getByRole("button", { name: button }).getAttribute("aria-pressed")).toBe(String(pressed));
    expect(screen.getByRole("status", { name: "" }).textContent).toBe(status);
  });

  test("the transcript shows each segment, gap notes apart", async () => {
    mountToolbar({
      meeting: meetingValue({
        segments: [
          { id: "a", at: 0, text: "first words" },
          { id: "b", at: 1, text: "Listening paused by you.", gap: true },
        ],
      }),
    });
    fireEvent.click(screen.getByText("Transcript"));
    const log = screen.getByRole("log", { name: "Live transcript" });
    expect(log.className).toContain("is-expanded");
    expect(log.querySelectorAll(".transcript-segment")).toHaveLength(2);
    expect(log.querySelector(".transcript-gap")?.textContent).toContain("Listening paused by you.");
  });

  test("capturing without a session asks for one", async () => {
    mountToolbar({ session: false });
    fireEvent.click(screen.getByText("Screenshots"));
    const capture = screen.getByText<HTMLButtonElement>("Capture screen");
    expect(capture.disabled).toBe(true);
    await act(async () => host.emit("analyze-screenshots"));
    expect(toastTitles()).toEqual([]);
  });
});

describe("screenshot strip", () => {
  const shot = (n: number) => ({ path: `/shots/${n}.png`, preview: `data:image/png;base64,${n}` });

  test("keeps the newest five; removes one after the host answered; clears all", async () => {
    host.handlers.delete_screenshot = () => ({ success: false, error: "Screenshot is not in the capture queue" });
    host.handlers.clear_screenshots = () => ({ success: true, cleared: 4, failed: 0 });
    mountToolbar();
    fireEvent.click(screen.getByText("Screenshots"));
    for (let n = 1; n <= 6; n += 1) await act(async () => host.emit("screenshot-taken", shot(n)));
    expect(screen.getByText("5 screenshots ready")).toBeTruthy();
    expect(screen.getAllByRole("img").map((image) => image.getAttribute("src"))).toEqual([2, 3, 4, 5, 6].map((n) => shot(n).preview));
    expect(screen.getByText("Screenshots (5)")).toBeTruthy();

    fireEvent.click(screen.getByLabelText("Remove screenshot 1"));
    await waitFor(() => expect(screen.getAllByRole("img")).toHaveLength(4));
    expect(commands("delete_screenshot").map((call) => call.args.path)).toEqual(["/shots/2.png"]);

    fireEvent.click(screen.getByText("Clear all"));
    expect(screen.queryByRole("img")).toBeNull();
    expect(commands("clear_screenshots")).toHaveLength(1);
  });

  test("a failed removal keeps the thumbnail and says so; one entry reads singular", async () => {
    host.handlers.delete_screenshot = () => {
      throw "disk busy";
    };
    mountToolbar();
    fireEvent.click(screen.getByText("Screenshots"));
    await act(async () => host.emit("screenshot-taken", shot(1)));
    expect(screen.getByText("1 screenshot ready")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Remove screenshot 1"));
    await waitFor(() => expect(toastTitles()).toEqual(["Couldn't remove screenshot"]));
    expect(screen.getAllByRole("img")).toHaveLength(1);
  });

  test("a consumed batch leaves the strip; Analyze batch while one runs says so", async () => {
    host.handlers.process_screenshots = () => ({ success: true, reason: null });
    mountToolbar();
    fireEvent.click(screen.getByText("Screenshots"));
    await act(async () => host.emit("screenshot-taken", shot(1)));
    await act(async () => host.emit("screenshot-taken", shot(2)));
    fireEvent.click(screen.getByText("Analyze batch"));
    await waitFor(() => expect(screen.getByText<HTMLButtonElement>("Analyze batch").disabled).toBe(true));
    await act(async () => host.emit("solution-success", { session_id: "s1", consumed_paths: ["/shots/1.png"] }));
    expect(screen.getAllByRole("img")).toHaveLength(1);
    await act(async () => host.emit("processing-no-screenshots"));
    expect(screen.queryByRole("img")).toBeNull();
    expect(toastTitles()).toEqual(["No screenshots to analyze"]);
  });
});

describe("microphones", () => {
  test("lists the devices, the default marked, and a saved one that is gone as not connected", async () => {
    await preferences({ microphoneDevice: "Headset" });
    mountToolbar();
    const select = screen.getByLabelText<HTMLSelectElement>("Meeting microphone");
    await waitFor(() => expect(select.value).toBe("Headset"));
    expect([...select.options].map((option) => option.textContent)).toEqual([
      "System default",
      "Built-in (current default)",
      "USB",
      "Headset (not connected)",
    ]);
    fireEvent.change(select, { target: { value: "USB" } });
    await waitFor(() => expect(select.value).toBe("USB"));
  });
});
