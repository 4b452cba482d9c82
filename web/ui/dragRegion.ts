import { invoke } from "../host/core";
import { isDesktopShell } from "../host/detect";

export const DRAG_REGION_ATTRIBUTE = "data-tesvar-drag-region";

const INTERACTIVE =
  "button, a, input, select, textarea, label, summary, [contenteditable]:not([contenteditable='false']), [tabindex], " +
  "[role='button'], [role='link'], [role='menuitem'], [role='checkbox'], [role='radio'], [role='switch'], " +
  "[role='slider'], [role='tab'], [role='option'], [role='textbox'], [role='combobox']";

// The region that a press on target moves the window by, or null: with the "deep" marker any
// non-interactive descendant counts; with a plain marker only the marked element itself.
export function dragRegionOf(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  const region = target.closest(`[${DRAG_REGION_ATTRIBUTE}]`);
  if (!region) return null;
  if (region.getAttribute(DRAG_REGION_ATTRIBUTE) !== "deep") return target === region ? region : null;
  const interactive = target.closest(INTERACTIVE);
  return interactive && region.contains(interactive) ? null : region;
}

function onMouseDown(event: MouseEvent): void {
  if (event.button !== 0 || !dragRegionOf(event.target)) return;
  event.preventDefault();
  const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
  invoke(command).catch(() => {});
}

// Inside the desktop shell, presses on a marked region move the window; double presses
// maximise or restore it.
export function installDragRegions(target: Document = document): () => void {
  if (!isDesktopShell()) return () => {};
  target.addEventListener("mousedown", onMouseDown);
  return () => target.removeEventListener("mousedown", onMouseDown);
}
