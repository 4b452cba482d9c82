// Where the page opens its live speech socket: a page build setting, checked when the page is built.

export const DEFAULT_LIVE_API_ORIGIN = "wss://generativelanguage.googleapis.com";

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "[::1]", "localhost"]);

// The origin to build with, or a failure: only wss:// to a host (and port), or plain ws:// to
// this machine's loopback, so that a build never sends the live token unencrypted off the machine.
export function checkLiveOrigin(value: string | undefined): { origin: string } | { error: string } {
  const text = (value ?? "").trim();
  if (text === "") return { origin: DEFAULT_LIVE_API_ORIGIN };
  const refused = {
    error: `VITE_LIVE_API_ORIGIN must be wss://host[:port], or ws:// to 127.0.0.1, [::1] or localhost (got ${JSON.stringify(text)})`,
  };
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return refused;
  }
  if (url.pathname !== "/" || url.search || url.hash || url.username || url.password) return refused;
  if (/[/?#]$/.test(text) && !text.endsWith("/")) return refused;
  const bare = `${url.protocol}//${url.host}`;
  if (url.protocol === "wss:") return { origin: bare };
  if (url.protocol === "ws:" && LOOPBACK_HOSTS.has(url.hostname)) return { origin: bare };
  return refused;
}
