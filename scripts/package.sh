#!/usr/bin/env bash
# Builds the release archives into dist/: velmora-VERSION-linux-x86_64.tar.gz and
# velmora-VERSION-windows-x86_64.zip, each with the plug-in bundles built for that system, the
# command-line host, INSTALL.txt (where each format goes there) and the licence. Installs the
# packages it needs first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs="$(nproc)"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
cmake --build build/release -j"$jobs"
./scripts/build-windows.sh

# Identity and licence as the plug-in itself reports them.
info="$(build/release/bin/velmora info --json)"
field() { sed -n "s/^  \"$1\": \"\\(.*\\)\",\$/\\1/p" <<<"$info"; }
version="$(field versionText)"
maker="$(field maker)"
licence="$(field license)"
[ -n "$version" ] && [ -n "$maker" ] && [ -n "$licence" ] || {
  echo "cannot read the version, maker and licence from velmora info" >&2
  exit 1
}

rm -rf dist
mkdir -p dist/staging
staging="$PWD/dist/staging"

licence_text() {
  echo "VELMORA $version, by $maker. Licence: $licence."
}

# Linux
linux="velmora-$version-linux-x86_64"
mkdir "$staging/$linux"
cp -r build/release/bin/Velmora.vst3 build/release/bin/Velmora.lv2 build/release/bin/Velmora.clap \
  build/release/bin/velmora "$staging/$linux/"
licence_text >"$staging/$linux/LICENSE.txt"
cat >"$staging/$linux/INSTALL.txt" <<TEXT
VELMORA $version for Linux (x86_64)

Copy each plug-in format where hosts look for it, for your user or (as root) for everyone:

  Velmora.vst3  ->  ~/.vst3/   or  /usr/lib/vst3/
  Velmora.lv2   ->  ~/.lv2/    or  /usr/lib/lv2/
  Velmora.clap  ->  ~/.clap/   or  /usr/lib/clap/

For example:  mkdir -p ~/.vst3 && cp -r Velmora.vst3 ~/.vst3/

velmora is the command-line host (velmora --help); copy it into a folder on your PATH, such as
~/.local/bin/. It uses the system's libraries, among them Mesa's OSMesa and libpng (on Debian:
libosmesa6, libpng16-16). Then let your DAW rescan its plug-ins.

$(licence_text)
TEXT

# Windows
windows="velmora-$version-windows-x86_64"
mkdir "$staging/$windows"
cp -r build/windows/bin/Velmora.vst3 build/windows/bin/Velmora.clap build/windows/bin/velmora.exe \
  "$staging/$windows/"
licence_text | sed 's/$/\r/' >"$staging/$windows/LICENSE.txt"
sed 's/$/\r/' >"$staging/$windows/INSTALL.txt" <<TEXT
VELMORA $version for Windows (64-bit)

Copy each plug-in format where hosts look for it (the folders need administrator rights):

  Velmora.vst3 (the whole folder)  ->  C:\\Program Files\\Common Files\\VST3\\
  Velmora.clap                     ->  C:\\Program Files\\Common Files\\CLAP\\

Without administrator rights, the CLAP file may go to %LOCALAPPDATA%\\Programs\\Common\\CLAP\\
instead. Then let your DAW rescan its plug-ins. There is no LV2 build for Windows.

velmora.exe is the command-line host (velmora --help); it needs nothing beside it. Put it in
any folder and run it from a command prompt there, or add the folder to your PATH. It cannot
draw the editor into a PNG (render-editor): that needs the Linux build.

$(licence_text)
TEXT

# The same bytes from the same build: fixed order, times and owners.
stamp="$(git log -1 --format=%cI 2>/dev/null || echo 2026-01-01T00:00:00Z)"
find "$staging" -exec touch -d "$stamp" {} +
tar -C "$staging" --sort=name --owner=0 --group=0 --numeric-owner --mtime="$stamp" \
  -czf "dist/$linux.tar.gz" "$linux"
(cd "$staging" && python3 - "$windows" "../$windows.zip" <<'PYTHON'
import os, sys, zipfile
root, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, dirs, files in sorted(os.walk(root)):
        for name in sorted(files):
            archive.write(os.path.join(folder, name))
PYTHON
)
rm -rf "$staging"
ls -l dist
