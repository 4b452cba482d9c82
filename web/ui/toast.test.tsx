import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { silenceRenderErrors } from "../testing/renderErrors";
import { makeToast, ToastContextProvider, useToast, type ShowToast } from "./toast";

let show: ShowToast;
const shownFunctions = new Set<ShowToast>();

function Capture() {
  const { showToast } = useToast();
  useEffect(() => {
    show = showToast;
    shownFunctions.add(showToast);
  });
  return null;
}

function mount() {
  const view = render(
    <ToastContextProvider>
      <Capture />
    </ToastContextProvider>,
  );
  return view;
}

const titles = () => Array.from(document.querySelectorAll(".toast .toast-title"), (title) => title.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  shownFunctions.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("showToast", () => {
  it("shows a blank error toast with the fallback texts in the error style", () => {
    mount();
    act(() => show("   ", "", "error"));
    expect(screen.getByText("Notification")).toBeTruthy();
    expect(screen.getByText("Please try again.")).toBeTruthy();
    expect(screen.getByText("Notification").closest(".toast")?.className).toContain("toast-error");
  });

  it.each([
    ["neutral", undefined],
    ["success", "success"],
    ["error", "error"],
  ] as const)("styles the %s variant", (variant, given) => {
    mount();
    act(() => show(" Saved ", " All good ", given));
    const toast = screen.getByText("Saved").closest(".toast");
    expect(toast?.className).toContain(`toast-${variant}`);
    expect(screen.getByText("All good")).toBeTruthy();
  });

  it("closes each toast 5,000 ms after it appeared, oldest first", () => {
    mount();
    act(() => show("first", "d"));
    act(() => vi.advanceTimersByTime(1000));
    act(() => show("second", "d"));
    act(() => vi.advanceTimersByTime(1000));
    act(() => show("third", "d"));
    expect(titles()).toEqual(["first", "second", "third"]);

    act(() => vi.advanceTimersByTime(2999));
    expect(titles()).toEqual(["first", "second", "third"]);
    act(() => vi.advanceTimersByTime(1));
    expect(titles()).toEqual(["second", "third"]);
    act(() => vi.advanceTimersByTime(1000));
    expect(titles()).toEqual(["third"]);
    act(() => vi.advanceTimersByTime(1000));
    expect(titles()).toEqual([]);
  });

  it("closes while the window lacks the focus, also a toast raised meanwhile", () => {
    mount();
    act(() => show("before", "d"));
    act(() => void window.dispatchEvent(new Event("blur")));
    act(() => show("while away", "d"));
    act(() => vi.advanceTimersByTime(5000));
    expect(titles()).toEqual([]);
  });

  it("waits while the pointer rests on a toast, and only for that toast", () => {
    mount();
    act(() => show("rested on", "d"));
    act(() => show("other", "d"));
    act(() => vi.advanceTimersByTime(3000));
    const rested = screen.getByText("rested on").closest(".toast")!;
    fireEvent.pointerEnter(rested);
    act(() => vi.advanceTimersByTime(10_000));
    expect(titles()).toEqual(["rested on"]);
    fireEvent.pointerLeave(rested);
    act(() => vi.advanceTimersByTime(1999));
    expect(titles()).toEqual(["rested on"]);
    act(() => vi.advanceTimersByTime(1));
    expect(titles()).toEqual([]);
  });

  it("closes at once from the close button", () => {
    mount();
    act(() => show("Copied", "The answer is on the clipboard.", "success"));
    const close = screen.getByRole("button", { name: "Close notification" });
    expect(close.getAttribute("title")).toBe("Close");
    act(() => fireEvent.click(close));
    expect(titles()).toEqual([]);
  });

  it("runs the optional action", () => {
    mount();
    const onClick = vi.fn();
    act(() => show("Update ready", "Restart to install it.", "neutral", { label: "Restart", onClick }));
    act(() => fireEvent.click(screen.getByRole("button", { name: "Restart" })));
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("keeps one showToast for the provider's lifetime", () => {
    const view = mount();
    act(() => show("one", "d"));
    view.rerender(
      <ToastContextProvider>
        <Capture />
      </ToastContextProvider>,
    );
    expect(shownFunctions.size).toBe(1);
  });
});

describe("before the toasts' code has loaded", () => {
  it("shows a toast raised before it arrived once it has, with its full time", async () => {
    vi.resetModules();
    let arrive!: () => void;
    const arrived = new Promise<void>((resolve) => (arrive = resolve));
    vi.doMock("./toastStack", async () => {
      await arrived;
      return vi.importActual("./toastStack");
    });
    const fresh = await import("./toast");
    let early: ShowToast | undefined;
    function Early() {
      const { showToast } = fresh.useToast();
      early = showToast;
      return null;
    }
    render(
      <fresh.ToastContextProvider>
        <Early />
      </fresh.ToastContextProvider>,
    );
    act(() => early?.("Early", "Raised at once."));
    expect(titles()).toEqual([]);

    act(() => vi.advanceTimersByTime(3000));
    await act(async () => {
      arrive();
      await fresh.loadToastStack();
    });
    expect(titles()).toEqual(["Early"]);
    act(() => vi.advanceTimersByTime(4999));
    expect(titles()).toEqual(["Early"]);
    act(() => vi.advanceTimersByTime(1));
    expect(titles()).toEqual([]);
    vi.doUnmock("./toastStack");
  });
});

describe("toast records", () => {
  it("get distinct ids within the same millisecond", () => {
    vi.setSystemTime(1_700_000_000_000);
    const a = makeToast("a", "b", "neutral");
    const b = makeToast("a", "b", "neutral");
    expect(a.id).toMatch(/^toast-1700000000000-0\.\d+$/);
    expect(a.id).not.toBe(b.id);
  });
});

it("useToast outside the provider throws", () => {
  silenceRenderErrors();
  expect(() => render(<Capture />)).toThrow("useToast must be used within a ToastContextProvider");
});
