// How often the X server saw the program's window change and how much of it each time, from
// bench/tools/x_damage.cpp (the DAMAGE extension) over a stretch of time.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);
const X_DAMAGE = new URL("../../build/release/bench/x_damage", import.meta.url).pathname;

// The updates of the window titled "Tesvar" on `display` over `seconds`: { perSecond, kpxPerSecond,
// shareEach } (the share of the window one update covers), or { failed } with the reason.
export async function windowUpdates(display, seconds) {
  try {
    const { stdout } = await run(X_DAMAGE, ["Tesvar", String(seconds)], { env: { ...process.env, DISPLAY: display } });
    const seen = Object.fromEntries([...stdout.matchAll(/(\w+)=(\d+)/g)].map(([, name, value]) => [name, Number(value)]));
    if (seen.updates === undefined) return { failed: stdout.trim() };
    return {
      perSecond: seen.updates / seconds,
      kpxPerSecond: seen.pixels / seconds / 1000,
      shareEach: seen.pixels / Math.max(1, seen.updates) / seen.window_pixels,
    };
  } catch (failure) {
    return { failed: failure instanceof Error ? failure.message : String(failure) };
  }
}

export function describeUpdates(updates) {
  if (updates.failed !== undefined) return `failed: ${updates.failed}`;
  return `${updates.perSecond.toFixed(1)}/s, ${updates.kpxPerSecond.toFixed(0)} kpx/s (${(updates.shareEach * 100).toFixed(0)} % of the window each)`;
}
