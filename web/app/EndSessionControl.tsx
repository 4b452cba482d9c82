import { useEffect, useRef, useState } from "react";
import { useSession } from "../account/SessionContext";
import { Icon } from "../ui/kit";
import { useToast } from "../ui/toast";

export const CONFIRM_WINDOW_MS = 3000;

// Two presses within three seconds end the running session.
export function EndSessionControl() {
  const { currentSession, stopSession } = useSession();
  const { showToast } = useToast();
  const [confirming, setConfirming] = useState(false);
  const [ending, setEnding] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clearTimer, []);

  if (!currentSession?.isActive) return null;

  const press = async () => {
    if (ending) return;
    if (!confirming) {
      setConfirming(true);
      clearTimer();
      timer.current = setTimeout(() => {
        timer.current = null;
        setConfirming(false);
      }, CONFIRM_WINDOW_MS);
      return;
    }
    clearTimer();
    setConfirming(false);
    setEnding(true);
    try {
      await stopSession();
    } catch {
      showToast("Couldn't end session", "Something went wrong ending your session. Please try again.", "error");
    } finally {
      setEnding(false);
    }
  };

  return (
    <button
      type="button"
      className={confirming ? "header-end-session is-confirming" : "header-end-session"}
      title={confirming ? "Click again to end session" : "Click to end session"}
      aria-label={confirming ? "Click again to end session" : "Click to end session"}
      disabled={ending}
      onClick={() => void press()}
    >
      <Icon name={ending ? "loading" : "clock"} className={ending ? "kit-spin" : ""} />
      {confirming && <span>End?</span>}
    </button>
  );
}
