#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=ON
cmake --build build/test -j"$jobs"
# The exhaustive accuracy sweeps of the maths (label "long", a quarter of an hour) run on request:
# ctest --test-dir build/test -L long.
ctest --test-dir build/test --output-on-failure -j"$jobs" -LE long

# The WAV reader under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer for about a
# minute, seeded with the reader test table's files.
./fuzz/run.sh 60

# The thread code under ThreadSanitizer: the capture ring under a producer and a consumer, the
# worker, and the whole plug-in with `run`, states and the editor's accessors on three threads.
# Promptness checks are left to the normal build, where timings mean something.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=thread \
  -DVELMORA_PLUGINS=OFF -DVELMORA_TESTS=ON
cmake --build build/tsan -j"$jobs" --target engine_tests stress_harness
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build/tsan/tests/engine/engine_tests --gtest_filter='-*Prompt*:*AtTheNextFrame*'

# The hostile-host harness with every thread at work under ThreadSanitizer (four minutes of
# simulated audio: the sanitizer slows the chain tenfold), and under AddressSanitizer with
# UndefinedBehaviorSanitizer and LeakSanitizer (ten minutes). The normal build runs it from ctest
# above with ten minutes. A failure prints the seed to replay (`--seed N`); `--soak` runs longer.
build/tsan/tests/stress/stress_harness --audio-minutes 4
unset TSAN_OPTIONS
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=address \
  -DVELMORA_PLUGINS=OFF -DVELMORA_TESTS=ON
cmake --build build/asan -j"$jobs" --target stress_harness
ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
  build/asan/tests/stress/stress_harness --audio-minutes 10
