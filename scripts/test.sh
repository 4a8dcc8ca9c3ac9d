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

# The output depends neither on the C library nor on the instruction set that runs the maths'
# batches. The suite runs again with the C library's optimised paths switched off, and the chain,
# analysis and maths tests in a build without the AVX2 batches; then one synthesised mix,
# processed with every stage active and analysed, must come out of all three byte for byte the
# same.
unoptimised_library="GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA"
env "$unoptimised_library" ctest --test-dir build/test --output-on-failure -j"$jobs" -LE long
cmake -S . -B build/no-avx2 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=ON \
  -DVELMORA_PLUGINS=OFF -DVELMORA_MATHS_AVX2=OFF
cmake --build build/no-avx2 -j"$jobs" --target velmora dsp_tests analysis_tests core_tests
for t in dsp/dsp_tests analysis/analysis_tests core/core_tests; do
  "build/no-avx2/tests/$t" --gtest_brief=1
done
renders="$(mktemp -d)"
trap 'rm -rf "$renders"' EXIT
build/test/tests/ui/make_demo_signals "$renders/mix.wav" "$renders/reference.wav" >/dev/null
# Every stage of the chain at work.
stage_settings=(--set role=1 --set intensity=80 --set low=60 --set resonance=4 --set res_hz=700
  --set presence=50 --set ess=70 --set glue=60 --set depth=40 --set width=150 --set punch=50
  --set color=40 --set input=2 --set output=-1 --set match=1)
# Each configuration renders in a folder of its own under the same relative names, since the
# reports name the files they read and wrote.
render() {
  local name="$1"
  shift
  mkdir "$renders/$name"
  (
    cd "$renders/$name"
    "$@" process ../mix.wav processed.wav --json "${stage_settings[@]}" >process.json
    "$@" info --json >info.json
    "$@" analyze ../mix.wav --json >mix.json
    "$@" analyze processed.wav --json >processed.json
  )
}
same_as_normal() {
  local name="$1" file
  for file in processed.wav process.json info.json mix.json processed.json; do
    cmp "$renders/normal/$file" "$renders/$name/$file"
  done
}
render normal "$PWD/build/test/bin/velmora"
render unoptimised-library env "$unoptimised_library" "$PWD/build/test/bin/velmora"
render no-avx2 "$PWD/build/no-avx2/bin/velmora"
for name in unoptimised-library no-avx2; do
  same_as_normal "$name"
done
echo "process, analyze and info: the same bytes in all three configurations"

# The bad-call table against the shipped VST3, CLAP and LV2 binaries under a memory checker: an
# invalid read or write fails it even where nothing crashes.
valgrind --quiet --error-exitcode=1 build/test/tests/host/host_tests --gtest_brief=1 \
  --gtest_filter='BadCalls*'

# The Windows build, cross-compiled with MinGW-w64, run under Wine in a prefix of its own inside
# the build folder (created on first use, about 700 MB): nothing of the user's is touched. The
# command-line host renders and reports the same bytes as the Linux build; the VST3 and CLAP
# binaries play a saved project as the Linux binaries do, to the bit; paths with spaces and letters from
# several scripts work for input, output (an existing file replaced) and the reference.
windows_started=$SECONDS
./scripts/build-windows.sh --with-tests
export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
# One Wine server kept for every run below and ended with the script; then the prefix made (or
# brought up to date).
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true; rm -rf "$renders"' EXIT
"$wine" wineboot --init 2>/dev/null
windows_tool="$PWD/build/windows/bin/velmora.exe"
render windows "$wine" "$windows_tool"
same_as_normal windows
echo "process, analyze and info: the same bytes from the Windows build under Wine"

mkdir "$renders/plugins-linux" "$renders/plugins-windows"
VELMORA_RENDER_INPUT="$renders/mix.wav" VELMORA_RENDER_FOLDER="$renders/plugins-linux" \
  build/test/tests/host/host_tests --gtest_brief=1 --gtest_filter='*SavedProject.*'
VELMORA_RENDER_INPUT="$renders/mix.wav" VELMORA_RENDER_FOLDER="$renders/plugins-windows" \
  ctest --test-dir build/windows --output-on-failure
for file in vst3.wav clap.wav; do
  cmp "$renders/plugins-linux/$file" "$renders/plugins-windows/$file"
done
echo "VST3 and CLAP: the Windows binaries under Wine render a restored project as the Linux ones do"

unusual="$renders/carpeta ñ λ 音"
mkdir "$unusual"
cp "$renders/mix.wav" "$unusual/mezcla ñ 音.wav"
cp "$renders/reference.wav" "$unusual/referencia λ.wav"
echo "an older render" >"$unusual/salida ж.wav"
(
  cd "$unusual"
  "$wine" "$windows_tool" process "mezcla ñ 音.wav" "salida ж.wav" --json "${stage_settings[@]}" \
    >process.json
  "$wine" "$windows_tool" analyze "mezcla ñ 音.wav" --live --reference "$unusual/referencia λ.wav" \
    --json >live.json
)
cmp "$renders/normal/processed.wav" "$unusual/salida ж.wav"
grep -q '"output": "salida ж.wav"' "$unusual/process.json"
grep -q '"referenceStatusMeaning": "ready"' "$unusual/live.json"
# The mix check lists the folder by its name and reads every file in it (3: a High-confidence
# finding).
status=0
(cd "$renders" && "$wine" "$windows_tool" analyze "$(basename "$unusual")" --json) \
  >"$renders/batch.json" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || { echo "analyze of the folder exited $status" >&2; exit 1; }
grep -q 'mezcla ñ 音.wav' "$renders/batch.json"
grep -q 'referencia λ.wav' "$renders/batch.json"
leftovers="$(find "$unusual" -name '*.tmp-*')"
[ -z "$leftovers" ] || { echo "temporary files left behind: $leftovers" >&2; exit 1; }
# The off-screen editor renderer needs Mesa, which the Windows build leaves out; the command
# says so and fails.
if "$wine" "$windows_tool" render-editor "$renders/editor.png" 2>"$renders/render-editor.txt"; then
  echo "render-editor claimed to work in the Windows build" >&2
  exit 1
fi
grep -q "no off-screen renderer" "$renders/render-editor.txt"
# The demo synthesises, processes and analyses to the same bytes on both systems (the Windows
# build names the pictures it cannot draw instead).
build/test/bin/velmora demo "$renders/demo-linux" >/dev/null
"$wine" "$windows_tool" demo "$renders/demo-windows" >/dev/null
for file in before.wav after.wav; do
  cmp "$renders/demo-linux/$file" "$renders/demo-windows/$file"
done
echo "Windows paths: input, output, reference and the mix check in '$(basename "$unusual")'"
echo "Windows build and Wine tests: $((SECONDS - windows_started)) s"

# The release packages made from these builds (the Debian package and the Windows setup
# program), installed, used and removed: in a scratch root by dpkg, and in the Wine prefix above
# by the setup program and its uninstaller; the installed tools and plug-ins render the mix as
# the builds did.
./scripts/check-packages.sh "$renders" "${stage_settings[@]}"

# The WAV reader under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer for about a
# minute, seeded with the reader test table's files.
./fuzz/run.sh 60

# The thread code under ThreadSanitizer: the capture ring under a producer and a consumer, the
# worker, and the whole plug-in with `run`, states and the editor's accessors on three threads.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=thread \
  -DVELMORA_PLUGINS=OFF -DVELMORA_TESTS=ON
cmake --build build/tsan -j"$jobs" --target engine_tests stress_harness
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build/tsan/tests/engine/engine_tests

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
