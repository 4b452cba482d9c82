import { mapPlatform } from "../host/desktopAPI";
import { isDesktopShell } from "../host/detect";
import { internals } from "../host/internals";

// Fixed when the page loads: the host's platform, else what the browser reports. The host's
// interface is there before any page module runs (the bridge is installed later).
export function isMacPlatform(): boolean {
  if (typeof window === "undefined") return false;
  if (isDesktopShell()) return mapPlatform(internals().os.platform) === "darwin";
  if (typeof navigator === "undefined") return false;
  return /mac/i.test(navigator.platform || navigator.userAgent);
}

const mac = isMacPlatform();

export const modifierKeyLabel = mac ? "⌘" : "Ctrl";
export const shiftKeyLabel = mac ? "⇧" : "Shift";
