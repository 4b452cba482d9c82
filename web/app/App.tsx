import { lazy, Suspense, useEffect, type ReactNode } from "react";
import { AuthProvider, useAuth } from "../account/AuthContext";
import { SessionProvider } from "../account/SessionContext";
import { WorkspaceProvider } from "../records/PreferencesContext";
import { ConversationProvider } from "../answers/ConversationContext";
import { MeetingProvider } from "../capture/MeetingProvider";
import { AssistantApp } from "./AssistantApp";
import { CrashBoundary } from "./CrashBoundary";
import { BridgeProvider } from "../host/BridgeContext";
import type { DesktopAPI } from "../host/desktopAPI";
import { installDragRegions } from "../ui/dragRegion";
import { StartupGate } from "./StartupGate";
import { ToastContextProvider } from "../ui/toast";
import "./overlay.css";

const WorkspaceDashboard = lazy(() => import("../workspace/WorkspaceDashboard"));

export type ViewName = "assistant" | "workspace";

// Exactly "workspace" opens the workspace; anything else is the overlay.
export function selectView(search: string): ViewName {
  return new URLSearchParams(search).get("view") === "workspace" ? "workspace" : "assistant";
}

export const SIGNED_OUT_KEY = "signed-out";

// Everything below the account provider is built anew when the signed-in user changes.
function useProviderKey(): string {
  return useAuth().user?.uid ?? SIGNED_OUT_KEY;
}

function AssistantView() {
  const providerKey = useProviderKey();
  return (
    <SessionProvider key={providerKey}>
      <WorkspaceProvider>
        <MeetingProvider>
          <ConversationProvider>
            <ToastContextProvider>
              <StartupGate>
                <CrashBoundary>
                  <AssistantApp />
                </CrashBoundary>
              </StartupGate>
            </ToastContextProvider>
          </ConversationProvider>
        </MeetingProvider>
      </WorkspaceProvider>
    </SessionProvider>
  );
}

function WorkspaceView() {
  const providerKey = useProviderKey();
  return (
    <WorkspaceProvider key={providerKey}>
      <ToastContextProvider>
        <StartupGate>
          <Suspense fallback={<p className="workspace-opening">Opening workspace…</p>}>
            <WorkspaceDashboard />
          </Suspense>
        </StartupGate>
      </ToastContextProvider>
    </WorkspaceProvider>
  );
}

// `bridge` is the page's one bridge to the native half, undefined outside the desktop shell.
export function App({ search = window.location.search, bridge }: { search?: string; bridge: DesktopAPI | undefined }): ReactNode {
  useEffect(() => installDragRegions(), []);
  return (
    <BridgeProvider bridge={bridge}>
      <AuthProvider>{selectView(search) === "workspace" ? <WorkspaceView /> : <AssistantView />}</AuthProvider>
    </BridgeProvider>
  );
}
