import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { formatDuration, HISTORY_LOAD_FAILED, REPLAY_LOAD_FAILED, SessionHistoryGrid } from "./SessionHistoryGrid";
import type { HistoryListEntry, SavedItem } from "./sessionHistory";

const session = vi.hoisted(() => ({ uid: "u1" as string | null }));
const history = vi.hoisted(() => ({ list: vi.fn(), load: vi.fn() }));
const signedIn = () => session.uid;
vi.mock("../account/AuthContext", () => ({ useAuth: () => ({ user: { uid: "u1" }, signedInUid: signedIn }) }));
vi.mock("./sessionHistory", () => ({ listSessionHistory: history.list, loadSessionHistoryItems: history.load }));

const entry = (id: string, fields: Partial<HistoryListEntry> = {}): HistoryListEntry => ({
  id,
  startedAt: new Date(2026, 2, 1, 9, 5),
  endedAt: null,
  durationSeconds: 125,
  qaCount: 3,
  ...fields,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

beforeEach(() => {
  session.uid = "u1";
  history.list.mockReset();
  history.load.mockReset();
});

function mount() {
  const onBack = vi.fn();
  const onOpenReplay = vi.fn();
  render(<SessionHistoryGrid onBack={onBack} onOpenReplay={onOpenReplay} />);
  return { onBack, onOpenReplay };
}

describe("formatDuration", () => {
  it.each([
    [45, "45s"],
    [120, "2m"],
    [125, "2m 5s"],
    [0, "0s"],
  ])("%i seconds read %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));
});

describe("SessionHistoryGrid", () => {
  it("shows four placeholders while loading, then one card per session with its facts", async () => {
    const listed = deferred<HistoryListEntry[]>();
    history.list.mockReturnValue(listed.promise);
    mount();
    expect(screen.getByRole("status").children).toHaveLength(4);
    await act(async () =>
      listed.resolve([entry("a", { contextName: "Sales call" }), entry("b", { interviewRole: "Engineer", interviewCompany: "Acme", durationSeconds: 45, qaCount: 1 })]),
    );
    expect(history.list).toHaveBeenCalledWith("u1");
    expect(screen.getByText("2 sessions")).toBeTruthy();
    const cards = screen.getAllByRole("button").filter((button) => button.classList.contains("history-card"));
    expect(cards.map((card) => card.textContent)).toEqual(["Mar 1, 202609:05 AM Sales call 2m 5s 3 Q&A", "Mar 1, 202609:05 AM Engineer · Acme 45s 1 Q&A"]);
  });

  it("shows the empty state", async () => {
    history.list.mockResolvedValueOnce([]);
    mount();
    expect(await screen.findByText("No sessions yet")).toBeTruthy();
    expect(screen.getByText("Complete a session to see history here")).toBeTruthy();
    expect(screen.getByText("0 sessions")).toBeTruthy();
  });

  it("reports a list that cannot be loaded", async () => {
    history.list.mockRejectedValueOnce(new Error("offline"));
    mount();
    expect((await screen.findByRole("alert")).textContent).toBe(HISTORY_LOAD_FAILED);
  });

  it("opens the replay with the items' fields, disabling the cards meanwhile", async () => {
    history.list.mockResolvedValueOnce([entry("a"), entry("b")]);
    const loaded = deferred<SavedItem[]>();
    history.load.mockReturnValueOnce(loaded.promise);
    const { onOpenReplay, onBack } = mount();
    await screen.findByText("2 sessions");
    const [first, second] = screen.getAllByRole("button").filter((button) => button.classList.contains("history-card"));
    fireEvent.click(first!);
    expect(first!.getAttribute("aria-busy")).toBe("true");
    expect((second as HTMLButtonElement).disabled).toBe(true);
    const solved = { thoughts: ["Hash the complements"], timeComplexity: "O(n)", spaceComplexity: "O(n)", detectedType: "coding" };
    await act(async () => loaded.resolve([{ id: "i", type: "solution", question: "Q", answer: "A", timestamp: 5, status: "complete", ...solved }]));
    expect(history.load).toHaveBeenCalledWith("u1", "a");
    expect(onOpenReplay).toHaveBeenCalledWith("a", [{ id: "i", type: "solution", question: "Q", answer: "A", timestamp: 5, ...solved }]);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalled();
  });

  it("reports a replay that cannot be loaded and drops one for a user who left", async () => {
    history.list.mockResolvedValue([entry("a")]);
    history.load.mockRejectedValueOnce(new Error("offline"));
    const { onOpenReplay } = mount();
    await screen.findByText("1 session");
    fireEvent.click(screen.getByText("3 Q&A"));
    expect((await screen.findByRole("alert")).textContent).toBe(REPLAY_LOAD_FAILED);
    history.load.mockResolvedValueOnce([]);
    session.uid = "u2";
    fireEvent.click(screen.getByText("3 Q&A"));
    await waitFor(() => expect(history.load).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(screen.getByText("3 Q&A").closest("button")?.disabled).toBe(false));
    expect(onOpenReplay).not.toHaveBeenCalled();
  });
});
