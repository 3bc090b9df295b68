#!/usr/bin/env bash
# Builds the stream's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for SECONDS (default 600), on seeds
# made by the usual compressors. Findings land in build-fuzz/fuzz-findings/.
#   scripts/fuzz.sh [SECONDS] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
build=build-fuzz

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNCHAINED_FUZZ=ON -DUNCHAINED_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_stream

corpus="$build/fuzz-corpus/stream"
seeds="$build/fuzz-seeds/stream"
findings="$build/fuzz-findings"
mkdir -p "$corpus" "$seeds" "$findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A seed: the read-size prefix (byte 0 = how many 16-bit sizes follow), then
# the member.
seed() {  # NAME PREFIX-HEX COMMAND < DATA
  local name="$1" prefix="$2"
  shift 2
  { printf "%b" "$prefix"; "$@"; } > "$seeds/$name"
}
head -c 3000 stream/stream_reader.cpp > "$work/text"
head -c 2000 /dev/urandom > "$work/random"
{ head -c 20000 stream/huffman_blocks.cpp; head -c 20000 /dev/urandom; } > "$work/big"
printf 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' > "$work/run"
: > "$work/empty"
seed gzip-text '\x00' gzip -n -9 -c "$work/text"
seed gzip-text-reads '\x03\x01\x00\x07\x00\xff\x00' gzip -n -1 -c "$work/text"
seed gzip-random '\x01\x05\x00' gzip -n -c "$work/random"
seed gzip-run '\x02\x01\x00\x03\x00' gzip -n -c "$work/run"
seed gzip-empty '\x00' gzip -n -c "$work/empty"
seed zopfli-text '\x00' zopfli --i1 -c "$work/text"
seed libdeflate-text '\x01\x11\x00' libdeflate-gzip -12 -c "$work/text"
seed pigz-big '\x01\x00\x10' pigz -n -b 32 -c "$work/big"

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/bin/fuzz_stream" -max_total_time="$seconds" -max_len=45000 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$@" "$corpus" "$seeds"
