# Sourced by the window scripts, after player_env.sh.
# serve_test_page DEVSERVICES ASSETS WORK CMAKE FOREIGN: the test page packed
# with the address of a second origin (FOREIGN) is served as the newest
# package by dev services, and the built-in files stay the build's, so the
# start-up's update installs the page.
serve_test_page() {
  local devservices=$1 assets=$2 work=$3 cmake=$4 foreign=$5
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  mkdir -p "$work/served" "$work/page"
  cp "$here/page/index.html" "$here/../../frontend/bridge/bridge.js" "$work/page/"
  echo "$foreign" >"$work/page/foreign.txt"
  (cd "$work/page" && "$cmake" -E tar cf "$work/package.zip" --format=zip index.html bridge.js foreign.txt)
  cp -r "$assets"/. "$work/served/"
  cp "$work/package.zip" "$work/served/package.zip"
  start_devservices "$devservices" "$work/served" "$work"
  cp "$assets/package.zip" "$work/assets/package.zip"
}

# page_result N [TAG]: waits for the N-th result line the page posted with
# TAG (e2e unless given) and prints it. The caller defines fail.
page_result() {
  local n=$1 tag=${2:-e2e} _
  for _ in $(seq 600); do
    local line
    line=$(grep -o "msg received not json:$tag:.*" "$work/player.log" | sed -n "${n}p")
    if [[ -n "$line" ]]; then
      echo "${line#msg received not json:$tag:}"
      return
    fi
    sleep 0.05
  done
  fail "no $tag result $n from the page"
}

# check_page RESULT: the answers the page saw on a load are the right ones.
check_page() {
  node -e '
    const r = JSON.parse(process.argv[1]);
    const ok = r.storageRoundTrip === true && /^\d+\.\d+/.test(r.version) &&
      /^[0-9a-f]{32}$/.test(r.deviceId) && r.clipboard && r.clipboard.text === "" &&
      r.unknown === "silent" && r.afterUnknown === r.version && r.concurrent === true && !r.error;
    if (!ok) { console.error("unexpected results: " + process.argv[1]); process.exit(1); }
  ' "$1" || fail "the page saw the wrong answers"
}
