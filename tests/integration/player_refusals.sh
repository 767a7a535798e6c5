#!/usr/bin/env bash
# What the headless player refuses before it starts (exit status 2, the file,
# entry or directory named on stderr), a start-up that stops (a non-zero
# exit with the reason on stderr, instead of a player that waits for ever),
# and a data directory another player works in.
#
# usage: player_refusals.sh PLAYER DEVSERVICES ASSETS WORK
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
player_env "$@"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The player's input stays open: it must end by itself.
mkfifo "$work/in"
exec 8<>"$work/in"

# expect STATUS TEXT ARGS...: the player ends with STATUS and says TEXT on
# stderr.
expect() {
  local want=$1 text=$2 status=0
  shift 2
  timeout 60 "$player" --headless "$@" <"$work/in" >"$work/out" 2>"$work/err" || status=$?
  [[ $status -eq $want ]] || fail "exit status $status, expected $want: $*; $(tail -n 5 "$work/err")"
  grep -qF -- "$text" "$work/err" || fail "stderr lacks '$text': $(tail -n 5 "$work/err")"
}

echo '{"network": {"pingUrl": "ftp://nowhere/"}}' >"$work/bad.json"
expect 2 'settings: "network.pingUrl" must be an http or https address' \
  --data-dir "$work/data" --assets-dir "$work/assets" --settings "$work/bad.json"
expect 2 "settings: cannot read $work/missing.json" \
  --data-dir "$work/data" --assets-dir "$work/assets" --settings "$work/missing.json"
: >"$work/a-file"
expect 2 "the data directory $work/a-file/data cannot be used" \
  --data-dir "$work/a-file/data" --assets-dir "$work/assets" --settings "$work/settings.json"

# Built-in files without their configuration: the start-up stops at once.
mkdir -p "$work/broken"
cp "$work/assets/package.zip" "$work/broken/"
cp "$work/assets/settings.json" "$work/broken/"
expect 1 'start-up stopped: ' --data-dir "$work/data" --assets-dir "$work/broken" \
  --settings "$work/settings.json"
grep -qF 'Config.txt加载错误.' "$work/err" || fail "the reason is not on stderr"

# A second player on the data directory of a running one is refused (a
# second that ran would end after its frames); the running one goes on with
# its store as it was.
coproc PLAYER {
  exec "$player" --headless --data-dir "$work/data" --assets-dir "$work/assets" \
    --settings "$work/settings.json" 2>"$work/player.log" 7>&- 8>&-
}
pid=$PLAYER_PID
echo '{"method":"NativeStorageSet","id":1,"key":"k","value":"first"}' >&"${PLAYER[1]}"
expect_match ':load http://127.0.0.1:*'
expect_line "window.merolin.call('ua=' + navigator.userAgent)"
expect_line 'if(window.NativeStorageSet1)window.NativeStorageSet1()'
expect 2 "merolin-player: the data directory $work/data is in use by another process (pid $pid)" \
  --frames 100 --data-dir "$work/data" --assets-dir "$work/assets" --settings "$work/settings.json"
echo '{"method":"NativeStorageGet","id":2,"key":"k"}' >&"${PLAYER[1]}"
expect_line 'window.NativeStorageGet2("first")'
quit_player
echo "player refusals: ok"
