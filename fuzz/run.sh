#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time (seconds, default 60): the WAV reader's, seeded
# with the reader test table's files, and host sessions of the shipped CLAP, VST3 and LV2 binaries.
# Exits non-zero when a fuzzer finds a fault.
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

# The plug-in binaries under the sanitizers, and a host session of each. The product builds
# with GCC, so its binaries are instrumented by GCC and take the sanitizers' runtime from the
# clang-built target that loads them; GCC's comparison tracing gives the fuzzer some guidance
# inside the plug-in (its edge coverage is the target's own).
plugins=build/fuzz-plugins
cmake -S . -B "$plugins" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=address \
  -DVELMORA_SANITIZER_RUNTIME_FROM_HOST=ON -DVELMORA_TESTS=OFF -DVELMORA_OFFSCREEN_EDITOR=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize-coverage=trace-cmp >/dev/null
cmake --build "$plugins" -j"$(nproc)" --target Velmora-clap Velmora-vst3 Velmora-lv2
# The plug-ins' own leak reports would stop a session at its first input: an instance's thread
# and the framework's globals live until the module goes, which a fuzzer never sees.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for format in clap vst3 lv2; do
  rm -rf "$build/seeds-$format"
  mkdir -p "$build/corpus-$format" "$build/seeds-$format"
  # The sessions the host tests play start the corpus.
  VELMORA_FUZZ_WRITE_SEEDS="$build/seeds-$format" "$build/${format}_session_fuzz"
  export VELMORA_FUZZ_CLAP="$PWD/$plugins/bin/Velmora.clap"
  export VELMORA_FUZZ_VST3="$PWD/$plugins/bin/Velmora.vst3/Contents/x86_64-linux/Velmora.so"
  export VELMORA_FUZZ_LV2="$PWD/$plugins/bin/Velmora.lv2/Velmora.so"
  "$build/${format}_session_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=30 \
    -use_value_profile=1 -len_control=0 \
    -print_final_stats=1 -artifact_prefix="$build/$format-" "$build/corpus-$format" "$build/seeds-$format"
done
