# Sourced by scripts that drive the headless player's console. $player and
# $work are set (player_env); the caller defines fail.
#
# start DATA ARGS...: the player on DATA with the built-in files and settings
# of $work, as the coprocess PLAYER ($pid), stderr appended to
# $work/player.log. send LINE: one stdin line. wait_ready N: the log has N
# finished start-ups. finish: the end of input quits with 0 and nothing more
# on stdout.
start() {
  local data=$1
  shift
  coproc PLAYER {
    exec "$player" --headless --data-dir "$data" --assets-dir "$work/assets" \
      --settings "$work/settings.json" "$@" 2>>"$work/player.log" 7>&-
  }
  pid=$PLAYER_PID
}

send() { echo "$1" >&"${PLAYER[1]}"; }

wait_ready() {
  local _
  for _ in $(seq 600); do
    [[ $(grep -c 'start-up finished' "$work/player.log") -ge $1 ]] && return
    sleep 0.05
  done
  fail "the start-up did not finish"
}

finish() {
  exec {PLAYER[1]}>&-
  local rest status=0
  rest=$(cat <&"${PLAYER[0]}")
  wait "$pid" || status=$?
  pid=""
  [[ $status -eq 0 ]] || fail "exit status $status at the end of input"
  [[ -z "$rest" ]] || fail "unexpected output: $rest"
}
