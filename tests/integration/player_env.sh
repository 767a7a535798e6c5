# Sourced by the player's integration scripts: dev services on a free port
# and built-in files pointing at them.
#
# start_devservices DEVSERVICES ASSETS WORK [OPTION...]: serves ASSETS/package.zip as the
# newest package, and makes WORK/assets (the built-in files, their manifest
# address on that port) and WORK/settings.json (the ping, the upload signing
# and the object store on that port; the built-in demo signing key; the
# speech-synthesis and speech-recognition services and the certificate
# authority they need; the credentials they let in are the test markers of
# secret_markers.sh, sourced here). What the synthesis service says goes into
# WORK/spoken/<reqid>.pcm, what the recognition service hears into
# WORK/heard/<voice_id>.pcm (and .arrivals); OPTIONs go to the dev services.
# Starting another one ends the one before. Sets dev_base. stop_devservices ends it; stop_player ends the player
# started as $pid. expect_line and expect_match read the player's stdout.

source "$(dirname "${BASH_SOURCE[0]}")/../support/secret_markers.sh"

# player_env PLAYER DEVSERVICES ASSETS WORK: what every player script starts
# with: a fresh WORK, the dev services (and a player left running) ended when
# the script exits, and $player and $work set.
player_env() {
  player=$1
  work=$4
  rm -rf "$work"
  mkdir -p "$work"
  start_devservices "$2" "$3" "$work"
  trap 'stop_player; stop_devservices' EXIT
}

# A script's failure, unless it defines its own: the reason, then the ends
# of the player's and the dev services' logs.
fail() {
  echo "FAIL: $*" >&2
  tail -n 30 "$work/player.log" "$work/dev.log" >&2 || true
  exit 1
}

# Ends the player started as $pid with SIGTERM; it must exit cleanly.
quit_player() {
  kill -TERM "$pid"
  wait "$pid" || fail "the player failed on SIGTERM"
  pid=""
}

start_devservices() {
  local devservices=$1 assets=$2 work=$3
  mkfifo "$work/dev.in"
  mkdir -p "$work/spoken" "$work/heard"
  # Held open here: the dev services run until this end closes.
  exec 7<>"$work/dev.in"
  "$devservices" --port 0 --package "$assets/package.zip" --hash served-2 \
    --synthesis-dump "$work/spoken" --recognition-dump "$work/heard" \
    --synthesis-token "$kTtsToken" --recognition-secret-id "$kAsrSecretId" \
    --recognition-secret-key "$kAsrSecretKey" "${@:4}" <"$work/dev.in" >"$work/dev.out" 2>"$work/dev.log" 7>&- &
  dev_pid=$!
  local _
  for _ in $(seq 200); do
    grep -q '^devservices: ca ' "$work/dev.out" && break
    sleep 0.05
  done
  dev_base=$(sed -n 's#^devservices: \(http://.*\)#\1#p' "$work/dev.out")
  local synthesis recognition ca
  synthesis=$(sed -n 's#^devservices: synthesis wss://##p' "$work/dev.out")
  recognition=$(sed -n 's#^devservices: recognition wss://##p' "$work/dev.out")
  ca=$(sed -n 's/^devservices: ca //p' "$work/dev.out")
  [[ -n "$dev_base" && -n "$synthesis" && -n "$recognition" && -n "$ca" ]] ||
    { echo "dev services did not start" >&2; cat "$work/dev.log" >&2; return 1; }
  mkdir -p "$work/assets"
  cp -r "$assets"/. "$work/assets/"
  sed -i "s#http://127.0.0.1:8791#$dev_base#g" "$work/assets/config.txt"
  local port=${dev_base##*:}
  cat >"$work/settings.json" <<EOF
{"network": {"pingUrl": "$dev_base/ping", "caBundle": "$ca"},
 "upload": {"signingHostPre": "$dev_base", "signingHostOnline": "$dev_base",
            "storageEndpoint": "http://{bucket}.cos.{region}.localhost:$port"},
 "synthesis": {"host": "$synthesis"},
 "recognition": {"host": "$recognition"}}
EOF
}

# restart_devservices DEVSERVICES ASSETS [OPTION...]: the dev services again,
# on the port of the last start, which the configurations installed since name.
restart_devservices() {
  local port=${dev_base##*:}
  stop_devservices
  rm -f "$work/dev.in"
  start_devservices "$1" "$2" "$work" --port "$port" "${@:3}"
}

# run_update SECONDS: one start of the update driver $player on $work/data and
# the built-in files $work/assets, its log in $work/player.log; its last line
# is left in $out. Fails when it does not end within SECONDS or not with 0.
run_update() {
  local status=0
  out=$(timeout -s KILL "$1" "$player" --data-dir "$work/data" --assets-dir "$work/assets" \
    2>"$work/player.log" | tail -n 1) || status=$?
  ((status != 137)) || fail "the update hung for $1 s"
  ((status == 0)) || fail "the update ended with $status: $out"
}

stop_devservices() {
  exec 7>&-
  wait "$dev_pid" 2>/dev/null || true
}

# Ends the player the caller started in the background as $pid, if any;
# how it ended is not the caller's exit status.
stop_player() {
  if [[ -n "${pid:-}" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

# The player's stdout lines, read from the coprocess PLAYER: exactly, or
# against a glob pattern. The caller defines fail.
expect_line() {
  local expected=$1 line
  IFS= read -r -t 20 line <&"${PLAYER[0]}" || fail "no line, expected: $expected"
  [[ "$line" == "$expected" ]] || fail "got: $line; expected: $expected"
}

expect_match() {
  local pattern=$1 line
  IFS= read -r -t 20 line <&"${PLAYER[0]}" || fail "no line, expected: $pattern"
  [[ "$line" == $pattern ]] || fail "got: $line; expected: $pattern"
}
