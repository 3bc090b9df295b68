#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for SECONDS
# (default 600) on its seeds. Findings land in build-fuzz/fuzz-findings/.
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#   scripts/fuzz.sh --list
# Targets: stream (the gzip reader, on seeds made by the usual compressors),
# loader (the module records), demo (a whole demo on the deterministic
# machine), environment (ULTRASND and GAMMA); the last three start from the
# seeds in fuzz/seeds/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(stream loader demo environment)
if [ "${1:-}" = "--list" ]; then
  echo "${targets[@]}"
  exit 0
fi
target="${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]}"
seconds="${2:-600}"
shift $(( $# < 2 ? $# : 2 ))
case " ${targets[*]} " in
  *" $target "*) ;;
  *) echo "fuzz.sh: no target '$target' (targets: ${targets[*]})" >&2; exit 2 ;;
esac
build=build-fuzz

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNCHAINED_FUZZ=ON -DUNCHAINED_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target "fuzz_$target"

corpus="$build/fuzz-corpus/$target"
seeds="$build/fuzz-seeds/$target"
findings="$build/fuzz-findings"
mkdir -p "$corpus" "$seeds" "$findings"

options=()
case "$target" in
  stream)
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    # A seed: the read-size prefix (byte 0 = how many 16-bit sizes follow),
    # then the member.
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
    max_len=45000
    ;;
  loader) max_len=65536 ;;
  # Unicorn keeps a block of its own per engine (scripts/lsan.supp), which
  # would make libFuzzer look for leaks after every unit of this target;
  # the others look for the host's.
  demo) max_len=262144; options+=(-detect_leaks=0) ;;
  environment) max_len=2048 ;;
esac
if [ -d "fuzz/seeds/$target" ]; then
  cp fuzz/seeds/"$target"/* "$seeds"/
fi
# The sample demo, where a build made it: its two module records and its
# song (the loader's seed), and with the answers for the UltraSound and
# colour in front (the whole demo's).
records() {  # INFLATED: its records and song block, without the 3D module's data
  local at=0 record part count
  word() { od -An -tu4 -j"$1" -N4 "$2" | tr -d ' '; }
  for record in 1 2; do
    for part in image relocations exports; do
      count="$(word "$at" "$1")"
      if [ "$part" = image ]; then at=$((at + 4 + count)); else at=$((at + 4 + 4 * count)); fi
    done
  done
  at=$((at + 4 + $(word "$at" "$1")))
  head -c "$at" "$1"
}
for sample in build-test/demo/sample.str build/demo/sample.str; do
  [ -f "$sample" ] || continue
  inflated="$(mktemp)"
  gzip -dc < "$sample" > "$inflated"
  case "$target" in
    loader) records "$inflated" > "$seeds/sample" ;;
    demo) { printf '\x09\x00'; records "$inflated"; } > "$seeds/sample" ;;
  esac
  rm -f "$inflated"
  break
done

ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
  -artifact_prefix="$findings/$target-" -print_final_stats=1 -report_slow_units=60 \
  "${options[@]}" "$@" "$corpus" "$seeds"
