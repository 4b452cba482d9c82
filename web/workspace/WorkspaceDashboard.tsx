import { useCallback, useEffect, useRef, useState } from "react";
import { useAuth } from "../account/AuthContext";
import { deleteMeeting, generateMeetingNotes } from "../records/meetingActions";
import { listLocalMeetings, pullMeetings, saveMeetingLocally, saveMeetingToCloud, transcriptText, type MeetingRecord } from "../records/meetingRecords";
import { isDocumentEnabled, useWorkspace } from "../records/PreferencesContext";
import { useBridge } from "../host/BridgeContext";
import { Badge, Button, Icon, InitialsBadge, Logo, cn, type IconName } from "../ui/kit";
import { subscribeDeletionNotice } from "./accountDeletion";
import { ContextLibraryPage } from "../context/ContextLibraryPage";
import { copyText, saveTextExport } from "./exportText";
import { meetingExportText } from "./meetingSearch";
import { MeetingDetail, MeetingList } from "./MeetingsPage";
import { SettingsPage } from "./SettingsPage";
import { useActionRunner } from "./useActionRunner";
import "./workspace.css";

export const PAGES = [
  {
    name: "Meetings",
    icon: "calendar",
    caption: "Your conversations, remembered.",
    description: "Pick up where you left off. Notes, decisions and the details that matter.",
  },
  {
    name: "Context library",
    icon: "book",
    caption: "A little context goes a long way.",
    description: "Give your assistant the documents it needs to help you think on your feet.",
  },
  {
    name: "Settings",
    icon: "sliders",
    caption: "An assistant that fits your day.",
    description: "Fine-tune your experience, check your audio and manage your privacy.",
  },
] as const satisfies ReadonlyArray<{ name: string; icon: IconName; caption: string; description: string }>;

type PageName = (typeof PAGES)[number]["name"];

const LOAD_FAILED = "Your saved meetings could not be loaded. Try refreshing.";
const DISCARD_QUESTION = "Discard unsaved note changes?";
// What the user edits of a meeting.
const EDITABLE = ["title", "notes"] as const;

