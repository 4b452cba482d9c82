import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { AnswerView, type AnswerViewProps } from "./AnswerView";
import type { ConversationItem } from "./ConversationContext";
import { CopyCodeButton, COPIED_MS } from "./CopyCodeButton";
import { PRELOAD_FALLBACK_MS, PRELOAD_IDLE_TIMEOUT_MS, scheduleMarkdownPreload } from "./markdownLoader";

const item = (n: number, overrides: Partial<ConversationItem> = {}): ConversationItem => ({
  id: `chat-${n}`,
  type: "chat",
  question: `Question ${n}`,
  answer: `Answer **${n}**`,
  status: "complete",
  timestamp: n,
  ...overrides,
});

function view(overrides: Partial<AnswerViewProps> = {}) {
  const items = overrides.contentItems ?? [item(1), item(2), item(3)];
  const index = overrides.currentContentIndex ?? 1;
  const props: AnswerViewProps = {
    showContent: true,
    currentContent: items[index] ?? null,
    currentContentIndex: index,
    totalItems: items.length,
    isProcessing: false,
    onPrevious: vi.fn(),
    onNext: vi.fn(),
    onJumpTo: vi.fn(),
    contentItems: items,
    onQuickAction: vi.fn(),
    ...overrides,
  };
  return { ...render(<AnswerView {...props} />), props };
}

describe("answer view", () => {
  test.each([
    ["processing without an item", { currentContent: null, isProcessing: true }, ["Processing...", "Analyzing your request and generating a response"]],
    ["nothing shown, no items", { showContent: false, contentItems: [], totalItems: 0 }, ["Ready to Help", "to capture your screen", "or use the Transcribe button during a conversation"]],
    ["nothing shown, with items", { showContent: false }, ["Ready to Help", "Use the Analyse Screen button or type a message to get started"]],
  ])("status panel: %s", (_name, overrides, texts) => {
    view(overrides);
    for (const text of texts) expect(screen.getByText(text, { exact: false })).toBeTruthy();
  });

  test("arrow keys move the card only where they can, and never from a text field", () => {
    const { props, rerender } = view({ currentContentIndex: 0 });
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect([props.onPrevious, props.onNext].map((fn) => vi.mocked(fn).mock.calls.length)).toEqual([0, 1]);
    fireEvent.keyDown(screen.getByPlaceholderText("Ask a follow-up..."), { key: "ArrowRight" });
    expect(vi.mocked(props.onNext).mock.calls.length).toBe(1);
    rerender(<AnswerView {...props} currentContentIndex={2} currentContent={props.contentItems?.[2] ?? null} />);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect([props.onPrevious, props.onNext].map((fn) => vi.mocked(fn).mock.calls.length)).toEqual([1, 1]);
  });

  test("the history lists every item with its number, label and title, and jumps", () => {
    const { props } = view({ contentItems: [item(1), item(2, { type: "solution", question: "Analyzing...", answer: "## Approach\nx" })] });
    expect(screen.queryByRole("list")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Toggle history" }));
    const entries = within(screen.getByRole("list")).getAllByRole("button").map((button) => button.textContent);
    expect(entries).toEqual(["1ChatQuestion 1", "2ScreenshotApproach"]);
    fireEvent.click(within(screen.getByRole("list")).getAllByRole("button")[0] as HTMLElement);
    expect(props.onJumpTo).toHaveBeenCalledWith(0);
    expect(screen.queryByRole("list")).toBeNull();
  });

  test("one item has no history button; the counter and the edges disable navigation", () => {
    view({ contentItems: [item(1)], currentContentIndex: 0 });
    expect(screen.queryByRole("button", { name: "Toggle history" })).toBeNull();
    expect(screen.getByText("1 / 1")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Previous" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Next" })).toHaveProperty("disabled", true);
  });

  test("quick actions, the follow-up and the chips refine the shown item", () => {
    const suggested = item(2, { suggestions: [{ label: "Example", prompt: "Give an example" }] });
    const onQuickAction = vi.fn();
    view({ contentItems: [item(1), suggested], onQuickAction });
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(
      expect.arrayContaining(["Shorter", "Simpler", "More Detail", "Example"]),
    );
    expect(screen.queryByText("Different Angle")).toBeNull();
    fireEvent.click(screen.getByText("Shorter"));
    const field = screen.getByPlaceholderText("Ask a follow-up...") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.submit(field.form as HTMLFormElement);
    fireEvent.change(field, { target: { value: "  and in Go?  " } });
    fireEvent.click(screen.getByRole("button", { name: "Send follow-up" }));
    fireEvent.click(screen.getByText("Example"));
    expect(onQuickAction.mock.calls).toEqual([
      ["chat-2", "Rewrite the answer in half the words without losing the conclusion."],
      ["chat-2", "and in Go?"],
      ["chat-2", "Give an example"],
    ]);
    expect(field.value).toBe("");
  });

  test("a refinement in progress shows the dots and disables every refining control", () => {
    const refining = item(2, { answer: "", suggestions: [{ label: "Example", prompt: "p" }] });
    const { rerender, props } = view({ contentItems: [item(1), refining], currentContent: refining, streamingContentId: "chat-2" });
    expect(screen.getByText("Thinking...")).toBeTruthy();
    for (const name of ["Shorter", "Simpler", "More Detail", "Example", "Send follow-up"])
      expect(screen.getByRole("button", { name })).toHaveProperty("disabled", true);
    expect(screen.getByPlaceholderText("Ask a follow-up...")).toHaveProperty("disabled", true);
    rerender(<AnswerView {...props} streamingAnswer="Part" />);
    expect(screen.getByText("Streaming response...")).toBeTruthy();
  });

  test("replay shows the answer without quick actions, follow-up field or suggestions", async () => {
    const saved = item(1, { suggestions: [{ label: "Example", prompt: "p" }], suggestionsLoading: true });
    view({ contentItems: [saved], currentContentIndex: 0, isReplayMode: true, onQuickAction: undefined });
    expect(await screen.findByText("1", { selector: "strong" }, { timeout: 15_000 })).toBeTruthy();
    expect(screen.queryByText("Shorter")).toBeNull();
    expect(screen.queryByPlaceholderText("Ask a follow-up...")).toBeNull();
    expect(screen.queryByText("Example")).toBeNull();
    expect(screen.queryByText("Preparing follow-ups…")).toBeNull();
  });

  test("thoughts and complexities of a screenshot answer", () => {
    const solution = item(1, { type: "solution", thoughts: ["Sort first"], timeComplexity: "O(n log n)" });
    view({ contentItems: [solution], currentContentIndex: 0 });
    expect(screen.getByText("Thought Process")).toBeTruthy();
    expect(screen.getByText("Sort first")).toBeTruthy();
    expect(screen.getByText("Complexity Analysis").parentElement?.textContent).toBe("Complexity AnalysisTime: O(n log n)");
  });
});

