import { useEffect, useRef } from "react";

type Subscribe<A extends unknown[]> = (callback: (...args: A) => void) => () => void;

// Subscribes once, on mount, with the member given at the first render; every event reaches
// the newest handler. Outside the desktop shell the member is missing and nothing happens.
export function useDesktopEvent<A extends unknown[]>(subscribe: Subscribe<A> | undefined, handler: (...args: A) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const member = useRef(subscribe);
  useEffect(() => {
    const first = member.current;
    if (!first) return;
    return first((...args) => latest.current(...args));
  }, []);
}
