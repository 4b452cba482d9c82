import { useEffect, useRef, useState } from "react";
import { useAuth } from "../account/AuthContext";
import { call } from "../account/call";
import { deletePrefix } from "../records/recordStore";
import { clearLegacyPendingHistory } from "../records/sessionHistory";
import { TEXT_SIZES, useWorkspace, type Preferences } from "../records/PreferencesContext";
import { useMicrophoneOptions } from "../capture/microphoneOptions";
import { useBridge } from "../host/BridgeContext";
import { invoke } from "../host/core";
import { Badge, Button, DeviceOptions, Field, fieldInputClass, Panel } from "../ui/kit";
import { deleteAccount, reportDeletionNotice, rewriteDeviceStorage } from "./accountDeletion";
import { useSoundTest } from "./useSoundTest";

export const ANSWER_LANGUAGES = ["English", "Hindi", "Spanish", "French", "German", "Japanese", "Chinese"];

export const SPOKEN_LANGUAGES: Array<[string, string]> = [
  ["auto", "Detect automatically"],
  ["en", "English"],
  ["hi", "Hindi"],
  ["es", "Spanish"],
  ["fr", "French"],
  ["de", "German"],
  ["ja", "Japanese"],
  ["zh", "Chinese"],
];

export const SHORTCUT_ACTIONS = [
  ["assist", "Ask the assistant"],
  ["listen", "Listen / pause"],
  ["show", "Show / hide assistant"],
  ["focus", "Focus question input"],
] as const;

type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number][0];

// An unknown stored value is offered after the known ones, so it stays selected.
export const withStored = (known: readonly string[], stored: string) => (known.includes(stored) ? [...known] : [...known, stored]);

interface Props {
  busy: boolean;
  run: (label: string, action: () => Promise<void>) => Promise<void>;
}

