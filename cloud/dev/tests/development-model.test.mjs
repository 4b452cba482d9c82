// What the development model makes of the requests the desktop client sends (the emulator tests
// of aiProxy ask it through the functions).
import assert from "node:assert/strict";
import { describe, test } from "vitest";
import { answerText, pieces, startDevelopmentModel, summaryText } from "../development-model.mjs";

const image = { inlineData: { mimeType: "image/png", data: "iVBORw0KGgo=" } };
const asked = (...parts) => ({ contents: [{ role: "user", parts: [{ text: "Earlier" }] }, { role: "model", parts: [{ text: "Reply" }] }, { role: "user", parts }] });

describe("the development model", () => {
  test.each([
    ["an Assist question", [{ text: "QUESTION:\nWhen do we ship?\nREFERENCE EVIDENCE:\n\n[Recent transcript]\nWe ship on Friday.\n" }], "When do we ship?", 1, 0, "We ship on Friday."],
    ["a finished transcript", [{ text: "TRANSCRIPT OF THE LIVE CONVERSATION:\nhello there\nwhat is your notice period?\nI think" }], "what is your notice period?", 3, 0, "hello there"],
    ["a refinement", [{ text: "Original question: What is CAP?\n\nPrevious answer:\nA theorem.\n\nInstruction: Shorter." }], "What is CAP?", 0, 0, null],
    ["screenshots alone", [image, image], "(none; only images were sent)", 0, 2, null],
  ])("names the question of %s and counts its evidence and images", (_, parts, question, evidence, images, first) => {
    const answer = answerText(asked(...parts));
    assert.match(answer, /\n\n_Development model: a local stand-in[^\n]*_$/);
    assert.ok(answer.includes(`**Question:** ${question}\n`), answer);
    assert.ok(answer.includes(`I was given ${evidence} evidence line${evidence === 1 ? "" : "s"} and ${images} image${images === 1 ? "" : "s"}.`), answer);
    assert.equal(answer.includes("The first evidence line reads:"), first !== null);
    if (first) assert.ok(answer.includes(`The first evidence line reads: "${first}"`));
    assert.equal(answer.includes("```"), false);
  });

  test.each([
    ["Implement binary search in Rust", "rust"],
    ["Show me the SQL code for a join", "sql"],
    ["Write a function that reverses a string", "python"],
  ])("a question asking for code (%s) gets a fenced %s block", (question, language) => {
    const answer = answerText(asked({ text: `QUESTION:\n${question}\nREFERENCE EVIDENCE:\n` }));
    assert.match(answer, new RegExp("\\n```" + language + "\\n[\\s\\S]+\\n```\\n\\n_Development model"));
  });

  test("streams in word-sized pieces that join to the answer", () => {
    const text = "One two\n\n```js\nx = 1;\n```";
    assert.deepEqual(pieces(text), ["One ", "two\n\n", "```js\n", "x ", "= ", "1;\n", "```"]);
  });

  test("summarises the transcript lines of meeting notes and of a session summary", () => {
    const notes = summaryText(asked({ text: "Write the notes of this meeting.\n\nTRANSCRIPT:\nWe ship Friday.\n\n[Capture gap] paused\nWho tests it?" }));
    assert.match(notes, /^## Summary\n3 transcript lines received\.\n\n- We ship Friday\.\n- \[Capture gap\] paused\n- Who tests it\?\n\n## Decisions\n/);
    assert.match(notes, /## Open questions\n- Who tests it\?\n/);
    const many = Array.from({ length: 15 }, (_, n) => `Line ${n + 1}.`).join("\n");
    const session = summaryText(asked({ text: `Summarize this session. Use Summary.\n\n${many}` }));
    assert.match(session, /- Line 12\.\n- … and 3 more lines\n/);
    assert.match(summaryText(asked({ text: "Summarize this session." })), /^## Summary\n0 transcript lines received\.\n\n- Nothing was said\./);
  });
});

describe("the development model's test controls", () => {
  const generate = (origin) =>
    fetch(`${origin}/v1beta/models/tesvar-development-summary:streamGenerateContent?alt=sse`, {
      method: "POST",
      body: JSON.stringify({ contents: [{ role: "user", parts: [{ text: "Notes.\n\nA line." }] }] }),
    });
  const control = (origin, path, body) => fetch(`${origin}/control/${path}`, { method: "POST", body: JSON.stringify(body) });

  test("the next generation answers a status, a text of its own, or waits until released; the one after is the model's again", async () => {
    const model = await startDevelopmentModel({ port: 0, wordMs: 0 });
    try {
      await control(model.origin, "next", { status: 503 });
      assert.equal((await generate(model.origin)).status, 503);
      await control(model.origin, "next", { text: "Scripted." });
      assert.match(await (await generate(model.origin)).text(), /^data: .*"text":"Scripted\."/);
      await control(model.origin, "next", { hold: true });
      const held = generate(model.origin).then((response) => response.text());
      const state = async () => (await fetch(`${model.origin}/control/state`)).json();
      while ((await state()).requests < 3) await new Promise((resolve) => setTimeout(resolve, 10));
      await control(model.origin, "release", {});
      assert.match(await held, /## Summary\\n1 transcript line received/);
      assert.equal((await control(model.origin, "next", { status: 503, text: "x" })).status, 400);
      assert.deepEqual((await state()).last.body.contents[0].parts[0], { text: "Notes.\n\nA line." });
    } finally {
      await model.close();
    }
  });

  test("a scripted reason to stop ends the answer, and an asker who leaves before the end is counted", async () => {
    const model = await startDevelopmentModel({ port: 0, wordMs: 0 });
    const state = async () => (await fetch(`${model.origin}/control/state`)).json();
    try {
      await control(model.origin, "next", { text: "Cut", finishReason: "MAX_TOKENS" });
      assert.match(await (await generate(model.origin)).text(), /"text":"Cut"\}\]\},"index":0,"finishReason":"MAX_TOKENS"\}/);
      await control(model.origin, "next", { text: "Unended", finishReason: null });
      assert.doesNotMatch(await (await generate(model.origin)).text(), /finishReason/);
      assert.equal((await control(model.origin, "next", { finishReason: 5 })).status, 400);
      assert.equal((await state()).abandoned, 0);

      await control(model.origin, "pace", { wordMs: 1000 });
      const paced = await fetch(`${model.origin}/v1beta/models/tesvar-development-chat:streamGenerateContent?alt=sse`, {
        method: "POST",
        body: JSON.stringify({ contents: [{ role: "user", parts: [{ text: "QUESTION:\nWhy?\nREFERENCE EVIDENCE:\n" }] }] }),
      });
      const reader = paced.body.getReader();
      await reader.read();
      await reader.cancel();
      while ((await state()).abandoned < 1) await new Promise((resolve) => setTimeout(resolve, 10));
    } finally {
      await model.close();
    }
  });
});
