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
HOME="$world" XDG_DATA_HOME="$world/data" XDG_RUNTIME_DIR="$world/run" TESVAR_DEBUG=1 TESVAR_BRIDGE_MODE=bench \
  timeout 60 "$root/build/release/tests/tesvar_bridge_host" 2>/dev/null | grep --line-buffered -o 'RESULT main bench ok .*' | head -1
rm -rf "$world"
