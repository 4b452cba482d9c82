import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../ui/errorText";

export interface ActionRunner {
  busy: string | null;
  status: string | null;
  error: string | null;
  setError: (text: string | null) => void;
  run: (label: string, action: () => Promise<void>) => Promise<void>;
}

// One action at a time: a second start while one runs does nothing, even within one event
// turn (the guard is a reference, not state). Nothing is touched after unmounting.
export function useActionRunner(initialError: string | null = null): ActionRunner {
  const [busy, setBusy] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(initialError);
  const running = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback(async (label: string, action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setError(null);
    setStatus(null);
    setBusy(label);
    try {
      await action();
      if (mounted.current) setStatus(`${label} complete.`);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure, `${label} failed.`));
    } finally {
      running.current = false;
      if (mounted.current) setBusy(null);
    }
  }, []);

  return { busy, status, error, setError, run };
}
