#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need. Safe to run again:
# packages already present are skipped, and the package lists are refreshed once.
set -euo pipefail

packages=(
  # build
  cmake g++ pkg-config dpf-source
  libgl-dev libx11-dev libxext-dev libxcursor-dev libxrandr-dev fonts-dejavu-core
  # tests, benchmarks, fuzzing, cross-checks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev
  libebur128-dev libsndfile1-dev
  # the memory checker the bad-call table of the host tests runs under
  valgrind
  # the editor drawn off screen (Mesa's software OpenGL) into PNG files, and its real window
  # opened and captured on a virtual X server, which draws OpenGL with Mesa's software driver
  libosmesa6-dev libpng-dev xvfb xauth libgl1-mesa-dri
  # the maths: MPFR as the accuracy tests' reference, mpmath for the coefficient script
  libmpfr-dev python3-mpmath
  # a real host's VST3 scanner, for the host-level load test
  ardour
  # a real LV2 host run headless: jalv on a private JACK server (dummy driver), audio in and
  # out through jack-stdio; LV2's published schemas and their validator
  jalv jackd2 jack-stdio lv2-dev sordi
  # the Windows build: MinGW-w64's cross compiler (the -posix one has std::thread) and Wine's
  # 64-bit loader to run its tests
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine64
  # the release packages: NSIS for the Windows setup program (built here, run under Wine to
  # check it), and for the Debian package dpkg-shlibdeps (its dependencies), lintian and man
  # (the manual page read back)
  nsis dpkg-dev lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
