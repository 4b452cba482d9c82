// The live dot's halo: the live pulse held in steps, set by a timer. Any CSS animation, even a
// stepped one, has the engine update the page on every display frame for as long as listening
// lasts, and each update repaints the translucent overlay; a timer wakes it only when the halo
// changes, once a second, and not at all while the overlay is hidden, where nobody sees the halo.
import { useEffect, useRef } from "react";

// Each step's hold in milliseconds: the halo at rest, then grown and faded. The step's number is
// the dot's `data-pulse`.
export const PULSE_HOLDS = [1000, 1000] as const;

// Where the system asks for reduced motion, animations last 0.01 ms: the halo holds its first step.
const reducedMotion = () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

// A ref for the dot; while `live`, its `data-pulse` cycles through the steps.
export function useLivePulse<T extends HTMLElement>(live: boolean) {
  const dot = useRef<T>(null);
  useEffect(() => {
    const element = dot.current;
    if (!live || !element || reducedMotion()) return;
    let step = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const show = () => {
      timer = undefined;
      if (document.visibilityState === "hidden") return;
      element.dataset.pulse = String(step);
      timer = setTimeout(show, PULSE_HOLDS[step]);
      step = (step + 1) % PULSE_HOLDS.length;
    };
    const resume = () => {
      if (timer === undefined) show();
    };
    show();
    document.addEventListener("visibilitychange", resume);
    return () => {
      document.removeEventListener("visibilitychange", resume);
      clearTimeout(timer);
      delete element.dataset.pulse;
    };
  }, [live]);
  return dot;
}
