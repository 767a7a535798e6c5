#!/usr/bin/env bash
# A front-end packed with merolin-pack and published as the dev services'
# manifest and package goes through the start-up content update: the
# installed content is then exactly the packed directory. The same manifest
# with one byte of the package changed is refused on its SHA-256 and leaves
# the installed content as it was.
#
# usage: pack_update.sh DRIVER DEVSERVICES ASSETS WORK PACK
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
player_env "${@:1:4}"
devservices=$2
assets=$3
pack=$5
data=$work/data

# The front-end: nested directories, an empty one, a binary file, a blank in a name.
front=$work/front
mkdir -p "$front/js/lib" "$front/media/empty"
echo '<html><body>packed</body></html>' >"$front/index.html"
echo 'console.log("app")' >"$front/js/app.js"
echo 'export const x = 1;' >"$front/js/lib/x module.js"
head -c 200000 /dev/urandom >"$front/media/noise.bin"

"$pack" "$front" --out "$work/out" --base-url "$dev_base/packages/" >"$work/pack.out" ||
  fail "merolin-pack failed: $(cat "$work/pack.out")"
hash=$(sed -n 's/^hash //p' "$work/pack.out")
[[ $hash =~ ^[0-9a-f]{64}$ ]] || fail "merolin-pack printed: $(cat "$work/pack.out")"

# Every file of the data directory but the logs and the crash reports (which
# record a failed update), with its checksum.
digest() {
  (cd "$data" && find . \( -path ./logs -o -path ./crashreports \) -prune -o -print0 |
    sort -z | xargs -0 -I{} sh -c 'if [ -f "$1" ]; then sha1sum "$1"; else echo "$1"; fi' _ {})
}

# The first start installs the dev services' own package.
run_update 30
[[ $out == "update: ok served-2" ]] || fail "the first start printed: $out"
before=$(digest)

# The published manifest with a package one byte off, at the same size: the
# first entry's time in its local header, which nothing but the hash covers
# (a changed byte of data would fail the unzip's checksum too).
mkdir -p "$work/tampered"
cp "$work/out/$hash.zip" "$work/tampered/$hash.zip"
printf '\x5a' | dd of="$work/tampered/$hash.zip" bs=1 seek=10 conv=notrunc status=none
cmp -s "$work/out/$hash.zip" "$work/tampered/$hash.zip" && fail "the package was not changed"
tampered=$(sha256sum "$work/tampered/$hash.zip" | cut -d' ' -f1)
restart_devservices "$devservices" "$assets" --package "$work/tampered/$hash.zip" --hash "$hash" \
  --manifest "$work/out/manifest.json"
run_update 30
[[ $out == "update: ok served-2" ]] || fail "the tampered package: the run printed: $out"
grep -q "GET /packages/$hash.zip" "$work/dev.log" || fail "the package was never asked for"
grep -qF "the package's SHA-256 is $tampered, the manifest says $hash" "$work/player.log" ||
  fail "the log does not name both digests"
[[ "$(digest)" == "$before" ]] || fail "the tampered package changed the installed content"

# The package as published installs, and is the packed directory.
restart_devservices "$devservices" "$assets" --package "$work/out/$hash.zip" --hash "$hash" \
  --manifest "$work/out/manifest.json"
run_update 30
[[ $out == "update: ok $hash" ]] || fail "the published package: the run printed: $out"
# The downloaded archive stays beside the content it brought.
diff -r --exclude="$hash" "$front" "$data/webserver" >&2 || fail "the installed content differs"
[[ ! -e $data/webserver.staging && ! -e $data/webserver.old ]] || fail "a swap was left"
echo "pack update: $hash installed as packed; the tampered copy was refused"
