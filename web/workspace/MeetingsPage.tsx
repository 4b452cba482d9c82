import { memo, useDeferredValue, useEffect, useMemo, useState } from "react";
import { Badge, Button, EmptyState, Field, fieldInputClass, Icon, ListSkeleton, cn } from "../ui/kit";
import type { MeetingRecord } from "../records/meetingRecords";
import { hasNotes, narrowingFilter, prepareSearchTexts, startLabel, timeLabel } from "./meetingSearch";

export const TITLE_LIMIT = 200;
// Rows are added a batch per task, so a long list never holds the main thread for long.
const ROW_BATCH = 60;
export const NOTES_LIMIT = 30_000;

const MeetingRow = memo(function MeetingRow({ meeting, onOpen }: { meeting: MeetingRecord; onOpen: (meeting: MeetingRecord) => void }) {
  return (
    <li>
      <button type="button" className="meeting-row" onClick={() => onOpen(meeting)}>
        <span className="meeting-row-icon">
          <Icon name="calendar" />
        </span>
        <span className="meeting-row-text">
          <span className="meeting-row-title">{meeting.title}</span>
          <span className="meeting-row-meta">
            {startLabel(meeting.startedAt)} · {hasNotes(meeting) ? "Notes ready" : "Transcript available"}
          </span>
        </span>
        <Badge tone={meeting.ended ? "success" : "warning"}>{meeting.ended ? "Completed" : "Live"}</Badge>
      </button>
    </li>
  );
});

interface ListProps {
  meetings: readonly MeetingRecord[];
  loading: boolean;
  search: string;
  onSearch: (text: string) => void;
  documentsEnabled: number;
  busy: boolean;
  onSync: () => void;
  onRefresh: () => void;
  onOpen: (meeting: MeetingRecord) => void;
}

export function MeetingList({ meetings, loading, search, onSearch, documentsEnabled, busy, onSync, onRefresh, onOpen }: ListProps) {
  const query = useDeferredValue(search);
  const filter = useMemo(narrowingFilter, []);
  const shown = useMemo(() => filter(meetings, query), [filter, meetings, query]);
  useEffect(() => prepareSearchTexts(meetings), [meetings]);
  const withNotes = useMemo(() => meetings.filter(hasNotes).length, [meetings]);
  const [rendered, setRendered] = useState(ROW_BATCH);
  useEffect(() => {
    if (rendered >= shown.length) return;
    const timer = setTimeout(() => setRendered((count) => count + ROW_BATCH), 0);
    return () => clearTimeout(timer);
  }, [rendered, shown.length]);
  // The same matches give the same list element, which React then leaves alone, rows and all.
  const rows = useMemo(
    () => (
      <ul className="meeting-list">
        {shown.slice(0, rendered).map((meeting) => (
          <MeetingRow key={meeting.id} meeting={meeting} onOpen={onOpen} />
        ))}
      </ul>
    ),
    [shown, rendered, onOpen],
  );
  return (
    <div className="meetings">
      <dl className="meeting-figures">
        <div>
          <dt>Saved conversations</dt>
          <dd>{meetings.length}</dd>
        </div>
        <div>
          <dt>With meeting notes</dt>
          <dd>{withNotes}</dd>
        </div>
        <div>
          <dt>Context documents</dt>
          <dd>{documentsEnabled}</dd>
        </div>
      </dl>
      <div className="meeting-tools">
        <Field label="Search meetings">
          <input
            className={fieldInputClass}
            type="search"
            placeholder="Search conversations, notes, or a detail you remember…"
            value={search}
            onChange={(event) => onSearch(event.target.value)}
          />
        </Field>
        <Button icon="refresh" disabled={busy} onClick={onSync}>
          Sync
        </Button>
        <Button disabled={busy} onClick={onRefresh}>
          Refresh
        </Button>
      </div>
      {loading ? (
        <ListSkeleton />
      ) : shown.length === 0 ? (
        search ? (
          <EmptyState icon="search" title="No conversations found">
            Try a different name, topic or phrase.
          </EmptyState>
        ) : (
          <EmptyState title="Your next conversation starts here">
            Start a session in the assistant and turn on listening. Your captured conversation and notes will be ready here afterward.
          </EmptyState>
        )
      ) : (
        rows
      )}
    </div>
  );
}

interface DetailProps {
  meeting: MeetingRecord;
  unsaved: boolean;
  busy: boolean;
  transcriptOpen: boolean;
  onBack: () => void;
  onChange: (changes: Partial<Pick<MeetingRecord, "title" | "notes">>) => void;
  onSave: () => void;
  onGenerate: () => void;
  onCopy: () => void;
  onExport: () => void;
  onDelete: () => void;
  onToggleTranscript: () => void;
}

export function MeetingDetail(props: DetailProps) {
  const { meeting, unsaved, busy, transcriptOpen } = props;
  return (
    <article className="meeting-detail">
      <div className="meeting-detail-top">
        <Button variant="ghost" icon="left" disabled={busy} onClick={props.onBack}>
          All meetings
        </Button>
        <Badge tone={unsaved ? "warning" : "success"}>{unsaved ? "Unsaved changes" : "Saved meeting"}</Badge>
      </div>
      <div className="meeting-detail-meta">
        <Badge tone={meeting.ended ? "success" : "warning"}>{meeting.ended ? "Completed" : "In progress"}</Badge>
        <span>{startLabel(meeting.startedAt)}</span>
      </div>
      <Field label="Meeting title">
        <input
          className={fieldInputClass}
          maxLength={TITLE_LIMIT}
          value={meeting.title}
          onChange={(event) => props.onChange({ title: event.target.value })}
        />
      </Field>
      <Field label="Your notes" help="Edit freely. Generated notes use captured speech; review decisions and action items before sharing.">
        <textarea
          className={fieldInputClass}
          maxLength={NOTES_LIMIT}
          rows={12}
          placeholder="Decisions, next steps, and the details you want to remember…"
          value={meeting.notes}
          onChange={(event) => props.onChange({ notes: event.target.value })}
        />
      </Field>
      <div className="meeting-actions">
        <Button variant="primary" disabled={busy || !unsaved} onClick={props.onSave}>
          Save changes
        </Button>
        <Button icon="sparkle" disabled={busy || !meeting.ended || meeting.segments.length === 0} onClick={props.onGenerate}>
          Generate notes
        </Button>
        <Button icon="copy" disabled={busy} onClick={props.onCopy}>
          Copy
        </Button>
        <Button icon="download" disabled={busy} onClick={props.onExport}>
          Export
        </Button>
        <Button variant="danger" icon="trash" disabled={busy || !meeting.ended} onClick={props.onDelete}>
          Delete meeting
        </Button>
      </div>
      <section className="meeting-transcript">
        <button type="button" className="meeting-transcript-toggle" aria-expanded={transcriptOpen} onClick={props.onToggleTranscript}>
          <Icon name={transcriptOpen ? "left" : "right"} />
          Captured transcript
        </button>
        {transcriptOpen &&
          (meeting.segments.length === 0 ? (
            <p className="meeting-transcript-empty">No speech was captured.</p>
          ) : (
            <ol className="meeting-transcript-lines">
              {meeting.segments.map((segment) => (
                <li key={segment.id} className={cn("meeting-transcript-line", segment.gap && "meeting-transcript-gap")}>
                  <time>{timeLabel(segment.at)}</time> {segment.gap ? `Capture gap · ${segment.text}` : segment.text}
                </li>
              ))}
            </ol>
          ))}
      </section>
    </article>
  );
}
