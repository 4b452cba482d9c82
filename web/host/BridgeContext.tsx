// The bridge as its users receive it: built once by the page's entry and handed down from the
// root, so a component asks for it instead of reaching for a global, and a test hands in its own.
import { createContext, useContext, type ReactNode } from "react";
import type { DesktopAPI } from "./desktopAPI";

const BridgeContext = createContext<DesktopAPI | undefined>(undefined);

export function BridgeProvider({ bridge, children }: { bridge: DesktopAPI | undefined; children?: ReactNode }) {
  return <BridgeContext.Provider value={bridge}>{children}</BridgeContext.Provider>;
}

// Undefined outside the desktop shell: the caller then skips the call or offers the feature as
// unavailable.
export function useBridge(): DesktopAPI | undefined {
  return useContext(BridgeContext);
}
