// Whether the page runs inside the desktop shell, i.e. the host's page interface is there.
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__TESVAR_INTERNALS__ != null;
}
