#!/usr/bin/env bash
# Cross-builds the Windows (64-bit) plug-ins and command-line host with MinGW-w64 into
# build/windows/bin: Velmora.vst3 (its binary in Contents/x86_64-win), Velmora.clap and
# velmora.exe, with the compiler's runtime linked in. --with-tests also builds the tests that the
# test command runs under Wine. Installs the packages it needs first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=OFF
for argument in "$@"; do
  case "$argument" in
    --with-tests) tests=ON ;;
    *)
      echo "usage: $0 [--with-tests]" >&2
      exit 2
      ;;
  esac
done

./scripts/setup.sh
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS="$tests"
cmake --build build/windows -j"$(nproc)"

# Nothing but Windows's own DLLs may be imported: a MinGW runtime DLL (libstdc++, libgcc,
# libwinpthread) would have to lie beside the binary on the user's machine.
binaries=(build/windows/bin/Velmora.vst3/Contents/x86_64-win/Velmora.vst3
  build/windows/bin/Velmora.clap build/windows/bin/velmora.exe)
for binary in "${binaries[@]}"; do
  imports="$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')"
  foreign="$(grep -viE '^(kernel32|user32|gdi32|opengl32|shell32|comdlg32|msvcrt)\.dll$' \
    <<<"$imports" || true)"
  if [ -n "$foreign" ]; then
    echo "$binary imports DLLs that Windows does not ship: $foreign" >&2
    exit 1
  fi
done
echo "Windows build in build/windows/bin: Velmora.vst3, Velmora.clap, velmora.exe"
