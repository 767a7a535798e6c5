#!/usr/bin/env bash
# The plugin's local web server with 1,024 slow connections held open:
# ordinary requests must still be answered, whole; prints their latency
# with and without the slow crowd. Figures only.
#
# Usage (from the repository root, after a build):
#   tests/bench/slow_clients.sh [SLOW [REQUESTS [BUILD_DIR]]]   (1024 300 build/default)
set -euo pipefail
slow=${1:-1024}
requests=${2:-300}
build=$(realpath "${3:-build/default}")
here=$(dirname "$(realpath "$0")")
tmp=$(mktemp -d)
trap 'exec 3>&-; wait 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/www"
head -c 10240 /dev/urandom >"$tmp/www/file10k.bin"
# Room for the slow crowd and the server's own descriptors.
ulimit -n 4096
mkfifo "$tmp/serve-in"
"$build/tests/bench/merolin-plugin-bench" serve "$tmp/www/" <"$tmp/serve-in" >"$tmp/addr" 2>"$tmp/serve.err" &
exec 3>"$tmp/serve-in"  # closing it stops the server
for _ in $(seq 100); do [[ -s "$tmp/addr" ]] && break; sleep 0.05; done
base=$(head -n1 "$tmp/addr")
[[ -n $base ]] || { echo "the server gave no address" >&2; cat "$tmp/serve.err" >&2; exit 1; }
node "$here/slow_clients.mjs" "$base/" file10k.bin "$slow" "$requests"
