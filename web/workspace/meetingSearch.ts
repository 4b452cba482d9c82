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

const DATE_TIME: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" };
const TIME: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };

export const startLabel = (ms: number) => new Date(ms).toLocaleString(undefined, DATE_TIME);
export const timeLabel = (ms: number) => new Date(ms).toLocaleTimeString(undefined, TIME);

export const meetingExportText = (meeting: MeetingRecord, transcript: string) =>
  `# ${meeting.title}\n\n${meeting.notes}\n\n## Transcript\n\n${transcript}`;
