import { memo, useEffect, useRef, useState } from "react";
import { useAuth } from "../account/AuthContext";
import { useSession } from "../account/SessionContext";
import { isDesktopShell } from "../host/detect";
import { useBridge } from "../host/BridgeContext";
import { CONTEXT_CHANGED_EVENT, getActiveContext } from "../context/activeContext";
import { DRAG_REGION_ATTRIBUTE } from "../ui/dragRegion";
import { storageRewritten } from "../ui/storageFiles";
import { EndSessionControl } from "./EndSessionControl";
import { cn, Icon, Logo } from "../ui/kit";
import { modifierKeyLabel as M, shiftKeyLabel as S } from "../ui/platformLabels";
import { UserMenu } from "./UserMenu";

export interface TopHeaderProps {
  onRequestStartSession: () => Promise<unknown>;
  onViewSessionHistory?: () => void;
  onOpenContextSetup: () => void;
  opacity: number;
  onOpacityChange: (value: number) => void;
}

interface ShortcutRow {
  label: string;
  keys: string;
}

export function shortcutRows(insideShell: boolean): ShortcutRow[] {
  const rows: Array<ShortcutRow | false> = [
    { label: "Listen / pause", keys: `${M} + N` },
    { label: "Take Screenshot", keys: `${M} + H` },
    { label: "Assist / analyze queued screens", keys: `${M} + ↵` },
    { label: "Focus Chat Input", keys: `${M} + ${insideShell ? "I" : "K"}` },
    insideShell && { label: "Focus Follow-up Input", keys: `${M} + U` },
    { label: "Show / Center Window", keys: `${M} + ${S} + Space` },
    { label: "Toggle Window", keys: `${M} + B` },
    { label: "Move Window", keys: `${M} + ←↑→↓` },
    insideShell && { label: "Click-Through Overlay", keys: `${M} + E` },
  ];
  return rows.filter((row): row is ShortcutRow => row !== false);
}

function SettingsPopover({ opacity, onOpacityChange }: Pick<TopHeaderProps, "opacity" | "onOpacityChange">) {
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (area.current && event.target instanceof Node && !area.current.contains(event.target)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const percent = Math.round(opacity * 100);
  return (
    <div className="header-popover-area" ref={area}>
      <button
        type="button"
        className={cn("header-icon-button", open && "is-active")}
        title="Settings"
        aria-label="Settings"
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
      >
        <Icon name="info" />
      </button>
      {open && (
        <div className="header-popover" role="dialog" aria-label="Settings">
          <label className="header-opacity">
            <span className="header-opacity-label">Opacity</span>
            <span className="header-opacity-value">{percent}%</span>
            <input
              type="range"
              min={40}
              max={100}
              step={5}
              value={percent}
              onChange={(event) => onOpacityChange(Number(event.target.value) / 100)}
            />
          </label>
          <hr className="header-popover-rule" />
          <h3 className="header-popover-heading">Keyboard Shortcuts</h3>
          <ul className="header-shortcuts">
            {shortcutRows(isDesktopShell()).map((row) => (
              <li key={row.label} className="header-shortcut">
                <span>{row.label}</span>
                <kbd className="header-chip">{row.keys}</kbd>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

function StartButton({ onRequestStartSession }: Pick<TopHeaderProps, "onRequestStartSession">) {
  const { userData } = useAuth();
  const [starting, setStarting] = useState(false);
  const busy = useRef(false);
  const press = async () => {
    if (!userData || busy.current) return;
    busy.current = true;
    setStarting(true);
    try {
      await onRequestStartSession();
    } catch {
      // The root reports failures.
    } finally {
      busy.current = false;
      setStarting(false);
    }
  };
  return (
    <button type="button" className="header-start" disabled={starting} onClick={() => void press()}>
      {starting && <Icon name="loading" className="kit-spin" />}
      <span>{starting ? "Starting" : "Start"}</span>
    </button>
  );
}

function useContextActive(uid: string | null): boolean {
  const [active, setActive] = useState(() => getActiveContext(uid) !== null);
  useEffect(() => {
    const read = () => setActive(getActiveContext(uid) !== null);
    read();
    window.addEventListener(CONTEXT_CHANGED_EVENT, read);
    return () => window.removeEventListener(CONTEXT_CHANGED_EVENT, read);
  }, [uid]);
  return active;
}

function TopHeaderView(props: TopHeaderProps) {
  const { user } = useAuth();
  const { currentSession } = useSession();
  const contextActive = useContextActive(user?.uid ?? null);
  const bridge = useBridge();
  // What a sign-out is writing back to the device's storage goes there before the program ends.
  const quit = () => {
    void storageRewritten().then(() => bridge?.quitApp().catch(() => {}));
  };
  return (
    <header className="top-header" {...{ [DRAG_REGION_ATTRIBUTE]: "deep" }}>
      <div className="top-header-group">
        <Logo size={22} />
        <span className="top-header-divider" />
        <EndSessionControl />
        {!currentSession && <StartButton onRequestStartSession={props.onRequestStartSession} />}
      </div>
      <div className="top-header-group">
        <button
          type="button"
          className="header-icon-button header-context"
          title="AI Context"
          aria-label="AI Context"
          onClick={props.onOpenContextSetup}
        >
          <Icon name="layers" />
          {contextActive && <span className="header-context-dot" aria-label="AI context active" />}
        </button>
        <SettingsPopover opacity={props.opacity} onOpacityChange={props.onOpacityChange} />
        <UserMenu onViewSessionHistory={props.onViewSessionHistory} />
        <button type="button" className="header-quit" title="Quit" aria-label="Quit" onClick={quit}>
          <Icon name="close" />
        </button>
      </div>
    </header>
  );
}

export const TopHeader = memo(TopHeaderView);
