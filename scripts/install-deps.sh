#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quiet and quick
# when everything is already there; refreshes the package lists only when
# something has to be installed.
set -euo pipefail

packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  clang-format
  clang
  libclang-rt-14-dev
  lld
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libspdlog-dev
  libfmt-dev
  nlohmann-json3-dev
  libsqlite3-dev
  libssl-dev
  libglib2.0-dev
  libcurl4-openssl-dev
  libstb-dev
  libsndfile1-dev
  libkissfft-dev
  espeak-ng
  openssl
  curl
  libboost-dev
  libzip-dev
  libsdl2-dev
  libdeflate-dev
  zip
  unzip
  libarchive-tools
  libwebkit2gtk-4.1-dev
  xvfb
  xauth
  xdotool
  dbus-daemon
  nodejs
  chromium
  openjdk-17-jdk-headless
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
