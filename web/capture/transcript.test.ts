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

  // Each value is the join of every fragment so far, however the blanks and marks fall at the
  // fragments' edges (a seeded walk through fragments of letters, blanks and marks).
  test("each value is the join of all parts so far", () => {
    const alphabet = ["a", "b", " ", "  ", "\t", "\n", "\u00a0", ",", ".", "?", "!", ";", ":"];
    let seed = 7;
    const next = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
    for (let run = 0; run < 200; run += 1) {
      const transcript = new TranscriptAccumulator();
      const parts: string[] = [];
      for (let i = 0; i < 12; i += 1) {
        const fragment = Array.from({ length: 1 + next(5) }, () => alphabet[next(alphabet.length)]).join("");
        const value = transcript.append(fragment);
        const repeat = fragment.trim() === "" || fragment.trim() === parts.at(-1);
        if (!repeat) parts.push(fragment.trim());
        expect(value).toBe(repeat ? null : joinTranscriptParts(parts));
        expect(transcript.value()).toBe(joinTranscriptParts(parts));
      }
    }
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
