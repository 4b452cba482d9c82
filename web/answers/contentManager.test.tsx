import { act, render, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test } from "vitest";
import type { DesktopAPI } from "../host/desktopAPI";
import { fakeBridge, type FakeHost } from "../testing/fakeBridge";
import { QUOTA_MESSAGE } from "../ui/errorText";
import { ConversationProvider, type ConversationItem } from "./ConversationContext";
import { useContentManagerWith, type ContentManager } from "./contentManager";
import type { PipelineInputs } from "./contentStore";
import { withBridge } from "../testing/render";


const MARKER = "\n\n_Answer ended early because the AI connection was interrupted._";
const FIRST = { id: "chat-1", type: "chat", question: "Old question", answer: "Old answer", status: "complete", timestamp: 1 } as const;

let host: FakeHost;
let bridge: DesktopAPI;
let manager: ContentManager;
let toasts: Array<[string, string, string]>;

function Probe({ inputs }: { inputs: PipelineInputs }) {
  manager = useContentManagerWith(inputs);
  return null;
}

function inputs(overrides: Partial<PipelineInputs> = {}): PipelineInputs {
  return {
    session: { id: "s1", isActive: true },
    hasUserData: true,
    preferences: { includeScreen: false, research: true, outputLanguage: "English" },
    documents: [],
    segments: () => [],
    showToast: (title, description, variant = "neutral") => toasts.push([title, description, variant]),
    ...overrides,
  };
}

// The analysis listeners are in place once the first render's effects ran.
async function mount(initial = inputs()) {
  const view = render(
    <ConversationProvider>
      <Probe inputs={initial} />
    </ConversationProvider>,
    withBridge(bridge),
  );
  expect(host.listeners.size).toBeGreaterThan(0);
  return (next: PipelineInputs) =>
    view.rerender(
      <ConversationProvider>
        <Probe inputs={next} />
      </ConversationProvider>,
    );
}

const calls = (cmd: string) => host.calls.filter((call) => call.cmd === cmd);
const visible = (item: ConversationItem | undefined) => item && { answer: item.answer, status: item.status };

type Reply = (sent: Record<string, unknown>, fake: FakeHost) => unknown;
function streams(pieces: string[], outcome: () => unknown): Reply {
  return (sent, fake) => {
    pieces.forEach((piece, index) => fake.send(sent.onEvent, index, piece));
    fake.end(sent.onEvent, pieces.length);
    return outcome();
  };
}
const fails = (reason: string) => () => Promise.reject(reason);

// An answer the test gives when it chooses.
function later<T>() {
  let give: (value: T) => void = () => {};
  const promise = new Promise<T>((resolve) => (give = resolve));
  return { promise, give };
}

// Starts an answer or refinement without waiting for it; the promise ends when the pipeline has
// dealt with its result.
function begin(work: () => Promise<void>): Promise<void> {
  let running: Promise<void> = Promise.resolve();
  act(() => void (running = work()));
  return running;
}
const finished = (running: Promise<void>) => act(() => running);
// Whether an item asked for suggestions is settled when the answer ends: the pipeline decides it
// there, and a request is made at once. Their arrival is waited for.
const suggestionsArrived = () => waitFor(() => expect(manager.contentItems.some((item) => item.suggestionsLoading)).toBe(false));

beforeEach(() => {
  ({ host, bridge } = fakeBridge());
  host.handlers.generate_suggestions = () => ({ success: true, suggestions: [{ label: "Shorter", prompt: "Make it shorter" }, null, "x"] });
  host.handlers.cancel_answer = () => null;
  toasts = [];
});

