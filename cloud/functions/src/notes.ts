// Meeting notes from the captured transcript, written by the AI model (a "summary" request)
// and stored as the meeting's next notes revision. One generation per meeting at a time; the
// slices read, the transcript sent and the notes kept are bounded, and every call counts
// against the caller's AI limit.
import { randomUUID } from "node:crypto";

import { Timestamp, type CollectionReference, type QueryDocumentSnapshot } from "firebase-admin/firestore";
import { logger } from "firebase-functions";
import { HttpsError } from "firebase-functions/v2/https";

import { answerAi } from "./ai";
import { marks, type GeneratedNotes, type MeetingDocument, type SliceDocument, type Unread } from "./callables.generated";
import { documentId, type CallData } from "./input";
import { fenceClosing } from "./markdownFence";
import { countAiRequest } from "./quota";
import { promptCatalog } from "./prompts.generated";
import { applyTemplate, clampText } from "./text.generated";
import { db, meeting as meetingDoc, notesGenerations, segments } from "./store";

export const NO_TRANSCRIPT = "This meeting has no captured transcript yet.";
export const GENERATION_RUNNING = "Notes for this meeting are being generated already. Please wait for them.";

// About three and a half hours of speech; longer transcripts are sent from their start.
export const TRANSCRIPT_LIMIT = 200_000;
// What the workspace's notes field holds.
export const NOTES_LIMIT = 30_000;
const TRANSCRIPT_CUT_LINE = "[The transcript is cut here: the rest of the meeting is too long to include.]";
export const TRANSCRIPT_CUT_NOTE = "Note: the transcript was longer than 200,000 characters; these notes cover only its beginning.";
export const NOTES_CUT_NOTE = "Note: the generated notes were longer than 30,000 characters and were cut here.";
export const NOTES_STOPPED_NOTE = "Note: the AI model stopped before these notes were finished; they end where it stopped.";

// Slices read per query while the transcript is gathered, and at most per call before the
// slices of the last segment read: a meeting of the page's has some hundreds, so more are not
// read (the transcript counts as cut there), whatever they hold.
const SLICE_PAGE = 500;
export const SLICES_READ_LIMIT = 2_000;
// A generation ends within the function's 180 s; a mark older than this was left by a crash.
const GENERATION_MARK_MS = 200_000;

const UNAVAILABLE = "Meeting notes could not be generated right now. Please try again.";

interface Slice extends Pick<SliceDocument, "id" | "at" | "offset" | "text"> {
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
    .map((segment) => (segment.gap ? `${marks.captureGap}${segment.text}` : segment.text));
}

function slice(data: Unread<SliceDocument>): Slice {
  return {
    id: String(data.id ?? ""),
    at: typeof data.at === "number" ? data.at : 0,
    offset: typeof data.offset === "number" ? data.offset : 0,
    text: typeof data.text === "string" ? data.text : "",
    gap: data.gap === true,
  };
}

// Whole lines from the start within TRANSCRIPT_LIMIT (a first line longer than that is cut),
// and a last line that tells the AI the transcript goes on, as it does when `more` was left
// unread.
function boundedTranscript(lines: readonly string[], more: boolean): { text: string; cut: boolean } {
  const kept: string[] = [];
  let length = 0;
  for (const line of lines) {
    const added = (kept.length > 0 ? 1 : 0) + line.length;
    if (length + added > TRANSCRIPT_LIMIT) {
      if (kept.length === 0) kept.push(clampText(line, TRANSCRIPT_LIMIT));
      return { text: `${kept.join("\n")}\n${TRANSCRIPT_CUT_LINE}`, cut: true };
    }
    kept.push(line);
    length += added;
  }
  return more ? { text: `${kept.join("\n")}\n${TRANSCRIPT_CUT_LINE}`, cut: true } : { text: kept.join("\n"), cut: false };
}

// The answer within NOTES_LIMIT with its closing notes: cut at the last line break that leaves
// room for them (or at the bound when no line ends in the second half). Where the model stopped
// early, the notes say so, unless they are cut before that point. A code block the kept text
// leaves open is closed before the notes, which would read as code otherwise.
function keptNotes(answer: string, transcriptCut: boolean, stopped: boolean): string {
  const transcriptNote = transcriptCut ? [TRANSCRIPT_CUT_NOTE] : [];
  const endings = [...(stopped ? [NOTES_STOPPED_NOTE] : []), ...transcriptNote];
  if (endings.length === 0 && answer.length <= NOTES_LIMIT) return answer;
  const ended = (text: string, notes: string[]) => [`${text}${fenceClosing(text)}`, ...notes].join("\n\n");
  const whole = answer.trimEnd();
  const kept = ended(whole, endings);
  if (kept.length <= NOTES_LIMIT) return kept;
  const cutEndings = [NOTES_CUT_NOTE, ...transcriptNote];
  let limit = NOTES_LIMIT - cutEndings.reduce((sum, note) => sum + 2 + note.length, 0);
  for (;;) {
    const lineEnd = whole.lastIndexOf("\n", limit);
    const cut = (lineEnd > limit / 2 ? whole.slice(0, lineEnd) : clampText(whole, limit)).trimEnd();
    const notes = ended(cut, cutEndings);
    if (notes.length <= NOTES_LIMIT) return notes;
    // Room for the fence that closes the cut's open code block.
    limit -= notes.length - NOTES_LIMIT;
  }
}

