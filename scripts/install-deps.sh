#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing need.
set -euo pipefail
packages=(
  build-essential cmake pkg-config g++-multilib
  libunicorn-dev libsdl2-dev libpng-dev libsamplerate0-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  gzip pigz zopfli libdeflate-tools
  clang libclang-rt-14-dev xvfb xauth
  libxmp-dev openmpt123 heroes-sound-tracks
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
