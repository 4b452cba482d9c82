# Sourced by scripts/run and scripts/test: an X display for the program, started under Xvfb
# when none exists, and stopped again by tesvar_stop_display.
tesvar_started_xvfb=""

tesvar_ensure_display() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local number
  for number in $(seq 90 140); do
    [[ -e /tmp/.X${number}-lock || -e /tmp/.X11-unix/X${number} ]] && continue
    Xvfb ":${number}" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    tesvar_started_xvfb=$!
    export DISPLAY=":${number}"
    for _ in $(seq 50); do
      xdpyinfo >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    kill "$tesvar_started_xvfb" 2>/dev/null || true
    tesvar_started_xvfb=""
  done
  echo "could not start Xvfb" >&2
  return 1
}

tesvar_stop_display() {
  if [[ -n "$tesvar_started_xvfb" ]]; then
    kill "$tesvar_started_xvfb" 2>/dev/null || true
    wait "$tesvar_started_xvfb" 2>/dev/null || true
    tesvar_started_xvfb=""
  fi
}