describe("Assist", () => {
  test.each<[string, Reply, Partial<ConversationItem>, string[], number, string]>([
    ["complete", streams(["Hel", "lo world"], () => "Hello world"), { answer: "Hello world", status: "complete" }, [], 1, ""],
    ["partial with the marker", streams(["abc", MARKER], () => `abc${MARKER}`), { answer: `abc${MARKER}`, status: "partial" }, [], 0, ""],
    [
      "blank",
      streams([], () => "  "),
      { answer: "_Failed to get response: The AI returned an empty answer. Please try Assist again._", status: "failed" },
      ["Couldn't get a response"],
      0,
      "Why?",
    ],
    ["failed after text", streams(["abc"], fails("timeout")), { answer: "abc\n\n_timeout_", status: "partial" }, ["Couldn't get a response"], 0, "Why?"],
    ["failed before text", streams([], fails("boom")), { answer: "_Failed to get response: boom_", status: "failed" }, ["Couldn't get a response"], 0, "Why?"],
    ["quota", streams([], fails("429 Too Many Requests")), { answer: `_Failed to get response: ${QUOTA_MESSAGE}_`, status: "failed" }, ["AI limit reached"], 0, "Why?"],
    ["stopped", streams(["par"], fails("Answer stopped.")), { answer: "par\n\n_Answer stopped._", status: "partial" }, ["Couldn't get a response"], 0, "Why?"],
  ])("%s", async (_name, reply, expected, toastTitles, suggestionCalls, inputAfter) => {
    host.handlers.assist_stream = reply;
    await mount();
    act(() => manager.setChatInput("Why?"));
    await act(() => manager.handleChatSend("Why?"));
    expect(visible(manager.contentItems[0])).toEqual(expected);
    expect(manager.contentItems[0]).toMatchObject({ type: "chat", question: "Why?" });
    expect(toasts.map(([title]) => title)).toEqual(toastTitles);
    expect(calls("generate_suggestions")).toHaveLength(suggestionCalls);
    expect(manager.chatInput).toBe(inputAfter);
    expect({ loading: manager.chatLoading, streaming: manager.streamingContentId, index: manager.currentContentIndex }).toEqual({
      loading: false,
      streaming: null,
      index: 0,
    });
    if (suggestionCalls)
      await waitFor(() => expect(manager.contentItems[0]?.suggestions).toEqual([{ label: "Shorter", prompt: "Make it shorter" }]));
    else expect(manager.contentItems[0]?.suggestionsLoading).toBeUndefined();
  });

  test("sends the question with evidence, preferences and the history, and shows the streamed text", async () => {
    const answer = later<string>();
    host.handlers.assist_stream = (sent, fake) => {
      fake.send(sent.onEvent, 0, "Stre");
      fake.send(sent.onEvent, 1, "aming");
      return answer.promise;
    };
    const rerender = await mount();
    rerender(inputs({ segments: () => [{ at: 0, text: "we spoke of budgets" }] }));
    const sending = begin(() => manager.handleChatSend("Budgets?"));
    await waitFor(() => expect(manager.streamingAnswer).toBe("Streaming"));
    expect(manager.streamingContentId).toBe(manager.currentContent?.id);
    expect(manager.chatLoading).toBe(true);
    await act(() => manager.handleChatSend("Another"));
    expect(calls("assist_stream")).toHaveLength(1);
    const request = calls("assist_stream")[0]?.args.request as Record<string, unknown>;
    expect(request).toEqual({
      id: manager.currentContent?.id,
      question: "Budgets?",
      evidence: "[Recent transcript]\nwe spoke of budgets\n",
      includeScreen: false,
      research: true,
      outputLanguage: "English",
    });
    answer.give("Streaming done");
    await finished(sending);
    expect(visible(manager.currentContent ?? undefined)).toEqual({ answer: "Streaming done", status: "complete" });
  });

  test("a result that arrives after the session changed leaves the item as it is", async () => {
    const answer = later<string>();
    host.handlers.assist_stream = () => answer.promise;
    const rerender = await mount();
    const sending = begin(() => manager.handleChatSend("Question"));
    const id = manager.contentItems[0]?.id;
    rerender(inputs({ session: { id: "s2", isActive: true } }));
    expect(calls("cancel_answer").map((call) => call.args)).toEqual([{ id }]);
    answer.give("Late answer");
    await finished(sending);
    // The next session starts with nothing of the last one, and the late answer adds nothing.
    expect(manager.contentItems).toEqual([]);
    expect(toasts).toEqual([]);
    expect(calls("generate_suggestions")).toHaveLength(0);
  });

  test("Stop cancels the Assist answer that runs, whatever items came after it, and nothing once it ended", async () => {
    let finish: (answer: string) => void = () => {};
    host.handlers.assist_stream = () => new Promise((resolve) => (finish = resolve));
    await mount();
    act(() => void manager.handleChatSend("Question"));
    await waitFor(() => expect(calls("assist_stream")).toHaveLength(1));
    const id = manager.contentItems[0]?.id;
    host.emit("initial-start", { session_id: "s1" });
    host.emit("problem-extracted", { session_id: "s1", problem_statement: "A slide" });
    await waitFor(() => expect(manager.contentItems).toHaveLength(2));
    await act(() => manager.stopAnswer());
    expect(calls("cancel_answer").map((call) => call.args)).toEqual([{ id }]);
    await act(async () => finish("The answer"));
    await waitFor(() => expect(manager.chatLoading).toBe(false));
    await act(() => manager.stopAnswer());
    expect(calls("cancel_answer")).toHaveLength(1);
  });

  test.each<[string, Partial<PipelineInputs>, string, [string, string, string]]>([
    ["a blank message", {}, "   ", ["Nothing to send", "Enter a question, then try again.", "neutral"]],
    ["no user document", { hasUserData: false }, "Hi", ["Sign in required", "Sign in before sending a chat message.", "neutral"]],
    ["2,001 characters", {}, ` ${"x".repeat(2001)} `, ["Message too long", "Shorten your message to 2000 characters or fewer.", "error"]],
    ["no running session", { session: null }, "Hi", ["No active session", "Start a session before sending a chat message.", "neutral"]],
  ])("refuses %s with a toast and sends nothing", async (_name, overrides, message, toast) => {
    await mount(inputs(overrides));
    await act(() => manager.handleChatSend(message));
    expect(toasts).toEqual([toast]);
    expect(calls("assist_stream")).toHaveLength(0);
    expect(manager.contentItems).toEqual([]);
  });

  test("2,000 characters are sent, from the input when no text is given", async () => {
    host.handlers.assist_stream = () => "ok answer here";
    await mount();
    act(() => manager.setChatInput(` ${"y".repeat(2000)} `));
    await act(() => manager.handleChatSend());
    expect(calls("assist_stream")).toHaveLength(1);
    expect(manager.chatInput).toBe("");
  });

  test("an answer of 9 characters asks for no suggestions; 10 do", async () => {
    const answers = ["123456789", "1234567890"];
    host.handlers.assist_stream = () => answers.shift();
    await mount();
    await act(() => manager.handleChatSend("a"));
    expect(calls("generate_suggestions")).toHaveLength(0);
    expect(manager.contentItems[0]?.suggestionsLoading).toBeUndefined();
    await act(() => manager.handleChatSend("b"));
    await waitFor(() => expect(calls("generate_suggestions").map((call) => call.args)).toEqual([{ question: "b", answer: "1234567890" }]));
    await suggestionsArrived();
  });
});

