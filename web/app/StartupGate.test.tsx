import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { DesktopAPI } from "../host/desktopAPI";
import { fakeBridge, type FakeHost } from "../testing/fakeBridge";


const { StartupGate, REVEAL_DELAY_MS } = await import("./StartupGate");
const { authValue, renderWithAccount } = await import("../testing/render");

let host: FakeHost;
let bridge: DesktopAPI;
beforeEach(() => {
  vi.useFakeTimers();
  ({ host, bridge } = fakeBridge());
  host.handlers.show_main_window = () => null;
});
afterEach(() => vi.useRealTimers());

const reveals = () => host.calls.filter((call) => call.cmd === "show_main_window").length;
const elapse = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

it("holds a spinner through the first loading phase only, and reveals the overlay 100 ms after each", async () => {
  const gate = <StartupGate>content</StartupGate>;
  const view = renderWithAccount(gate, { auth: authValue({ loading: true }), bridge });
  expect(screen.getByRole("status", { name: "Starting" })).toBeTruthy();
  await elapse(1000);
  expect(reveals()).toBe(0);
  view.update({ auth: authValue({ loading: false }) });
  expect(screen.getByText("content")).toBeTruthy();
  await elapse(REVEAL_DELAY_MS - 1);
  expect(reveals()).toBe(0);
  await elapse(1);
  expect(reveals()).toBe(1);
  view.update({ auth: authValue({ loading: true }) });
  expect(screen.getByText("content")).toBeTruthy();
  view.update({ auth: authValue({ loading: false }) });
  await elapse(REVEAL_DELAY_MS);
  expect(reveals()).toBe(2);
});
