import { mapPlatform } from "../host/desktopAPI";

// Fixed when the page loads: the host's platform, else what the browser reports. Read from
// the host's object, which exists before any page module runs (the bridge is installed later).
export function isMacPlatform(): boolean {
  if (typeof window === "undefined") return false;
  const host = window.__TESVAR_INTERNALS__;
  if (host) return mapPlatform(host.os.platform) === "darwin";
  if (typeof navigator === "undefined") return false;
  return /mac/i.test(navigator.platform || navigator.userAgent);
}

const mac = isMacPlatform();

export const modifierKeyLabel = mac ? "⌘" : "Ctrl";
export const shiftKeyLabel = mac ? "⇧" : "Shift";
