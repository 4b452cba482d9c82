import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopAPI } from "../../host/desktopAPI";
import type { MediaPermissionStatus } from "../../host/types";
import { renderWithBridge } from "../../testing/render";
import { OnboardingModal } from "./OnboardingModal";

let stub: DesktopAPI | undefined;

function bridge(answers: MediaPermissionStatus[]) {
  const permissions = {
    getMediaStatus: vi.fn(async () => answers.length > 1 ? answers.shift()! : answers[0]!),
    requestMicrophone: vi.fn(async () => "granted"),
    requestScreenCapture: vi.fn(async () => "granted"),
    openSettings: vi.fn(async () => null),
  };
  stub = { platform: "linux", permissions } as unknown as DesktopAPI;
  return permissions;
}

const badges = () => Array.from(document.querySelectorAll(".tour-badge"), (badge) => badge.textContent);
const next = () => fireEvent.click(screen.getByRole("button", { name: "Next" }));
const flush = () => act(async () => {});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  stub = undefined;
});

describe("the first-run tour", () => {
  it("skips from the first step to the permissions, walks back and forth, and finishes with the flag", () => {
    const onComplete = vi.fn();
    renderWithBridge(stub, <OnboardingModal onComplete={onComplete} />);
    expect(screen.getByText("Welcome", { selector: ".tour-label" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Skip tour" }));
    expect(screen.getByText("Enable the essentials")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect(screen.getByRole("button", { name: "Skip tour" })).toBeTruthy();
    for (let step = 0; step < 4; step++) next();
    expect(screen.queryByRole("button", { name: "Next" })).toBeNull();
    expect(localStorage.getItem("tesvar_onboarding_v1")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Start coaching/ }));
    expect(localStorage.getItem("tesvar_onboarding_v1")).toBe("done");
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Windows", "win32", true],
    ["macOS", "darwin", true],
    ["a plain browser", null, true],
    ["Linux, which cannot keep a window out of screen capture", "linux", false],
  ])("on %s promises invisibility to screen capture only where it holds", (_name, platform, promised) => {
    if (platform) stub = { platform } as unknown as DesktopAPI;
    renderWithBridge(stub, <OnboardingModal onComplete={() => {}} />);
    const welcome = document.querySelector(".tour-text")?.textContent ?? "";
    expect(welcome.includes("invisible to any screen recording or sharing software")).toBe(promised);
    expect(welcome.includes("This system cannot keep Tesvar out of screen recordings or shared screens")).toBe(!promised);
  });

  it("says PC everywhere but on macOS, and shows the Windows-style keys", () => {
    bridge([{ microphone: "granted", screenCapture: "granted" }]);
    renderWithBridge(stub, <OnboardingModal onComplete={() => {}} />);
    next();
    expect(screen.getByText("Capture screenshots and transcribe the conversation on your PC.")).toBeTruthy();
    next();
    next();
    expect(screen.getByText("Ctrl Shift Space")).toBeTruthy();
  });

  it("checks at once, on focus and every second while the step shows; a known screen status survives not_determined", async () => {
    const permissions = bridge([
      { microphone: "not_determined", screenCapture: "granted" },
      { microphone: "denied", screenCapture: "not_determined" },
    ]);
    renderWithBridge(stub, <OnboardingModal onComplete={() => {}} />);
    expect(permissions.getMediaStatus).not.toHaveBeenCalled();
    next();
    expect(badges()).toEqual(["Checking…", "Checking…"]);
    await flush();
    expect(badges()).toEqual(["Allowed", "Not enabled"]);
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    expect(permissions.getMediaStatus).toHaveBeenCalledTimes(2);
    expect(badges()).toEqual(["Allowed", "Needs Settings"]);
    fireEvent.focus(window);
    await flush();
    expect(permissions.getMediaStatus).toHaveBeenCalledTimes(3);

    // A denied microphone opens the settings instead of asking again.
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await flush();
    expect(permissions.openSettings).toHaveBeenCalledWith("microphone");
    expect(permissions.requestMicrophone).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    const calls = permissions.getMediaStatus.mock.calls.length;
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(permissions.getMediaStatus).toHaveBeenCalledTimes(calls);
  });

  it("asks for the screen first, then the microphone, when both are undetermined", async () => {
    const permissions = bridge([{ microphone: "not_determined", screenCapture: "not_determined" }]);
    const order: string[] = [];
    permissions.requestScreenCapture.mockImplementation(async () => (order.push("screen"), "granted"));
    permissions.requestMicrophone.mockImplementation(async () => (order.push("microphone"), "granted"));
    renderWithBridge(stub, <OnboardingModal onComplete={() => {}} />);
    next();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Allow missing permissions" }));
    expect(screen.getByRole("button", { name: "Waiting for permission…" })).toHaveProperty("disabled", true);
    await flush();
    expect(order).toEqual(["screen", "microphone"]);
  });

  it("shows both as allowed with no buttons in a plain browser", async () => {
    renderWithBridge(stub, <OnboardingModal onComplete={() => {}} />);
    next();
    await flush();
    expect(badges()).toEqual(["Allowed", "Allowed"]);
    expect(screen.queryByRole("button", { name: "Allow" })).toBeNull();
  });
});
