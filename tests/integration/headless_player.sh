#!/usr/bin/env bash
# The headless player's console protocol as a driving script sees it: the
# control lines, ":load" lines, the content host modes, end of input and
# what stderr shows.
#
# usage: headless_player.sh PLAYER DEVSERVICES ASSETS WORK
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
player_env "$@"

fail() {
  echo "FAIL: $*" >&2
  tail -n 30 "$work/player.log" >&2
  exit 1
}

source "$(dirname "$0")/console_player.sh"

probe="window.merolin.call('ua=' + navigator.userAgent)"

# Desktop: the local server, its health check and a crashed page.
start "$work/desktop" --platform LinuxPlayer
expect_match ':load http://127.0.0.1:*'
expect_line "$probe"
wait_ready 1
send ':pause'
expect_line 'if(window.NativePause)window.NativePause()'
send ':resume'
expect_line 'if(window.NativeResume)window.NativeResume()'
send ':deeplink quorvel:open%3Fid%3D7"x"'
expect_line 'if(window.DeepLinkActivated)window.DeepLinkActivated("quorvel:open%3Fid%3D7\"x\"")'
send ':crash'
expect_match ':load http://127.0.0.1:*'
expect_line "$probe"
send ':back'
send ':focus'
send ':blur'
send '{"method":"NativeGetVersion","id":9}'
expect_match 'window.NativeGetVersion9(*)'
finish
grep -q '遇到页面的crash了.' "$work/player.log" || fail "crash not logged"

# Android: the web view answers the content host from the content directory;
# a crashed page is loaded again at once and at the next resume.
start "$work/android" --platform Android
expect_line ':load http://merolin.content/index.html'
expect_line "$probe"
send ':crash'
expect_line ':load http://merolin.content/index.html'
expect_line "$probe"
wait_ready 2
send ':pause'
expect_line 'if(window.NativePause)window.NativePause()'
send ':resume'
expect_line ':load http://merolin.content/index.html'
expect_line 'if(window.NativeResume)window.NativeResume()'
expect_line "$probe"
send ':quit'
finish

# The end of input quits after everything before it: messages held for the
# first page are posted once it has loaded, and answered before the player
# quits. By default stderr shows no debug lines, and none of the sound
# library's own; the log file keeps debug.
printf '%s\n' '{"method":"NativeStorageSet","id":1,"key":"k","value":"v"}' \
  '{"method":"NativeStorageGet","id":2,"key":"k"}' >"$work/piped.in"
status=0
"$player" --headless --data-dir "$work/piped" --assets-dir "$work/assets" \
  --settings "$work/settings.json" <"$work/piped.in" >"$work/piped.out" 2>>"$work/player.log" ||
  status=$?
[[ $status -eq 0 ]] || fail "exit status $status after piped input"
mapfile -t lines <"$work/piped.out"
[[ ${#lines[@]} -eq 4 && ${lines[0]} == ":load http://127.0.0.1:"* && ${lines[1]} == "$probe" &&
  ${lines[2]} == 'if(window.NativeStorageSet1)window.NativeStorageSet1()' &&
  ${lines[3]} == 'window.NativeStorageGet2("v")' ]] ||
  fail "piped input gave: $(cat "$work/piped.out")"
if grep -q -e '] \[debug\] ' -e 'ALSA lib' "$work/player.log"; then
  fail "stderr has debug or sound library lines"
fi
grep -q '\[debug\] \[[0-9]*\] msg received json:' "$work/piped/logs/merolin.log" ||
  fail "the log file has no debug lines"
"$player" --headless --frames 2 --log-level debug --data-dir "$work/piped" </dev/null 2>&1 \
  >/dev/null | grep -q '] \[debug\] ' || fail "--log-level debug shows no debug lines"

echo "headless player: ok"
