import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PULSE_HOLDS, useLivePulse } from "./livePulse";

function Dot({ live }: { live: boolean }) {
  const dot = useLivePulse<HTMLSpanElement>(live);
  return <span data-testid="dot" ref={dot} />;
}

describe("useLivePulse", () => {
  afterEach(() => vi.useRealTimers());

  it("steps the halo through one cycle after another while live, and leaves it at rest after", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const view = render(<Dot live />);
    const dot = view.getByTestId("dot");
    const seen = [dot.dataset.pulse];
    for (const hold of [...PULSE_HOLDS, ...PULSE_HOLDS]) {
      act(() => vi.advanceTimersByTime(hold - 1));
      expect(dot.dataset.pulse).toBe(seen[seen.length - 1]);
      act(() => vi.advanceTimersByTime(1));
      seen.push(dot.dataset.pulse);
    }
    expect(seen).toEqual(["0", "1", "0", "1", "0"]);

    view.rerender(<Dot live={false} />);
    expect(dot.dataset.pulse).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("changes the halo at most once a second, so that the overlay at rest repaints no more often", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const view = render(<Dot live />);
    const dot = view.getByTestId("dot");
    let changes = 0;
    let last = dot.dataset.pulse;
    for (let ms = 0; ms < 10_000; ms += 50) {
      act(() => vi.advanceTimersByTime(50));
      if (dot.dataset.pulse !== last) changes += 1;
      last = dot.dataset.pulse;
    }
    expect(changes).toBeGreaterThan(0);
    expect(changes).toBeLessThanOrEqual(10);
    view.unmount();
  });

  it("takes no step while the overlay is hidden and goes on from where it was once it shows again", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const setVisibility = (state: "hidden" | "visible") => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
      act(() => {
        document.dispatchEvent(new Event("visibilitychange"));
      });
    };
    try {
      const view = render(<Dot live />);
      const dot = view.getByTestId("dot");
      act(() => vi.advanceTimersByTime(PULSE_HOLDS[0]));
      expect(dot.dataset.pulse).toBe("1");

      setVisibility("hidden");
      // The step already due still falls; after it no timer is left.
      act(() => vi.advanceTimersByTime(PULSE_HOLDS[1]));
      expect(dot.dataset.pulse).toBe("1");
      expect(vi.getTimerCount()).toBe(0);
      setVisibility("hidden");
      expect(vi.getTimerCount()).toBe(0);

      // The next step after the second is the first again.
      setVisibility("visible");
      expect(dot.dataset.pulse).toBe("0");
      setVisibility("visible");
      expect(vi.getTimerCount()).toBe(1);
      act(() => vi.advanceTimersByTime(PULSE_HOLDS[0]));
      expect(dot.dataset.pulse).toBe("1");

      view.unmount();
      expect(vi.getTimerCount()).toBe(0);
      setVisibility("visible");
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      delete (document as { visibilityState?: string }).visibilityState;
    }
  });

  it("holds the halo at rest, with no timer, where the system asks for reduced motion", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query === "(prefers-reduced-motion: reduce)" }));
    try {
      const view = render(<Dot live />);
      expect(view.getByTestId("dot").dataset.pulse).toBeUndefined();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("sets no step and no timer while not live", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const view = render(<Dot live={false} />);
    expect(view.getByTestId("dot").dataset.pulse).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
  });
});
