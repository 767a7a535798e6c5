#!/usr/bin/env bash
# The demo page in a plain headless browser, without the shell: laid out as
# the package lays it out (the demo's files and the bridge client side by
# side) and served over loopback, it answers from the mock in the page, and
# shows the mock's version and device id once they came back through the
# bridge.
#
# usage: demo_in_browser.sh FRONTEND WORK [SCREENSHOT]
set -euo pipefail
frontend=$1 work=$2 screenshot=${3:-$2/demo.png}
browser=$(command -v chromium || true)
if [[ -z "$browser" ]]; then
  echo "chromium is not installed: the demo page in a plain browser is skipped"
  exit 0
fi
rm -rf "$work"
mkdir -p "$work/site"
cp "$frontend"/demo/* "$frontend/bridge/bridge.js" "$work/site/"

# The server picks a free port and says which; it ends with this script, and
# by itself should this script be killed before it can stop it.
timeout 120 python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" \
  >"$work/server.out" 2>"$work/server.err" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$work/server.out")
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" ]] || { echo "the page server did not start" >&2; cat "$work/server.err" >&2; exit 1; }
url="http://127.0.0.1:$port/index.html"

# A profile of its own; virtual time lets the page's answers come without
# waiting in real time.
run_browser() {
  timeout 60 "$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
    --window-size=1280,800 --virtual-time-budget=5000 "$@" "$url" 2>>"$work/browser.err"
}
run_browser --dump-dom >"$work/dom.html"
for expected in 'version 0.0.0-mock' 'device mock-device'; do
  if ! grep -qF "$expected" "$work/dom.html"; then
    echo "the page without the shell does not show '$expected'; its document is in $work/dom.html" >&2
    exit 1
  fi
done
run_browser --screenshot="$screenshot"
[[ "$(head -c 8 "$screenshot" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
  { echo "no screenshot of the page in $screenshot" >&2; exit 1; }
echo "the demo page answered from the mock; screenshot in $screenshot"
