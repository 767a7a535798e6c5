#!/usr/bin/env bash
# The start-up content update on a data directory that runs out of space: a
# tmpfs sized, each round, so that the installed content and the downloaded
# package fit but the newer package's unpacking does not, at a random point
# of it. After each such run the installed content is whole and byte for
# byte as it was, nothing staged is left, the log names ENOSPC, and the run
# still ends with the installed content in force; once the space is given
# back the next start installs the update. Prints a tally. Mounting needs
# root: without it the script says so and exits 0, a skip.
#
# usage: disk_full.sh DRIVER DEVSERVICES ASSETS WORK [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
rounds=${5:-20}
data=$4/data
# A run killed before its trap leaves its mount behind: the work directory
# cannot be emptied over it.
if mountpoint -q "$data" 2>/dev/null; then umount "$data"; fi
probe=$(mktemp -d "${TMPDIR:-/tmp}/merolin-disk-full.XXXXXX")
if ! error=$(mount -t tmpfs -o size=1m tmpfs "$probe" 2>&1); then
  rmdir "$probe"
  echo "disk full: skipped: cannot mount a tmpfs: $error"
  exit 0
fi
umount "$probe"
rmdir "$probe"
player_env "${@:1:4}"
assets=$3
mkdir -p "$data"
mount -t tmpfs -o size=64m,mode=0755 tmpfs "$data"
trap 'stop_player; stop_devservices; umount "$data"' EXIT

# The update: the built-in package and 40 files that compress to almost
# nothing, so the download is small and the unpacking large.
python3 - "$assets/package.zip" "$work/newer.zip" <<'EOF'
import shutil, sys, zipfile
shutil.copy(sys.argv[1], sys.argv[2])
with zipfile.ZipFile(sys.argv[2], "a", zipfile.ZIP_DEFLATED) as archive:
    for i in range(40):
        archive.writestr(f"media/page{i:02}.txt", "".join(
            f"page {i} line {n}: the quick brown fox\n" for n in range(1600)))
EOF
restart_devservices "$2" "$assets" --package "$work/newer.zip" --hash newer

# whole ZIP: the content directory holds every file of ZIP with its bytes.
whole() {
  python3 - "$1" "$data/webserver" <<'EOF'
import os, sys, zipfile, zlib
package, content = sys.argv[1:]
with zipfile.ZipFile(package) as archive:
    for info in archive.infolist():
        path = os.path.join(content, info.filename)
        if not os.path.isfile(path):
            sys.exit(f"{info.filename} is missing")
        with open(path, "rb") as f:
            if zlib.crc32(f.read()) != info.CRC:
                sys.exit(f"{info.filename} has other bytes")
EOF
}
# The content and the configuration, with their checksums.
digest() { (cd "$data" && find config.txt webserver -type f -print0 | sort -z | xargs -0 sha1sum); }
used_kb() { df -k --output=used "$data" | tail -n 1 | tr -d ' '; }

# The sizes the rounds are cut from: what the built-in installation takes,
# and what the update adds while it unpacks.
run_update 30
[[ $out == "update: ok newer" ]] || fail "the first start printed: $out"
whole "$work/newer.zip" >/dev/null || fail "the first start: $(whole "$work/newer.zip")"
update_kb=$(used_kb)
rm -rf "${data:?}"/*
cp "$work/assets/config.txt" "$work/config.builtin"
# Built in, not updated: a manifest that names the built-in package.
restart_devservices "$2" "$assets" --package "$assets/package.zip" --hash builtin-1
run_update 30
[[ $out == "update: ok builtin-1" ]] || fail "the built-in installation printed: $out"
whole "$assets/package.zip" >/dev/null || fail "the built-in installation: $(whole "$assets/package.zip")"
installed_kb=$(used_kb)
mkdir "$work/installed"
cp -a "$data"/. "$work/installed/"
restart_devservices "$2" "$assets" --package "$work/newer.zip" --hash newer
download_kb=$(($(stat -c %s "$work/newer.zip") / 1024 + 8))
# The free space of a round: the download fits, the unpacking does not.
low=$((download_kb + 8)) high=$((update_kb - installed_kb - 16))
((high > low)) || fail "no room between ${low} and ${high} KiB"

declare -A tally=()
for ((i = 0; i < rounds; i++)); do
  mount -o remount,size=64m "$data"
  rm -rf "${data:?}"/*
  cp -a "$work/installed"/. "$data/"
  before=$(digest)
  free=$((low + (RANDOM << 15 | RANDOM) % (high - low)))
  mount -o remount,size=$(($(used_kb) + free))k "$data"
  round="round $i, ${free} KiB free"
  run_update 30
  [[ $out == "update: ok builtin-1" ]] || fail "$round: the run printed: $out"
  [[ "$(digest)" == "$before" ]] || fail "$round: the installed content changed"
  [[ ! -e $data/webserver.staging && ! -e $data/webserver.old ]] || fail "$round: a swap was left"
  grep -q "\[error\] .*ENOSPC" "$work/player.log" || fail "$round: the log does not name ENOSPC"
  grep -q "\[error\] .*the update did not complete; starting with the installed content" \
    "$work/player.log" || fail "$round: the log does not say the update failed"
  tally[full]=$((${tally[full]:-0} + 1))

  mount -o remount,size=64m "$data"
  run_update 30
  [[ $out == "update: ok newer" ]] || fail "$round: with space again the next start printed: $out"
  whole "$work/newer.zip" >/dev/null || fail "$round: after the next start: $(whole "$work/newer.zip")"
  tally[recovered]=$((${tally[recovered]:-0} + 1))
done
echo "disk full: $rounds updates ran out of space (${low}-${high} KiB free of the" \
  "$((update_kb - installed_kb)) KiB they need), ${tally[full]} kept the installed content whole" \
  "and named ENOSPC, ${tally[recovered]} installed the update once space was back, 0 lost"
