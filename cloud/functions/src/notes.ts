// Meeting notes from the captured transcript, written by the AI model (a "summary" request)
// and stored as the meeting's next notes revision.
import { HttpsError } from "firebase-functions/v2/https";

import { askAi } from "./ai";
import { documentId, type Data } from "./input";
import { db, meetings } from "./store";

export const NO_TRANSCRIPT = "This meeting has no captured transcript yet.";
const UNAVAILABLE = "Meeting notes could not be generated right now. Please try again.";

const NOTES_INSTRUCTION =
  "You write meeting notes from a captured transcript. The transcript is speech recognition output " +
  "and may contain errors; lines marked [Capture gap] are notes about missing audio, not speech. " +
  "Write Markdown with the sections Summary, Decisions, Action items and Open questions. State only " +
  "what was said; mark uncertainty and missing speaker names; leave a section empty rather than invent.";

interface Slice {
  id: string;
  at: number;
  offset: number;
  text: string;
  gap: boolean;
}

// Slices ordered by start, segment id and offset; the texts of one segment joined in order.
export function transcriptLines(slices: Slice[]): string[] {
  const ordered = [...slices].sort(
    (a, b) => a.at - b.at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0) || a.offset - b.offset,
  );
  const segments: { id: string; text: string; gap: boolean }[] = [];
  for (const slice of ordered) {
    const last = segments[segments.length - 1];
    if (last && last.id === slice.id) last.text += slice.text;
    else segments.push({ id: slice.id, text: slice.text, gap: slice.gap });
  }
  return segments
    .filter((segment) => segment.text.trim())
    .map((segment) => (segment.gap ? `[Capture gap] ${segment.text}` : segment.text));
}

function slice(data: FirebaseFirestore.DocumentData): Slice {
  return {
    id: String(data.id ?? ""),
    at: typeof data.at === "number" ? data.at : 0,
    offset: typeof data.offset === "number" ? data.offset : 0,
    text: typeof data.text === "string" ? data.text : "",
    gap: data.gap === true,
  };
}

// The model's notes, counted against the caller's AI limit like their other AI requests.
async function askForNotes(uid: string, transcript: string): Promise<string> {
  const answer = await askAi(uid, {
    op: "summary",
    contents: [{ role: "user", parts: [{ text: `Write the notes of this meeting.\n\nTRANSCRIPT:\n${transcript}` }] }],
    systemInstruction: NOTES_INSTRUCTION,
  });
  if (!answer.ok) throw new HttpsError(answer.failure.status === 429 ? "resource-exhausted" : "unavailable", answer.failure.error);
  if (!answer.text.trim()) throw new HttpsError("unavailable", UNAVAILABLE);
  return answer.text;
}

export async function generateMeetingNotes(uid: string, data: Data): Promise<{ notes: string; notesRevision: number }> {
  const meetingId = documentId(data, "meetingId");
  const meeting = meetings(uid).doc(meetingId);
  const [snapshot, slices] = await Promise.all([meeting.get(), meeting.collection("segments").get()]);
  if (!snapshot.exists) throw new HttpsError("not-found", "Meeting not found.");
  const lines = transcriptLines(slices.docs.map((doc) => slice(doc.data())));
  if (!lines.some((line) => !line.startsWith("[Capture gap] "))) throw new HttpsError("failed-precondition", NO_TRANSCRIPT);

  const notes = await askForNotes(uid, lines.join("\n"));
  // The revision moves on from whatever the cloud holds now, so the page's next save of these
  // notes starts from the revision it is given here.
  return db().runTransaction(async (transaction) => {
    const current = await transaction.get(meeting);
    if (!current.exists) throw new HttpsError("not-found", "Meeting not found.");
    const revision = current.get("notesRevision");
    const notesRevision = (typeof revision === "number" && Number.isInteger(revision) ? revision : 0) + 1;
    transaction.update(meeting, { notes, notesRevision, updatedAt: Date.now() });
    return { notes, notesRevision };
  });
}
