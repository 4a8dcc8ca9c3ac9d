#!/usr/bin/env bash
# Builds the release artefacts into dist/ from a Release build and the Windows build:
#   velmora-VERSION-linux-x86_64.tar.gz       the bundles, the tool, INSTALL.txt and the licence
#   velmora-VERSION-windows-x86_64.zip        the same for Windows
#   velmora-VERSION-windows-x86_64-setup.exe  the Windows setup program
#   velmora_VERSION_amd64.deb                 the Debian package
# (scripts/make-packages.sh makes them). Installs the packages it needs first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs="$(nproc)"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
cmake --build build/release -j"$jobs"
./scripts/build-windows.sh

rm -rf dist
./scripts/make-packages.sh build/release/bin build/windows/bin dist
