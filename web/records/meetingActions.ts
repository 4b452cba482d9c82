// What the workspace does to a whole meeting, on the device and in the cloud together.
import type { SignedInUid } from "../account/AuthContext";
import { call } from "../account/call";
import { deleteMeetingLocally, saveMeetingLocally, saveMeetingToCloud, tombstoneKey, type MeetingRecord } from "./meetingRecords";
import { putRecord } from "./recordStore";

// The tombstone goes first, so that nothing still queued on this device brings the meeting back
// while the cloud deletes it.
export async function deleteMeeting(uid: string, meetingId: string): Promise<void> {
  await putRecord(tombstoneKey(uid, meetingId), true);
  await call("deleteMeeting", { meetingId });
  await deleteMeetingLocally(uid, meetingId);
}

// The notes are written from the transcript the cloud holds, so the meeting reaches it first;
// answers the meeting with its new notes, as kept on the device.
export async function generateMeetingNotes(meeting: MeetingRecord, signedIn: SignedInUid): Promise<MeetingRecord> {
  await saveMeetingToCloud(meeting, false, signedIn);
  const generated = await call("generateMeetingNotes", { meetingId: meeting.id });
  const next = { ...meeting, notes: generated.notes, notesRevision: generated.notesRevision, updatedAt: Date.now() };
  await saveMeetingLocally(next, false, signedIn);
  return next;
}
