import { assertFails, assertSucceeds } from "@firebase/rules-unit-testing";
import { deleteDoc, doc, getDoc, serverTimestamp, setDoc, updateDoc } from "firebase/firestore";
import { beforeEach, describe, it } from "vitest";

import { owner, rulesEnvironment } from "./stack";

const profile = (uid: string) => ({
  uid,
  email: `${uid}@tesvar.test`,
  displayName: "User",
  photoURL: "",
  activeSessionId: null,
  createdAt: serverTimestamp(),
  updatedAt: serverTimestamp(),
});

async function as(uid: string | null) {
  const environment = await rulesEnvironment();
  return (uid ? environment.authenticatedContext(uid) : environment.unauthenticatedContext()).firestore();
}

describe("Firestore rules", () => {
  beforeEach(async () => {
    await (await rulesEnvironment()).clearFirestore();
    await owner(async (db) => {
      await db.doc("users/ana").set({ ...profile("ana"), activeSessionId: "s1", createdAt: new Date(0) });
      await db.doc("users/ana/sessions/s1").set({ userId: "ana", isActive: true });
      await db.doc("users/ana/liveLeases/l1").set({ uid: "ana", leaseId: "l1" });
      await db.doc("users/ana/meetings/m1").set({ id: "m1", owner: "ana" });
      await db.doc("users/ana/meetings/m1/segments/s-0").set({ id: "s", text: "Hi", offset: 0 });
      await db.doc("users/ana/sessionHistory/h1/chunks/r-0-0").set({ index: 0 });
    });
  });

  it("a user creates their own document with no active session, and keeps the functions' fields", async () => {
    const ben = await as("ben");
    await assertFails(setDoc(doc(ben, "users/ben"), { ...profile("ben"), activeSessionId: "s9" }));
    await assertFails(setDoc(doc(ben, "users/ben"), { ...profile("ana") }));
    await assertFails(setDoc(doc(ben, "users/ben"), { uid: "ben" }));
    await assertSucceeds(setDoc(doc(ben, "users/ben"), profile("ben")));

    const ana = await as("ana");
    await assertSucceeds(updateDoc(doc(ana, "users/ana"), { displayName: "Ana", updatedAt: serverTimestamp() }));
    await assertFails(updateDoc(doc(ana, "users/ana"), { activeSessionId: null }));
    await assertFails(updateDoc(doc(ana, "users/ana"), { uid: "other" }));
    await assertFails(updateDoc(doc(ana, "users/ana"), { createdAt: serverTimestamp() }));
    await assertFails(deleteDoc(doc(ana, "users/ana")));
  });

  it.each([
    ["users/ana"],
    ["users/ana/meetings/m1"],
    ["users/ana/meetings/m1/segments/s-0"],
    ["users/ana/sessionHistory/h1/chunks/r-0-0"],
  ])("%s: the owner reads it, another user and nobody do not", async (path) => {
    await assertSucceeds(getDoc(doc(await as("ana"), path)));
    await assertFails(getDoc(doc(await as("ben"), path)));
    await assertFails(getDoc(doc(await as(null), path)));
  });

  it.each([["users/ana/meetings/m2"], ["users/ana/meetings/m1/segments/t-0"], ["users/ana/sessionHistory/h2"]])(
    "%s: only the owner writes it",
    async (path) => {
      await assertFails(setDoc(doc(await as("ben"), path), { by: "ben" }));
      await assertFails(setDoc(doc(await as(null), path), { by: "nobody" }));
      await assertSucceeds(setDoc(doc(await as("ana"), path), { by: "ana" }));
      await assertSucceeds(deleteDoc(doc(await as("ana"), path)));
    },
  );

  it.each([["users/ana/sessions/s1"], ["users/ana/liveLeases/l1"], ["other/x"]])(
    "%s: written and read by the functions only",
    async (path) => {
      const ana = await as("ana");
      await assertFails(getDoc(doc(ana, path)));
      await assertFails(setDoc(doc(ana, path), { isActive: false }));
      await assertFails(deleteDoc(doc(ana, path)));
    },
  );
});
