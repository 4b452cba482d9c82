#!/usr/bin/env bash
# The local cloud stack, fully offline, on fixed loopback ports (cloud/firebase.json):
#   Firestore emulator   the Debian package's jar on Java 17, with cloud/firestore.rules
#   Auth + Functions     firebase-tools emulators, the functions compiled from cloud/functions
#   releases server      cloud/dev/releases-server.mjs (public storage objects: releases/latest.json)
#   OAuth stand-in       cloud/dev/oauth-server.mjs (Google's authorization and token endpoints)
#   development model    cloud/dev/development-model.mjs (the AI upstream of the functions here)
# Project demo-tesvar (its function settings: cloud/functions/.env.demo-tesvar).
#
# Sourced by scripts/run and scripts/test:
#   tesvar_start_cloud   starts the stack and exports, for the program, the page build and tests:
#       TESVAR_CLOUD_PROJECT          demo-tesvar
#       FIREBASE_AUTH_EMULATOR_HOST   127.0.0.1:<port>
#       FIRESTORE_EMULATOR_HOST       127.0.0.1:<port>
#       TESVAR_FUNCTIONS_EMULATOR     127.0.0.1:<port>
#       TESVAR_RELEASES_ORIGIN        http://127.0.0.1:<port>  (bucket demo-tesvar.appspot.com)
#       TESVAR_OAUTH_ORIGIN           http://127.0.0.1:<port>  (client: TESVAR_DEV_OAUTH_CLIENT_ID/_SECRET)
#       TESVAR_CLOUD_AI_PROXY_URL     the emulator's aiProxy function, the desktop client's
#                                     AI_PROXY_URL: http://127.0.0.1:<port>/demo-tesvar/<region>/aiProxy
#                                     (the region of shared/callables.json)
#       TESVAR_DEV_MODEL_ORIGIN       http://127.0.0.1:<port>, the development model that aiProxy
#                                     and generateMeetingNotes ask (test controls: GET
#                                     /control/state, POST /control/pace, /control/next,
#                                     /control/release); TESVAR_DEV_MODEL_WORD_MS on start sets
#                                     its pace (default 300 ms a word)
#   tesvar_stop_cloud    stops what tesvar_start_cloud started, by PID (nothing else).
#   tesvar_cloud_page_env  exports the page's build values for the running stack (VITE_...).
# By hand, for your own runs (the stack lives as long as the command):
#   scripts/lib/cloud.sh run [command ...]   without a command it waits for Ctrl+C
#
# TESVAR_CLOUD_PORT_OFFSET (default 0) shifts every port, so stacks run side by side. A port in
# use fails the start with its name. Logs and runtime files, the emulators' debug log included:
# a private folder made fresh for each start, $TMPDIR/tesvar-cloud-<offset>.XXXXXXXX (exported as
# TESVAR_CLOUD_RUN_DIR; scripts/lib/rundir.sh), kept after the stop until the next start.

tesvar_cloud_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$tesvar_cloud_root/scripts/lib/rundir.sh"
tesvar_cloud_pids=()

# Ports of our own stand-ins, beside the emulators' ports of cloud/firebase.json.
tesvar_cloud_releases_port=9408
tesvar_cloud_oauth_port=9409
tesvar_cloud_dev_model_port=9410

tesvar_cloud_fail() {
  echo "cloud: $*" >&2
  return 1
}

tesvar_cloud_firestore_jar() {
  local jar
  jar="$(dpkg -L google-cloud-cli-firestore-emulator 2>/dev/null | grep 'emulator\.jar$' | head -n1 || true)"
  [[ -n "$jar" ]] || jar=/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar
  [[ -f "$jar" ]] || {
    tesvar_cloud_fail "the Firestore emulator jar is missing: install the Debian package" \
      "google-cloud-cli-firestore-emulator (its apt source is the Google Cloud SDK repository)"
    return 1
  }
  echo "$jar"
}

tesvar_cloud_port_free() {
  local port="$1" name="$2"
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    tesvar_cloud_fail "port $port ($name) is in use on 127.0.0.1; stop what holds it or set TESVAR_CLOUD_PORT_OFFSET"
    return 1
  fi
}

