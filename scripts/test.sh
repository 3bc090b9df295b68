#!/usr/bin/env bash
# Builds Unchained with warnings as errors and runs the tests, then runs them
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNCHAINED_WERROR=ON \
  -DUNCHAINED_BENCH=ON >/dev/null
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DUNCHAINED_WERROR=ON \
  -DUNCHAINED_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
# The long runs (label "long": the sample demo's whole shows, the song
# comparisons, the sweeps) spend their time in emulated module code or
# reference players, which the sanitizers do not see; the first pass above
# runs them.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j"$jobs" \
  -LE long

# Every fuzz target (clang, in build-fuzz) for a minute, so none of them rots.
for target in $(scripts/fuzz.sh --list); do
  scripts/fuzz.sh "$target" 60
done