export function WorkspaceDashboard() {
  const { user, userData, signedInUid } = useAuth();
  const workspace = useWorkspace();
  const uid = user?.uid ?? null;
  const runner = useActionRunner();
  const bridge = useBridge();
  const { run, busy, setError } = runner;
  const [page, setPage] = useState<PageName>("Meetings");
  const [meetings, setMeetings] = useState<MeetingRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<MeetingRecord | null>(null);
  const [unsaved, setUnsaved] = useState(false);
  const [search, setSearch] = useState("");
  const [transcriptOpen, setTranscriptOpen] = useState(false);
  const mounted = useRef(true);
  const unsavedRef = useRef(false);
  unsavedRef.current = unsaved;
  // The working copy as last edited, for actions that end after further typing.
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => subscribeDeletionNotice((text) => setError(text)), [setError]);

  const reload = useCallback(async () => {
    if (!uid) return;
    const list = await listLocalMeetings(uid);
    if (mounted.current) setMeetings(list);
  }, [uid]);

  useEffect(() => {
    if (!uid) return;
    let current = true;
    setLoading(true);
    listLocalMeetings(uid)
      .then((list) => current && setMeetings(list))
      .catch(() => current && setError(LOAD_FAILED))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [uid, setError]);

  // The browser's leave-page question guards unsaved notes on close and reload.
  useEffect(() => {
    if (!unsaved) return;
    const guard = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = "unsaved"; // WebKit asks only when the value is not empty
    };
    window.addEventListener("beforeunload", guard);
    return () => window.removeEventListener("beforeunload", guard);
  }, [unsaved]);

  const mayLeave = () => !unsavedRef.current || window.confirm(DISCARD_QUESTION);

  const switchPage = (next: PageName) => {
    if (busy || !mayLeave()) return;
    setPage(next);
    setSelected(null);
    setUnsaved(false);
    setSearch("");
  };

  const show = (meeting: MeetingRecord | null) => {
    if (!mounted.current) return;
    setSelected(meeting);
    setUnsaved(false);
  };

  const openAssistant = () =>
    void run("Open assistant", async () => {
      if (!bridge) throw new Error("The assistant opens from the desktop app.");
      await bridge.showMainWindow();
    });

  const open = useCallback((meeting: MeetingRecord) => {
    setSelected(meeting);
    setUnsaved(false);
    setTranscriptOpen(false);
  }, []);

  // The action's outcome, with what was typed while it ran kept on top, unsaved: an edit made
  // after the click is never replaced by the state of the click.
  const showOutcome = (clicked: MeetingRecord, outcome: MeetingRecord) => {
    if (!mounted.current) return;
    const edited = selectedRef.current;
    const typed = edited && edited.id === outcome.id ? EDITABLE.filter((field) => edited[field] !== clicked[field]) : [];
    if (typed.length === 0) return show(outcome);
    const shown = { ...outcome };
    for (const field of typed) shown[field] = edited![field];
    setSelected(shown);
    setUnsaved(true);
  };

  const meetingActions = (meeting: MeetingRecord) => ({
    onSave: () =>
      void run("Save notes", async () => {
        const copy = { ...meeting, updatedAt: Date.now() };
        await saveMeetingLocally(copy, false, signedInUid);
        showOutcome(meeting, await saveMeetingToCloud(copy, false, signedInUid));
        await reload();
      }),
    // A declined question ends before the action runner, which would report the action complete.
    onGenerate: () => {
      if (unsavedRef.current && !window.confirm("Replace your edited notes with generated notes?")) return;
      void run("Generate meeting notes", async () => {
        showOutcome(meeting, await generateMeetingNotes(meeting, signedInUid));
        await reload();
      });
    },
    onCopy: () => void run("Copy notes", () => copyText(meeting.notes || transcriptText(meeting.segments))),
    onExport: () =>
      void run("Export meeting", () => saveTextExport(`meeting-${meeting.id}.md`, meetingExportText(meeting, transcriptText(meeting.segments)))),
    onDelete: () => {
      if (!uid || !window.confirm("Permanently delete this meeting and its transcript?")) return;
      void run("Delete meeting", async () => {
        await deleteMeeting(uid, meeting.id);
        show(null);
        await reload();
      });
    },
  });

  const current = PAGES.find((entry) => entry.name === page) ?? PAGES[0];
  const enabledDocuments = workspace.documents.filter(isDocumentEnabled).length;
  const name = userData?.displayName || user?.displayName || "";
  const bannerError = runner.error ?? workspace.error;

  return (
    <div className="workspace">
      <aside className="workspace-sidebar">
        <div className="workspace-brand">
          <Logo size={22} />
          <Badge>Workspace</Badge>
        </div>
        <p className="workspace-desk">Research desk</p>
        <nav className="workspace-nav" aria-label="Workspace">
          {PAGES.map((entry) => (
            <button
              key={entry.name}
              type="button"
              className={cn("workspace-nav-item", entry.name === page && "workspace-nav-current")}
              aria-current={entry.name === page ? "page" : undefined}
              disabled={busy !== null}
              onClick={() => switchPage(entry.name)}
            >
              <Icon name={entry.icon} />
              <span>{entry.name}</span>
              {entry.name === "Context library" && workspace.documents.length > 0 && (
                <span className="workspace-nav-count">{workspace.documents.length}</span>
              )}
            </button>
          ))}
        </nav>
        <section className="workspace-copilot">
          <h2>Your live copilot</h2>
          <p>Listen, capture and find the right words without leaving the conversation.</p>
          <Button variant="primary" icon="external" disabled={busy !== null} onClick={openAssistant}>
            Open assistant
          </Button>
        </section>
        <footer className="workspace-account">
          <InitialsBadge name={name || "Tesvar"} />
          <span className="workspace-account-text">
            <span className="workspace-account-name">{name || "Your account"}</span>
            <span className="workspace-account-mail">{userData?.email ?? user?.email ?? ""}</span>
          </span>
        </footer>
      </aside>
      <main className="workspace-main">
        <header className="workspace-header">
          <span className="workspace-crumb">
            Tesvar <span aria-hidden="true">/</span> {current.name}
          </span>
          <span className="workspace-header-narrow">
            <InitialsBadge name={name || "Tesvar"} />
            <Button icon="external" disabled={busy !== null} onClick={openAssistant}>
              Assistant
            </Button>
          </span>
        </header>
        <section className="workspace-intro">
          <p className="workspace-page-name">{current.name}</p>
          <h1>{current.caption}</h1>
          <p>{current.description}</p>
          {page === "Meetings" && (
            <Button variant="primary" disabled={busy !== null} onClick={openAssistant}>
              Start a conversation
            </Button>
          )}
        </section>
        {bannerError && (
          <p className="workspace-error" role="alert">
            {bannerError}
          </p>
        )}
        {busy ? (
          <p className="workspace-status" role="status">
            <Icon name="loading" className="kit-spin" /> {busy}…
          </p>
        ) : (
          runner.status && (
            <p className="workspace-status" role="status">
              {runner.status}
            </p>
          )
        )}
        {page === "Meetings" &&
          (selected ? (
            <MeetingDetail
              meeting={selected}
              unsaved={unsaved}
              busy={busy !== null}
              transcriptOpen={transcriptOpen}
              onBack={() => {
                if (busy || !mayLeave()) return;
                setSelected(null);
                setUnsaved(false);
              }}
              onChange={(changes) => {
                setSelected({ ...selected, ...changes });
                setUnsaved(true);
              }}
              onToggleTranscript={() => setTranscriptOpen((openNow) => !openNow)}
              {...meetingActions(selected)}
            />
          ) : (
            <MeetingList
              meetings={meetings}
              loading={loading}
              search={search}
              onSearch={setSearch}
              documentsEnabled={enabledDocuments}
              busy={busy !== null}
              onSync={() =>
                void run("Sync meetings", async () => {
                  if (!uid) return;
                  await pullMeetings(uid, signedInUid);
                  await reload();
                })
              }
              onRefresh={() => void run("Refresh local meetings", reload)}
              onOpen={open}
            />
          ))}
        {page === "Context library" && (
          <ContextLibraryPage documents={workspace.documents} busy={busy !== null} run={run} saveDocuments={workspace.saveDocuments} />
        )}
        {page === "Settings" && <SettingsPage busy={busy !== null} run={run} />}
      </main>
    </div>
  );
}

export default WorkspaceDashboard;
