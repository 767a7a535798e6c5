#!/usr/bin/env bash
# Times the shell's desktop web view against the bare engine on this machine:
#   1. the bridge round trip of NativeStorageGet (page -> shell -> page
#      callback), sequential, timed natively at each request's arrival:
#      merolin-webview-roundtrip (the shell's web view, dispatch and handler)
#      against merolin-bare-webview (message handler -> evaluate_javascript);
#   2. process start to the first page load, the content already installed:
#      merolin-player in a window against merolin-bare-webview opening
#      the same index.html, served by the web server library the player runs;
#   3. the resident memory of both processes after start-up.
# Prints figures and ratios only; nothing here passes or fails on time.
#
# Usage (from the repository root, after a build):
#   tests/bench/webview_bench.sh [--quick] [BUILD_DIR]
# Without a display it runs itself under xvfb-run. --quick runs a few round
# trips and one start-up of each, to keep the script working.
set -euo pipefail

QUICK=0
if [[ ${1:-} == --quick ]]; then
  QUICK=1
  shift
fi
BUILD_DIR=${1:-build/default}
SCRIPT=$(realpath "$0")
HERE=$(dirname "$SCRIPT")
ROOT=$(realpath "$HERE/../..")

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  command -v xvfb-run >/dev/null || { echo "no display and no xvfb-run" >&2; exit 1; }
  # The engine renders black below 24 bits. Without -noreset the server
  # resets as each program's last connection closes, and the next program
  # to start may find no display.
  args=()
  ((QUICK)) && args+=(--quick)
  exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$SCRIPT" "${args[@]}" "$BUILD_DIR"
fi

if ((QUICK)); then
  WARMUP=20 COUNT=200 RT_ROUNDS=1 RUNS=1
else
  WARMUP=200 COUNT=2000 RT_ROUNDS=3 RUNS=9
fi
# The answer the handler reads from the store, and the bare program sends.
VALUE=benchvalue0123456789abcdefABCDEF

BUILD_DIR=$(realpath "$BUILD_DIR")
PLAYER=$BUILD_DIR/player/merolin-player
ASSETS=$BUILD_DIR/player/assets
DEVSERVICES=$BUILD_DIR/tests/fakes/merolin-devservices
BARE=$BUILD_DIR/tests/bench/merolin-bare-webview
SHELL_RT=$BUILD_DIR/tests/bench/merolin-webview-roundtrip
SERVER=$BUILD_DIR/tests/bench/merolin-plugin-bench
PAGE=$HERE/webview/roundtrip.html
PROBE=$HERE/webview/startup_probe.py
CALL_SCRIPT=$HERE/webview/bare-call.js
for file in "$PLAYER" "$DEVSERVICES" "$BARE" "$SHELL_RT" "$SERVER"; do
  if [[ ! -x $file ]]; then
    echo "missing $file; build first: cmake --preset default && cmake --build --preset default" >&2
    exit 1
  fi
done
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

