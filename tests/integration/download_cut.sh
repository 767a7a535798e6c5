#!/usr/bin/env bash
# The start-up content update with its package download broken off at a random
# byte: the dev services reset the connection there (MODE reset) or stop
# sending and hold it open (MODE stall) on every attempt of the run. After each
# such run the installed content is whole and byte for byte as it was, no
# staged leftovers remain, the log names the failure, and the run still ends
# on its own with the installed content in force; the next start, with the
# network whole again, installs the update. Prints a tally.
#
# usage: download_cut.sh DRIVER DEVSERVICES ASSETS WORK [ROUNDS] [MODE]
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
rounds=${5:-20}
mode=${6:-reset}
[[ $mode == reset || $mode == stall ]] || { echo "MODE is reset or stall, not $mode" >&2; exit 2; }
player_env "${@:1:4}"
devservices=$2
assets=$3
data=$work/data
# A run that outlives this has hung: the loader gives a stalled attempt up
# at its second check for progress, 22 s in, and a run makes four.
limit=$([[ $mode == stall ]] && echo 180 || echo 30)

# The update: the built-in package with one more file of noise, so a cut can
# land anywhere in half a megabyte.
python3 - "$assets/package.zip" "$work/newer.zip" <<'EOF'
import random, shutil, sys, zipfile
shutil.copy(sys.argv[1], sys.argv[2])
with zipfile.ZipFile(sys.argv[2], "a", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("media/noise.bin", random.Random(7).randbytes(512 * 1024))
EOF
size=$(stat -c %s "$work/newer.zip")

# serve [OPTION...]: the dev services again, the update listed as the newest
# package.
serve() { restart_devservices "$devservices" "$assets" --package "$work/newer.zip" --hash newer "$@"; }

# whole ZIP: the content directory holds exactly the files of ZIP, each with
# its bytes (the downloaded archive itself may lie beside them).
whole() {
  python3 - "$1" "$data/webserver" <<'EOF'
import os, sys, zipfile, zlib
package, content = sys.argv[1:]
with zipfile.ZipFile(package) as archive:
    entries = {i.filename: i for i in archive.infolist() if not i.is_dir()}
found = {os.path.relpath(os.path.join(d, f), content)
         for d, _, files in os.walk(content) for f in files}
for name, info in entries.items():
    path = os.path.join(content, name)
    if name not in found:
        sys.exit(f"{name} is missing")
    with open(path, "rb") as f:
        if zlib.crc32(f.read()) != info.CRC:
            sys.exit(f"{name} has other bytes")
extra = found - set(entries) - {"newer"}
if extra:
    sys.exit(f"files no package holds: {sorted(extra)}")
EOF
}

# Every file of the data directory but the logs and the crash reports (which
# record the failed update), with its checksum.
digest() {
  (cd "$data" && find . \( -path ./logs -o -path ./crashreports \) -prune -o -type f -print0 |
    sort -z | xargs -0 sha1sum)
}

# The first start, with the network broken, installs the built-in package
# and keeps it; that installation is what every round starts from.
serve --package-reset-after 1000
run_update "$limit"
[[ $out == "update: ok builtin-1" ]] || fail "the first start printed: $out"
why=$(whole "$assets/package.zip") || fail "the built-in installation: $why"
cp -a "$data" "$work/installed"

declare -A tally=() reasons=()
for ((i = 0; i < rounds; i++)); do
  rm -rf "$data"
  cp -a "$work/installed" "$data"
  before=$(digest)
  cut=$(((RANDOM << 15 | RANDOM) % size))
  serve "--package-$mode-after" "$cut"
  run_update "$limit"
  round="round $i, cut at byte $cut of $size"
  [[ $out == "update: ok builtin-1" ]] || fail "$round: the run printed: $out"
  [[ "$(digest)" == "$before" ]] || fail "$round: the installed content changed"
  [[ ! -e $data/webserver.staging && ! -e $data/webserver.old ]] || fail "$round: a swap was left"
  reason=$(sed -n 's/.*the update did not complete; starting with the installed content: //p' \
    "$work/player.log")
  [[ -n $reason ]] || fail "$round: no error in the log"
  # Tallied by its kind: the loader's words, up to the first figure.
  kind=$(sed -E 's/.*(web request error|error): //; s/ state:.*//; s/[ :.@]*[0-9].*//' <<<"$reason" |
    head -n 1)
  reasons[$kind]=$((${reasons[$kind]:-0} + 1))
  hits=$(grep -c "GET /packages/newer.zip" "$work/dev.log" || true)
  tally[attempts]=$((${tally[attempts]:-0} + hits))
  tally[cuts]=$((${tally[cuts]:-0} + 1))

  serve
  run_update "$limit"
  [[ $out == "update: ok newer" ]] || fail "$round: the next start printed: $out"
  why=$(whole "$work/newer.zip") || fail "$round: after the next start: $why"
  tally[recovered]=$((${tally[recovered]:-0} + 1))
done
echo "download $mode: $rounds runs cut within $size bytes (${tally[attempts]} attempts)," \
  "${tally[cuts]} kept the installed content whole, ${tally[recovered]} recovered on the next start, 0 lost;" \
  "logged: $(for k in "${!reasons[@]}"; do echo "$k (${reasons[$k]})"; done | sort | paste -sd';')"
