#!/usr/bin/env bash
# The headless player end to end through its console web view: page messages
# on stdin, evaluated scripts on stdout. A value acknowledged by
# NativeStorageSet survives the process being killed right after.
#
# usage: console_bridge.sh PLAYER DEVSERVICES ASSETS WORK
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
player_env "$@"
data=$work/data

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The pid is kept apart: bash unsets PLAYER_PID as soon as it reaps the coprocess.
start() {
  coproc PLAYER {
    exec "$player" --headless --data-dir "$data" --assets-dir "$work/assets" \
      --settings "$work/settings.json" 2>>"$work/player.log" 7>&-
  }
  pid=$PLAYER_PID
}

expect_page() {
  expect_match ':load http://127.0.0.1:*'
  expect_line "window.merolin.call('ua=' + navigator.userAgent)"
}

start
# Sent before the page exists: held until it has loaded.
echo '{"method":"NativeStorageSet","id":1,"key":"k","value":"durable \"v\"\n2"}' >&"${PLAYER[1]}"
expect_page
expect_line 'if(window.NativeStorageSet1)window.NativeStorageSet1()'
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true

start
# Refused messages are answered by nothing; credentials stay out of every log
# line, whether the message parses or not; long messages are logged cut.
{
  echo 'hello'
  echo '{"method":"NativeNoSuch","id":5}'
  echo '{"method":"NativeStorageGet","id":-1,"key":"k"}'
  echo ' {"method":"NativeSetConfig","asr":{"secretId":"'"$kAsrSecretId"'","secretKey":"'"$kAsrSecretKey"'"}}'
  echo '{"method":"NativeSetConfig","tts":{"Authorization":"Bearer '"$kTtsToken"'"'
  printf '{"method":"NativeStorageGet","id":4,"key":"%s"}\n' "$(head -c 3000000 /dev/zero | tr '\0' x)"
  echo '{"method":"NativeStorageGet","id":2,"key":"k"}'
  echo '{"method":"NativeGetClipBoard","id":3}'
} >&"${PLAYER[1]}"
expect_page
expect_line 'window.NativeStorageGet4("")'
expect_line 'window.NativeStorageGet2("durable \"v\"\n2")'
expect_line 'window.NativeGetClipBoard3("{\"text\":\"\"}")'
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
logs=("$work/player.log" "$data/logs/merolin.log")
grep -q '还未实现的处理器NativeNoSuch' "$work/player.log" || fail "unknown method not logged"
grep -q 'refused: negative call id -1' "$work/player.log" || fail "negative id not logged"
grep -q 'msg received not json:hello' "$data/logs/merolin.log" || fail "non-JSON message not logged"
! grep -q -e "$kAsrSecretId" -e "$kAsrSecretKey" -e "$kTtsToken" "${logs[@]}" ||
  fail "a credential reached the log"
grep -q '…(3000045 bytes)' "$data/logs/merolin.log" || fail "the long message is not logged cut"
! grep -q '.\{1200\}' "${logs[@]}" || fail "a log line is longer than a cut message"
echo "console bridge: ok"
