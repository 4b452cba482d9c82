import { beforeEach, describe, expect, it } from "vitest";

import { developmentModel, fastDevelopmentModel, owner, pathsUnder, twoUsersAndNobody } from "./stack";

import { documentBounds, documentNames, marks, paths, type MeetingDocument, type SliceDocument } from "../functions/src/callables.generated";
import { ACCOUNT_DELETED } from "../functions/src/caller";
import {
  generateMeetingNotes,
  GENERATION_RUNNING,
  NOTES_CUT_NOTE,
  NOTES_LIMIT,
  NOTES_STOPPED_NOTE,
  SLICES_READ_LIMIT,
  TRANSCRIPT_CUT_NOTE,
  TRANSCRIPT_LIMIT,
} from "../functions/src/notes";
import { AI_REQUESTS_PER_DAY } from "../functions/src/quota";
import { textSlices } from "../functions/src/text.generated";

fastDevelopmentModel();

describe("generateMeetingNotes", () => {
  const people = twoUsersAndNobody();

  let requestsBefore = 0;
  beforeEach(async () => {
    requestsBefore = (await developmentModel.state()).requests;
  });
  const asked = async () => (await developmentModel.state()).requests - requestsBefore;
  const sentPrompt = async () => String((await developmentModel.state()).last?.body.contents[0]?.parts[0]?.text ?? "");
  // Resolves once the model has received `count` requests of this test.
  async function arrival(count: number) {
    while ((await asked()) < count) await new Promise((resolve) => setTimeout(resolve, 20));
  }

  // A meeting as the page stores it: the record without segments, and its segments in slices.
  async function meeting(uid: string, id: string, revision: number | undefined, segments: Omit<SliceDocument, "offset">[]) {
    await owner(async (db) => {
      const record: MeetingDocument = {
        id,
        owner: uid,
        title: "Meeting",
        startedAt: 1,
        updatedAt: 2,
        notes: "old notes",
        ended: true,
        ...(revision === undefined ? {} : { notesRevision: revision }),
      };
      await db.doc(paths.meeting(uid, id)).set(record);
      let batch = db.batch();
      let writes = 0;
      for (const segment of segments)
        for (const { offset, text } of textSlices(segment.text, documentBounds.SliceDocument.text)) {
          const slice: SliceDocument = { ...segment, text, offset };
          batch.set(db.doc(paths.slice(uid, id, documentNames.SliceDocument(slice))), slice);
          if (++writes % 400 === 0) {
            await batch.commit();
            batch = db.batch();
          }
        }
      await batch.commit();
    });
  }
  const stored = (uid: string, id: string) => owner(async (db) => (await db.doc(paths.meeting(uid, id)).get()).data());

  it("asks the model for notes of the joined transcript and stores them as the next revision", async () => {
    const long = `${"a".repeat(7990)} budget ${"b".repeat(100)}`;
    await meeting(people.ana.user.uid, "m1", 2, [
      { id: "s2", at: 2000, text: "Second line." },
      { id: "s1", at: 1000, text: long },
      { id: "g", at: 3000, text: "Capture paused.", gap: true },
    ]);
    const answer = await people.ana.call("generateMeetingNotes", { meetingId: "m1" });
    expect(answer.notesRevision).toBe(3);
    expect(answer.notes).toMatch(/^## Summary\n3 transcript lines received\.\n\n- a+…\n- Second line\.\n- \[Capture gap\] Capture paused\.\n/);
    expect(await stored(people.ana.user.uid, "m1")).toMatchObject({ notes: answer.notes, notesRevision: 3 });
    expect((await stored(people.ana.user.uid, "m1"))?.updatedAt).toBeGreaterThan(2);

    expect(await asked()).toBe(1);
    const { last } = await developmentModel.state();
    expect(last?.model).toBe("tesvar-development-summary");
    expect(last?.body.systemInstruction?.parts[0]?.text).toMatch(/^You write meeting notes/);
    const prompt = String(last?.body.contents[0]?.parts[0]?.text);
    expect(prompt).toContain(`${long}\nSecond line.\n${marks.captureGap}Capture paused.`);
  });

  it("a meeting without a revision gets revision 1", async () => {
    await meeting(people.ana.user.uid, "m1", undefined, [{ id: "s1", at: 1, text: "Hello." }]);
    expect(await people.ana.call("generateMeetingNotes", { meetingId: "m1" })).toMatchObject({ notesRevision: 1 });
  });

  it.each([
    ["signed out", "m1", "unauthenticated"],
    ["ana", 12, "invalid-argument"],
    ["ana", "a/b", "invalid-argument"],
    ["ana", "missing", "not-found"],
    ["ana", "theirs", "not-found"],
    ["ana", "silent", "failed-precondition"],
  ])("as %s for %j: %s, nothing asked and no notes written", async (who, meetingId, code) => {
    await meeting(people.ana.user.uid, "m1", 1, [{ id: "s1", at: 1, text: "Hello." }]);
    await meeting(people.ana.user.uid, "silent", 1, [{ id: "g", at: 1, text: "Capture paused.", gap: true }]);
    await meeting(people.ben.user.uid, "theirs", 1, [{ id: "s1", at: 1, text: "Hello." }]);
    expect(await (who === "ana" ? people.ana : people.nobody).outcome("generateMeetingNotes", { meetingId })).toBe(code);
    expect(await asked()).toBe(0);
    expect(await stored(people.ben.user.uid, "theirs")).toMatchObject({ notes: "old notes", notesRevision: 1 });
  });

  const rateLimited = (uid: string) =>
    owner((db) => db.doc(`users/${uid}/aiUsage/counters`).set({ minute: 0, minuteCount: 0, day: Date.now() - (Date.now() % 86_400_000), dayCount: 1000 }));

  it.each([
    ["the model failing", "unavailable", "The AI service could not answer (503). Please try again.", 1, () => developmentModel.next({ status: 503 })],
    ["the connection breaking", "unavailable", "The AI connection was interrupted.", 1, () => developmentModel.next({ dropAfter: 0 })],
    ["a blank answer", "unavailable", "Meeting notes could not be generated right now. Please try again.", 1, () => developmentModel.next({ text: " \n " })],
    ["an answer that ends without its end", "unavailable", "The AI model's answer ended before it was finished.", 1, () => developmentModel.next({ text: "## Summary\n- We", finishReason: null })],
    ["a safety stop before any notes", "unavailable", "The AI model stopped: its safety filters flagged the answer.", 1, () => developmentModel.next({ text: " ", finishReason: "SAFETY" })],
    ["the user's AI rate limit", "resource-exhausted", "AI rate limit reached", 0, () => rateLimited(people.ana.user.uid)],
  ])("%s fails as %s and keeps the notes", async (_, code, message, requests, arrange) => {
    await arrange();
    await meeting(people.ana.user.uid, "m1", 4, [{ id: "s1", at: 1, text: "Hello." }]);
    const failure = await people.ana.call("generateMeetingNotes", { meetingId: "m1" }).catch((error: Error) => error);
    expect(failure).toMatchObject({ code: `functions/${code}` });
    expect((failure as Error).message).toContain(message);
    expect(await stored(people.ana.user.uid, "m1")).toMatchObject({ notes: "old notes", notesRevision: 4 });
    expect(await asked()).toBe(requests);
  });

  it("notes the model stopped early are kept as far as they go, and say so", async () => {
    await developmentModel.next({ text: "## Summary\n- We agreed on Friday.\n- Ana", finishReason: "MAX_TOKENS" });
    await meeting(people.ana.user.uid, "m1", 4, [{ id: "s1", at: 1, text: "Hello." }]);
    const answer = await people.ana.call("generateMeetingNotes", { meetingId: "m1" });
    expect(answer).toEqual({ notes: `## Summary\n- We agreed on Friday.\n- Ana\n\n${NOTES_STOPPED_NOTE}`, notesRevision: 5 });
    expect(await stored(people.ana.user.uid, "m1")).toMatchObject(answer);
  });

  it("notes the model stopped inside a code block close the block before saying so", async () => {
    await developmentModel.next({ text: "## Steps\n```sh\nmake all", finishReason: "MAX_TOKENS" });
    await meeting(people.ana.user.uid, "m1", 4, [{ id: "s1", at: 1, text: "Hello." }]);
    const answer = await people.ana.call("generateMeetingNotes", { meetingId: "m1" });
    expect(answer.notes).toBe(`## Steps\n\`\`\`sh\nmake all\n\`\`\`\n\n${NOTES_STOPPED_NOTE}`);
  });

  describe("bounds", () => {
    const line = (index: number) => `Line ${String(index).padStart(4, "0")} ${"x".repeat(7980)}.`;
    const lines = (count: number) => Array.from({ length: count }, (_, index) => ({ id: `s${index}`, at: 1000 + index, text: line(index) }));

    it(`sends at most ${TRANSCRIPT_LIMIT.toLocaleString("en")} transcript characters, whole lines from the start, and the notes say it was cut`, async () => {
      // 400 slices of 8,000 characters: 3.2 million characters of transcript.
      await meeting(people.ana.user.uid, "m1", 1, lines(400));
      await developmentModel.next({ text: "## Summary\nBudget agreed." });
      const answer = await people.ana.call("generateMeetingNotes", { meetingId: "m1" });
      expect(await asked()).toBe(1);
      const prompt = await sentPrompt();
      const sent = lines(400).filter((segment) => prompt.includes(segment.text));
      expect(sent.length * 7991).toBeLessThanOrEqual(TRANSCRIPT_LIMIT);
      expect(sent.length).toBeGreaterThanOrEqual(Math.floor(TRANSCRIPT_LIMIT / 7992));
      expect(sent.map((segment) => segment.id)).toEqual(lines(sent.length).map((segment) => segment.id));
      expect(prompt.length).toBeLessThan(TRANSCRIPT_LIMIT + 2000);
      expect(answer.notes).toBe(`## Summary\nBudget agreed.\n\n${TRANSCRIPT_CUT_NOTE}`);
    });

    // Slices of one start are read on past the bound until their segment is whole, up to a page.
    it.each<[string, (index: number) => number]>([
      ["each of its own start", (index) => 1000 + index],
      ["all of one start", () => 1000],
    ])(`reads at most ${SLICES_READ_LIMIT.toLocaleString("en")} slices however short, %s, and the notes say the transcript was cut`, async (_, at) => {
      const short = Array.from({ length: SLICES_READ_LIMIT + 600 }, (_, index) => ({ id: `s${index}`, at: at(index), text: `Line ${index}.` }));
      await meeting(people.ana.user.uid, "m1", 1, short);
      await developmentModel.next({ text: "## Summary\nBudget agreed." });
      const answer = await people.ana.call("generateMeetingNotes", { meetingId: "m1" });
      const prompt = await sentPrompt();
      expect(prompt.match(/^Line \d+\.$/gm)).toHaveLength(SLICES_READ_LIMIT);
      expect(prompt).toMatch(/\n\[The transcript is cut here[^\n]*\]$/);
      expect(answer.notes).toBe(`## Summary\nBudget agreed.\n\n${TRANSCRIPT_CUT_NOTE}`);
    });

    it("every call counts against the user's AI limit, one that finds no transcript too", async () => {
      await meeting(people.ana.user.uid, "silent", 1, [{ id: "g", at: 1, text: "Capture paused.", gap: true }]);
      const counted = async () => (await owner(async (db) => (await db.doc(`users/${people.ana.user.uid}/aiUsage/counters`).get()).data()))?.dayCount;
      expect(await people.ana.outcome("generateMeetingNotes", { meetingId: "silent" })).toBe("failed-precondition");
      expect(await people.ana.outcome("generateMeetingNotes", { meetingId: "missing" })).toBe("not-found");
      expect(await counted()).toBe(2);
      await owner((db) => db.doc(`users/${people.ana.user.uid}/aiUsage/counters`).update({ dayCount: AI_REQUESTS_PER_DAY }));
      expect(await people.ana.outcome("generateMeetingNotes", { meetingId: "silent" })).toBe("resource-exhausted");
      expect(await counted()).toBe(AI_REQUESTS_PER_DAY);
      expect(await asked()).toBe(0);
    });

    it("an account whose deletion began after the callable's check is refused before anything is read, counted or marked", async () => {
      const uid = people.ana.user.uid;
      await meeting(uid, "m1", 1, [{ id: "s1", at: 1, text: "Hello." }]);
      const before = await pathsUnder(`users/${uid}`);
      await owner((db) => db.doc(`deletedAccounts/${uid}`).set({ deletedAt: new Date() }));
      await expect(generateMeetingNotes(uid, { meetingId: "m1" })).rejects.toMatchObject({ code: "unauthenticated", message: ACCOUNT_DELETED });
      expect(await pathsUnder(`users/${uid}`)).toEqual(before);
      expect(await asked()).toBe(0);
    });

    it("a transcript within the bound is sent whole and the notes add nothing", async () => {
      await meeting(people.ana.user.uid, "m1", 1, lines(3));
      await developmentModel.next({ text: "## Summary\nBudget agreed." });
      const answer = await people.ana.call("generateMeetingNotes", { meetingId: "m1" });
      expect(answer.notes).toBe("## Summary\nBudget agreed.");
      expect(await sentPrompt()).toContain(lines(3).map((segment) => segment.text).join("\n"));
    });

    // An answer the model stopped early is cut before the point where it stopped.
    it.each(["STOP", "MAX_TOKENS"])(`keeps at most ${NOTES_LIMIT.toLocaleString("en")} characters of an answer, cut at a line, and says so (%s)`, async (finishReason) => {
      const answerLine = "- point ".padEnd(99, "p");
      await developmentModel.next({ text: Array.from({ length: 20_000 }, () => answerLine).join("\n"), finishReason });
      await meeting(people.ana.user.uid, "m1", 1, [{ id: "s1", at: 1, text: "Hello." }]);
      const answer = await people.ana.call("generateMeetingNotes", { meetingId: "m1" });
      expect(answer.notes.length).toBeLessThanOrEqual(NOTES_LIMIT);
      expect(answer.notes.length).toBeGreaterThan(NOTES_LIMIT - 200);
      expect(answer.notes.endsWith(`${answerLine}\n\n${NOTES_CUT_NOTE}`)).toBe(true);
      expect(await stored(people.ana.user.uid, "m1")).toMatchObject({ notes: answer.notes, notesRevision: 2 });
    });

    it(`an answer cut inside a code block keeps its closing fence within ${NOTES_LIMIT.toLocaleString("en")} characters`, async () => {
      const codeLine = "  step ".padEnd(99, "s");
      await developmentModel.next({ text: ["```text", ...Array.from({ length: 20_000 }, () => codeLine)].join("\n"), finishReason: "STOP" });
      await meeting(people.ana.user.uid, "m1", 1, [{ id: "s1", at: 1, text: "Hello." }]);
      const answer = await people.ana.call("generateMeetingNotes", { meetingId: "m1" });
      expect(answer.notes.length).toBeLessThanOrEqual(NOTES_LIMIT);
      expect(answer.notes.endsWith(`${codeLine.trimEnd()}\n\`\`\`\n\n${NOTES_CUT_NOTE}`)).toBe(true);
    });

    it("one generation per meeting at a time: a second call meanwhile is refused, another meeting's goes on", async () => {
      await meeting(people.ana.user.uid, "m1", 1, [{ id: "s1", at: 1, text: "Hello." }]);
      await meeting(people.ana.user.uid, "m2", 1, [{ id: "s1", at: 1, text: "Hello." }]);
      await developmentModel.next({ hold: true });
      const running = people.ana.call("generateMeetingNotes", { meetingId: "m1" });
      await arrival(1);
      const refused = await people.ana.call("generateMeetingNotes", { meetingId: "m1" }).catch((error: Error) => error);
      expect(refused).toMatchObject({ code: "functions/failed-precondition" });
      expect((refused as Error).message).toContain(GENERATION_RUNNING);
      expect(await people.ana.call("generateMeetingNotes", { meetingId: "m2" })).toMatchObject({ notesRevision: 2 });
      await developmentModel.release();
      expect(await running).toMatchObject({ notesRevision: 2 });
      expect(await asked()).toBe(2);
      // Once done, the meeting can be generated again.
      expect(await people.ana.call("generateMeetingNotes", { meetingId: "m1" })).toMatchObject({ notesRevision: 3 });
    });
  });
});
