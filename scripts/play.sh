#!/usr/bin/env bash
# Builds Unchained and plays the sample demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DUNCHAINED_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
exec build/bin/unchained build/demo/sample.str "$@"
