import {
  faArrowLeft,
  faBriefcase,
  faCircleNotch,
  faClock,
  faLayerGroup,
  faMessage,
  type IconDefinition,
} from "@fortawesome/free-solid-svg-icons";
import { useEffect, useRef, useState } from "react";
import { SvgIcon } from "../ui/kit";
import { useAuth } from "../account/AuthContext";
import { listSessionHistory, loadSessionHistoryItems, type HistoryListEntry, type SavedItem } from "./sessionHistory";
import "./SessionHistoryGrid.css";

export const HISTORY_LOAD_FAILED = "Failed to load session history. Please try again.";
export const REPLAY_LOAD_FAILED = "Failed to load session replay. Please try again.";

export interface SessionHistoryGridProps {
  onBack: () => void;
  onOpenReplay: (sessionId: string, items: SavedItem[]) => void;
}

export function formatDuration(totalSeconds: number): string {
  const seconds = Math.max(0, Math.round(totalSeconds));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  return rest === 0 ? `${minutes}m` : `${minutes}m ${rest}s`;
}

// The replay shows a saved item as it was answered, without its outcome.
function toReplayItems(items: readonly SavedItem[]): SavedItem[] {
  return items.map(({ status: _status, ...shown }) => shown);
}

function GridIcon({ icon, spin = false }: { icon: IconDefinition; spin?: boolean }) {
  return <SvgIcon icon={icon} className={spin ? "kit-spin" : undefined} />;
}

type Listing = { state: "loading" } | { state: "failed" } | { state: "loaded"; entries: HistoryListEntry[] };

function SessionCard({ entry, busy, disabled, onOpen }: { entry: HistoryListEntry; busy: boolean; disabled: boolean; onOpen: () => void }) {
  const date = entry.startedAt.toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
  const time = entry.startedAt.toLocaleTimeString("en-US", { hour: "2-digit", minute: "2-digit" });
  const job = [entry.interviewRole, entry.interviewCompany].filter(Boolean).join(" · ");
  return (
    <button type="button" className="history-card" onClick={onOpen} disabled={disabled} aria-busy={busy || undefined}>
      <span className="history-card-when">
        <span className="history-card-date">{date}</span>
        <span className="history-card-time">{time}</span>
        {busy && <GridIcon icon={faCircleNotch} spin />}
      </span>
      {entry.contextName ? (
        <span className="history-card-context">
          <GridIcon icon={faLayerGroup} /> {entry.contextName}
        </span>
      ) : job ? (
        <span className="history-card-context">
          <GridIcon icon={faBriefcase} /> {job}
        </span>
      ) : null}
      <span className="history-card-facts">
        <span>
          <GridIcon icon={faClock} /> {formatDuration(entry.durationSeconds)}
        </span>
        <span>
          <GridIcon icon={faMessage} /> {`${entry.qaCount} Q&A`}
        </span>
      </span>
    </button>
  );
}

export function SessionHistoryGrid({ onBack, onOpenReplay }: SessionHistoryGridProps) {
  const { user, signedInUid } = useAuth();
  const uid = user?.uid ?? null;
  const [listing, setListing] = useState<Listing>({ state: "loading" });
  const [opening, setOpening] = useState<string | null>(null);
  const [replayFailed, setReplayFailed] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!uid) return;
    let current = true;
    setListing({ state: "loading" });
    listSessionHistory(uid).then(
      (entries) => current && setListing({ state: "loaded", entries }),
      () => current && setListing({ state: "failed" }),
    );
    return () => {
      current = false;
    };
  }, [uid]);

  const open = async (sessionId: string) => {
    if (!uid || opening) return;
    setOpening(sessionId);
    setReplayFailed(false);
    try {
      const items = await loadSessionHistoryItems(uid, sessionId);
      if (!mounted.current || signedInUid() !== uid) return;
      onOpenReplay(sessionId, toReplayItems(items));
    } catch {
      if (mounted.current && signedInUid() === uid) setReplayFailed(true);
    } finally {
      if (mounted.current) setOpening(null);
    }
  };

  const count = listing.state === "loaded" ? listing.entries.length : null;
  return (
    <section className="history-grid" aria-label="Session History">
      <header className="history-grid-header">
        <button type="button" className="history-back" onClick={onBack} aria-label="Back" title="Back">
          <GridIcon icon={faArrowLeft} />
        </button>
        <h2 className="history-title">Session History</h2>
        {count !== null && <span className="history-badge">{`${count} ${count === 1 ? "session" : "sessions"}`}</span>}
      </header>
      {replayFailed && (
        <p className="history-alert" role="alert">
          {REPLAY_LOAD_FAILED}
        </p>
      )}
      {listing.state === "loading" && (
        <div className="history-cards" role="status" aria-label="Loading session history">
          {[0, 1, 2, 3].map((n) => (
            <div key={n} className="history-card history-card-placeholder" />
          ))}
        </div>
      )}
      {listing.state === "failed" && (
        <p className="history-alert" role="alert">
          {HISTORY_LOAD_FAILED}
        </p>
      )}
      {listing.state === "loaded" && listing.entries.length === 0 && (
        <div className="history-empty">
          <GridIcon icon={faClock} />
          <p className="history-empty-title">No sessions yet</p>
          <p className="history-empty-text">Complete a session to see history here</p>
        </div>
      )}
      {listing.state === "loaded" && listing.entries.length > 0 && (
        <div className="history-cards">
          {listing.entries.map((entry) => (
            <SessionCard
              key={entry.id}
              entry={entry}
              busy={opening === entry.id}
              disabled={opening !== null}
              onOpen={() => void open(entry.id)}
            />
          ))}
        </div>
      )}
    </section>
  );
}

export default SessionHistoryGrid;