# --- temp dir and cleanup ----------------------------------------------------
TMP=$(mktemp -d "${TMPDIR:-/tmp}/webview-bench.XXXXXX")
RUN_PID=""
SERVE_PID=""
dev_pid=""
stop_pid() {  # pid: TERM, then KILL after 5 s
  local pid=$1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local rc=$?
  stop_pid "$RUN_PID"
  # The local server and the dev services end when their input closes.
  exec 3>&- 7>&-
  for pid in "$SERVE_PID" "$dev_pid"; do
    [[ -n $pid ]] || continue
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    stop_pid "$pid"
  done
  rm -rf "$TMP"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command in the background so that cleanup can stop it by pid.
run() {
  "$@" &
  RUN_PID=$!
  local rc=0
  wait "$RUN_PID" || rc=$?
  RUN_PID=""
  return "$rc"
}

# mean p50 p99 n of the numbers in the files (nearest-rank percentiles).
stats() {
  cat "$@" | sort -g | awk '
    function rank(p,  i) { i = int(p * NR); if (i < p * NR) i++; if (i < 1) i = 1; return v[i] }
    { v[NR] = $1; sum += $1 }
    END { if (NR == 0) { print "n/a n/a n/a 0"; exit }
          printf "%.1f %.1f %.1f %d\n", sum / NR, rank(0.5), rank(0.99), NR }'
}
field() { awk -v k="$1" '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) print kv[2] } }'; }
median() {  # middle value; the mean of the two middle values for an even count
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2];
    else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# --- 1. bridge round trip ----------------------------------------------------
PAGE_URL="file://$PAGE"
rt_bare() {  # round
  run "$BARE" --roundtrip "$PAGE_URL" --user-script "$CALL_SCRIPT" --value "$VALUE" \
    --warmup "$WARMUP" --count "$COUNT" --handling "$TMP/rt-bare-$1.handling" \
    >"$TMP/rt-bare-$1.txt" 2>"$TMP/rt-bare-$1.err" 7>&- ||
    { echo "the bare round trip failed:" >&2; tail -n 20 "$TMP/rt-bare-$1.err" >&2; exit 1; }
}
rt_shell() {  # round
  mkdir -p "$TMP/rt-shell-$1"
  run "$SHELL_RT" --data-dir "$TMP/rt-shell-$1" --url "$PAGE_URL" --value "$VALUE" \
    --warmup "$WARMUP" --count "$COUNT" --handling "$TMP/rt-shell-$1.handling" \
    >"$TMP/rt-shell-$1.txt" 2>"$TMP/rt-shell-$1.err" 7>&- ||
    { echo "the shell round trip failed:" >&2; tail -n 20 "$TMP/rt-shell-$1.err" >&2; exit 1; }
}
echo "== bridge round trip: $RT_ROUNDS round(s) of $WARMUP warm-up + $COUNT measured each" >&2
RT_BARE=() RT_SHELL=() HANDLING_BARE=() HANDLING_SHELL=()
RT_ROWS=""
for ((round = 1; round <= RT_ROUNDS; round++)); do
  # Alternating which goes first spreads the machine's drift over both.
  if ((round % 2)); then order=(bare shell); else order=(shell bare); fi
  for side in "${order[@]}"; do
    "rt_$side" "$round"
    read -r mean p50 p99 n < <(stats "$TMP/rt-$side-$round.txt")
    RT_ROWS+=$(printf '  round %d %-6s mean %7.1f  p50 %7.1f  p99 %7.1f us  (n=%d)' \
      "$round" "$side" "$mean" "$p50" "$p99" "$n")$'\n'
    printf '  round %d %-6s mean %7.1f us  p99 %7.1f us\n' "$round" "$side" "$mean" "$p99" >&2
  done
  RT_BARE+=("$TMP/rt-bare-$round.txt")
  RT_SHELL+=("$TMP/rt-shell-$round.txt")
  HANDLING_BARE+=("$TMP/rt-bare-$round.handling")
  HANDLING_SHELL+=("$TMP/rt-shell-$round.handling")
done
read -r B_MEAN B_P50 B_P99 B_N < <(stats "${RT_BARE[@]}")
read -r S_MEAN S_P50 S_P99 S_N < <(stats "${RT_SHELL[@]}")
read -r HB_MEAN HB_P50 HB_P99 _ < <(stats "${HANDLING_BARE[@]}")
read -r HS_MEAN HS_P50 HS_P99 _ < <(stats "${HANDLING_SHELL[@]}")

# --- 2. and 3. start-up and memory -------------------------------------------
WORK=$TMP/player
mkdir -p "$WORK/served"
# shellcheck source=tests/integration/player_env.sh
source "$ROOT/tests/integration/player_env.sh"
# The built-in front-end is served as the newest package; the first run
# installs it, so every timed run starts with the content in place.
cp -r "$ASSETS"/. "$WORK/served/"
start_devservices "$DEVSERVICES" "$WORK/served" "$WORK"
PLAYER_ARGS=(--log-level debug --data-dir "$WORK/data" --assets-dir "$WORK/assets" --settings "$WORK/settings.json")
probe_player() {  # log
  run python3 "$PROBE" --log "$1" --wait loaded="CallOnLoaded[" --wait finished="start-up finished" \
    --mark main="merolin-player " --mark domain="domain: " --mark started="CallOnStarted[" \
    -- "$PLAYER" "${PLAYER_ARGS[@]}" 7>&-
}

echo "== installing the content (one full player run)" >&2
probe_player "$WORK/install.log" >"$WORK/install.out" ||
  { echo "the installing run failed:" >&2; grep -v -i progress "$WORK/install.log" | tail -n 20 >&2; exit 1; }
CONTENT=$WORK/data/webserver
[[ -f $CONTENT/index.html ]] || { echo "no content was installed in $CONTENT" >&2; exit 1; }

# The bare program reads the same files over HTTP from the server the player
# runs in-process, here started on its own.
mkfifo "$TMP/serve-in"
"$SERVER" serve "$CONTENT/" <"$TMP/serve-in" >"$TMP/serve-addr" 2>"$TMP/serve.err" 7>&- &
SERVE_PID=$!
exec 3>"$TMP/serve-in"  # holds the server's stdin open; closing it stops the server
for _ in $(seq 100); do [[ -s "$TMP/serve-addr" ]] && break; sleep 0.05; done
BASE=$(head -n1 "$TMP/serve-addr")
[[ -n $BASE ]] || { echo "the local server gave no address" >&2; cat "$TMP/serve.err" >&2; exit 1; }
probe_bare() {  # log
  run python3 "$PROBE" --log "$1" --wait loaded="bare: load finished" \
    -- "$BARE" --load "$BASE/" 7>&-
}

echo "== start-up: $RUNS run(s) each, alternating" >&2
P_LOADED=() P_FINISHED=() P_MAIN=() P_DOMAIN=() P_STARTED=() P_RSS=() P_KIDS=()
B_LOADED=() B_RSS=() B_KIDS=()
for ((run_no = 1; run_no <= RUNS; run_no++)); do
  if ((run_no % 2)); then order=(player bare); else order=(bare player); fi
  for side in "${order[@]}"; do
    log="$WORK/$side-$run_no.log"
    if [[ $side == player ]]; then
      probe_player "$log" >"$log.out" ||
        { echo "player run $run_no failed: $(cat "$log.out")" >&2; grep -v -i progress "$log" | tail -n 20 >&2; exit 1; }
      out=$(cat "$log.out")
      P_LOADED+=("$(field loaded <<<"$out")")
      P_FINISHED+=("$(field finished <<<"$out")")
      P_MAIN+=("$(field main <<<"$out")")
      P_DOMAIN+=("$(field domain <<<"$out")")
      P_STARTED+=("$(field started <<<"$out")")
      P_RSS+=("$(field rss_kb <<<"$out")")
      P_KIDS+=("$(field children_rss_kb <<<"$out")")
    else
      probe_bare "$log" >"$log.out" ||
        { echo "bare run $run_no failed: $(cat "$log.out")" >&2; tail -n 20 "$log" >&2; exit 1; }
      out=$(cat "$log.out")
      B_LOADED+=("$(field loaded <<<"$out")")
      B_RSS+=("$(field rss_kb <<<"$out")")
      B_KIDS+=("$(field children_rss_kb <<<"$out")")
    fi
    printf '  run %d %-6s %s\n' "$run_no" "$side" "$out" >&2
  done
done

MED_P_LOADED=$(median "${P_LOADED[@]}")
MED_B_LOADED=$(median "${B_LOADED[@]}")
MED_P_FINISHED=$(median "${P_FINISHED[@]}")
MED_P_MAIN=$(median "${P_MAIN[@]}")
MED_P_DOMAIN=$(median "${P_DOMAIN[@]}")
MED_P_STARTED=$(median "${P_STARTED[@]}")
MED_P_RSS=$(median "${P_RSS[@]}")
MED_P_KIDS=$(median "${P_KIDS[@]}")
MED_B_RSS=$(median "${B_RSS[@]}")
MED_B_KIDS=$(median "${B_KIDS[@]}")

# --- summary -----------------------------------------------------------------
cat <<EOF

================ desktop web view benchmark summary ================
machine: $(nproc) cores (nproc), $(uname -sr), display ${DISPLAY:-${WAYLAND_DISPLAY:-}}
engine: webkit2gtk-4.1 $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo "?")

