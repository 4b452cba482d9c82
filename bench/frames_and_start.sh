#!/usr/bin/env bash
# What the overlay's frames and a start cost, every figure beside its anchor, in one run:
#  - listening (bench/live_listen.mjs --overlay): shown with words arriving and hidden against
#    the floor program, shown with no new words against hidden with no new words;
#  - one small change in the overlay against the same change in a bare WebKit window
#    (bench/overlay_frames.mjs), and beside it whether a window painted as the overlay is shows
#    exactly what its page holds after content shrinks, moves and goes (bench/tools/stale_pixels.cpp:
#    a window grab against the same page loaded in its final state);
#  - a start's first real pixels from X, signed out and signed in, against an empty page in a bare
#    window, and whether any start showed the failure panel's text (bench/first_pixels.mjs).
# Starts the local stack at TESVAR_CLOUD_PORT_OFFSET (the build's: a TESVAR_LOCAL_CLOUD build) unless
# one runs, a PulseAudio daemon and Xvfb as needed, and runs everything on the given cores (default 0-2),
# printing the load beside the figures. The last lines gather the ratios.
# Usage: bench/frames_and_start.sh [rounds] [cores]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
cores="${2:-0-2}"
if [[ "${TESVAR_BENCH_PINNED:-}" != "$cores" ]]; then
  TESVAR_BENCH_PINNED="$cores" exec taskset -c "$cores" "$0" "$rounds" "$cores"
fi
cd "$root"
source scripts/lib/display.sh
source scripts/lib/pulse.sh
source scripts/lib/cloud.sh
cleanup() {
  tesvar_stop_cloud
  tesvar_stop_pulse
  tesvar_stop_display
}
trap cleanup EXIT
tesvar_ensure_display
tesvar_ensure_pulse
# A stack already running at this offset (scripts/test's) serves the run as it is.
[[ -n "${FIRESTORE_EMULATOR_HOST:-}" ]] || tesvar_start_cloud >/dev/null

out="$(mktemp -d "${TMPDIR:-/tmp}/tesvar-frames-and-start.XXXXXX")"
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores; pinned to cores $cores"; }
step() {  # name command...
  local name="$1"
  shift
  echo "== $name ($(load))"
  "$@" 2>&1 | tee "$out/$name.log"
}
step listening node bench/live_listen.mjs "$rounds" --overlay
step frames node bench/overlay_frames.mjs "$rounds"
stale_home="$(mktemp -d "${TMPDIR:-/tmp}/tesvar-stale-pixels.XXXXXX")"
step stale-pixels env HOME="$stale_home" XDG_DATA_HOME="$stale_home/data" XDG_CACHE_HOME="$stale_home/cache" build/release/bench/stale_pixels
rm -rf "$stale_home"
# A smoke run (TESVAR_BENCH_SMOKE=1) starts each kind once.
step first-pixels node bench/first_pixels.mjs "$([[ "${TESVAR_BENCH_SMOKE:-}" == 1 ]] && echo 1 || echo $((rounds * 2 + 1)))"

echo "== every ratio of this run ($(load))"
grep -h -A3 '^ratios, each round' "$out/listening.log" | tail -n 3
grep -h '^ratio: ' "$out/frames.log"
echo "  stale pixels after content shrinks, moves and goes (a grab against the page loaded in its final state): $(cat "$out/stale-pixels.log")"
grep -h -A3 '^ratios: first real pixels' "$out/first-pixels.log" | tail -n 3
rm -rf "$out"
