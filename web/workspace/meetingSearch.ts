import type { MeetingRecord } from "../account/meetingRecords";

// Each meeting's lower-cased search text is built once per record object, so a keystroke
// only scans; a saved or reloaded meeting is a new object and gets a new text.
const searchTexts = new WeakMap<MeetingRecord, string>();

export function searchText(meeting: MeetingRecord): string {
  let text = searchTexts.get(meeting);
  if (text === undefined) {
    text = `${meeting.title} ${meeting.notes} ${meeting.segments.map((segment) => segment.text).join(" ")}`.toLowerCase();
    searchTexts.set(meeting, text);
  }
  return text;
}

export function filterMeetings(meetings: readonly MeetingRecord[], query: string): MeetingRecord[] {
  const needle = query.toLowerCase();
  return needle ? meetings.filter((meeting) => searchText(meeting).includes(needle)) : [...meetings];
}

export const hasNotes = (meeting: MeetingRecord) => meeting.notes.trim() !== "";

// One formatter each: building one per call costs more than the row it labels.
const DATE_TIME = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" });
const TIME = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });

export const startLabel = (ms: number) => DATE_TIME.format(ms);
export const timeLabel = (ms: number) => TIME.format(ms);

export const meetingExportText = (meeting: MeetingRecord, transcript: string) =>
  `# ${meeting.title}\n\n${meeting.notes}\n\n## Transcript\n\n${transcript}`;
