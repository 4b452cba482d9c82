# Sourced by scripts/run and scripts/test: a PulseAudio daemon for the program and its tests.
# tesvar_ensure_pulse starts one in user mode with a runtime folder of its own when none is
# reachable, and tesvar_stop_pulse stops what it started (a daemon that already ran is left alone).
# The daemon it starts plays into two null sinks: tesvar_speakers, the default sink (its monitor is
# the system audio), and tesvar_line, whose monitor is remapped as tesvar_microphone, the default
# source. Exports PULSE_SERVER so that every program started afterwards finds the daemon.
tesvar_started_pulse=""
tesvar_pulse_folder=""

tesvar_ensure_pulse() {
  if pactl info >/dev/null 2>&1; then
    return 0
  fi
  if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
    echo "pulseaudio and pulseaudio-utils are needed for audio capture" >&2
    return 1
  fi
  tesvar_pulse_folder="$(mktemp -d "${TMPDIR:-/tmp}/tesvar-pulse.XXXXXX")"
  mkdir -p "$tesvar_pulse_folder/runtime" "$tesvar_pulse_folder/state"
  export PULSE_RUNTIME_PATH="$tesvar_pulse_folder/runtime"
  export PULSE_STATE_PATH="$tesvar_pulse_folder/state"
  export PULSE_SERVER="unix:$tesvar_pulse_folder/runtime/native"
  # -n: none of the system's default modules; only what is loaded here.
  pulseaudio --daemonize=no -n --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
    --log-target=file:"$tesvar_pulse_folder/pulse.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$tesvar_pulse_folder/runtime/native" \
    >/dev/null 2>&1 &
  tesvar_started_pulse=$!
  local ready=""
  for _ in $(seq 100); do
    if pactl info >/dev/null 2>&1; then
      ready=1
      break
    fi
    kill -0 "$tesvar_started_pulse" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$ready" ]] || ! tesvar_pulse_add_test_devices; then
    echo "could not start PulseAudio (see $tesvar_pulse_folder/pulse.log)" >&2
    tesvar_stop_pulse
    return 1
  fi
}

tesvar_pulse_add_test_devices() {
  # Module arguments with blanks are quoted twice: once for pactl, once for the module parser.
  pactl load-module module-null-sink sink_name=tesvar_speakers rate=48000 \
    "sink_properties=\"device.description='Tesvar Speakers'\"" >/dev/null &&
    pactl load-module module-null-sink sink_name=tesvar_line rate=44100 \
      "sink_properties=\"device.description='Tesvar Line'\"" >/dev/null &&
    pactl load-module module-remap-source source_name=tesvar_microphone master=tesvar_line.monitor \
      "source_properties=\"device.description='Tesvar Microphone'\"" >/dev/null &&
    pactl set-default-sink tesvar_speakers &&
    pactl set-default-source tesvar_microphone
}

tesvar_stop_pulse() {
  if [[ -n "$tesvar_started_pulse" ]]; then
    kill "$tesvar_started_pulse" 2>/dev/null || true
    wait "$tesvar_started_pulse" 2>/dev/null || true
    tesvar_started_pulse=""
    unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH
  fi
  if [[ -n "$tesvar_pulse_folder" ]]; then
    rm -rf "$tesvar_pulse_folder"
    tesvar_pulse_folder=""
  fi
}
