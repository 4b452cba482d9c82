import { describe, expect, test } from "vitest";
import { detectLatestQuestion } from "./detectQuestion";
import { joinTranscriptParts, TranscriptAccumulator } from "./transcript";

describe("TranscriptAccumulator", () => {
  test.each([
    { fragments: ["Hello", ", how", "are you", "are you"], values: ["Hello", "Hello, how", "Hello, how are you", null] },
    { fragments: ["  ", "okay", " okay ", "."], values: [null, "okay", null, "okay."] },
    { fragments: ["so what", "?", "I  think", "!"], values: ["so what", "so what?", "so what? I think", "so what? I think!"] },
  ])("$fragments", ({ fragments, values }) => {
    const transcript = new TranscriptAccumulator();
    expect(fragments.map((fragment) => transcript.append(fragment))).toEqual(values);
  });

  test.each([
    [["a", " ; b", "c  .", "d\n\t e"], "a; b c. d e"],
    [["", "  ", "x"], "x"],
    [[], ""],
  ])("joinTranscriptParts(%j) = %j", (parts, joined) => {
    expect(joinTranscriptParts(parts)).toBe(joined);
  });
});

const segment = (text: string, id = "s1", gap?: true) => ({ id, at: 0, text, ...(gap ? { gap } : {}) });

describe("detectLatestQuestion", () => {
  test.each([
    { name: "the question of the last segment", segments: [segment("Okay. So what is your notice period? I think")], question: "So what is your notice period?", key: "s1:35" },
    { name: "full-width mark", segments: [segment("Okay. あなたの名前は何ですか？ ええと")], question: "あなたの名前は何ですか？", key: "s1:17" },
    { name: "the later of the two marks", segments: [segment("Is it? Really？ And when is it?")], question: "And when is it?", key: "s1:29" },
    { name: "starts after a line break", segments: [segment("first line\nwhen do we start?")], question: "when do we start?", key: "s1:27" },
    { name: "4 characters is too short", segments: [segment("Why?")], question: null },
    { name: "5 characters is enough", segments: [segment("Why so?")], question: "Why so?", key: "s1:6" },
    { name: "no mark in the last segment", segments: [segment("What time?", "a"), segment("Let us begin", "b")], question: null },
    { name: "gaps and blank segments are skipped", segments: [segment("Shall we go?", "a"), segment("   ", "b"), segment("Listening paused by you.", "c", true)], question: "Shall we go?", key: "a:11" },
    { name: "no segments", segments: [], question: null },
    { name: "a surrogate pair before the mark counts as two units", segments: [segment("Do you like 🎉 parties?")], question: "Do you like 🎉 parties?", key: "s1:22" },
  ])("$name", ({ segments, question, key }) => {
    const detected = detectLatestQuestion(segments);
    expect(detected?.question ?? null).toBe(question);
    if (key) expect(detected?.key).toBe(key);
  });

  test("bounds: 2,000 characters is a question, 2,001 is not", () => {
    const words = (length: number) => "a".repeat(length - 1) + "?";
    expect(detectLatestQuestion([segment(words(2000))])?.question).toHaveLength(2000);
    expect(detectLatestQuestion([segment(words(2001))])).toBeNull();
  });

  test("the key stays while the segment only grows behind the mark", () => {
    const before = detectLatestQuestion([segment("So, what is next? We")]);
    const after = detectLatestQuestion([segment("So, what is next? We could start")]);
    expect(after?.key).toBe(before?.key);
  });
});
