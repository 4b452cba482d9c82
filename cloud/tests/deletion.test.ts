import { doc, setDoc } from "firebase/firestore";
import { beforeEach, describe, expect, it } from "vitest";

import { ACCOUNT_DELETED } from "../functions/src/caller";
import { deleteAccount } from "../functions/src/deletion";
import { takeAiRequest } from "../functions/src/quota";
import { ask } from "./ai";
import { aiProxyUrl, developmentModel, fastDevelopmentModel, owner, pathsUnder, type SignedIn, twoUsersAndNobody } from "./stack";

// What a user accumulates: meetings with slices, history with chunks, a session and a lease.
async function fill(who: SignedIn) {
  const uid = who.user.uid;
  await who.call("startSession", { jobContext: {} });
  await who.call("createLiveTranscriptionToken", { language: "auto" });
  await owner(async (db) => {
    for (const id of ["m1", "m2"]) {
      await db.doc(`users/${uid}/meetings/${id}`).set({ id, owner: uid, title: "Meeting", notes: "", ended: true });
      await db.doc(`users/${uid}/meetings/${id}/segments/s-0`).set({ id: "s", at: 1, text: "Hello.", offset: 0 });
      await db.doc(`users/${uid}/meetings/${id}/segments/s-8000`).set({ id: "s", at: 1, text: "More.", offset: 8000 });
    }
    await db.doc(`users/${uid}/sessionHistory/h1`).set({ id: "h1", formatVersion: 2, revision: "r", qaCount: 1 });
    await db.doc(`users/${uid}/sessionHistory/h1/chunks/r-0-0`).set({ index: 0, offset: 0, revision: "r", answer: "A" });
  });
}

async function accountExists(uid: string): Promise<boolean> {
  const host = process.env.FIREBASE_AUTH_EMULATOR_HOST;
  const answer = await fetch(
    `http://${host}/identitytoolkit.googleapis.com/v1/projects/${process.env.TESVAR_CLOUD_PROJECT}/accounts:lookup`,
    { method: "POST", headers: { Authorization: "Bearer owner", "Content-Type": "application/json" }, body: JSON.stringify({ localId: [uid] }) },
  );
  return ((await answer.json()) as { users?: unknown[] }).users?.length === 1;
}

describe("deletions", () => {
  const people = twoUsersAndNobody();

  beforeEach(async () => {
    await Promise.all([fill(people.ana), fill(people.ben)]);
  });

  it("deleteMeeting removes the meeting with its slices and nothing else", async () => {
    const before = await pathsUnder(`users/${people.ana.user.uid}`);
    const othersBefore = await pathsUnder(`users/${people.ben.user.uid}`);
    await people.ana.call("deleteMeeting", { meetingId: "m1" });
    const after = await pathsUnder(`users/${people.ana.user.uid}`);
    expect(after).toEqual(before.filter((path) => !path.startsWith(`users/${people.ana.user.uid}/meetings/m1`)));
    expect(after.some((path) => path.includes("/meetings/m2/segments/"))).toBe(true);
    expect(await pathsUnder(`users/${people.ben.user.uid}`)).toEqual(othersBefore);
  });

  it("deleteMyAccount leaves nothing of the user and all of others", async () => {
    const othersBefore = await pathsUnder(`users/${people.ben.user.uid}`);
    await people.ana.call("deleteMyAccount", {});
    expect(await pathsUnder(`users/${people.ana.user.uid}`)).toEqual([]);
    expect(await owner(async (db) => (await db.doc(`users/${people.ana.user.uid}`).get()).exists)).toBe(false);
    expect(await accountExists(people.ana.user.uid)).toBe(false);
    expect(await pathsUnder(`users/${people.ben.user.uid}`)).toEqual(othersBefore);
    expect(await accountExists(people.ben.user.uid)).toBe(true);
  });

  it("after deleteMyAccount the account's ID token, still unexpired, is refused everywhere", async () => {
    const uid = people.ana.user.uid;
    await people.ana.call("deleteMyAccount", {});
    const profile = { uid, email: `ana@tesvar.test`, displayName: "ana", photoURL: "", activeSessionId: null };
    await expect(setDoc(doc(people.ana.db, `users/${uid}`), profile)).rejects.toMatchObject({ code: "permission-denied" });
    for (const [name, data] of [
      ["startSession", { jobContext: {} }],
      ["getActiveSession", {}],
      ["createLiveTranscriptionToken", { language: "auto" }],
      ["generateMeetingNotes", { meetingId: "m1" }],
    ] as const)
      expect(await people.ana.outcome(name, data), name).toBe("unauthenticated");
    expect(await pathsUnder(`users/${uid}`)).toEqual([]);
    expect(await owner(async (db) => (await db.doc(`users/${uid}`).get()).exists)).toBe(false);
    // Repeating the deletion (a retry after a failure part-way) is still allowed.
    expect(await people.ana.outcome("deleteMyAccount", {})).toBe("ok");
  });

  it.each([
    ["deleteMeeting", { meetingId: "m1" }, "signed out", "unauthenticated"],
    ["deleteMyAccount", {}, "signed out", "unauthenticated"],
    ["deleteMeeting", { meetingId: "" }, "ana", "invalid-argument"],
    ["deleteMeeting", { meetingId: "missing" }, "ana", "not-found"],
  ] as const)("%s with %j as %s: %s", async (name, data, who, code) => {
    const before = await pathsUnder("users");
    expect(await (who === "ana" ? people.ana : people.nobody).outcome(name, data)).toBe(code);
    expect(await pathsUnder("users")).toEqual(before);
  });

  it("another user's meeting id is not found and stays", async () => {
    await owner((db) => db.doc(`users/${people.ben.user.uid}/meetings/only-bens`).set({ id: "only-bens", owner: people.ben.user.uid }));
    const before = await pathsUnder(`users/${people.ben.user.uid}`);
    expect(await people.ana.outcome("deleteMeeting", { meetingId: "only-bens" })).toBe("not-found");
    expect(await pathsUnder(`users/${people.ben.user.uid}`)).toEqual(before);
  });
});

