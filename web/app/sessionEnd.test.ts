import { describe, expect, it } from "vitest";
import type { ConversationItem } from "../answers/item";


const { planSessionEnd, TRANSCRIPT_QUESTION } = await import("./sessionEnd");
const { sessionRecord, userData } = await import("../testing/render");

const ended = sessionRecord({ isActive: false, durationSeconds: 61, interviewRole: "Analyst" });
const item: ConversationItem = { id: "a1", type: "chat", question: "Why?", answer: "Because.", status: "complete", timestamp: 1 };
const keep = { textSize: 14, saveHistory: true };

describe("planSessionEnd", () => {
  it("opens the dialog with the transcript first and saves only the answers", () => {
    const plan = planSessionEnd({ session: ended, items: [item], transcript: "[09:00] Hello", preferences: keep, userData: userData(), contextName: "Interview" });
    expect(plan.summary?.items.map((shown) => shown.question)).toEqual([TRANSCRIPT_QUESTION, "Why?"]);
    expect(plan.summary).toMatchObject({ open: true, durationSeconds: 61, sessionId: "s1", ownerId: "ada" });
    expect(plan.history).toEqual({
      uid: "ada",
      sessionId: "s1",
      items: [item],
      meta: { startedAt: ended.startedAt, durationSeconds: 61, contextName: "Interview", interviewRole: "Analyst" },
    });
  });

  it.each([
    ["nothing to show", { items: [], transcript: "" }, { summary: false, history: false }],
    ["only a transcript", { items: [], transcript: "[09:00] Hello" }, { summary: true, history: false }],
    ["history turned off", { preferences: { textSize: 14, saveHistory: false } }, { summary: true, history: false }],
    ["no preferences loaded", { preferences: null }, { summary: true, history: false }],
    ["another user's session", { userData: userData({ uid: "bob" }) }, { summary: false, history: false }],
  ])("with %s", (_, change, expected) => {
    const plan = planSessionEnd({ session: ended, items: [item], transcript: "", preferences: keep, userData: userData(), contextName: null, ...change });
    expect({ summary: plan.summary !== null, history: plan.history !== null }).toEqual(expected);
  });
});
