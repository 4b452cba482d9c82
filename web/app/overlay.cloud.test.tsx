// The whole overlay, every provider of the page as the program stacks them, on the emulators:
// the desktop host is the fake one (a screenshot queue of its own, scripted answers), the live
// speech link a stand-in. What a session leaves behind when it ends, here or elsewhere, is read
// back from the emulators.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { listDocuments, readDocument } from "../../cloud/dev/emulator-rest.mjs";
import { bringPageOnline, cloudSuite, loadRules, OWN_RULES, takePageOffline } from "../testing/pageCloud";
import { callable } from "../account/callables";
import { sessionService } from "../account/sessionService";
import { createDesktopAPI, type DesktopAPI } from "../host/desktopAPI";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { processStack } from "../testing/cloudStack";
import { deferred, toastTitles } from "../testing/render";
import { getRecord, putRecord } from "../records/recordStore";
import { HISTORY_REFUSED_TEXT } from "../records/sessionHistory";

vi.mock("../capture/liveConnection", async (original) => ({
  ...(await original<typeof import("../capture/liveConnection")>()),
  connectLiveTranscription: async () => (await import("../testing/liveLink")).standInLink(),
}));

const { App } = await import("./App");

const suite = cloudSuite("overlay-second-client", "overlay-user");
let host: FakeHost;
let bridge: DesktopAPI;
let queue: string[];
let answers: Array<() => Promise<string> | string>;
let suggestions: Array<() => Promise<unknown> | unknown>;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tesvar_onboarding_v1", "done");
  queue = [];
  answers = [];
  suggestions = [];
  host = installFakeHost();
  const own: FakeHost["handlers"] = {
    get_opacity: () => 0.8,
    take_screenshot: (_args, fake) => {
      const path = `/shots/${queue.length + 1}.png`;
      queue.push(path);
      fake.emit("screenshot-taken", { path, preview: "data:image/png;base64," });
      return null;
    },
    clear_screenshots: () => {
      const cleared = queue.length;
      queue = [];
      return { success: true, cleared, failed: 0 };
    },
    assist_stream: async (args, fake) => {
      const answer = await (answers.shift() ?? (() => "An answer of some length."))();
      fake.send(args.onEvent, 0, answer);
      fake.end(args.onEvent, 1);
      return answer;
    },
    gemini_chat_stream: async (args, fake) => {
      const answer = await (answers.shift() ?? (() => "A refined answer."))();
      fake.send(args.onEvent, 0, answer);
      fake.end(args.onEvent, 1);
      return answer;
    },
    generate_suggestions: () => (suggestions.shift() ?? (() => ({ success: false })))(),
    start_transcription_capture: () => ({ microphone: true, microphoneError: null, microphoneDevice: "Desk mic", microphoneNotice: null }),
    read_transcription_chunks: () => [],
  };
  // Everything else the overlay asks of the host (window fitting, opacity, tokens) succeeds.
  host.handlers = new Proxy(own, { get: (handlers, name: string) => handlers[name] ?? (() => null) });
  bridge = createDesktopAPI();
});

const button = (name: string) => screen.getByRole("button", { name });
const questionInput = () => screen.getByLabelText("Question for meeting assistant") as HTMLInputElement;
const answerText = () => document.querySelector(".answer-card .markdown-content")?.textContent ?? null;

// Read through the emulator's REST endpoint: no listen stream of a second client in the way.
const stack = processStack();
const fieldsOf = async (path: string) => (await readDocument(stack.firestoreHost, stack.project, path))?.fields;

async function activeSessionId(): Promise<string> {
  return waitFor(async () => {
    const id = (await fieldsOf(`users/${suite.uid}`))?.activeSessionId?.stringValue;
    expect(typeof id).toBe("string");
    return id as string;
  });
}

// Start does nothing until the account's data has loaded: pressed until the session runs.
async function startSession() {
  await waitFor(
    () => {
      const running = screen.queryByRole("button", { name: "Click to end session" });
      if (!running) fireEvent.click(button("Start"));
      expect(running).not.toBeNull();
    },
    { timeout: 30_000, interval: 500 },
  );
}

// The overlay signed in with a running session; answers the session's id.
async function startOverlay(): Promise<string> {
  render(<App search="" bridge={bridge} />);
  await waitFor(() => button("Start"), { timeout: 30_000 });
  await startSession();
  return activeSessionId();
}

