#!/usr/bin/env bash
# Builds Unchained and plays the sample demo, or, given an XM song first,
# the sample demo's show with that song:
#   scripts/play.sh                 the sample demo with its own song
#   scripts/play.sh SONG.xm [ARGS]  the sample show with SONG.xm
# Answer 1 (UltraSound) or 2 (Interwave) at the music question to hear it;
# ULTRASND defaults to the emulated card's settings.
set -euo pipefail
cd "$(dirname "$0")/.."
song=""
if [ $# -gt 0 ] && [[ "$1" == *.xm || "$1" == *.XM ]]; then
  song="$(realpath "$1")"
  shift
fi
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DUNCHAINED_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
export ULTRASND="${ULTRASND:-220,1,1,7,7}"
demo=build/demo/sample.str
if [ -n "$song" ]; then
  demo=build/demo/user-song.str
  build/bin/unchained-pack -o "$demo" --module build/demo/demo_music.mod \
    --module build/demo/demo_render.mod --song "$song" --raw build/demo/sample.dat
fi
exec build/bin/unchained "$demo" "$@"
