#!/usr/bin/env bash
# The desktop player in a real web view under a virtual display: a test
# page calls the bridge and posts what it received, and an address it opens
# reaches the desktop's handler for its scheme; the page then tries every
# way to another origin (links, a redirect, frames, new windows, location),
# none of which may load, and a link the user clicks opens in the desktop's
# browser; the web process is then killed, the page comes back and the
# bridge works again; what the page copies on a click comes back once
# through the desktop's clipboard; the window hidden and shown again pauses
# and resumes the page; a link given to a second player reaches the page of
# the running one.
#
# usage: desktop_bridge.sh PLAYER DEVSERVICES ASSETS WORK CMAKE NODE
set -euo pipefail
player=$1 devservices=$2 assets=$3 work=$4 cmake=$5 node=$6
here=$(dirname "$0")
rm -rf "$work"
mkdir -p "$work"
source "$here/../integration/player_env.sh"
source "$here/test_page.sh"

# The second origin, until this script ends.
mkfifo "$work/foreign.in"
exec 8<>"$work/foreign.in"
"$node" "$here/foreign_server.mjs" <"$work/foreign.in" >"$work/foreign.out" 8>&- &
foreign_pid=$!
for _ in $(seq 200); do
  [[ -s "$work/foreign.out" ]] && break
  sleep 0.05
done
foreign=$(sed -n 's/^foreign: //p' "$work/foreign.out")
[[ -n "$foreign" ]] || { echo "the foreign server did not start" >&2; exit 1; }

serve_test_page "$devservices" "$assets" "$work" "$cmake" "$foreign"

# A desktop of its own: the default handler of the mailto: scheme
# writes each address it is given, one per line, into a file.
opened="$work/opened.log"
mkdir -p "$work/xdg/data/applications" "$work/xdg/config"
printf '%s\n' "printf '%s\\n' \"\$1\" >>'$opened'" >"$work/xdg/handler.sh"
printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=merolin e2e handler' \
  "Exec=/bin/sh $work/xdg/handler.sh %u" 'MimeType=x-scheme-handler/mailto;x-scheme-handler/https;' \
  >"$work/xdg/data/applications/merolin-e2e-handler.desktop"
printf '%s\n' '[Default Applications]' 'x-scheme-handler/mailto=merolin-e2e-handler.desktop' \
  'x-scheme-handler/https=merolin-e2e-handler.desktop' >"$work/xdg/config/mimeapps.list"
export XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config"
unset XDG_CURRENT_DESKTOP

pid=""
cleanup() {
  stop_player
  stop_devservices
  exec 8>&-
  wait "$foreign_pid" 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  grep -v -i progress "$work/player.log" | tail -n 30 >&2
  exit 1
}

"$player" --log-level debug --data-dir "$work/data" --assets-dir "$work/assets" --settings "$work/settings.json" \
  </dev/null 2>"$work/player.log" 7>&- 8>&- &
pid=$!
check_page "$(page_result 1)"
grep -q '还未实现的处理器NativeNoSuch' "$work/player.log" || fail "the unknown method was not logged"
[[ "$(page_result 1 e2e-attacks)" == '{"stayed":true,"storageKept":true}' ]] ||
  fail "the page left, or lost what it stored, while trying other origins"
[[ "$(grep -vc '^foreign: ' "$work/foreign.out")" == 0 ]] ||
  fail "the other origin was asked for: $(grep -v '^foreign: ' "$work/foreign.out" | tr '\n' ' ')"
! grep -qE 'CallFromJS\[.*(e2e-foreign|stolen)' "$work/player.log" ||
  fail "a page of the other origin reached the bridge"
grep -q 'navigation out of the content ignored: http://127.0.0.1' "$work/player.log" ||
  fail "the refused navigations were not logged"
# The handler is a process of its own; it gets a few seconds to have run.
for _ in $(seq 200); do
  [[ -s "$opened" ]] && break
  sleep 0.05
done
[[ "$(head -n 1 "$opened" 2>/dev/null)" == 'mailto:e2e@example.invalid?x=1&q=%22a%20b%22' ]] ||
  fail "the page's address was not opened with the desktop's handler"

# The page's web process dies: the page is loaded again and works as before.
pkill -KILL -P "$pid" -f WebKitWebProcess || fail "no web process to kill"
check_page "$(page_result 2)"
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

# What the page copies on a click is on the desktop's clipboard, which the
# shell reads once and clears.
xdotool mousemove --window "$window" 200 200 click 1
await_log 'msg received not json:e2e-clip:' "the click did not reach the page"
grep -qF 'msg received not json:e2e-clip:{"first":{"text":"copied by the page é"},"second":{"text":""}}' \
  "$work/player.log" || fail "the page's copy did not come back once through the clipboard"
# A link the user clicks leaves for the desktop's browser; the page stays.
xdotool mousemove --window "$window" 50 50 click 1
for _ in $(seq 200); do
  grep -qxF 'https://example.invalid/e2e-out?x=1' "$opened" 2>/dev/null && break
  sleep 0.05
done
grep -qxF 'https://example.invalid/e2e-out?x=1' "$opened" ||
  fail "the link the user clicked did not open in the desktop's browser"
xdotool windowunmap --sync "$window"
await_log "msg received not json:e2e-event:NativePause" "the page was not paused"
xdotool windowmap --sync "$window"
await_log "msg received not json:e2e-event:NativeResume" "the page was not resumed"

# A second player hands its link to the running one, whose page receives it.
"$player" --log-level debug --data-dir "$work/data" --assets-dir "$work/assets" --settings "$work/settings.json" \
  'quorvel:open%3Fid%3D7 "x"' </dev/null 2>"$work/second.log" 7>&- 8>&- || fail "the second player failed"
await_log 'msg received not json:e2e-link:quorvel:open%3Fid%3D7 "x"' \
  "the page did not receive the link from the second player"
echo "desktop bridge: ok"
