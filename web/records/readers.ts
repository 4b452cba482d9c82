// One reader per kind of stored value, for every format written so far. A reader keeps the
// fields it does not know (they are written back), fills missing optional fields with their
// creation defaults, and says whether it took the value whole; a value it cannot use is skipped
// with a console warning.

export interface Segment {
  id: string;
  at: number;
  text: string;
  gap?: true;
}

export interface MeetingRecord {
  id: string;
  owner: string;
  title: string;
  startedAt: number;
  updatedAt: number;
  segments: Segment[];
  notes: string;
  ended: boolean;
  notesRevision?: number;
}

export interface Preferences {
  autoAnswerQuestions: boolean;
  outputLanguage: string;
  transcriptionLanguage: string;
  textSize: number;
  includeScreen: boolean;
  research: boolean;
  saveHistory: boolean;
  microphoneDevice: string;
}

export interface ContextDocument {
  id: string;
  name: string;
  text: string;
  enabled?: boolean;
}

export const TEXT_SIZES = [13, 15, 17, 19, 22] as const;

export const DEFAULT_PREFERENCES: Readonly<Preferences> = Object.freeze({
  autoAnswerQuestions: false,
  outputLanguage: "English",
  transcriptionLanguage: "auto",
  textSize: 15,
  includeScreen: false,
  research: false,
  saveHistory: true,
  microphoneDevice: "",
});

export interface Read<T> {
  value: T;
  // False when something stored was dropped or replaced by a default: the stored value must be
  // kept aside before a write replaces it.
  whole: boolean;
}

type Fields = Record<string, unknown>;

export function isObject(value: unknown): value is Fields {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function warnUnreadable(what: string, key: string, reason: string): void {
  console.warn(`Skipped unreadable ${what} ${key}: ${reason}`);
}

export function readSegment(value: unknown): Segment | null {
  if (!isObject(value) || !isText(value.id) || !value.id || !isNumber(value.at) || !isText(value.text)) return null;
  if (value.gap !== undefined && value.gap !== true && value.gap !== false) return null;
  const { gap, ...rest } = value;
  const segment = { ...rest, id: value.id, at: value.at, text: value.text } as Segment;
  if (gap === true) segment.gap = true;
  return segment;
}

// Segments are optional in the stored meeting record: the current layout keeps each segment as
// a record of its own, older records carry them inline.
export function readMeeting(value: unknown, uid: string, key: string): Read<MeetingRecord> | null {
  if (!isObject(value)) return skip("meeting", key, "not an object");
  if (!isText(value.id) || !value.id) return skip("meeting", key, "no text id");
  if (value.owner !== undefined && value.owner !== uid) return skip("meeting", key, "owned by another user");
  let whole = true;
  const field = <T>(name: string, test: (v: unknown) => v is T, fallback: T): T => {
    const stored = value[name];
    if (test(stored)) return stored;
    if (stored !== undefined) whole = false;
    return fallback;
  };
  const segments: Segment[] = [];
  if (value.segments !== undefined) {
    if (!Array.isArray(value.segments)) whole = false;
    else
      for (const stored of value.segments) {
        const segment = readSegment(stored);
        if (segment) segments.push(segment);
        else whole = false;
      }
    if (!whole) warnUnreadable("segments of meeting", key, "malformed segment");
  }
  const startedAt = field("startedAt", isNumber, 0);
  const meeting: MeetingRecord = {
    ...value,
    id: value.id,
    owner: uid,
    title: field("title", isText, "Meeting"),
    startedAt,
    updatedAt: field("updatedAt", isNumber, startedAt),
    segments,
    notes: field("notes", isText, ""),
    ended: field("ended", (v): v is boolean => typeof v === "boolean", false),
  };
  const revision = value.notesRevision;
  if (revision === undefined) delete meeting.notesRevision;
  else if (!Number.isInteger(revision) || (revision as number) < 0) {
    delete meeting.notesRevision;
    whole = false;
  }
  return { value: meeting, whole };
}

export function readPreferences(value: unknown): Read<Preferences> {
  if (value === undefined) return { value: { ...DEFAULT_PREFERENCES }, whole: true };
  if (!isObject(value)) return { value: { ...DEFAULT_PREFERENCES }, whole: false };
  let whole = true;
  const preferences: Fields = { ...value };
  for (const [name, fallback] of Object.entries(DEFAULT_PREFERENCES)) {
    const stored = value[name];
    if (typeof stored === typeof fallback) continue;
    if (stored !== undefined) whole = false;
    preferences[name] = fallback;
  }
  // An unknown size reads as the default; it is a correction, not a loss.
  if (!(TEXT_SIZES as readonly number[]).includes(preferences.textSize as number)) preferences.textSize = 15;
  return { value: preferences as unknown as Preferences, whole };
}

export function readDocuments(value: unknown, key: string): Read<ContextDocument[]> {
  if (value === undefined) return { value: [], whole: true };
  if (!Array.isArray(value)) {
    warnUnreadable("documents", key, "not a list");
    return { value: [], whole: false };
  }
  const documents: ContextDocument[] = [];
  for (const stored of value) {
    if (
      isObject(stored) &&
      isText(stored.id) &&
      isText(stored.name) &&
      isText(stored.text) &&
      (stored.enabled === undefined || typeof stored.enabled === "boolean")
    )
      documents.push(stored as unknown as ContextDocument);
  }
  if (documents.length !== value.length) warnUnreadable("documents in", key, "malformed document");
  return { value: documents, whole: documents.length === value.length };
}

export function isDocumentEnabled(document: ContextDocument): boolean {
  return document.enabled !== false;
}

function skip(what: string, key: string, reason: string): null {
  warnUnreadable(what, key, reason);
  return null;
}