describe("refinement", () => {
  async function withItem() {
    host.handlers.assist_stream = () => FIRST.answer;
    await mount();
    await act(() => manager.handleChatSend(FIRST.question));
    await suggestionsArrived();
    host.calls.length = 0;
    return manager.contentItems[0]?.id ?? "";
  }

  test.each<[string, Reply, Partial<ConversationItem>, Array<[string, string]>, number]>([
    ["success", streams(["New"], () => "New answer"), { answer: "New answer", status: "complete" }, [], 1],
    ["partial", streams(["New"], () => `New${MARKER}`), { answer: `New${MARKER}`, status: "partial" }, [], 0],
    ["blank", streams([], () => ""), { answer: "Old answer", status: "complete" }, [["Couldn't refine answer", "We couldn't refine this answer. Please try again."]], 0],
    ["failure", streams(["Ne"], fails("nope")), { answer: "Old answer", status: "complete" }, [["Couldn't refine answer", "nope"]], 0],
    ["quota failure", streams([], fails("RESOURCE_EXHAUSTED")), { answer: "Old answer", status: "complete" }, [["AI limit reached", QUOTA_MESSAGE]], 0],
  ])("%s", async (_name, reply, expected, toastTexts, suggestionCalls) => {
    const id = await withItem();
    host.handlers.gemini_chat_stream = reply;
    await act(() => manager.handleQuickAction(id, "Shorter please"));
    expect(visible(manager.contentItems[0])).toEqual(expected);
    expect(toasts.map(([title, description]) => [title, description])).toEqual(toastTexts);
    expect(calls("generate_suggestions")).toHaveLength(suggestionCalls);
    expect(calls("gemini_chat_stream")[0]?.args).toMatchObject({
      message: "Original question: Old question\n\nPrevious answer:\nOld answer\n\nInstruction: Shorter please",
      // The item being refined has no answer at that moment, so it is not part of the history.
      recentContext: [],
    });
    await suggestionsArrived();
  });

  test("empties the answer while it streams and ignores a second refinement of the same item", async () => {
    const id = await withItem();
    const refined = later<string>();
    host.handlers.gemini_chat_stream = () => refined.promise;
    const refining = begin(() => manager.handleQuickAction(id, "one"));
    expect(manager.currentContent?.answer).toBe("");
    expect(manager.streamingContentId).toBe(id);
    await act(() => manager.handleQuickAction(id, "two"));
    expect(calls("gemini_chat_stream")).toHaveLength(1);
    refined.give("Refined answer");
    await finished(refining);
    expect(manager.streamingContentId).toBe(null);
    expect(manager.currentContent?.answer).toBe("Refined answer");
    await suggestionsArrived();
  });
});