# Waits until `check` succeeds, while the process `pid` lives; `name` and `log` for the failure.
tesvar_cloud_wait() {
  local pid="$1" name="$2" log="$3" seconds="$4"
  shift 4
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -n 30 "$log" >&2
      tesvar_cloud_fail "$name ended during start-up (log: $log)"
      return 1
    fi
    "$@" && return 0
    sleep 0.2
  done
  tail -n 30 "$log" >&2
  tesvar_cloud_fail "$name was not ready within ${seconds} s (log: $log)"
}

tesvar_cloud_http_ok() { curl -fsS -o /dev/null --max-time 2 "$1" 2>/dev/null; }

# One of our servers in cloud/dev, ready once it says it listens.
tesvar_cloud_start_stand_in() {
  local name="$1" script="$2" port="$3" log="$4"
  shift 4
  (umask 077 && exec node "$tesvar_cloud_root/cloud/dev/$script.mjs" --port "$port" "$@" >"$log" 2>&1) &
  tesvar_cloud_pids+=($!)
  tesvar_cloud_wait "$!" "$name" "$log" 60 grep -q "listening" "$log"
}

tesvar_start_cloud() {
  local offset="${TESVAR_CLOUD_PORT_OFFSET:-0}"
  [[ "$offset" =~ ^[0-9]+$ ]] || {
    tesvar_cloud_fail "TESVAR_CLOUD_PORT_OFFSET must be a whole number, not '$offset'"
    return 1
  }
  command -v java >/dev/null || {
    tesvar_cloud_fail "java is missing (scripts/install-deps installs openjdk-17-jre-headless)"
    return 1
  }
  local jar
  jar="$(tesvar_cloud_firestore_jar)" || return 1

  local cloud="$tesvar_cloud_root/cloud" project=demo-tesvar

  # Every port of cloud/firebase.json, shifted; the CLI reads a shifted copy beside the original.
  local config=firebase.json
  declare -A ports
  local line
  while read -r line; do
    ports["${line%%=*}"]="${line#*=}"
  done < <(node -e '
    const fs = require("fs");
    const [source, target, offset] = process.argv.slice(1);
    const config = JSON.parse(fs.readFileSync(source, "utf8"));
    for (const [name, entry] of Object.entries(config.emulators)) {
      if (typeof entry !== "object") continue;
      for (const key of ["port", "websocketPort"]) {
        if (typeof entry[key] !== "number") continue;
        entry[key] += Number(offset);
        console.log(`${name}${key === "port" ? "" : "-websocket"}=${entry[key]}`);
      }
    }
    if (Number(offset) !== 0) fs.writeFileSync(target, JSON.stringify(config, null, 2));
  ' "$cloud/firebase.json" "$cloud/firebase.offset.json" "$offset")
  ((offset == 0)) || config=firebase.offset.json
  ports[releases]=$((tesvar_cloud_releases_port + offset))
  ports[oauth]=$((tesvar_cloud_oauth_port + offset))
  ports[dev-model]=$((tesvar_cloud_dev_model_port + offset))

  local name
  for name in "${!ports[@]}"; do
    tesvar_cloud_port_free "${ports[$name]}" "$name" || return 1
  done
  # Only once the ports are free: a start refused for a running stack leaves its logs alone.
  local run
  run="$(tesvar_private_run_dir "tesvar-cloud-$offset")" || return 1
  export TESVAR_CLOUD_RUN_DIR="$run"
  "$tesvar_cloud_root/scripts/cloud-install" || return 1

  # Addresses that move with the ports; the emulator reads .env.local over the project's values.
  printf '# Written by scripts/lib/cloud.sh for the running local stack.\nAI_API_ORIGIN=%s\n' \
    "http://127.0.0.1:${ports[dev-model]}" >"$cloud/functions/.env.local"

  echo "cloud: starting the local stack (project $project, ports ${ports[hub]}-${ports[dev-model]})"
  (umask 077 && exec java -Duser.language=en -cp "$jar" com.google.cloud.datastore.emulator.firestore.CloudFirestore \
    --host 127.0.0.1 --port "${ports[firestore]}" --websocket_port "${ports[firestore-websocket]}" \
    --project_id "$project" --rules "$cloud/firestore.rules" >"$run/firestore.log" 2>&1) &
  tesvar_cloud_pids+=($!)
  tesvar_cloud_wait "$!" "the Firestore emulator" "$run/firestore.log" 180 \
    tesvar_cloud_http_ok "http://127.0.0.1:${ports[firestore]}/" || { tesvar_stop_cloud; return 1; }

  # Offline: no update check, no metadata-server probe, no registry look-up. The CLI's debug log
  # (every request, users' ids and addresses among them) goes to the private folder, not cloud/.
  (umask 077 && cd "$cloud" && exec env CI=true METADATA_SERVER_DETECTION=none npm_config_offline=true NO_UPDATE_NOTIFIER=1 \
    TMPDIR="$run" FIREBASE_DEBUG_PATH="$run/" FIRESTORE_EMULATOR_HOST="127.0.0.1:${ports[firestore]}" \
    ./node_modules/.bin/firebase emulators:start --only auth,functions --project "$project" --config "$config" \
    >"$run/emulators.log" 2>&1) &
  tesvar_cloud_pids+=($!)
  tesvar_cloud_wait "$!" "the Auth and Functions emulators" "$run/emulators.log" 240 \
    grep -q "All emulators ready" "$run/emulators.log" || { tesvar_stop_cloud; return 1; }

  export TESVAR_DEV_OAUTH_CLIENT_ID="${TESVAR_DEV_OAUTH_CLIENT_ID:-tesvar-dev.apps.local}"
  export TESVAR_DEV_OAUTH_CLIENT_SECRET="${TESVAR_DEV_OAUTH_CLIENT_SECRET:-tesvar-dev-secret}"
  tesvar_cloud_start_stand_in "the releases server" releases-server "${ports[releases]}" "$run/releases.log" &&
    tesvar_cloud_start_stand_in "the OAuth stand-in" oauth-server "${ports[oauth]}" "$run/oauth.log" &&
    tesvar_cloud_start_stand_in "the development model" development-model "${ports[dev-model]}" "$run/dev-model.log" \
      --word-ms "${TESVAR_DEV_MODEL_WORD_MS:-300}" ||
    { tesvar_stop_cloud; return 1; }

  export TESVAR_CLOUD_PROJECT="$project"
  export FIREBASE_AUTH_EMULATOR_HOST="127.0.0.1:${ports[auth]}"
  export FIRESTORE_EMULATOR_HOST="127.0.0.1:${ports[firestore]}"
  export TESVAR_FUNCTIONS_EMULATOR="127.0.0.1:${ports[functions]}"
  export TESVAR_RELEASES_ORIGIN="http://127.0.0.1:${ports[releases]}"
  export TESVAR_OAUTH_ORIGIN="http://127.0.0.1:${ports[oauth]}"
  export TESVAR_DEV_MODEL_ORIGIN="http://127.0.0.1:${ports[dev-model]}"
  local region
  region="$(node -p 'require(process.argv[1]).region' "$tesvar_cloud_root/shared/callables.json")" || { tesvar_stop_cloud; return 1; }
  export TESVAR_CLOUD_AI_PROXY_URL="http://127.0.0.1:${ports[functions]}/$project/$region/aiProxy"
  echo "cloud: ready (logs in $run)"
}

# Exports the page build values of a TESVAR_LOCAL_CLOUD build for the running stack, for page
# builds outside CMake (scripts/test-page builds the page its browser tests load).
tesvar_cloud_page_env() {
  local line
  while read -r line; do
    export "$line"
  done < <(node "$tesvar_cloud_root/cloud/dev/page-env.mjs")
}

tesvar_stop_cloud() {
  local pid index
  # Newest first: the emulators' CLI then still finds the Firestore it was started against.
  for ((index = ${#tesvar_cloud_pids[@]} - 1; index >= 0; index--)); do
    pid="${tesvar_cloud_pids[$index]}"
    kill -TERM "$pid" 2>/dev/null || continue
  done
  for pid in "${tesvar_cloud_pids[@]}"; do
    local waited=0
    while kill -0 "$pid" 2>/dev/null && ((waited < 300)); do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  tesvar_cloud_pids=()
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  [[ "${1:-}" == run ]] || {
    echo "usage: scripts/lib/cloud.sh run [command ...]" >&2
    exit 2
  }
  shift
  trap tesvar_stop_cloud EXIT
  trap 'exit 130' INT TERM
  tesvar_start_cloud
  if (($#)); then
    "$@"
  else
    echo "cloud: Ctrl+C stops the stack"
    while :; do sleep 1; done
  fi
fi
