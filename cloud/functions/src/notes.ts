// Meeting notes from the captured transcript, written by the AI proxy ("summary" request with
// the caller's own bearer token) and stored as the meeting's next notes revision.
import { logger } from "firebase-functions";
import { HttpsError } from "firebase-functions/v2/https";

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

async function askProxy(endpoint: string, bearer: string, meetingId: string, transcript: string): Promise<string> {
  let response: Response;
  try {
    response = await fetch(endpoint, {
      method: "POST",
      headers: { Authorization: `Bearer ${bearer}`, "Content-Type": "application/json" },
      body: JSON.stringify({
        op: "summary",
        parts: [{ text: `Write the notes of this meeting.\n\nTRANSCRIPT:\n${transcript}` }],
        systemInstruction: NOTES_INSTRUCTION,
        sessionId: meetingId,
      }),
      signal: AbortSignal.timeout(120_000),
    });
  } catch (error) {
    logger.warn("AI proxy unreachable", { error: String(error) });
    throw new HttpsError("unavailable", UNAVAILABLE);
  }
  const body: unknown = await response.json().catch(() => null);
  const field = (key: string) => (body && typeof body === "object" ? (body as Record<string, unknown>)[key] : undefined);
  if (!response.ok) {
    const error = field("error");
    logger.warn("AI proxy refused the notes request", { status: response.status });
    const code = response.status === 429 ? "resource-exhausted" : "unavailable";
    throw new HttpsError(code, typeof error === "string" && error.trim() ? error : UNAVAILABLE);
  }
  const text = field("text");
  if (typeof text !== "string" || !text.trim()) throw new HttpsError("unavailable", UNAVAILABLE);
  return text;
}

export async function generateMeetingNotes(
  uid: string,
  bearer: string,
  data: Data,
  proxyEndpoint: string,
): Promise<{ notes: string; notesRevision: number }> {
  const meetingId = documentId(data, "meetingId");
  const meeting = meetings(uid).doc(meetingId);
  const [snapshot, slices] = await Promise.all([meeting.get(), meeting.collection("segments").get()]);
  if (!snapshot.exists) throw new HttpsError("not-found", "Meeting not found.");
  const lines = transcriptLines(slices.docs.map((doc) => slice(doc.data())));
  if (!lines.some((line) => !line.startsWith("[Capture gap] "))) throw new HttpsError("failed-precondition", NO_TRANSCRIPT);

  const notes = await askProxy(proxyEndpoint, bearer, meetingId, lines.join("\n"));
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
