import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";


const { TopHeader, shortcutRows } = await import("./TopHeader");
const { dragRegionOf, installDragRegions } = await import("../ui/dragRegion");
const { contextKey, ContextKeys, notifyContextChanged } = await import("../context/activeContext");
const { authValue, renderWithAccount, sessionRecord, sessionValue, toastTitles } = await import("../testing/render");

function header(props: Partial<Parameters<typeof TopHeader>[0]> = {}) {
  return (
    <TopHeader
      onRequestStartSession={props.onRequestStartSession ?? (async () => {})}
      onOpenContextSetup={props.onOpenContextSetup ?? (() => {})}
      opacity={props.opacity ?? 0.8}
      onOpacityChange={props.onOpacityChange ?? (() => {})}
    />
  );
}

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("Start and the end-session control", () => {
  it("shows Start without a session and the end control with one", () => {
    const view = renderWithAccount(header());
    expect(screen.getByRole("button", { name: "Start" })).toBeTruthy();
    expect(screen.queryByTitle("Click to end session")).toBeNull();
    view.update({ session: sessionValue({ currentSession: sessionRecord() }) });
    expect(screen.queryByRole("button", { name: "Start" })).toBeNull();
    expect(screen.getByTitle("Click to end session")).toBeTruthy();
  });

  it("starts one session for two quick presses, and none without the user document", async () => {
    let finish!: () => void;
    const start = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const view = renderWithAccount(header({ onRequestStartSession: start }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    fireEvent.click(screen.getByRole("button", { name: /Starting/ }));
    expect(start).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    view.unmount();
    renderWithAccount(header({ onRequestStartSession: start }), { auth: authValue({ userData: null }) });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(start).toHaveBeenCalledTimes(1);
  });

  it("ends the session only on a second press within three seconds", async () => {
    vi.useFakeTimers();
    const session = sessionValue({ currentSession: sessionRecord() });
    renderWithAccount(header(), { session });
    fireEvent.click(screen.getByTitle("Click to end session"));
    expect(screen.getByTitle("Click again to end session").textContent).toBe("End?");
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    expect(screen.getByTitle("Click to end session")).toBeTruthy();
    expect(session.stopSession).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle("Click to end session"));
    await act(async () => fireEvent.click(screen.getByTitle("Click again to end session")));
    expect(session.stopSession).toHaveBeenCalledTimes(1);
  });

  it("toasts a failed end and is enabled again", async () => {
    const session = sessionValue({
      currentSession: sessionRecord(),
      stopSession: vi.fn(async () => Promise.reject(new Error("functions/internal"))),
    });
    renderWithAccount(header(), { session });
    fireEvent.click(screen.getByTitle("Click to end session"));
    await act(async () => fireEvent.click(screen.getByTitle("Click again to end session")));
    expect(toastTitles()).toEqual(["Couldn't end session"]);
    expect(screen.getByTitle("Click to end session")).toHaveProperty("disabled", false);
  });
});

describe("settings popover", () => {
  it("shows the opacity as a percentage and sends the slider's value as a fraction", () => {
    const change = vi.fn();
    renderWithAccount(header({ onOpacityChange: change }));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByText("80%")).toBeTruthy();
    fireEvent.change(screen.getByRole("slider"), { target: { value: "40" } });
    expect(change).toHaveBeenCalledWith(0.4);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("slider")).toBeNull();
  });

  it.each([
    [false, ["Focus Chat Input", "Ctrl + K"], ["Focus Follow-up Input", "Click-Through Overlay"]],
    [true, ["Focus Chat Input", "Ctrl + I"], []],
  ])("lists the shortcuts (inside the shell: %s)", (inside, [label, keys], missing) => {
    const rows = shortcutRows(inside);
    expect(rows.find((row) => row.label === label)?.keys).toBe(keys);
    expect(rows.find((row) => row.label === "Show / Center Window")?.keys).toBe("Ctrl + Shift + Space");
    expect(rows).toHaveLength(inside ? 9 : 7);
    for (const name of missing) expect(rows.some((row) => row.label === name)).toBe(false);
  });
});

it("shows the AI-context dot as soon as a context is stored", () => {
  renderWithAccount(header());
  expect(document.querySelector(".header-context-dot")).toBeNull();
  localStorage.setItem(contextKey(ContextKeys.active, "ada"), "Be brief.");
  act(() => notifyContextChanged());
  expect(document.querySelector(".header-context-dot")).not.toBeNull();
});

describe("drag region", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    host.handlers["plugin:window|start_dragging"] = () => null;
    host.handlers["plugin:window|internal_toggle_maximize"] = () => null;
  });

  it("moves the window from the header's empty area and logo, never from a button", () => {
    const stop = installDragRegions();
    renderWithAccount(header());
    const bar = document.querySelector("header")!;
    const logo = document.querySelector(".kit-logo-word")!;
    const quit = screen.getByRole("button", { name: "Quit" });
    expect([bar, logo, quit.querySelector("svg"), quit].map((target) => dragRegionOf(target) !== null)).toEqual([
      true,
      true,
      false,
      false,
    ]);
    fireEvent.mouseDown(logo, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.mouseDown(quit, { button: 0, detail: 1 });
    stop();
    expect(host.calls.map((call) => call.cmd)).toEqual(["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
  });
});

describe("Quit", () => {
  it("ends the program once a rewrite of the device's storage under way has ended", async () => {
    const { fakeBridge } = await import("../testing/fakeBridge");
    const { queueStorageRewrite } = await import("../ui/storageFiles");
    const { host, bridge } = fakeBridge();
    host.handlers.quit_app = () => null;
    let finish!: () => void;
    const rewrite = queueStorageRewrite(() => new Promise<void>((resolve) => (finish = resolve)));
    renderWithAccount(header(), { bridge });
    fireEvent.click(screen.getByRole("button", { name: "Quit" }));
    // Every step the page could take without the rewrite has been taken.
    await act(async () => {
      for (let turn = 0; turn < 10; turn++) await Promise.resolve();
    });
    expect(host.calls.map((call) => call.cmd)).not.toContain("quit_app");
    await act(async () => {
      finish();
      await rewrite;
    });
    await vi.waitFor(() => expect(host.calls.map((call) => call.cmd)).toContain("quit_app"));
  });
});
