#!/usr/bin/env bash
# The headless player's content from elsewhere than the installed package: a
# front-end's dev server (--content-url) and its build directory
# (--content-dir), and the addresses and directories it refuses.
#
# usage: live_content.sh PLAYER DEVSERVICES ASSETS WORK
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
source "$(dirname "$0")/console_player.sh"
source "$(dirname "$0")/dev_server.sh"
player_env "$@"
trap 'stop_player; stop_devservices; stop_dev_server' EXIT

fail() {
  echo "FAIL: $*" >&2
  tail -n 30 "$work/player.log" >&2
  exit 1
}

# refused TEXT ARGS...: the player ends with 2 before it starts, TEXT on stderr.
refused() {
  local text=$1 status=0
  shift
  timeout 60 "$player" --headless --data-dir "$work/refused" --assets-dir "$work/assets" \
    --settings "$work/settings.json" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [[ $status -eq 2 ]] || fail "exit status $status, expected 2: $*; $(tail -n 5 "$work/err")"
  grep -qF -- "$text" "$work/err" || fail "stderr lacks '$text': $(tail -n 5 "$work/err")"
}

refused "--content-url http://192.168.1.20:5173/: takes plain http only on this machine" \
  --content-url http://192.168.1.20:5173/
refused "--content-url ftp://127.0.0.1/: needs an http:// or https:// address" \
  --content-url ftp://127.0.0.1/
refused "the content directory $work/no-such-dir is not a directory" \
  --content-dir "$work/no-such-dir"
[[ ! -e "$work/refused/webserver" ]] || fail "a refused run installed the package"

probe="window.merolin.call('ua=' + navigator.userAgent)"

# The front-end's dev server.
mkdir -p "$work/served"
echo '<p>live</p>' >"$work/served/index.html"
start_dev_server "$work/served"
live="http://127.0.0.1:$web_port/"

# The page loads from the dev server with the bridge as usual; a page loaded
# again (here after its process ended) still has it. Nothing is installed.
start "$work/live" --content-url "$live"
expect_line ":load $live"
expect_line "$probe"
wait_ready 1
send '{"method":"NativeGetVersion","id":1}'
expect_match 'window.NativeGetVersion1(*)'
send ':crash'
expect_line ":load $live"
expect_line "$probe"
send '{"method":"NativeStorageSet","id":2,"key":"k","value":"v"}'
expect_line 'if(window.NativeStorageSet2)window.NativeStorageSet2()'
send '{"method":"NativeStorageGet","id":3,"key":"k"}'
expect_line 'window.NativeStorageGet3("v")'
finish
grep -qF "content: live from $live" "$work/player.log" || fail "no banner for the live content"
[[ ! -e "$work/live/webserver" ]] || fail "the package was installed for live content"
grep -q '"GET / HTTP/1.1" 200' "$work/web.log" || fail "the dev server was not asked"

# The build directory: the local server serves it, and a burst of edits
# loads the page exactly once more.
mkdir -p "$work/site/js"
echo '<p>one</p>' >"$work/site/index.html"
echo 'let a = 1' >"$work/site/js/app.js"
start "$work/dir" --content-dir "$work/site"
expect_match ':load http://127.0.0.1:*'
expect_line "$probe"
wait_ready 2
grep -qF "content: directory $work/site" "$work/player.log" || fail "no banner for the directory"
for i in 1 2 3 4 5; do
  echo "<p>$i</p>" >"$work/site/index.html"
  echo "let a = $i" >"$work/site/js/app.js"
  sleep 0.05 # a build writing its output over a few frames
done
expect_match ':load http://127.0.0.1:*'
expect_line "$probe"
if IFS= read -r -t 2 line <&"${PLAYER[0]}"; then fail "more after one reload: $line"; fi
send '{"method":"NativeGetVersion","id":4}'
expect_match 'window.NativeGetVersion4(*)'
finish
[[ ! -e "$work/dir/webserver" ]] || fail "the package was installed for a content directory"

! grep -E 'GET /(manifest|packages)' "$work/dev.log" || fail "the update ran beside content from elsewhere"

echo "live content: ok"