describe("screenshot analysis events", () => {
  const emit = (event: string, payload: unknown) => act(async () => host.emit(event, payload));

  test("start, streamed pieces and success make one titled item and ask for suggestions", async () => {
    await mount();
    await emit("initial-start", { session_id: "s1" });
    expect(manager.isProcessing).toBe(true);
    await emit("problem-extracted", { session_id: "s1", problem_statement: "## Approach\n" });
    await emit("problem-extracted", { session_id: "s1", problem_statement: "" });
    await emit("problem-extracted", { session_id: "s1", problem_statement: "Use a map." });
    expect(manager.currentContent).toMatchObject({ type: "solution", question: "Analyzing..." });
    await waitFor(() => expect(manager.streamingAnswer).toBe("## Approach\nUse a map."));
    await emit("solution-success", {
      session_id: "s1",
      solution: { code: "## Approach\nUse a map." },
      problem_statement: "text\nSUMMARY:  \n Two-sum with hash map\nmore",
    });
    expect(manager.contentItems).toHaveLength(1);
    expect(manager.currentContent).toMatchObject({
      question: "Two-sum with hash map",
      answer: "## Approach\nUse a map.",
      thoughts: [],
      status: "complete",
    });
    expect({ processing: manager.isProcessing, streaming: manager.streamingContentId }).toEqual({ processing: false, streaming: null });
    expect(calls("generate_suggestions")).toHaveLength(1);
    await suggestionsArrived();
  });

  test.each<[string, Array<[string, unknown]>, Partial<ConversationItem> | null]>([
    ["success with nothing streamed", [["initial-start", { session_id: "s1" }], ["solution-success", { session_id: "s1", solution: { code: "Answer text here" }, problem_statement: "no summary" }]], { question: "Problem Statement", answer: "Answer text here", status: "complete" }],
    ["an error before anything streamed", [["initial-start", { session_id: "s1" }], ["solution-error", { session_id: "s1", error: "No screenshots" }]], { question: "Screenshot analysis", answer: "_Screenshot analysis failed: No screenshots_", status: "failed" }],
    ["an empty error after a piece", [["initial-start", { session_id: "s1" }], ["problem-extracted", { session_id: "s1", problem_statement: "part" }], ["solution-error", { session_id: "s1", error: "" }]], { question: "Analyzing...", answer: "_Screenshot analysis failed: Please try again._", status: "failed" }],
    ["a quota error", [["solution-error", { session_id: "s1", error: "quota exceeded" }]], { answer: `_Screenshot analysis failed: ${QUOTA_MESSAGE}_`, status: "failed" }],
    ["a start of another session", [["initial-start", { session_id: "s2" }], ["problem-extracted", { session_id: "s2", problem_statement: "x" }]], null],
    ["an error of another session", [["solution-error", { session_id: "s2", error: "x" }], ["solution-error", { error: "x" }]], null],
    [
      "a success of another session, which stops tracking the running one",
      [["initial-start", { session_id: "s1" }], ["solution-success", { session_id: "s2", solution: { code: "x" } }], ["solution-success", { session_id: "s1", solution: { code: "late" } }]],
      null,
    ],
  ])("%s", async (name, events, expected) => {
    await mount();
    // Each event is dealt with as it arrives.
    for (const [event, payload] of events) await emit(event, payload);
    if (expected === null) expect(manager.contentItems).toEqual([]);
    else expect(manager.contentItems).toEqual([expect.objectContaining(expected)]);
    // Only the analysis's own end clears the processing state.
    expect(manager.isProcessing).toBe(name.includes("stops tracking"));
    await suggestionsArrived();
  });
});