1. bridge round trip, NativeStorageGet page -> native -> page callback, sequential,
   $WARMUP warm-up + $COUNT measured per round, $RT_ROUNDS round(s) each, pooled;
   timed natively (steady clock) between consecutive requests arriving:
$(printf '   %-34s %9s %9s %9s   n\n' "" "mean us" "p50 us" "p99 us")
$(printf '   %-34s %9s %9s %9s   %s\n' "shell (GtkWebView + Dispatcher)" "$S_MEAN" "$S_P50" "$S_P99" "$S_N")
$(printf '   %-34s %9s %9s %9s   %s\n' "bare WebKitGTK" "$B_MEAN" "$B_P50" "$B_P99" "$B_N")
   shell/bare: mean $(ratio "$S_MEAN" "$B_MEAN")x, p50 $(ratio "$S_P50" "$B_P50")x, p99 $(ratio "$S_P99" "$B_P99")x
   native handling per request (arrival until the answer is handed to the engine):
     shell mean $HS_MEAN us, p50 $HS_P50 us, p99 $HS_P99 us;  bare mean $HB_MEAN us, p50 $HB_P50 us, p99 $HB_P99 us
$RT_ROWS
2. process start to the first page load, content installed, median of $RUNS run(s) each:
   merolin-player (spawn -> "CallOnLoaded[")   $MED_P_LOADED ms   runs: ${P_LOADED[*]}
   bare WebKitGTK (spawn -> WEBKIT_LOAD_FINISHED) $MED_B_LOADED ms   runs: ${B_LOADED[*]}
   player/bare: $(ratio "$MED_P_LOADED" "$MED_B_LOADED")x
   player milestones (median ms from spawn): first log line $MED_P_MAIN, web view requested
   ("domain:") $MED_P_DOMAIN, load started $MED_P_STARTED, loaded $MED_P_LOADED, "start-up finished" $MED_P_FINISHED

3. resident memory (VmRSS of the process itself, web and network processes apart), median:
   merolin-player after "start-up finished" + 0.5 s: $(mb "$MED_P_RSS") MB   (its engine processes: $(mb "$MED_P_KIDS") MB)
   bare WebKitGTK after the load + 0.5 s:            $(mb "$MED_B_RSS") MB   (its engine processes: $(mb "$MED_B_KIDS") MB)
   player/bare: $(ratio "$MED_P_RSS" "$MED_B_RSS")x
=====================================================================
EOF