describe("a deleted account and the AI limit", () => {
  const people = twoUsersAndNobody();
  fastDevelopmentModel();

  const chat = { op: "chat", parts: [{ role: "user", parts: [{ text: "What is our budget?" }] }] };
  const minute = Date.UTC(2026, 2, 1, 9, 30);

  it("a deletion that stopped after its mark gets no answer from aiProxy, and nothing of it is counted", async () => {
    const uid = people.ana.user.uid;
    const requestsBefore = (await developmentModel.state()).requests;
    await owner((db) => db.doc(`deletedAccounts/${uid}`).set({ deletedAt: new Date() }));
    const response = await ask(aiProxyUrl, chat, await people.ana.user.getIdToken());
    expect([response.status, await response.json()]).toEqual([401, { error: "This account has been deleted." }]);
    expect((await developmentModel.state()).requests).toBe(requestsBefore);
    expect(await pathsUnder(`users/${uid}`)).toEqual([]);
    expect((await ask(aiProxyUrl, chat, await people.ben.user.getIdToken())).status).toBe(200);
  });

  // Counting runs on every instance at once, and the deletion on another: four callers count
  // back to back (an hour apart, so no limit refuses them) from before the deletion starts (once
  // some were counted) until after it ended.
  it.each([1, 2, 3])("counting that races the deletion leaves nothing behind and admits nothing after it (round %i)", async () => {
    const uid = people.ana.user.uid;
    let deleted = false;
    let admitted = 0;
    const afterDeletion: unknown[] = [];
    const counting = async () => {
      for (let index = 0; index < 2000 && afterDeletion.length < 8; index += 1) {
        const ended = deleted;
        const outcome = await takeAiRequest(uid, minute + index * 3_600_000);
        if (ended) afterDeletion.push(outcome);
        else if (outcome === null) admitted += 1;
        await new Promise(setImmediate);
      }
    };
    const callers = [counting(), counting(), counting(), counting()];
    while (admitted < 4) await new Promise((resolve) => setTimeout(resolve, 5));
    await deleteAccount(uid);
    deleted = true;
    await Promise.all(callers);
    expect(await pathsUnder(`users/${uid}`)).toEqual([]);
    expect(await owner(async (db) => (await db.doc(`users/${uid}`).get()).exists)).toBe(false);
    expect(afterDeletion.length).toBeGreaterThan(0);
    for (const outcome of afterDeletion) expect(outcome).toEqual({ deleted: true, error: ACCOUNT_DELETED });
  });

  it("AI requests racing deleteMyAccount: refused once it ended, and nothing left behind", async () => {
    const uid = people.ana.user.uid;
    const token = await people.ana.user.getIdToken();
    let deletedAt = Infinity;
    const deletion = new Promise((resolve) => setTimeout(resolve, 100)).then(async () => {
      await people.ana.call("deleteMyAccount", {});
      deletedAt = Date.now();
    });
    const outcomes: Promise<{ sent: number; status: number }>[] = [];
    for (let index = 0; index < 8; index += 1) {
      const sent = Date.now();
      outcomes.push(ask(aiProxyUrl, chat, token).then(async (response) => (await response.text(), { sent, status: response.status })));
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    await deletion;
    const late = (await ask(aiProxyUrl, chat, token)).status;
    const settled = await Promise.all(outcomes);
    for (const { sent, status } of settled) expect(sent > deletedAt ? [401] : [200, 401]).toContain(status);
    expect(late).toBe(401);
    expect(await pathsUnder(`users/${uid}`)).toEqual([]);
    expect(await owner(async (db) => (await db.doc(`users/${uid}`).get()).exists)).toBe(false);
  });
});
