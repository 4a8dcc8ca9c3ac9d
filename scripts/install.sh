#!/usr/bin/env bash
# Sets up a fresh machine, builds the plug-in (Release), installs the VST3, LV2 and CLAP bundles
# into the user's ~/.vst3, ~/.lv2 and ~/.clap, and runs the main job: the demo, which shows the
# whole product at work on a synthesised mix and leaves its files in build/velmora-demo.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
cmake --build build/release -j"$(nproc)"
cmake --install build/release --prefix "$HOME"

./build/release/bin/velmora demo build/velmora-demo
