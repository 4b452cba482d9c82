import { faArrowRight, faBrain, faCamera, faCircleCheck, faDesktop, faMicrophone } from "@fortawesome/free-solid-svg-icons";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useBridge } from "../../host/BridgeContext";
import type { DesktopAPI } from "../../host/desktopAPI";
import type { MediaPermissionStatus } from "../../host/types";
import { errorText } from "../../ui/errorText";
import { cn, SvgIcon } from "../../ui/kit";
import { isMacPlatform, modifierKeyLabel, shiftKeyLabel } from "../../ui/platformLabels";
import { markOnboardingDone } from "./onboarding";
import "../../ui/dialogs.css";

export const TOUR_STEPS = ["Welcome", "Permissions", "How it works", "Shortcuts", "Ready"] as const;
export const PERMISSION_POLL_MS = 1_000;

type Kind = "microphone" | "screen_capture";
type Requesting = Kind | "all" | null;

const BADGES: Record<string, string> = { granted: "Allowed", denied: "Needs Settings" };
export const badgeLabel = (status: string | undefined) => (status === undefined ? "Checking…" : (BADGES[status] ?? "Not enabled"));

// The Linux desktop has no way to keep a window out of screen capture (each reveal logs that
// protection failed); Windows and macOS have one.
const captureProtected = (bridge: DesktopAPI | undefined) => bridge?.platform !== "linux";

const fa = (icon: typeof faBrain) => <SvgIcon icon={icon} />;

// A known screen status is kept when a later check says "not_determined": the system reports
// that again for a while after a grant.
export function mergeStatus(previous: MediaPermissionStatus | null, next: MediaPermissionStatus): MediaPermissionStatus {
  const keepScreen = previous && previous.screenCapture !== "not_determined" && next.screenCapture === "not_determined";
  return { microphone: next.microphone, screenCapture: keepScreen ? previous.screenCapture : next.screenCapture };
}

function usePermissions(bridge: DesktopAPI | undefined, active: boolean) {
  const [status, setStatus] = useState<MediaPermissionStatus | null>(null);
  const [requesting, setRequesting] = useState<Requesting>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const latest = useRef<MediaPermissionStatus | null>(null);

  const apply = useCallback((next: MediaPermissionStatus) => {
    latest.current = next;
    setStatus(next);
  }, []);

  const check = useCallback(async () => {
    const permissions = bridge?.permissions;
    if (!permissions) {
      apply({ microphone: "granted", screenCapture: "granted" });
      return;
    }
    try {
      const answer = await permissions.getMediaStatus();
      if (mounted.current) apply(mergeStatus(latest.current, answer));
    } catch (failure) {
      if (mounted.current) setError(errorText(failure, "Could not check permissions."));
    }
  }, [bridge, apply]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!active) return;
    void check();
    const timer = setInterval(() => void check(), PERMISSION_POLL_MS);
    const onFocus = () => void check();
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [active, check]);

  const requestOne = useCallback(
    async (kind: Kind) => {
      const permissions = bridge?.permissions;
      if (!permissions) return;
      const current = kind === "microphone" ? latest.current?.microphone : latest.current?.screenCapture;
      if (current === "denied") {
        await permissions.openSettings(kind);
        return;
      }
      const answered = kind === "microphone" ? await permissions.requestMicrophone() : await permissions.requestScreenCapture();
      if (!mounted.current) return;
      const base = latest.current ?? { microphone: "not_determined", screenCapture: "not_determined" };
      apply(kind === "microphone" ? { ...base, microphone: answered } : { ...base, screenCapture: answered });
      await check();
    },
    [bridge, apply, check],
  );

  const request = useCallback(
    async (which: Kind | "all") => {
      if (!bridge?.permissions) return;
      setError(null);
      setRequesting(which);
      try {
        if (which !== "all") await requestOne(which);
        else {
          if (latest.current?.screenCapture === "not_determined") await requestOne("screen_capture");
          if (latest.current?.microphone === "not_determined") await requestOne("microphone");
        }
      } catch (failure) {
        if (mounted.current) setError(errorText(failure, "Could not request this permission."));
      } finally {
        if (mounted.current) setRequesting(null);
      }
    },
    [bridge, requestOne],
  );

  return { status, requesting, error, request };
}

