// Deleting a meeting (with its segment slices) and a whole account.
import { getAuth } from "firebase-admin/auth";
import { HttpsError } from "firebase-functions/v2/https";

import { documentId, type Data } from "./input";
import { db, meetings, userDoc } from "./store";

export async function deleteMeeting(uid: string, data: Data): Promise<{ deleted: true }> {
  const meetingId = documentId(data, "meetingId");
  const meeting = meetings(uid).doc(meetingId);
  const [snapshot, slices] = await Promise.all([meeting.get(), meeting.collection("segments").limit(1).get()]);
  if (!snapshot.exists && slices.empty) throw new HttpsError("not-found", "Meeting not found.");
  await db().recursiveDelete(meeting);
  return { deleted: true };
}

// Everything under users/<uid> first, then the sign-in account: a failure part-way leaves the
// account, so the user can sign in and try again.
export async function deleteAccount(uid: string): Promise<{ deleted: true }> {
  await db().recursiveDelete(userDoc(uid));
  try {
    await getAuth().deleteUser(uid);
  } catch (error) {
    if ((error as { code?: unknown }).code !== "auth/user-not-found") throw error;
  }
  return { deleted: true };
}