describe("Markdown chunk preload", () => {
  afterEach(() => vi.useRealTimers());

  test("uses the idle callback with its time-out where there is one", () => {
    const load = vi.fn(async () => {});
    const requestIdleCallback = vi.fn((callback: () => void) => (callback(), 1));
    const target = { requestIdleCallback, document: { readyState: "complete" } } as unknown as Window;
    scheduleMarkdownPreload(target, load);
    expect(requestIdleCallback).toHaveBeenCalledWith(expect.any(Function), { timeout: PRELOAD_IDLE_TIMEOUT_MS });
    expect(load).toHaveBeenCalledTimes(1);
  });

  test("waits for the page's load and 500 ms where idle callbacks do not exist, ignoring a failure", async () => {
    vi.useFakeTimers();
    const load = vi.fn(() => Promise.reject(new Error("offline")));
    const events = new EventTarget();
    const target = Object.assign(events, { document: { readyState: "loading" } }) as unknown as Window;
    scheduleMarkdownPreload(target, load);
    vi.advanceTimersByTime(PRELOAD_FALLBACK_MS);
    expect(load).not.toHaveBeenCalled();
    events.dispatchEvent(new Event("load"));
    vi.advanceTimersByTime(PRELOAD_FALLBACK_MS - 1);
    expect(load).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(load).toHaveBeenCalledTimes(1);
    await vi.runAllTimersAsync();
  });
});

describe("copy button", () => {
  test("shows the check for 2,000 ms after a copy, and nothing changes when the write fails", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<CopyCodeButton code="print(1)" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy code to clipboard" })));
    expect(writeText).toHaveBeenCalledWith("print(1)");
    expect(screen.getByRole("button", { name: "Code copied to clipboard" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(screen.getByRole("button", { name: "Code copied to clipboard" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Copy code to clipboard" })).toBeTruthy();
    writeText.mockRejectedValueOnce(new Error("denied"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy code to clipboard" })));
    expect(screen.getByRole("button", { name: "Copy code to clipboard" })).toBeTruthy();
    vi.useRealTimers();
  });
});
