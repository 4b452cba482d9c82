// Deleting a meeting (with its segment slices) and a whole account.
import { getAuth } from "firebase-admin/auth";
import { Timestamp } from "firebase-admin/firestore";
import { HttpsError } from "firebase-functions/v2/https";

import type { AnswerOf } from "./callables.generated";
import { documentId, type CallData } from "./input";
import { db, deletedAccount, meeting as meetingDoc, segments, userDoc } from "./store";

export async function deleteMeeting(uid: string, data: CallData<"deleteMeeting">): Promise<AnswerOf<"deleteMeeting">> {
  const meetingId = documentId(data, "meetingId");
  const meeting = meetingDoc(uid, meetingId);
  const [snapshot, slices] = await Promise.all([meeting.get(), segments(uid, meetingId).limit(1).get()]);
  if (!snapshot.exists && slices.empty) throw new HttpsError("not-found", "Meeting not found.");
  await db().recursiveDelete(meeting);
  return { deleted: true };
}

const ignoringMissingUser = async (work: Promise<unknown>) => {
  try {
    await work;
  } catch (error) {
    if ((error as { code?: unknown }).code !== "auth/user-not-found") throw error;
  }
};

// First the mark that refuses the account's tokens from now on (the rules and every callable
// but this one read it) and the revocation of its sessions (a token checked for revocation
// fails from here on), then everything under users/<uid>, then the sign-in account. A failure
// part-way leaves the account: the user can sign in again and repeat the deletion.
export async function deleteAccount(uid: string): Promise<AnswerOf<"deleteMyAccount">> {
  await deletedAccount(uid).set({ deletedAt: Timestamp.now() });
  await ignoringMissingUser(getAuth().revokeRefreshTokens(uid));
  await db().recursiveDelete(userDoc(uid));
  await ignoringMissingUser(getAuth().deleteUser(uid));
  return { deleted: true };
}
