#!/usr/bin/env bash
# Times the native plugin library against peer tools on this machine:
#   - unpacking a ~60 MB / ~3,000 file package: unzip, bsdtar, un_zip; then un_zip under
#     taskset -c 0, 0-1, 0-3 and all CPUs, with the most threads it ran
#   - serving on 127.0.0.1 under wrk: a 10 KB and a 1 MB file at 64 connections, the 10 KB
#     file at 1024 connections: nginx (auto workers), start_web_server
# Prints figures and ratios only; nothing here passes or fails on time.
#
# Usage (from the repository root, after a build):
#   tests/bench/plugin_bench.sh [BUILD_DIR [PARTS]]
# PARTS: "unzip", "serve" or "all" (the default). BASELINE_BUILD=DIR adds the driver of another
# build (say, of the main branch) to the narrowed unpacking, side by side.
set -euo pipefail

BUILD_DIR=${1:-build/default}
PARTS=${2:-all}
DRIVER="$BUILD_DIR/tests/bench/merolin-plugin-bench"
BASELINE=""
[[ -n ${BASELINE_BUILD:-} ]] && BASELINE=$(realpath "$BASELINE_BUILD/tests/bench/merolin-plugin-bench")
RUNS=5
ROUNDS=3
WRK_DURATION=10s

if [[ ! -x "$DRIVER" ]]; then
  echo "missing $DRIVER; build first: cmake --preset default && cmake --build --preset default" >&2
  exit 1
fi
DRIVER=$(realpath "$DRIVER")

# --- tools -------------------------------------------------------------------
declare -A PKG_OF=([unzip]=unzip [zip]=zip [bsdtar]=libarchive-tools [nginx]=nginx [wrk]=wrk
                   [curl]=curl [python3]=python3)
missing=()
for tool in "${!PKG_OF[@]}"; do
  if ! command -v "$tool" >/dev/null 2>&1 && [[ ! -x "/usr/sbin/$tool" ]]; then
    missing+=("${PKG_OF[$tool]}")
  fi
