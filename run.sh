#!/usr/bin/env bash
# Installs what is missing, builds, and runs the player until Ctrl-C: in a
# window when a display is present, otherwise (it says so) headless, with the
# page as a console on stdin and stdout. Extra arguments go to merolin-player
# (try --help; --headless forces the console). Unless they include
# --settings (the player then talks to real hosts), stand-ins for the services
# it talks to run beside it on 127.0.0.1:8791 (the speech synthesis on 8792
# and the speech recognition on 8793), where the built-in configuration
# points, serving the built-in package as the newest.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

build=build/default
devservices=true
for arg in "$@"; do
  if [[ "$arg" == --settings || "$arg" == --settings=* ]]; then devservices=false; fi
done

devservices_pid=""
stop_devservices() {
  if [[ -n "$devservices_pid" ]]; then
    kill -TERM "$devservices_pid" 2>/dev/null || true
    wait "$devservices_pid" 2>/dev/null || true
  fi
}
trap stop_devservices EXIT

if $devservices; then
  # Its stdin is a pipe this script holds, so the terminal stays the player's
  # and the services end with the script, however the script ends.
  coproc DEVSERVICES {
    exec "$build/tests/fakes/merolin-devservices" --port 8791 --synthesis-port 8792 \
      --recognition-port 8793 \
      --package "$build/player/assets/package.zip" --hash builtin-1
  }
  devservices_pid=$DEVSERVICES_PID
  # Its address, the synthesis and recognition services', and the certificate
  # authority the player must trust for the latter two.
  lines=()
  for _ in 1 2 3 4; do
    if ! IFS= read -r -t 10 line <&"${DEVSERVICES[0]}"; then
      echo "run.sh: the dev services did not start" >&2
      exit 1
    fi
    lines+=("${line#devservices: }")
  done
  echo "run.sh: dev services at ${lines[0]}, ${lines[1]}, ${lines[2]}" \
    "(give --settings to use real hosts)" >&2
  printf '{"network": {"caBundle": "%s"}}\n' "${lines[3]#ca }" >"$build/devservices-settings.json"
  set -- --settings "$build/devservices-settings.json" "$@"
fi

# Ctrl-C reaches the player directly; the script outlives it to clean up and
# hand on its exit status.
trap : INT
status=0
"$build/player/merolin-player" "$@" || status=$?
exit "$status"
