#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs the WAV reader's target under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time (seconds, default 60), seeded with the reader
# test table's files. Exits non-zero when the fuzzer finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build/fuzz

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

seeds="$build/seeds"
corpus="$build/corpus"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
"$build/make_wav_seeds" "$seeds"

# Inputs up to 64 KiB reach every rule but the size limits, which the test table covers.
"$build/reference_wav_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds"
