import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, it } from "vitest";
import { createDesktopAPI, type DesktopAPI } from "../host/desktopAPI";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { WorkspaceProvider } from "../records/PreferencesContext";
import { freshIndexedDB } from "../testing/fakeStore";
import { deferred, renderWithAccount } from "../testing/render";
import { SettingsPage } from "./SettingsPage";
import { useActionRunner } from "./useActionRunner";

let host: FakeHost;
let bridge: DesktopAPI;

// The page interface in the window, as the host injects it: the settings also call commands of
// their own besides the bridge's.
beforeEach(async () => {
  await freshIndexedDB();
  host = installFakeHost();
  host.handlers.list_audio_input_devices = () => [];
  bridge = createDesktopAPI();
});

function Settings() {
  const { run, busy } = useActionRunner();
  return <SettingsPage busy={busy !== null} run={run} />;
}

it("leaves a key combination typed while the shortcuts load as it was typed", async () => {
  const loaded = deferred<Record<string, string>>();
  host.handlers.get_shortcuts = () => loaded.promise;
  renderWithAccount(
    <WorkspaceProvider>
      <Settings />
    </WorkspaceProvider>,
    { bridge },
  );
  await waitFor(() => expect(host.calls.some((call) => call.cmd === "get_shortcuts")).toBe(true));
  const field = screen.getByLabelText<HTMLInputElement>(/^Key combination/);
  fireEvent.change(field, { target: { value: "CmdOrCtrl+J" } });
  await act(async () => loaded.resolve({ assist: "CmdOrCtrl+Enter", listen: "CmdOrCtrl+N", show: "CmdOrCtrl+B", focus: "CmdOrCtrl+I" }));
  // The load has ended once the controls it held are free again.
  await waitFor(() => expect(screen.getByRole("button", { name: "Check permissions" })).toHaveProperty("disabled", false));
  expect(field.value).toBe("CmdOrCtrl+J");
});