// Listen answers "Start a meeting first." until the session's meeting record has loaded.
async function listen() {
  await waitFor(
    () => {
      if (screen.queryByText("Ready when you are")) fireEvent.click(button("Listen"));
      expect(screen.getByText("Listening")).toBeTruthy();
    },
    { timeout: 30_000, interval: 300 },
  );
}

async function ask(question: string) {
  fireEvent.change(questionInput(), { target: { value: question } });
  fireEvent.click(button("Assist"));
  await waitFor(() => expect(screen.queryByRole("button", { name: "Stop answer" })).toBeNull());
}

function endHere() {
  fireEvent.click(button("Click to end session"));
  fireEvent.click(button("Click again to end session"));
}

const endElsewhere = (sessionId: string) => callable(suite.device.functions, "endSession")({ sessionId, reason: "user" });

// The session's history as the cloud holds it: the answers of its chunks, by item.
async function cloudHistory(sessionId: string): Promise<string[] | null> {
  const path = `users/${suite.uid}/sessionHistory/${sessionId}`;
  const revision = (await fieldsOf(path))?.revision?.stringValue;
  if (revision === undefined) return null;
  const chunks = await listDocuments(stack.firestoreHost, stack.project, `${path}/chunks`);
  return chunks
    .map((chunk) => chunk.fields ?? {})
    .filter((fields) => fields.revision?.stringValue === revision)
    .sort((a, b) => Number(a.index?.integerValue) - Number(b.index?.integerValue))
    .map((fields) => fields.answer?.stringValue ?? "");
}

const meetingEnded = async (sessionId: string) => (await fieldsOf(`users/${suite.uid}/meetings/${sessionId}`))?.ended?.booleanValue;

describe("a session that ends while an answer is on screen", () => {
  it.each([
    ["in another window", (sessionId: string) => endElsewhere(sessionId)],
    [
      "by the user's own End whose answer is lost",
      async () => {
        const real = sessionService.endSession.bind(sessionService);
        vi.spyOn(sessionService, "endSession").mockImplementationOnce(async (id, reason) => {
          await real(id, reason);
          throw new Error("deadline-exceeded");
        });
        endHere();
      },
    ],
  ])("%s: the history keeps the answer and the meeting is stored ended", async (_, end) => {
    answers.push(() => "Lead with the failure path, then the fix.");
    const sessionId = await startOverlay();
    // The meeting record is kept once something changed in it: listening does.
    await listen();
    await ask("Where do I start?");
    await waitFor(() => expect(answerText()).toBe("Lead with the failure path, then the fix."));

    await end(sessionId);

    await screen.findByText("Session Summary", {}, { timeout: 30_000 });
    expect(screen.getByText(/^Lead with the failure path/)).toBeTruthy();
    await waitFor(async () => expect(await cloudHistory(sessionId)).toEqual(["Lead with the failure path, then the fix."]), {
      timeout: 30_000,
    });
    await waitFor(async () => expect(await meetingEnded(sessionId)).toBe(true), { timeout: 30_000 });
  });
});

