import { describe, expect, it } from "vitest";

import type { AnswerOf } from "../functions/src/callables.generated";
import { owner, twoUsersAndNobody } from "./stack";

const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

describe("session callables", () => {
  const people = twoUsersAndNobody();

  const activeSessionId = async (uid: string) => owner(async (db) => (await db.doc(`users/${uid}`).get()).get("activeSessionId"));

  it("start, read and end a session, keeping the user document's activeSessionId in step", async () => {
    const { session } = await people.ana.call("startSession", { jobContext: {} });
    expect(session).toMatchObject({ userId: people.ana.user.uid, isActive: true, endedAt: null, pausedAt: null, status: "active" });
    for (const field of ["startedAt", "createdAt", "updatedAt"] as const) expect(session[field]).toMatch(ISO);
    expect(await activeSessionId(people.ana.user.uid)).toBe(session.id);
    expect((await people.ana.call("getActiveSession", {})).session).toEqual(session);

    const ended = await people.ana.call("endSession", {
      sessionId: session.id,
      reason: "user",
    });
    expect(ended).toMatchObject({ status: "ended", durationSeconds: expect.any(Number) });
    expect(ended.endedAt).toMatch(ISO);
    expect(await activeSessionId(people.ana.user.uid)).toBeNull();
    expect((await people.ana.call("getActiveSession", {})).session).toBeNull();

    // Ending again answers the stored end and changes nothing.
    expect(await people.ana.call("endSession", { sessionId: session.id, reason: "user" })).toEqual(ended);
    // A new session may start once the old one ended.
    expect(await people.ana.outcome("startSession", { jobContext: {} })).toBe("ok");
  });

  it("refuses a second start while a session runs, with the message the page shows", async () => {
    await people.ana.call("startSession", { jobContext: {} });
    const refused = await people.ana.call("startSession", { jobContext: {} }).catch((error: Error) => error);
    expect(refused).toMatchObject({ code: "functions/failed-precondition" });
    // The Web SDK adds the HTTP status to the server's sentence.
    expect((refused as Error).message).toBe("You already have an active session. Please end it first. [400]");
  });

  it("two starts at once give one session", async () => {
    const outcomes = await Promise.allSettled([
      people.ana.call("startSession", { jobContext: {} }),
      people.ana.call("startSession", { jobContext: {} }),
    ]);
    const started = outcomes.filter((o): o is PromiseFulfilledResult<AnswerOf<"startSession">> => o.status === "fulfilled");
    expect(started).toHaveLength(1);
    expect(outcomes.find((o) => o.status === "rejected")).toMatchObject({ reason: { code: "functions/failed-precondition" } });
    const stored = await owner(async (db) => (await db.collection(`users/${people.ana.user.uid}/sessions`).get()).docs.map((d) => d.id));
    expect(stored).toEqual([started[0]?.value.session.id]);
    expect(await activeSessionId(people.ana.user.uid)).toBe(started[0]?.value.session.id);
  });

  it("another user's session id is not found and stays running", async () => {
    const { session } = await people.ana.call("startSession", { jobContext: {} });
    expect(await people.ben.outcome("endSession", { sessionId: session.id, reason: "user" })).toBe("not-found");
    expect((await people.ana.call("getActiveSession", {})).session?.isActive).toBe(true);
    expect((await people.ben.call("getActiveSession", {})).session).toBeNull();
  });

  it.each([
    ["startSession", { jobContext: {} }, "signed out", "unauthenticated"],
    ["getActiveSession", {}, "signed out", "unauthenticated"],
    ["endSession", { sessionId: "x", reason: "user" }, "signed out", "unauthenticated"],
    ["startSession", { jobContext: "interview" }, "ana", "invalid-argument"],
    ["startSession", [1, 2], "ana", "invalid-argument"],
    ["endSession", {}, "ana", "invalid-argument"],
    ["endSession", { sessionId: 7 }, "ana", "invalid-argument"],
    ["endSession", { sessionId: "" }, "ana", "invalid-argument"],
    ["endSession", { sessionId: "a/b" }, "ana", "invalid-argument"],
    ["endSession", { sessionId: "x".repeat(129) }, "ana", "invalid-argument"],
    ["endSession", { sessionId: "x", reason: 3 }, "ana", "invalid-argument"],
    ["endSession", { sessionId: "missing", reason: "user" }, "ana", "not-found"],
  ] as const)("%s with %j as %s: %s", async (name, data, who, code) => {
    expect(await (who === "ana" ? people.ana : people.nobody).outcome(name, data)).toBe(code);
  });

  it("a start before the account layer made the user document is refused", async () => {
    await owner((db) => db.doc(`users/${people.ana.user.uid}`).delete());
    expect(await people.ana.outcome("startSession", { jobContext: {} })).toBe("failed-precondition");
  });
});
