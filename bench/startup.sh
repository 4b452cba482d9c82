#!/usr/bin/env bash
# Start-up time (process start to the page's first paint) and idle memory (PSS of the process
# and its web processes) of Tesvar beside a minimal WebKitGTK window loading the same page. The
# first real pixels beside an empty page, signed out and signed in: bench/first_pixels.mjs.
# Usage: bench/startup.sh [rounds]   (needs a built build/release and a display; Xvfb is started if none)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
build="$root/build/release"
source "$root/scripts/lib/display.sh"
trap tesvar_stop_display EXIT
tesvar_ensure_display

# The baseline loads the same page the program embeds: the built page over loopback HTTP
# (module scripts need an origin), else the placeholder from a file.
page_uri="file://$root/web/placeholder/index.html"
if [[ -f "$root/web/dist/index.html" ]]; then
  port=$((20000 + RANDOM % 20000))
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/web/dist" >/dev/null 2>&1 &
  server=$!
  trap 'kill $server 2>/dev/null; tesvar_stop_display' EXIT
  for _ in $(seq 50); do curl -s "http://127.0.0.1:$port/" >/dev/null && break; sleep 0.1; done
  page_uri="http://127.0.0.1:$port/"
fi

measure() {  # program...
  local world
  world="$(mktemp -d)"
  mkdir -m 700 "$world/run"
  HOME="$world" XDG_DATA_HOME="$world/data" XDG_RUNTIME_DIR="$world/run" TESVAR_DEBUG=1 AI_PROXY_URL=http://127.0.0.1:9/ \
    "$build/bench/startup_probe" "$@"
  rm -rf "$world"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

figures() { sed 's/first_paint_ms=\([^ ]*\) .*pss_kib=\([^ ]*\).*/\1 \2/'; }
tesvar_paint=(); tesvar_pss=(); plain_paint=(); plain_pss=()
for _ in $(seq "$rounds"); do
  read -r p m < <(measure "$build/tesvar" | figures)
  tesvar_paint+=("$p"); tesvar_pss+=("$m")
  read -r p m < <(measure "$build/bench/plain_webview" "$page_uri" | figures)
  plain_paint+=("$p"); plain_pss+=("$m")
done

tp=$(printf '%s\n' "${tesvar_paint[@]}" | median); pp=$(printf '%s\n' "${plain_paint[@]}" | median)
tm=$(printf '%s\n' "${tesvar_pss[@]}" | median); pm=$(printf '%s\n' "${plain_pss[@]}" | median)
printf 'rounds: %s (medians)\n' "$rounds"
printf 'first paint   tesvar %8.1f ms   plain webview %8.1f ms   ratio %.2f\n' "$tp" "$pp" "$(echo "$tp / $pp" | bc -l)"
printf 'idle PSS      tesvar %8d KiB  plain webview %8d KiB  ratio %.2f\n' "$tm" "$pm" "$(echo "$tm / $pm" | bc -l)"
