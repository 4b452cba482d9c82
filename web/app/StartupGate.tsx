import { useEffect, useRef, useState, type ReactNode } from "react";
import { useAuth } from "../account/AuthContext";
import { useBridge } from "../host/BridgeContext";
import { markStartup } from "../ui/startupMarks";

export const REVEAL_DELAY_MS = 100;

// Holds a spinner until the sign-in state has loaded for the first time, then asks the
// native side to reveal the overlay. Later loading phases never bring the spinner back.
export function StartupGate({ children }: { children?: ReactNode }) {
  const { loading } = useAuth();
  const bridge = useBridge();
  const [starting, setStarting] = useState(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    if (loading) return;
    markStartup("loaded");
    setStarting(false);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      markStartup("reveal");
      if (!bridge?.showMainWindow) return;
      bridge.showMainWindow().catch((failure: unknown) => console.error("show_main_window failed:", failure));
    }, REVEAL_DELAY_MS);
    timers.current.add(timer);
  }, [loading, bridge]);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  if (loading && starting)
    return (
      <div className="startup-gate" role="status" aria-label="Starting">
        <div className="startup-spinner" />
      </div>
    );
  return <>{children}</>;
}