export function SettingsPage({ busy, run }: Props) {
  const { user, userData, signOut } = useAuth();
  const bridge = useBridge();
  const { preferences, update } = useWorkspace();
  const microphones = useMicrophoneOptions(preferences.microphoneDevice);
  const sound = useSoundTest();
  const [action, setAction] = useState<ShortcutAction>("assist");
  const [combination, setCombination] = useState("");
  // Counts the field's edits, so a load that ends after typing leaves the typed text alone.
  const edits = useRef(0);
  const [testDevice, setTestDevice] = useState("");
  const [permissionLine, setPermissionLine] = useState<string | null>(null);
  const [confirmText, setConfirmText] = useState("");
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const save = <K extends keyof Preferences>(key: K, value: Preferences[K], label = "Save preferences") =>
    void run(label, () => update({ [key]: value } as Partial<Preferences>));

  useEffect(() => {
    void run("Load shortcuts", async () => {
      const editsBefore = edits.current;
      const shortcuts = await invoke("get_shortcuts");
      if (open.current && edits.current === editsBefore) setCombination(shortcuts?.[action] ?? "");
    });
  }, [action, run]);

  const uid = user?.uid ?? null;

  return (
    <div className="settings">
      <Panel title="Make it yours" description="Choose how your assistant speaks and reads.">
        <Field label="Answer language">
          <select className={fieldInputClass} value={preferences.outputLanguage} disabled={busy} onChange={(e) => save("outputLanguage", e.target.value)}>
            {withStored(ANSWER_LANGUAGES, preferences.outputLanguage).map((language) => (
              <option key={language} value={language}>
                {language}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Spoken language" help="Applied when the next live connection starts.">
          <select
            className={fieldInputClass}
            value={preferences.transcriptionLanguage}
            disabled={busy}
            onChange={(e) => save("transcriptionLanguage", e.target.value)}
          >
            {SPOKEN_LANGUAGES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Assistant text size">
          <select className={fieldInputClass} value={preferences.textSize} disabled={busy} onChange={(e) => save("textSize", Number(e.target.value))}>
            {TEXT_SIZES.map((size) => (
              <option key={size} value={size}>
                {size} px
              </option>
            ))}
          </select>
        </Field>
      </Panel>

      <Panel title="Keyboard shortcuts" description="Get help without leaving your conversation.">
        <Field label="Action">
          <select className={fieldInputClass} value={action} disabled={busy} onChange={(e) => setAction(e.target.value as ShortcutAction)}>
            {SHORTCUT_ACTIONS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Key combination" help="For example, CmdOrCtrl+Enter. Conflicting shortcuts are rejected.">
          <input
            className={fieldInputClass}
            maxLength={80}
            value={combination}
            onChange={(e) => {
              edits.current += 1;
              setCombination(e.target.value);
            }}
          />
        </Field>
        <Button
          variant="primary"
          disabled={busy || combination.trim() === ""}
          onClick={() =>
            void run("Save shortcut", async () => {
              await invoke("set_shortcut", { action, shortcut: combination });
            })
          }
        >
          Save shortcut
        </Button>
      </Panel>

      <Panel title="Sound check" description="Test your microphone locally before a real call.">
        {microphones.supported && (
          <Field
            label="Meeting microphone"
            help={
              microphones.error ??
              "Used whenever you listen. You can also switch it from the overlay during a meeting; if it is unplugged, Tesvar falls back to the system default and tells you."
            }
          >
            <select
              className={fieldInputClass}
              value={preferences.microphoneDevice}
              disabled={busy}
              onFocus={() => void microphones.refresh()}
              onChange={(e) => save("microphoneDevice", e.target.value, "Save microphone")}
            >
              <DeviceOptions devices={microphones.options} valueOf={(option) => option.name} />
            </select>
          </Field>
        )}
        <Field
          label="Microphone for this test"
          help="This local level test uses the browser’s device list, which can name devices differently from the meeting microphone above."
        >
          <select className={fieldInputClass} value={testDevice} disabled={sound.testing} onChange={(e) => setTestDevice(e.target.value)}>
            <DeviceOptions devices={sound.devices} valueOf={(device) => device.id} />
          </select>
        </Field>
        <div className="sound-meter">
          <meter min={0} max={100} value={sound.level} aria-label="Microphone level" />
          <Badge tone={sound.detected ? "success" : sound.testing ? "warning" : "neutral"}>
            {sound.detected ? "Sound detected" : sound.testing ? "Speak now" : "Ready to test"}
          </Badge>
        </div>
        <div className="settings-actions">
          {sound.testing ? (
            <Button onClick={sound.stop}>Stop test</Button>
          ) : (
            <Button icon="mic" disabled={busy} onClick={() => void run("Test microphone", () => sound.start(testDevice))}>
              Test for 15 seconds
            </Button>
          )}
          <Button
            disabled={busy}
            onClick={() =>
              void run("Check permissions", async () => {
                const status = await bridge?.permissions.getMediaStatus();
                if (!status) throw new Error("Permission checks need the desktop app.");
                const spaced = (text: string) => text.replaceAll("_", " ");
                setPermissionLine(`Microphone: ${spaced(status.microphone)}. Screen and system audio: ${spaced(status.screenCapture)}.`);
              })
            }
          >
            Check permissions
          </Button>
          <Button
            disabled={busy}
            onClick={() =>
              void run("Open sound settings", async () => {
                if (!bridge) throw new Error("System settings open from the desktop app.");
                await bridge.permissions.openSettings("microphone");
              })
            }
          >
            Open system settings
          </Button>
        </div>
        {permissionLine && <p className="settings-line">{permissionLine}</p>}
        <p className="settings-note">
          No audio is saved or uploaded during this test. To check system audio, play a sample call while listening in the assistant and verify its
          transcript.
        </p>
      </Panel>

      <Panel title="History & privacy" description="You decide what stays after the conversation.">
        <label className="settings-check">
          <input type="checkbox" checked={preferences.saveHistory} disabled={busy} onChange={(e) => save("saveHistory", e.target.checked)} />
          <span>
            <strong>Save meeting history</strong>
            <span className="settings-note">
              Keep transcripts and notes for later. Turn this off to stop subsequent saves; existing meetings can be deleted separately.
            </span>
          </span>
        </label>
        <p className="settings-note">
          Listening sends audio to Google for transcription. Saved cloud meetings use your private account. Imported documents stay on this device;
          relevant excerpts are sent when you ask for help.
        </p>
      </Panel>

      <Panel title="App updates" description="Keep your assistant up to date.">
        <Button
          disabled={busy || Boolean(userData?.activeSessionId)}
          onClick={() =>
            void run("Check for updates", async () => {
              const { checkRelease, releaseDeps } = await import("./releases.service");
              window.alert(await checkRelease(releaseDeps(bridge)));
            })
          }
        >
          Check for updates
        </Button>
        <p className="settings-note">Finish your meeting before installing a new version.</p>
      </Panel>

      <Panel title="Delete your account" description="Permanently remove your profile and saved meetings.">
        <Field label="Type DELETE to confirm" help="Sign in again immediately before deleting.">
          <input className={fieldInputClass} value={confirmText} onChange={(e) => setConfirmText(e.target.value)} />
        </Field>
        <Button
          variant="danger"
          disabled={busy || confirmText !== "DELETE" || !uid}
          onClick={() =>
            void run("Delete account", async () => {
              if (!uid) return;
              const problem = await deleteAccount(uid, {
                deleteMyAccount: () => call("deleteMyAccount", {}),
                signOut: () => signOut({ storageFilesRewrittenLater: true }),
                deleteLocalRecords: deletePrefix,
                clearLegacyPendingHistory,
                storage: window.localStorage,
                rewriteStorageFiles: rewriteDeviceStorage,
              });
              if (problem) {
                reportDeletionNotice(problem);
                throw new Error(problem);
              }
            })
          }
        >
          Delete account permanently
        </Button>
      </Panel>
    </div>
  );
}
