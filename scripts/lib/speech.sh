# Sourced by scripts/run and scripts/test: the local live speech server (cloud/dev/speech-server.mjs),
# which the development build's page connects to. It checks tokens against the leases in the
# Firestore emulator, so start it after tesvar_start_cloud.
# tesvar_start_speech starts it on 127.0.0.1:9311 (plus TESVAR_CLOUD_PORT_OFFSET) and exports
# TESVAR_SPEECH_ORIGIN (http://127.0.0.1:<port>, whose POST /control/<goAway|error|drop|restart>
# are the test controls); tesvar_stop_speech stops what it started, by PID. Its log, speech.log,
# is in a private folder made fresh for each start, $TMPDIR/tesvar-speech-<port>.XXXXXXXX
# (exported as TESVAR_SPEECH_RUN_DIR; scripts/lib/rundir.sh).
# Play a phrase into the default sink for it to hear: node cloud/dev/toneWords.mjs "hello how are you ?"
tesvar_speech_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$tesvar_speech_root/scripts/lib/rundir.sh"
tesvar_started_speech=""

tesvar_start_speech() {
  if [[ -z "${FIRESTORE_EMULATOR_HOST:-}" ]]; then
    echo "speech: the local cloud stack must run first (FIRESTORE_EMULATOR_HOST is not set)" >&2
    return 1
  fi
  [[ -d "$tesvar_speech_root/cloud/dev/node_modules/ws" ]] || "$tesvar_speech_root/scripts/cloud-install" || return 1
  local port=$((9311 + ${TESVAR_CLOUD_PORT_OFFSET:-0}))
  local run
  run="$(tesvar_private_run_dir "tesvar-speech-$port")" || return 1
  export TESVAR_SPEECH_RUN_DIR="$run"
  local log="$run/speech.log"
  (umask 077 && exec node "$tesvar_speech_root/cloud/dev/speech-server.mjs" --port "$port" >"$log" 2>&1) &
  tesvar_started_speech=$!
  for _ in $(seq 100); do
    if grep -q "listening on" "$log" 2>/dev/null; then
      export TESVAR_SPEECH_ORIGIN="http://127.0.0.1:$port"
      echo "speech: listening on ws://127.0.0.1:$port (log: $log)"
      return 0
    fi
    kill -0 "$tesvar_started_speech" 2>/dev/null || break
    sleep 0.1
  done
  echo "speech: the server did not start (log: $log)" >&2
  tesvar_stop_speech
  return 1
}

tesvar_stop_speech() {
  if [[ -n "$tesvar_started_speech" ]]; then
    kill "$tesvar_started_speech" 2>/dev/null || true
    wait "$tesvar_started_speech" 2>/dev/null || true
    tesvar_started_speech=""
    unset TESVAR_SPEECH_ORIGIN
  fi
}
