import type { MeetingRecord } from "../records/meetingRecords";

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

function sameMeetings(a: readonly MeetingRecord[], b: readonly MeetingRecord[]): boolean {
  return a.length === b.length && a.every((meeting, index) => meeting === b[index]);
}

// A filter that remembers its last answer: a query that contains the previous one (the next
// keystroke) can only match among the previous matches, so only those are scanned again.
export function narrowingFilter(): (meetings: readonly MeetingRecord[], query: string) => MeetingRecord[] {
  let last: { meetings: readonly MeetingRecord[]; needle: string; matches: MeetingRecord[] } | null = null;
  return (meetings, query) => {
    const needle = query.toLowerCase();
    const pool = last && last.meetings === meetings && needle.includes(last.needle) ? last.matches : meetings;
    const found = needle ? pool.filter((meeting) => searchText(meeting).includes(needle)) : meetings;
    // An unchanged answer keeps its identity, so the rows built from it are not built again.
    const matches = last && last.meetings === meetings && sameMeetings(found, last.matches) ? last.matches : [...found];
    last = { meetings, needle, matches };
    return matches;
  };
}

// Builds the search texts of a loaded list a slice per task, so the first keystroke finds them
// ready and no task holds the main thread for long. Answers a function that stops it.
export function prepareSearchTexts(meetings: readonly MeetingRecord[], perTask = 50): () => void {
  let next = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    for (const end = Math.min(meetings.length, next + perTask); next < end; next++) searchText(meetings[next]!);
    if (next < meetings.length) timer = setTimeout(step, 0);
  };
  timer = setTimeout(step, 0);
  return () => clearTimeout(timer);
}

export const hasNotes = (meeting: MeetingRecord) => meeting.notes.trim() !== "";

// One formatter each: building one per call costs more than the row it labels.
const DATE_TIME = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" });
const TIME = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });

export const startLabel = (ms: number) => DATE_TIME.format(ms);
export const timeLabel = (ms: number) => TIME.format(ms);

export const meetingExportText = (meeting: MeetingRecord, transcript: string) =>
  `# ${meeting.title}\n\n${meeting.notes}\n\n## Transcript\n\n${transcript}`;