describe("suggestions and session end", () => {
  test.each([
    ["nulls and texts", { success: true, suggestions: [null, "Shorter"] }],
    ["missing or blank fields", { success: true, suggestions: [{ label: "a" }, { label: " ", prompt: "p" }, { prompt: "q" }] }],
    ["a failed result", { success: false, suggestions: [{ label: "a", prompt: "b" }] }],
  ])("a list of %s gives no chips and ends the loading", async (_name, result) => {
    host.handlers.generate_suggestions = () => result;
    host.handlers.assist_stream = () => "A full answer";
    await mount();
    await act(() => manager.handleChatSend("Q"));
    await waitFor(() => expect(manager.contentItems[0]).toMatchObject({ suggestionsLoading: false }));
    expect(manager.contentItems[0]?.suggestions).toBeUndefined();
  });

  test("ending the session clears the items and the position", async () => {
    host.handlers.assist_stream = () => "An answer";
    const rerender = await mount();
    await act(() => manager.handleChatSend("Q1"));
    await act(() => manager.handleChatSend("Q2"));
    expect([manager.contentItems.length, manager.currentContentIndex]).toEqual([2, 1]);
    act(() => manager.handlePrevious());
    act(() => manager.handlePrevious());
    expect(manager.currentContentIndex).toBe(0);
    act(() => manager.handleJumpTo(5));
    act(() => manager.handleNext());
    expect(manager.currentContentIndex).toBe(1);
    rerender(inputs({ session: null }));
    expect({ items: manager.contentItems, index: manager.currentContentIndex, shown: manager.showContent }).toEqual({
      items: [],
      index: -1,
      shown: false,
    });
  });

  test("the items at a session's end keep what was shown: a streaming analysis and Assist as partial, a refining item as before", async () => {
    host.handlers.assist_stream = (sent, fake) => {
      fake.send(sent.onEvent, 0, "Streamed so far");
      return new Promise(() => {});
    };
    host.handlers.gemini_chat_stream = (sent, fake) => {
      fake.send(sent.onEvent, 0, "Short");
      return new Promise(() => {});
    };
    const rerender = await mount();
    const emit = (event: string, payload: unknown) => act(async () => host.emit(event, payload));
    const refined = "A complete answer to refine.";
    await emit("initial-start", { session_id: "s1" });
    await emit("solution-success", { session_id: "s1", solution: { code: refined }, problem_statement: refined });
    await emit("initial-start", { session_id: "s1" });
    await emit("problem-extracted", { session_id: "s1", problem_statement: "Second screen" });
    // Both stay open: their requests never answer.
    await act(async () => {
      void manager.handleQuickAction(manager.contentItems[0]!.id, "Shorter");
      void manager.handleChatSend("Still streaming?");
    });
    expect(manager.contentItems.map((item) => item.answer)).toEqual(["", "", ""]);
    // What each streaming item shows has reached the screen.
    for (const [index, shown] of [[1, "Second screen"], [2, "Streamed so far"]] as const) {
      act(() => manager.handleJumpTo(index));
      await waitFor(() => expect(manager.streamingAnswer).toBe(shown));
    }

    rerender(inputs({ session: null }));
    expect(manager.itemsAtEnd("s1")?.map(visible)).toEqual([
      { answer: refined, status: "complete" },
      { answer: "Second screen", status: "partial" },
      { answer: "Streamed so far", status: "partial" },
    ]);
    expect(manager.itemsAtEnd("s2")).toBeNull();
  });
});
