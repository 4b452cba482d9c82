#!/usr/bin/env bash
# Bridge figures in the real web view: round-trip latency of a null command and channel
# throughput, measured by the bridge check page inside tesvar_bridge_host.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/lib/display.sh"
trap tesvar_stop_display EXIT
tesvar_ensure_display
world="$(mktemp -d)"
mkdir -m 700 "$world/run"
# The host keeps its window open after the check page has reported: it is ended once the result
# line is there (or after 60 s without one).
HOME="$world" XDG_DATA_HOME="$world/data" XDG_RUNTIME_DIR="$world/run" TESVAR_DEBUG=1 TESVAR_BRIDGE_MODE=bench \
  "$root/build/release/tests/tesvar_bridge_host" >"$world/host.log" 2>/dev/null &
host=$!
result=""
for _ in $(seq 600); do
  result="$(grep -o -m 1 'RESULT main bench .*' "$world/host.log" || true)"
  [[ -n "$result" ]] && break
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
kill "$host" 2>/dev/null || true
wait "$host" 2>/dev/null || true
rm -rf "$world"
if [[ "$result" != "RESULT main bench ok "* ]]; then
  echo "bridge bench: the check page reported no result${result:+ ($result)}" >&2
  exit 1
fi
echo "$result"