const AT = "at" satisfies keyof SliceDocument;

// The meeting's slices in order of their start, read a page at a time until the text read is
// past the bound or SLICES_READ_LIMIT slices are read; then the slices that start with the last
// one read, which sort among them. `more`: slices may be left unread.
async function transcriptSlices(segments: CollectionReference): Promise<{ slices: Slice[]; more: boolean }> {
  const read = new Map<string, Slice>();
  let characters = 0;
  let last: QueryDocumentSnapshot | undefined;
  for (;;) {
    const byStart = segments.orderBy(AT);
    const page = await (last ? byStart.startAfter(last) : byStart).limit(SLICE_PAGE).get();
    for (const doc of page.docs) {
      const found = slice(doc.data());
      read.set(doc.id, found);
      characters += found.text.length;
    }
    const boundary = page.docs[page.size - 1];
    if (page.size < SLICE_PAGE || !boundary) return { slices: [...read.values()], more: false };
    if (characters > TRANSCRIPT_LIMIT || read.size >= SLICES_READ_LIMIT) {
      const tail = await segments.where(AT, "==", boundary.get(AT)).limit(SLICE_PAGE).get();
      for (const doc of tail.docs) read.set(doc.id, slice(doc.data()));
      return { slices: [...read.values()], more: true };
    }
    last = boundary;
  }
}

// Marks the meeting's generation as running for the time of `work`, and counts it against the
// caller's AI limit like their other AI requests, whatever it then finds: the transcript it
// reads is work of its own. A second one meanwhile is refused, and not counted. The count reads
// the account's deletion mark in the same transaction, so nothing is written for an account
// whose deletion began.
async function oneGenerationAtATime<T>(uid: string, meetingId: string, work: () => Promise<T>): Promise<T> {
  const mark = notesGenerations(uid).doc(meetingId);
  const holder = randomUUID();
  await db().runTransaction(async (transaction) => {
    const running = await transaction.get(mark);
    const until = running.get("expiresAt");
    if (running.exists && until instanceof Timestamp && until.toMillis() > Date.now())
      throw new HttpsError("failed-precondition", GENERATION_RUNNING);
    const refused = await countAiRequest(transaction, uid, Date.now());
    if (refused) throw new HttpsError("deleted" in refused ? "unauthenticated" : "resource-exhausted", refused.error);
    transaction.set(mark, { holder, expiresAt: Timestamp.fromMillis(Date.now() + GENERATION_MARK_MS) });
  });
  try {
    return await work();
  } finally {
    await db()
      .runTransaction(async (transaction) => {
        if ((await transaction.get(mark)).get("holder") === holder) transaction.delete(mark);
      })
      .catch((error: unknown) => logger.warn("The notes generation mark stays until it expires", { error: String(error) }));
  }
}

// The model's notes (the call was counted against the caller's AI limit when it began). Notes
// the model stopped early are kept as far as they go, and say so.
async function askForNotes(transcript: string): Promise<{ text: string; stopped: boolean }> {
  const answer = await answerAi({
    op: "summary",
    contents: [{ role: "user", parts: [{ text: applyTemplate(promptCatalog.tasks.meetingNotes, { transcript }) }] }],
    systemInstruction: promptCatalog.system.meetingNotes,
  });
  const stopped = !answer.ok && answer.failure.cut === true && answer.text.trim() !== "";
  if (!answer.ok && !stopped)
    throw new HttpsError(answer.failure.status === 429 ? "resource-exhausted" : "unavailable", answer.failure.error);
  if (!answer.text.trim()) throw new HttpsError("unavailable", UNAVAILABLE);
  return { text: answer.text, stopped };
}

export async function generateMeetingNotes(uid: string, data: CallData<"generateMeetingNotes">): Promise<GeneratedNotes> {
  const meetingId = documentId(data, "meetingId");
  const meeting = meetingDoc(uid, meetingId);
  return oneGenerationAtATime(uid, meetingId, async () => {
    const [snapshot, { slices, more }] = await Promise.all([meeting.get(), transcriptSlices(segments(uid, meetingId))]);
    if (!snapshot.exists) throw new HttpsError("not-found", "Meeting not found.");
    const lines = transcriptLines(slices);
    if (!lines.some((line) => !line.startsWith(marks.captureGap))) throw new HttpsError("failed-precondition", NO_TRANSCRIPT);
    const transcript = boundedTranscript(lines, more);
    const answer = await askForNotes(transcript.text);
    const notes = keptNotes(answer.text, transcript.cut, answer.stopped);
    // The revision moves on from whatever the cloud holds now, so the page's next save of these
    // notes starts from the revision it is given here.
    return db().runTransaction(async (transaction) => {
      const current = await transaction.get(meeting);
      if (!current.exists) throw new HttpsError("not-found", "Meeting not found.");
      const held: Unread<MeetingDocument> = current.data() ?? {};
      const revision = held.notesRevision;
      const notesRevision = (typeof revision === "number" && Number.isInteger(revision) ? revision : 0) + 1;
      const generated: Pick<MeetingDocument, "notes" | "notesRevision" | "updatedAt"> = { notes, notesRevision, updatedAt: Date.now() };
      transaction.update(meeting, generated);
      return { notes, notesRevision };
    });
  });
}