done
if ((${#missing[@]})); then
  SUDO=()
  [[ $(id -u) -eq 0 ]] || SUDO=(sudo)
  echo "installing: ${missing[*]}" >&2
  # Keep the packaged nginx service from starting on its public port during install.
  POLICY=/usr/sbin/policy-rc.d
  made_policy=0
  if [[ ! -e $POLICY ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee "$POLICY" >/dev/null
    "${SUDO[@]}" chmod +x "$POLICY"
    made_policy=1
  fi
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  ((made_policy)) && "${SUDO[@]}" rm -f "$POLICY"
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# --- temp dir and cleanup ----------------------------------------------------
TMP=$(mktemp -d "${TMPDIR:-/tmp}/plugin-bench.XXXXXX")
NGINX_PID=""
SERVE_PID=""
cleanup() {
  local rc=$?
  exec 3>&-
  for pid in "$SERVE_PID" "$NGINX_PID"; do
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$TMP"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() {  # middle value; the mean of the two middle values for an even count
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }

CORES=$(nproc)

run_unzip() {
# --- package -----------------------------------------------------------------
echo "== generating the package in $TMP" >&2
python3 - "$TMP/pkg" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240611)
words = ("function return const let var this window document audio lesson score speech "
         "player tutor page frame mouth shape event listener callback promise await async "
         "module export import default class extends super value index length push map "
         "filter reduce string number object array true false null undefined").split()
dirs = [""]
for top in ("js", "css", "html", "lessons", "audio", "img", "fonts", "data"):
    dirs.append(top)
    for i in range(rng.randint(3, 8)):
        sub = f"{top}/part{i:02d}"
        dirs.append(sub)
        for j in range(rng.randint(0, 3)):
            dirs.append(f"{sub}/deep{j}")
for d in dirs:
    os.makedirs(os.path.join(root, d), exist_ok=True)
def text(n):
    out, size = [], 0
    while size < n:
        line = " ".join(rng.choices(words, k=rng.randint(4, 14)))
        line = f"  {line}({rng.randint(0, 999)});\n"
        out.append(line)
        size += len(line)
    return "".join(out)[:n]
total = 0
small_ext = (".js", ".css", ".html", ".json", ".txt")
for i in range(2860):
    d = rng.choice(dirs)
    name = f"f{i:04d}{rng.choice(small_ext)}"
    data = text(rng.randint(1500, 12000))
    with open(os.path.join(root, d, name), "w") as f:
        f.write(data)
    total += len(data)
for i in range(150):
    d = rng.choice([x for x in dirs if x.startswith(("img", "audio", "fonts"))])
    size = rng.randint(150_000, 400_000)
    data = rng.randbytes(size)
    with open(os.path.join(root, d, f"blob{i:03d}{rng.choice(('.png', '.jpg', '.mp3'))}"), "wb") as f:
        f.write(data)
    total += size
print(f"{total / 1e6:.1f} MB of content", file=sys.stderr)
PY
(cd "$TMP/pkg" && zip -q -r "$TMP/package.zip" .)
FILES=$(find "$TMP/pkg" -type f | wc -l)
CONTENT_MB=$(du -sb "$TMP/pkg" | awk '{ printf "%.1f", $1 / 1e6 }')
ZIP_MB=$(stat -c %s "$TMP/package.zip" | awk '{ printf "%.1f", $1 / 1e6 }')
rm -rf "$TMP/pkg"
echo "package: $FILES files, $CONTENT_MB MB unpacked, $ZIP_MB MB zipped" >&2

# --- unpack benchmark --------------------------------------------------------
ZIP="$TMP/package.zip"
OUT="$TMP/out"
run_tool() {  # tool dir
  case $1 in
    unzip) unzip -q -o "$ZIP" -d "$2" ;;
    bsdtar) bsdtar -xf "$ZIP" -C "$2" ;;
    plugin) "$DRIVER" unzip "$ZIP" "$2" >"$TMP/driver-out" ;;
  esac
}
declare -A TIMES=([unzip]="" [bsdtar]="" [plugin]="")
TOOLS=(unzip bsdtar plugin)
echo "== unpacking, $RUNS runs per tool (alternating)" >&2
for ((run = 0; run < RUNS; run++)); do
  for ((k = 0; k < ${#TOOLS[@]}; k++)); do
    tool=${TOOLS[(run + k) % ${#TOOLS[@]}]}
    rm -rf "$OUT"
    mkdir -p "$OUT"
    sync
    t0=$(now)
    run_tool "$tool" "$OUT"
    t1=$(now)
    TIMES[$tool]+=" $(elapsed "$t0" "$t1")"
  done
done
rm -rf "$OUT"

echo "== checking the plugin's output against unzip's" >&2
mkdir -p "$TMP/ref" "$TMP/mine"
run_tool unzip "$TMP/ref"
run_tool plugin "$TMP/mine"
if diff -r "$TMP/ref" "$TMP/mine" >/dev/null; then IDENTICAL=yes; else IDENTICAL=NO; fi
rm -rf "$TMP/ref" "$TMP/mine"

# shellcheck disable=SC2086
{
  MED_UNZIP=$(median ${TIMES[unzip]})
  MED_BSDTAR=$(median ${TIMES[bsdtar]})
  MED_PLUGIN=$(median ${TIMES[plugin]})
}
UNZIP_TABLE=$(
  printf '%-28s %10s   %s\n' "tool" "median ms" "runs (s)"
  printf '%-28s %10s  %s\n' "unzip -q -o" "$(ms "$MED_UNZIP")" "${TIMES[unzip]}"
  printf '%-28s %10s  %s\n' "bsdtar -xf" "$(ms "$MED_BSDTAR")" "${TIMES[bsdtar]}"
  printf '%-28s %10s  %s\n' "merolin-plugin-bench unzip" "$(ms "$MED_PLUGIN")" "${TIMES[plugin]}"
)
echo "$UNZIP_TABLE"
echo "plugin speed-up: $(ratio "$MED_UNZIP" "$MED_PLUGIN")x vs unzip, $(ratio "$MED_BSDTAR" "$MED_PLUGIN")x vs bsdtar; output identical to unzip: $IDENTICAL"

# --- unpack under a narrowed affinity -----------------------------------------
# The workers follow the CPUs allowed; the driver reports the most threads the library ran.
MASKS=(0 0-1 0-3 "0-$((CORES - 1))")
DRIVERS=(plugin)
[[ -n $BASELINE ]] && DRIVERS+=(baseline)
declare -A NTIMES=() NTHREADS=()
echo "== unpacking under taskset, $RUNS runs per mask and driver" >&2
for ((run = 0; run < RUNS; run++)); do
  for mask in "${MASKS[@]}"; do
    for driver in "${DRIVERS[@]}"; do
      [[ $driver == plugin ]] && bin=$DRIVER || bin=$BASELINE
      rm -rf "$OUT"
      mkdir -p "$OUT"
      sync
      t0=$(now)
      taskset -c "$mask" "$bin" unzip "$ZIP" "$OUT" >"$TMP/driver-out"
      t1=$(now)
      NTIMES[$driver,$mask]+=" $(elapsed "$t0" "$t1")"
      # A driver that does not count threads prints the seconds alone.
      threads=$(awk '{ print ($2 == "" ? "n/a" : $2) }' "$TMP/driver-out")
      if [[ $threads == n/a ]]; then
        NTHREADS[$driver,$mask]=n/a
      elif ((threads > ${NTHREADS[$driver,$mask]:-0})); then
        NTHREADS[$driver,$mask]=$threads
      fi
    done
  done
done
rm -rf "$OUT"
NARROW_TABLE=$(
  printf '%-8s %5s %10s %8s %9s %9s' "taskset" "cpus" "plugin ms" "threads" "vs unzip" "per cpu"
  [[ -n $BASELINE ]] && printf ' %12s %8s %14s' "baseline ms" "threads" "plugin/baseline"
  printf '\n'
  for mask in "${MASKS[@]}"; do
    cpus=$(taskset -c "$mask" nproc)
    # shellcheck disable=SC2086
    med=$(median ${NTIMES[plugin,$mask]})
    speedup=$(ratio "$MED_UNZIP" "$med")
    printf '%-8s %5s %10s %8s %8sx %8sx' "-c $mask" "$cpus" "$(ms "$med")" \
      "${NTHREADS[plugin,$mask]:-0}" "$speedup" "$(ratio "$speedup" "$cpus")"
    if [[ -n $BASELINE ]]; then
      # shellcheck disable=SC2086
      base=$(median ${NTIMES[baseline,$mask]})
      printf ' %12s %8s %13sx' "$(ms "$base")" "${NTHREADS[baseline,$mask]:-0}" "$(ratio "$med" "$base")"
    fi
    printf '\n'
  done
)
echo "$NARROW_TABLE"
}

run_serve() {
# --- server benchmark --------------------------------------------------------
WWW="$TMP/www"
mkdir -p "$WWW" "$TMP/nginx-tmp"
python3 -c 'import random,sys; r=random.Random(7); sys.stdout.write("".join(r.choice("abcdefghij klmnop\n") for _ in range(10240)))' >"$WWW/file10k.txt"
python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(8).randbytes(1 << 20))' >"$WWW/file1m.bin"
# file connections: what wrk asks for, each in both servers.
CASES=("file10k.txt 64" "file1m.bin 64" "file10k.txt 1024")

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
USER_LINE=""
[[ $(id -u) -eq 0 ]] && USER_LINE="user $(id -un) $(id -gn);"
MIME_LINE=""
[[ -r /etc/nginx/mime.types ]] && MIME_LINE="include /etc/nginx/mime.types;"
cat >"$TMP/nginx.conf" <<EOF
$USER_LINE
worker_processes auto;
daemon off;
pid $TMP/nginx.pid;
error_log $TMP/nginx-error.log warn;
events { worker_connections 4096; }
http {
  $MIME_LINE
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $TMP/nginx-tmp/body;
  proxy_temp_path $TMP/nginx-tmp/proxy;
  fastcgi_temp_path $TMP/nginx-tmp/fastcgi;
  uwsgi_temp_path $TMP/nginx-tmp/uwsgi;
  scgi_temp_path $TMP/nginx-tmp/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $WWW;
  }
}
EOF

wait_ok() {  # url
  for _ in $(seq 100); do
    if curl -fsS -o /dev/null "$1" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "no answer from $1" >&2
  return 1
}

"$NGINX" -p "$TMP/" -e "$TMP/nginx-error.log" -c nginx.conf &
NGINX_PID=$!
NGINX_BASE="http://127.0.0.1:$PORT"
wait_ok "$NGINX_BASE/file10k.txt"

mkfifo "$TMP/serve-in"
"$DRIVER" serve "$WWW/" <"$TMP/serve-in" >"$TMP/serve-addr" 2>"$TMP/serve.err" &
SERVE_PID=$!
exec 3>"$TMP/serve-in"  # holds the driver's stdin open; closing it stops the server
for _ in $(seq 100); do [[ -s "$TMP/serve-addr" ]] && break; sleep 0.05; done
PLUGIN_BASE=$(head -n1 "$TMP/serve-addr")
[[ -n $PLUGIN_BASE ]] || { echo "the plugin server gave no address" >&2; cat "$TMP/serve.err" >&2; exit 1; }
wait_ok "$PLUGIN_BASE/file10k.txt"
for file in file10k.txt file1m.bin; do
  if ! cmp -s <(curl -fsS "$PLUGIN_BASE/$file") "$WWW/$file"; then
    echo "warning: the plugin server's body of $file differs from the file" >&2
  fi
done

to_ms() {  # wrk latency like 512.00us, 1.23ms, 1.01s
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) { sub(/us$/, "", v); printf "%.3f", v / 1000 }
    else if (v ~ /ms$/) { sub(/ms$/, "", v); printf "%.3f", v }
    else if (v ~ /m$/) { sub(/m$/, "", v); printf "%.3f", v * 60000 }
    else if (v ~ /s$/) { sub(/s$/, "", v); printf "%.3f", v * 1000 }
    else print "n/a" }'
}
declare -A RPS=() P99=() ERRS=()
bench_server() {  # server case-index
  local file conns url out rps p99 errs
  read -r file conns <<<"${CASES[$2]}"
  [[ $1 == plugin ]] && url="$PLUGIN_BASE/$file" || url="$NGINX_BASE/$file"
  echo "== wrk -t4 -c$conns -d$WRK_DURATION against $1 ($url)" >&2
  out=$(wrk -t4 "-c$conns" "-d$WRK_DURATION" --latency "$url")
  rps=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' <<<"$out")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")
  errs=$(awk '/Non-2xx|Socket errors/ { sub(/^ +/, ""); printf "%s; ", $0 }' <<<"$out")
  RPS[$1,$2]+=" $rps"
  P99[$1,$2]+=" $p99"
  [[ -n $errs ]] && ERRS[$1]+="$file c$conns: $errs"
  printf '  %-7s %10s req/s   p99 %8s ms  %s\n' "$1" "$rps" "$p99" "$errs" >&2
}
# Rounds alternate which server goes first, so neither always runs on a warmer machine.
for ((round = 0; round < ROUNDS; round++)); do
  for ((c = 0; c < ${#CASES[@]}; c++)); do
    if ((round % 2 == 0)); then order=(plugin nginx); else order=(nginx plugin); fi
    for server in "${order[@]}"; do bench_server "$server" "$c"; done
  done
done

# Stop both: the driver by closing its stdin, nginx by signal.
exec 3>&-
for _ in $(seq 50); do kill -0 "$SERVE_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$SERVE_PID" 2>/dev/null; then kill -TERM "$SERVE_PID"; fi
wait "$SERVE_PID" || echo "warning: the serve driver exited with $?" >&2
SERVE_PID=""
kill -TERM "$NGINX_PID"
wait "$NGINX_PID" || true
NGINX_PID=""

SERVER_TABLE=$(
  printf '%-12s %6s | %9s %9s %8s | %9s %9s %8s | %7s %6s\n' "file" "conns" \
    "plugin/s" "MB/s" "p99 ms" "nginx/s" "MB/s" "p99 ms" "x req/s" "x p99"
  for ((c = 0; c < ${#CASES[@]}; c++)); do
    read -r file conns <<<"${CASES[$c]}"
    bytes=$(stat -c %s "$WWW/$file")
    # shellcheck disable=SC2086
    {
      rp=$(printf "%.0f" "$(median ${RPS[plugin,$c]})")
      rn=$(printf "%.0f" "$(median ${RPS[nginx,$c]})")
      pp=$(median ${P99[plugin,$c]})
      pn=$(median ${P99[nginx,$c]})
    }
    printf '%-12s %6s | %9s %9s %8s | %9s %9s %8s | %6sx %5sx\n' "$file" "$conns" \
      "$rp" "$(awk -v r="$rp" -v b="$bytes" 'BEGIN { printf "%.0f", r * b / 1e6 }')" "$pp" \
      "$rn" "$(awk -v r="$rn" -v b="$bytes" 'BEGIN { printf "%.0f", r * b / 1e6 }')" "$pn" \
      "$(ratio "$rp" "$rn")" "$(ratio "$pp" "$pn")"
  done
)
[[ -n ${ERRS[plugin]:-}${ERRS[nginx]:-} ]] && SERVER_NOTE="wrk errors: plugin: ${ERRS[plugin]:-none}  nginx: ${ERRS[nginx]:-none}" || SERVER_NOTE="wrk errors: none"
}

# --- summary -----------------------------------------------------------------
UNZIP_SUMMARY="" SERVE_SUMMARY=""
if [[ $PARTS == all || $PARTS == unzip ]]; then
  run_unzip
  UNZIP_SUMMARY=$(cat <<EOF
package: $FILES files, $CONTENT_MB MB unpacked, $ZIP_MB MB zip (deflate, zip -q -r)

unpack, median of $RUNS runs, wall time incl. process start:
$UNZIP_TABLE
plugin speed-up: $(ratio "$MED_UNZIP" "$MED_PLUGIN")x vs unzip, $(ratio "$MED_BSDTAR" "$MED_PLUGIN")x vs bsdtar
plugin output identical to unzip (diff -r): $IDENTICAL

unpack under taskset, median of $RUNS runs; threads: the most the library ran at once;
vs unzip: unzip's unrestricted median over this one; per cpu: that ratio over the CPUs allowed:
$NARROW_TABLE
EOF
  )
fi
if [[ $PARTS == all || $PARTS == serve ]]; then
  run_serve
  SERVE_SUMMARY=$(cat <<EOF
serving on 127.0.0.1, wrk -t4 -d$WRK_DURATION --latency, $ROUNDS rounds alternating, medians;
nginx with auto workers; x: plugin over nginx:
$SERVER_TABLE
$SERVER_NOTE
EOF
  )
fi

cat <<EOF

================ plugin benchmark summary ================
machine: $CORES cores (nproc), $(uname -sr)

$UNZIP_SUMMARY

$SERVE_SUMMARY
===========================================================
EOF
