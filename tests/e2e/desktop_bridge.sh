#!/usr/bin/env bash
# The desktop player in a real web view under a virtual display: a test
# page calls the bridge and posts what it received; the web process is then
# killed, the page comes back and the bridge works again; the window hidden
# and shown again pauses and resumes the page; a link given to a second
# player reaches the page of the running one.
#
# usage: desktop_bridge.sh PLAYER DEVSERVICES ASSETS PACKAGE WORK
set -euo pipefail
player=$1 devservices=$2 assets=$3 package=$4 work=$5
rm -rf "$work"
mkdir -p "$work/served"
source "$(dirname "$0")/../integration/player_env.sh"
# The test page is served as the newest package: the update installs it.
cp -r "$assets"/. "$work/served/"
cp "$package" "$work/served/package.zip"
start_devservices "$devservices" "$work/served" "$work"
cp "$assets/package.zip" "$work/assets/package.zip"

pid=""
cleanup() {
  stop_player
  stop_devservices
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  grep -v -i progress "$work/player.log" | tail -n 30 >&2
  exit 1
}

# Waits for the n-th result line of the page and prints it.
result() {
  local n=$1 _
  for _ in $(seq 600); do
    local line
    line=$(grep -o 'msg received not json:e2e:.*' "$work/player.log" | sed -n "${n}p")
    if [[ -n "$line" ]]; then
      echo "${line#msg received not json:e2e:}"
      return
    fi
    sleep 0.05
  done
  fail "no result $n from the page"
}

check() {
  node -e '
    const r = JSON.parse(process.argv[1]);
    const ok = r.storageRoundTrip === true && /^\d+\.\d+/.test(r.version) &&
      /^[0-9a-f]{32}$/.test(r.deviceId) && r.clipboard && r.clipboard.text === "" &&
      r.unknown === "silent" && r.afterUnknown === r.version && r.concurrent === true && !r.error;
    if (!ok) { console.error("unexpected results: " + process.argv[1]); process.exit(1); }
  ' "$1" || fail "the page saw the wrong answers"
}

"$player" --data-dir "$work/data" --assets-dir "$work/assets" --settings "$work/settings.json" \
  </dev/null 2>"$work/player.log" 7>&- &
pid=$!
check "$(result 1)"
grep -q '还未实现的处理器NativeNoSuch' "$work/player.log" || fail "the unknown method was not logged"

# The page's web process dies: the page is loaded again and works as before.
pkill -KILL -P "$pid" -f WebKitWebProcess || fail "no web process to kill"
check "$(result 2)"
grep -q '遇到页面的crash了.' "$work/player.log" || fail "the crash was not logged"

# Waits until the player's log has a line with the fixed text $1.
await_log() {
  local _
  for _ in $(seq 200); do
    grep -qF -- "$1" "$work/player.log" && return
    sleep 0.05
  done
  fail "${2:-no log line: $1}"
}

# Without a window manager to iconify it, the window is unmapped and mapped
# again, which the toolkit reports as iconified and restored.
await_log "start-up finished"
window=$(xdotool search --sync --onlyvisible --pid "$pid" --name '^merolin$' | head -n 1)
xdotool windowunmap --sync "$window"
await_log "msg received not json:e2e-event:NativePause" "the page was not paused"
xdotool windowmap --sync "$window"
await_log "msg received not json:e2e-event:NativeResume" "the page was not resumed"

# A second player hands its link to the running one, whose page receives it.
"$player" --data-dir "$work/data" --assets-dir "$work/assets" --settings "$work/settings.json" \
  'quorvel:open%3Fid%3D7 "x"' </dev/null 2>"$work/second.log" 7>&- || fail "the second player failed"
await_log 'msg received not json:e2e-link:quorvel:open%3Fid%3D7 "x"' \
  "the page did not receive the link from the second player"
echo "desktop bridge: ok"
