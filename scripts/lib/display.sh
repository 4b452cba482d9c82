# Sourced by scripts/run and scripts/test: an X display for the program, started under Xvfb
# when none exists, and stopped again by tesvar_stop_display.
tesvar_started_xvfb=""

tesvar_ensure_display() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  # Xvfb takes the first free display number and writes it to the file: two runs starting side
  # by side never end up on one server.
  local said number=""
  said="$(mktemp "${TMPDIR:-/tmp}/tesvar-xvfb.XXXXXX")"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$said" >/dev/null 2>&1 &
  tesvar_started_xvfb=$!
  for _ in $(seq 100); do
    number="$(head -n 1 "$said")"
    [[ -n "$number" ]] && break
    kill -0 "$tesvar_started_xvfb" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$said"
  if [[ -n "$number" ]] && DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
    export DISPLAY=":$number"
    return 0
  fi
  tesvar_stop_display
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
