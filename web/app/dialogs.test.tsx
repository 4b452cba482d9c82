import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConversationItem } from "../answers/item";


const { renderWithAccount, toastTitles } = await import("../testing/render");
type DesktopAPI = import("../host/desktopAPI").DesktopAPI;
let stub: DesktopAPI | undefined;
const { SummaryModal } = await import("./SummaryModal");
const { ContextSetupModal } = await import("../context/ContextSetupModal");

afterEach(() => {
  localStorage.clear();
  stub = undefined;
});

function bridge() {
  const generateSummary = vi.fn(async (_id: string, _items: unknown[]) => ({ success: true as const, summary: "Shipped the beta." }));
  const userContext = { set: vi.fn(async () => ({ success: true as const })), clear: vi.fn(async () => ({ success: true as const })) };
  stub = { session: { generateSummary }, userContext } as unknown as DesktopAPI;
  return { generateSummary, userContext };
}

const items: ConversationItem[] = [
  { id: "meeting-s1", type: "transcript", question: "Captured meeting transcript (source, not AI suggestions)", answer: "[09:00] hello", status: "complete", timestamp: 1 },
  { id: "chat-1", type: "chat", question: "Analyzing...", answer: "x".repeat(130), status: "complete", timestamp: 2 },
  { id: "chat-2", type: "chat", question: "Q", answer: "A", status: "failed", timestamp: 3 },
];

describe("the summary dialog", () => {
  it("counts every item, asks the AI about the transcript only, and copies the AI summary above the Markdown", async () => {
    const { generateSummary } = bridge();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    renderWithAccount(<SummaryModal isOpen sessionId="s1" contentItems={items} sessionDuration={59} onClose={() => {}} />, { bridge: stub });
    expect(screen.getByText("< 1 min · 3 questions")).toBeTruthy();
    expect(screen.getByText(`${"x".repeat(120)}…`)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Generate AI Summary" })));
    expect(generateSummary.mock.calls[0]?.[1]).toEqual([{ question: items[0]!.question, answer: "[09:00] hello", type: "transcript" }]);
    expect(screen.getByText("Shipped the beta.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Generate AI Summary" })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(String((writeText.mock.calls[0] as unknown[])[0])).toMatch(/^# Meeting notes\n\nShipped the beta\.\n\n# Session Summary\n/);
    expect(screen.getByRole("button", { name: "Copied!" })).toBeTruthy();
    Reflect.deleteProperty(navigator, "clipboard");
  });

  it("tells why the AI summary failed and that a download failed", async () => {
    const { generateSummary } = bridge();
    generateSummary.mockResolvedValueOnce({ success: false, error: "AI is busy" } as never);
    window.__TESVAR_INTERNALS__ = { invoke: vi.fn(async () => Promise.reject("Save cancelled")) } as never;
    renderWithAccount(<SummaryModal isOpen sessionId="s1" contentItems={items} sessionDuration={61} onClose={() => {}} />, { bridge: stub });
    expect(screen.getByText("1 min · 3 questions")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Generate AI Summary" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Download Markdown" })));
    expect(toastTitles()).toEqual(["Summary unavailable", "Download failed"]);
  });
});

describe("the AI-context dialog", () => {
  it("turns an edited preset into the active saved context and hides the preset", () => {
    const { userContext } = bridge();
    renderWithAccount(<ContextSetupModal isOpen onClose={() => {}} />, { bridge: stub });
    fireEvent.click(screen.getByRole("button", { name: "Edit Team Meeting / Standup" }));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "  Daily sync " } });
    fireEvent.change(screen.getByLabelText("Context prompt…"), { target: { value: "Daily standup: blockers first. " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    const saved = JSON.parse(localStorage.getItem("tesvar_context_prompts:ada") ?? "[]");
    expect(saved).toEqual([{ id: expect.any(String), name: "Daily sync", prompt: "Daily standup: blockers first." }]);
    expect(JSON.parse(localStorage.getItem("tesvar_hidden_presets:ada") ?? "[]")).toEqual(["Team Meeting / Standup"]);
    expect(screen.getByText("Active: Daily sync")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Edit Team Meeting / Standup" })).toBeNull();
    expect(userContext.set).toHaveBeenCalledWith(saved[0].prompt);

    fireEvent.click(screen.getByRole("button", { name: "Delete Daily sync" }));
    expect(screen.queryByText(/^Active:/)).toBeNull();
    expect(userContext.clear).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("tesvar_active_context:ada")).toBeNull();
  });

  it("saves and uses a custom context, and shows no saved list for a corrupt one", () => {
    localStorage.setItem("tesvar_context_prompts:ada", "{broken");
    bridge();
    renderWithAccount(<ContextSetupModal isOpen onClose={() => {}} />, { bridge: stub });
    expect(screen.queryByRole("region", { name: "Saved" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Create custom context" }));
    const save = screen.getByRole("button", { name: "Save & use" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Name (e.g. Client Demo Prep)"), { target: { value: "Demo prep" } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Describe your use case and how the AI should help you…"), { target: { value: "Help me demo." } });
    fireEvent.click(save);
    expect(screen.getByText("Active: Demo prep")).toBeTruthy();
    expect(localStorage.getItem("tesvar_active_context_name:ada")).toBe("Demo prep");
  });
});