describe("the overlay after a session", () => {
  it("tells the user of a waiting history the cloud refuses for good, and keeps it on the device", async () => {
    // Rules that take no history answers, as a stricter deployment might.
    const chunkRule = "allow create, update: if signedInAs(uid) && isChunk(request.resource.data);";
    expect(OWN_RULES).toContain(chunkRule);
    const key = `${suite.uid}/pending-history/old-session`;
    const item = { id: "chat-1", type: "chat", question: "Q", answer: "A", timestamp: 1, status: "complete" };
    await putRecord(key, { userId: suite.uid, sessionId: "old-session", items: [item], revision: "r1", meta: { startedAt: "2026-03-01T09:00:00Z", durationSeconds: 60 } });
    await loadRules(OWN_RULES.replace(chunkRule, "allow create, update: if false;"));
    try {
      render(<App search="" bridge={bridge} />);
      await waitFor(() => expect(toastTitles()).toEqual(["History not saved"]), { timeout: 30_000 });
    } finally {
      await loadRules(OWN_RULES);
    }
    expect(screen.getByText(HISTORY_REFUSED_TEXT)).toBeTruthy();
    expect(await getRecord(key)).toMatchObject({ sessionId: "old-session", refused: true });
  });

  it("returns the toolbar to its idle state when the session ends while listening", async () => {
    await startOverlay();
    await listen();
    expect(document.querySelector(".status-dot.is-live")).not.toBeNull();

    endHere();

    await screen.findByText("Ready when you are", {}, { timeout: 30_000 });
    expect(document.querySelector(".status-dot.is-live")).toBeNull();
    expect((button("Listen") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Pause" })).toBeNull();
  });

  it("clears the native screenshot queue when the user signs out mid-session", async () => {
    await startOverlay();
    fireEvent.click(button("Screenshots"));
    fireEvent.click(button("Capture screen"));
    await screen.findByText("1 screenshot ready");
    expect(queue).toEqual(["/shots/1.png"]);

    fireEvent.click(button("Profile settings"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Sign Out" }));
    await screen.findByRole("button", { name: "Sign In" }, { timeout: 30_000 });

    await waitFor(() => expect(queue).toEqual([]));
    expect(screen.queryByText("1 screenshot ready")).toBeNull();
  });

  it("starts a session that follows another without an inactive step with nothing of the first", async () => {
    answers.push(() => "An answer of the first session.");
    const first = await startOverlay();
    await ask("First question?");
    act(() => host.emit("initial-start", { session_id: first }));
    await waitFor(() => expect(answerText()).toBe("An answer of the first session."));

    // Another device ends the session and starts the next while this one is offline: it sees
    // the next session at once.
    await takePageOffline();
    await endElsewhere(first);
    await callable(suite.device.functions, "startSession")({ jobContext: {} });
    await bringPageOnline();
    const second = await activeSessionId();
    expect(second).not.toBe(first);

    await screen.findByText("Session Summary", {}, { timeout: 30_000 });
    await waitFor(() => expect(screen.getByText("Ready to Help")).toBeTruthy());
    expect(answerText()).toBeNull();
    expect(screen.queryByText("Processing...")).toBeNull();
    // The second session's end shows and saves nothing of the first; the meeting's last save
    // comes after the end flow ran.
    fireEvent.click(button("Done"));
    // The page takes up the second session once it has read it from the cloud.
    await waitFor(() => button("Click to end session"), { timeout: 30_000 });
    endHere();
    await waitFor(async () => expect(await meetingEnded(second)).toBe(true), { timeout: 30_000 });
    expect(screen.queryByText("Session Summary")).toBeNull();
    expect(await cloudHistory(second)).toBeNull();
  });

  it("clears a typed question with surrounding blanks after its answer", async () => {
    await startOverlay();
    await ask("  What comes next?  ");
    await waitFor(() => expect(answerText()).toBe("An answer of some length."));
    expect(questionInput().value).toBe("");
  });

  it("keeps the follow-ups of a refined answer when the first answer's arrive last", async () => {
    const late = deferred<unknown>();
    answers.push(() => "The first answer, long enough.");
    suggestions.push(() => late.promise);
    answers.push(() => "The refined answer, shorter.");
    suggestions.push(() => ({ success: true, suggestions: [{ label: "Refined chip", prompt: "More on the refined one" }] }));
    await startOverlay();
    await ask("How do I begin?");
    await waitFor(() => expect(answerText()).toBe("The first answer, long enough."));

    fireEvent.click(button("Shorter"));
    await screen.findByRole("button", { name: "Refined chip" });
    await act(async () => {
      late.resolve({ success: true, suggestions: [{ label: "Stale chip", prompt: "More on the first one" }] });
      // The host answers in order: a later command's answer comes after the stale one's.
      await new Promise((resolve) => setTimeout(resolve, 0));
      await bridge.getOpacity();
    });
    expect(answerText()).toBe("The refined answer, shorter.");
    expect(screen.queryByRole("button", { name: "Stale chip" })).toBeNull();
    expect(screen.getByRole("button", { name: "Refined chip" })).toBeTruthy();
  });

  it("opens the summary of the next session without the first one's AI summary", async () => {
    host.handlers.generate_session_summary = () => ({ success: true, summary: "What the first session decided." });
    answers.push(() => "The first session's answer.", () => "The second session's answer.");
    await startOverlay();
    await ask("First?");
    endHere();
    fireEvent.click(await screen.findByRole("button", { name: "Generate AI Summary" }, { timeout: 30_000 }));
    await screen.findByText("What the first session decided.");

    // The dialog stays open while the next session runs and ends.
    await startSession();
    await ask("Second?");
    endHere();
    const preview = () => screen.getByRole("dialog").querySelector(".summary-card-preview")?.textContent;
    await waitFor(() => expect(preview()).toBe("The second session's answer."), { timeout: 30_000 });
    expect(screen.queryByText("What the first session decided.")).toBeNull();
    expect(screen.getByRole("button", { name: "Generate AI Summary" })).toBeTruthy();
  });
});