function Heading({ label, first, second }: { label: string; first: string; second?: string }) {
  return (
    <>
      <p className="tour-label">{label}</p>
      <h2 className="tour-heading">
        {first}
        {second && (
          <>
            <br />
            {second}
          </>
        )}
      </h2>
    </>
  );
}

function Feature({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <li className="tour-feature">
      <span className="tour-feature-icon">{icon}</span>
      <span>
        <strong>{title}</strong>
        <span className="tour-feature-text">{children}</span>
      </span>
    </li>
  );
}

export function OnboardingModal({ onComplete }: { onComplete: () => void }) {
  const [step, setStep] = useState(0);
  const bridge = useBridge();
  const permissions = usePermissions(bridge, step === 1);
  const keys = { mod: modifierKeyLabel, shift: shiftKeyLabel };
  const { status, requesting } = permissions;

  const finish = () => {
    markOnboardingDone();
    onComplete();
  };

  const rows: Array<{ kind: Kind; title: string; text: string; icon: typeof faBrain; value: string | undefined }> = [
    {
      kind: "screen_capture",
      title: "Screen & conversation transcription",
      // Only macOS users have a Mac; everyone else reads "PC".
      text: `Capture screenshots and transcribe the conversation on your ${isMacPlatform() ? "Mac" : "PC"}.`,
      icon: faDesktop,
      value: status?.screenCapture,
    },
    {
      kind: "microphone",
      title: "Microphone",
      text: "Transcribe your side of the conversation for complete context.",
      icon: faMicrophone,
      value: status?.microphone,
    },
  ];
  const missing = status !== null && (status.microphone !== "granted" || status.screenCapture !== "granted");
  const undetermined = status !== null && (status.microphone === "not_determined" || status.screenCapture === "not_determined");

  let content: ReactNode;
  if (step === 0)
    content = (
      <>
        <Heading label="Welcome" first="Your AI coach," second="always one step ahead" />
        <p className="tour-text">
          {captureProtected(bridge)
            ? "Tesvar sits alongside you in any meeting or call, giving real-time AI help — invisible to any screen recording or sharing software."
            : "Tesvar sits alongside you in any meeting or call, giving real-time AI help. This system cannot keep Tesvar out of screen recordings or shared screens, so they show it."}
        </p>
        <ul className="tour-features">
          <Feature icon={fa(faMicrophone)} title="Voice-powered">
            Speak naturally — AI hears the conversation and answers
          </Feature>
          <Feature icon={fa(faCamera)} title="Screenshot analysis">
            Capture slides, docs or problems on screen for an instant AI breakdown
          </Feature>
          <Feature icon={fa(faBrain)} title="Tailored AI Context">
            Set your scenario — sales call, standup, presentation or custom — and AI adapts
          </Feature>
        </ul>
      </>
    );
  else if (step === 1)
    content = (
      <>
        <Heading label="Permissions" first="Enable the essentials" />
        <p className="tour-text">Tesvar asks only for access used during a session. Already enabled permissions are never requested again.</p>
        <ul className="tour-permissions">
          {rows.map((row) => (
            <li key={row.kind} className="tour-permission" data-kind={row.kind}>
              <span className="tour-feature-icon">{fa(row.icon)}</span>
              <span className="tour-permission-text">
                <strong>{row.title}</strong>
                <span className="tour-feature-text">{row.text}</span>
              </span>
              <span className={cn("tour-badge", row.value === "granted" && "tour-badge-ok")}>{badgeLabel(row.value)}</span>
              {row.value !== undefined && row.value !== "granted" && (
                <button type="button" className="dialog-button" disabled={requesting !== null} onClick={() => void permissions.request(row.kind)}>
                  {requesting === row.kind ? "Waiting…" : row.value === "denied" ? "Settings" : "Allow"}
                </button>
              )}
            </li>
          ))}
        </ul>
        {missing && undetermined && (
          <button type="button" className="dialog-button dialog-button-primary" disabled={requesting !== null} onClick={() => void permissions.request("all")}>
            {requesting !== null ? "Waiting for permission…" : "Allow missing permissions"}
          </button>
        )}
        {status?.screenCapture === "denied" && (
          <p className="tour-note">Screen access may require quitting and reopening Tesvar after it is enabled in System Settings.</p>
        )}
        {permissions.error && (
          <p className="tour-error" role="alert">
            {permissions.error}
          </p>
        )}
      </>
    );
  else if (step === 2)
    content = (
      <>
        <Heading label="How it works" first="Three steps to a" second="better session" />
        <ol className="tour-steps">
          <li>
            <strong>Set your AI Context</strong>
            <span className="tour-feature-text">
              Pick a preset — sales call, team standup, presentation — or create your own. The AI tailors every response to your
              situation.
            </span>
          </li>
          <li>
            <strong>Start a session</strong>
            <span className="tour-feature-text">Press Start in the assistant, then turn on listening when the conversation begins.</span>
          </li>
          <li>
            <strong>Get help in real time</strong>
            <span className="tour-feature-text">
              Use voice, screenshots or chat. Tesvar keeps its responses concise and actionable so you can absorb them fast.
            </span>
          </li>
        </ol>
        <p className="tour-note">
          <strong>Ethical use:</strong> Tesvar is designed for preparation and professional development. Please respect the rules of
          any session you participate in.
        </p>
      </>
    );
  else if (step === 3) {
    const shortcuts: Array<[string, string]> = [
      [`${keys.mod} N`, "Start / Stop Transcription"],
      [`${keys.mod} H`, "Capture Screenshot"],
      [`${keys.mod} ↵`, "Analyze Screenshots"],
      [`${keys.mod} I`, "Focus Chat"],
      [`${keys.mod} ${keys.shift} Space`, "Show / Center Window"],
      [`${keys.mod} B`, "Toggle Window"],
      [`${keys.mod} ← ↑ → ↓`, "Move Window"],
    ];
    content = (
      <>
        <Heading label="Shortcuts" first="Work fast, stay" second="in the flow" />
        <p className="tour-text">All shortcuts work globally — even when Tesvar is hidden.</p>
        <dl className="tour-shortcuts">
          {shortcuts.map(([combo, label]) => (
            <div key={label} className="tour-shortcut">
              <dt>
                <kbd>{combo}</kbd>
              </dt>
              <dd>{label}</dd>
            </div>
          ))}
        </dl>
      </>
    );
  } else
    content = (
      <div className="tour-ready">
        <span className="tour-ready-icon">{fa(faCircleCheck)}</span>
        <h2 className="tour-heading">You're all set!</h2>
        <button type="button" className="dialog-button dialog-button-primary" onClick={finish}>
          Start coaching {fa(faArrowRight)}
        </button>
      </div>
    );

  return (
    <div className="dialog-backdrop tour-backdrop">
      <div className="tour-card" role="dialog" aria-modal="true" aria-label="Welcome to Tesvar">
        <div className="tour-progress" aria-hidden="true">
          {TOUR_STEPS.map((name, index) => (
            <span key={name} className={cn("tour-progress-segment", index <= step && "tour-progress-filled")} />
          ))}
        </div>
        <div className="tour-content" data-step={TOUR_STEPS[step]}>
          {content}
        </div>
        {step < TOUR_STEPS.length - 1 && (
          <footer className="tour-footer">
            <button type="button" className="dialog-button dialog-button-ghost" onClick={() => setStep(step === 0 ? 1 : step - 1)}>
              {step === 0 ? "Skip tour" : "← Back"}
            </button>
            <button type="button" className="dialog-button dialog-button-primary" onClick={() => setStep(step + 1)}>
              Next
            </button>
          </footer>
        )}
      </div>
    </div>
  );
}

export default OnboardingModal;
