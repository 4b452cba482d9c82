import { describe, expect, it } from "vitest";
import type { MeetingRecord } from "../records/meetingRecords";
import { narrowingFilter } from "./meetingSearch";

const meeting = (id: string, title: string, notes = "", segments: string[] = []): MeetingRecord => ({
  id,
  owner: "ada",
  title,
  startedAt: 0,
  updatedAt: 0,
  notes,
  ended: true,
  segments: segments.map((text, index) => ({ id: `${id}-${index}`, at: index, text })),
});

const LIST = [
  meeting("a", "Standup", "", ["The BUDGET is tight"]),
  meeting("b", "Budget review", "numbers first"),
  meeting("c", "Retro", "budgets went well"),
];
const ids = (list: readonly MeetingRecord[]) => list.map((found) => found.id);

describe("the meetings filter", () => {
  it("matches title, notes and segments ignoring case, across a keystroke sequence that narrows, widens and starts over", () => {
    const filter = narrowingFilter();
    const steps: Array<[string, string[]]> = [
      ["", ["a", "b", "c"]],
      ["BUD", ["a", "b", "c"]],
      ["budget", ["a", "b", "c"]],
      ["budgets", ["c"]],
      // Back to a shorter query: the meetings the longer one dropped come back.
      ["budget", ["a", "b", "c"]],
      ["budget is", ["a"]],
      ["numbers", ["b"]],
      ["tight", ["a"]],
      ["", ["a", "b", "c"]],
    ];
    for (const [query, expected] of steps) expect([query, ids(filter(LIST, query))]).toEqual([query, expected]);
  });

  it("scans a reloaded list afresh, and keeps an unchanged answer's identity", () => {
    const filter = narrowingFilter();
    const first = filter(LIST, "bud");
    expect(filter(LIST, "budg")).toBe(first);
    const reloaded = [...LIST, meeting("d", "Budget follow-up")];
    expect(ids(filter(reloaded, "budge"))).toEqual(["a", "b", "c", "d"]);
    expect(filter(LIST, "")).not.toBe(LIST);
  });
});
