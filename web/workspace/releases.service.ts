import { invoke } from "../host/core";
import type { DesktopAPI } from "../host/desktopAPI";
import { firebaseSettings } from "../firebase.config";

// Where the public release manifest lives: the cloud storage download host and bucket are
// build settings; the manifest may be read from another origin (a local stand-in).
export interface ReleaseStorage {
  host: string;
  bucket: string;
  manifestOrigin: string;
}

export interface ReleaseDeps {
  invoke: typeof invoke;
  fetch: typeof fetch;
  confirm: (question: string) => boolean;
  openExternal: (url: string) => Promise<unknown>;
  storage: ReleaseStorage;
}

interface ManifestEntry {
  version?: unknown;
  url?: unknown;
}

const MANIFEST_TIMEOUT_MS = 10_000;
const VERSION_FORM = /^\d+\.\d+\.\d+$/;

const UNAVAILABLE = "Release information is unavailable. Please try again later.";
const NO_RELEASE = "No release information is available for this device.";
const UNVERIFIED = "Release download address could not be verified.";

function env(name: string): string {
  const value: unknown = import.meta.env[name];
  return typeof value === "string" ? value.trim() : "";
}

export function releaseStorage(): ReleaseStorage {
  const host = env("VITE_RELEASES_STORAGE_HOST") || "firebasestorage.googleapis.com";
  return {
    host,
    bucket: env("VITE_RELEASES_BUCKET") || firebaseSettings.storageBucket,
    manifestOrigin: env("VITE_RELEASES_ORIGIN") || `https://${host}`,
  };
}

// What the check uses in the page, the release's address opened through `bridge`.
export function releaseDeps(bridge: DesktopAPI | undefined): ReleaseDeps {
  return {
    invoke,
    fetch: (input, init) => fetch(input, init),
    confirm: (question) => window.confirm(question),
    openExternal: (url) => {
      if (!bridge) return Promise.reject(new Error("Opening links needs the desktop app."));
      return bridge.shell.openExternal(url);
    },
    storage: releaseStorage(),
  };
}

export function platformKey(osType: string, arch: string): string {
  if (osType === "macos") return arch === "aarch64" ? "mac_arm64" : "mac_x64";
  if (osType === "windows") return "windows_x64";
  return "linux_appimage";
}

const parts = (version: string) => version.split(".").map(Number);

export function isNewerVersion(release: string, installed: string): boolean {
  const a = parts(release);
  const b = parts(installed);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

// Parsed, never matched as text: the host is compared whole and the path after the parser
// has resolved dot segments, so neither a look-alike host nor "releases-old" gets through.
export function isTrustedDownload(address: string, storage: ReleaseStorage): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "") return false;
  if (url.host !== storage.host.toLowerCase()) return false;
  return url.pathname.startsWith(`/v0/b/${encodeURIComponent(storage.bucket)}/o/releases%2F`);
}

export function manifestAddress(storage: ReleaseStorage): string {
  return `${storage.manifestOrigin}/v0/b/${encodeURIComponent(storage.bucket)}/o/releases%2Flatest.json?alt=media`;
}

// A request that takes too long fails with the browser's own timeout error.
async function readManifest(deps: ReleaseDeps): Promise<Record<string, unknown>> {
  const response = await deps.fetch(manifestAddress(deps.storage), { cache: "no-store", signal: AbortSignal.timeout(MANIFEST_TIMEOUT_MS) });
  if (!response.ok) throw new Error(UNAVAILABLE);
  const manifest: unknown = await response.json().catch(() => null);
  return manifest !== null && typeof manifest === "object" && !Array.isArray(manifest) ? (manifest as Record<string, unknown>) : {};
}

export async function checkRelease(deps: ReleaseDeps): Promise<string> {
  const signed = await deps.invoke("signed_update_status");
  if (signed?.configured === true) {
    const version = signed.version;
    if (!version) return "You have the latest published version.";
    if (deps.confirm(`Install version ${version} and restart Tesvar? Finish and save your meeting first.`))
      await deps.invoke("install_signed_update", { expectedVersion: version });
    return `Version ${version} is available.`;
  }

  const manifest = await readManifest(deps);
  const [osType, arch, installed] = await Promise.all([
    deps.invoke("plugin:os|os_type"),
    deps.invoke("plugin:os|arch"),
    deps.invoke("plugin:app|version"),
  ]);
  const entry = manifest[platformKey(osType, arch)] as ManifestEntry | undefined;
  const version = entry && typeof entry === "object" ? entry.version : undefined;
  const url = entry && typeof entry === "object" ? entry.url : undefined;
  if (typeof url !== "string" || !url || typeof version !== "string" || !VERSION_FORM.test(version)) throw new Error(NO_RELEASE);

  if (!isNewerVersion(version, installed)) return `You have the latest published version (${installed}).`;
  if (!isTrustedDownload(url, deps.storage)) throw new Error(UNVERIFIED);

  if (deps.confirm(`Version ${version} is available. Open its download? Finish and export any active meeting before installing.`))
    await deps.openExternal(url);
  return `Version ${version} is available. Install the downloaded package after ending your meeting.`;
}
