#!/usr/bin/env bash
# Makes the four release artefacts from binaries already built, into OUTDIR:
#   velmora-VERSION-linux-x86_64.tar.gz      the Linux bundles, the tool, INSTALL.txt, LICENSE.txt
#   velmora-VERSION-windows-x86_64.zip       the same for Windows
#   velmora-VERSION-windows-x86_64-setup.exe the Windows setup program (NSIS)
#   velmora_VERSION_amd64.deb                the Debian package
# scripts/package.sh calls it on the release builds; the test command's package checks call it
# on the builds the tests ran, so that what is checked is made by the same steps as what ships.
#
# usage: scripts/make-packages.sh LINUX_BIN WINDOWS_BIN OUTDIR
#   LINUX_BIN    a Linux build's bin folder (velmora, Velmora.vst3, Velmora.lv2, Velmora.clap)
#   WINDOWS_BIN  a Windows build's bin folder (velmora.exe, Velmora.vst3, Velmora.clap)
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 LINUX_BIN WINDOWS_BIN OUTDIR" >&2
  exit 2
fi
linux_bin="$(realpath "$1")"
windows_bin="$(realpath "$2")"
mkdir -p "$3"
out="$(realpath "$3")"
cd "$(dirname "$0")/.."
tree="$PWD"

# Identity and licence as the plug-in itself reports them.
info="$("$linux_bin/velmora" info --json)"
field() { sed -n "s/^  \"$1\": \"\\(.*\\)\",\$/\\1/p" <<<"$info"; }
version="$(field versionText)"
maker="$(field maker)"
licence="$(field license)"
homepage="$(field homePage)"
[ -n "$version" ] && [ -n "$maker" ] && [ -n "$licence" ] && [ -n "$homepage" ] || {
  echo "cannot read the version, maker, licence and home page from velmora info" >&2
  exit 1
}
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || {
  echo "the version '$version' is not three numbers: the setup program and the package need them" >&2
  exit 1
}
# Debian's Maintainer field needs an address, which the plug-in does not report; this one is at
# the home page's domain.
maintainer="$maker <packages@$(sed -E 's|^[a-z]+://([^/]+).*|\1|' <<<"$homepage")>"

# The same bytes from the same build: fixed order, times and owners.
stamp="$(git log -1 --format=%cI 2>/dev/null || echo 2026-01-01T00:00:00Z)"
export SOURCE_DATE_EPOCH="$(date -d "$stamp" +%s)"

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT

licence_text() {
  echo "VELMORA $version, by $maker. Licence: $licence."
}

linux="velmora-$version-linux-x86_64"
windows="velmora-$version-windows-x86_64"
setup="$windows-setup.exe"
deb="velmora_${version}_amd64.deb"
rm -f "$out/$linux.tar.gz" "$out/$windows.zip" "$out/$setup" "$out/$deb"

# Linux archive
mkdir "$staging/$linux"
cp -r "$linux_bin/Velmora.vst3" "$linux_bin/Velmora.lv2" "$linux_bin/Velmora.clap" \
  "$linux_bin/velmora" "$staging/$linux/"
licence_text >"$staging/$linux/LICENSE.txt"
cat >"$staging/$linux/INSTALL.txt" <<TEXT
VELMORA $version for Linux (x86_64)

On Debian and its derivatives, $deb installs everything below for every user, and the
package manager removes it again:  sudo apt install ./$deb

Otherwise copy each plug-in format where hosts look for it, for your user or (as root) for
everyone:

  Velmora.vst3  ->  ~/.vst3/   or  /usr/lib/vst3/
  Velmora.lv2   ->  ~/.lv2/    or  /usr/lib/lv2/
  Velmora.clap  ->  ~/.clap/   or  /usr/lib/clap/

For example:  mkdir -p ~/.vst3 && cp -r Velmora.vst3 ~/.vst3/

velmora is the command-line host (velmora --help); copy it into a folder on your PATH, such as
~/.local/bin/. It uses the system's libraries, among them Mesa's OSMesa and libpng (on Debian:
libosmesa6, libpng16-16). Then let your DAW rescan its plug-ins.

$(licence_text)
TEXT

# Windows archive
mkdir "$staging/$windows"
cp -r "$windows_bin/Velmora.vst3" "$windows_bin/Velmora.clap" "$windows_bin/velmora.exe" \
  "$staging/$windows/"
licence_text | sed 's/$/\r/' >"$staging/$windows/LICENSE.txt"
sed 's/$/\r/' >"$staging/$windows/INSTALL.txt" <<TEXT
VELMORA $version for Windows (64-bit)

$setup installs everything below for you, and Windows's list of
installed programs removes it again.

Otherwise copy each plug-in format where hosts look for it (the folders need administrator
rights):

  Velmora.vst3 (the whole folder)  ->  C:\\Program Files\\Common Files\\VST3\\
  Velmora.clap                     ->  C:\\Program Files\\Common Files\\CLAP\\

Without administrator rights, the CLAP file may go to %LOCALAPPDATA%\\Programs\\Common\\CLAP\\
instead. Then let your DAW rescan its plug-ins. There is no LV2 build for Windows.

velmora.exe is the command-line host (velmora --help); it needs nothing beside it. Put it in
any folder and run it from a command prompt there, or add the folder to your PATH. It cannot
draw the editor into a PNG (render-editor): that needs the Linux build.

$(licence_text)
TEXT

find "$staging" -exec touch -d "$stamp" {} +
tar -C "$staging" --sort=name --owner=0 --group=0 --numeric-owner --mtime="$stamp" \
  -czf "$out/$linux.tar.gz" "$linux"
(cd "$staging" && python3 - "$windows" "$out/$windows.zip" <<'PYTHON'
import os, sys, zipfile
root, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, dirs, files in sorted(os.walk(root)):
        for name in sorted(files):
            archive.write(os.path.join(folder, name))
PYTHON
)

# Windows setup program, from the archive's files. Its uninstaller deletes the VST3 bundle file
# by file, so that nothing the user put beside it goes too.
remove_vst3="$staging/remove-vst3.nsh"
(
  cd "$staging/$windows"
  find Velmora.vst3 -type f | sort -r | sed 's|/|\\|g; s|.*|Delete "$COMMONFILES64\\VST3\\&"|'
  find Velmora.vst3 -depth -type d | sed 's|/|\\|g; s|.*|RMDir "$COMMONFILES64\\VST3\\&"|'
) >"$remove_vst3"
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DVERSION4="$version.0" -DPUBLISHER="$maker" -DHOMEPAGE="$homepage" \
  -DSTAGING="$staging/$windows" -DREMOVE_VST3="$remove_vst3" -DOUTFILE="$out/$setup" \
  "$tree/packaging/windows/velmora.nsi"

# Debian package, laid out as debhelper would (debian/control beside debian/velmora/) so that
# dpkg-shlibdeps finds the package each library comes from.
package="$staging/deb/debian/velmora"
install -d "$package/DEBIAN" "$package/usr/bin" "$package/usr/lib/vst3" "$package/usr/lib/lv2" \
  "$package/usr/lib/clap" "$package/usr/share/doc/velmora" "$package/usr/share/man/man1"
install -m 0755 "$linux_bin/velmora" "$package/usr/bin/velmora"
cp -r "$linux_bin/Velmora.vst3" "$package/usr/lib/vst3/"
cp -r "$linux_bin/Velmora.lv2" "$package/usr/lib/lv2/"
cp "$linux_bin/Velmora.clap" "$package/usr/lib/clap/"
# Modules are loaded, not run: no execute bit, and no symbols or debug information but the
# entry points a host looks up.
find "$package/usr/lib" -type d -exec chmod 0755 {} +
find "$package/usr/lib" -type f -exec chmod 0644 {} +
strip --remove-section=.comment --remove-section=.note "$package/usr/bin/velmora"
find "$package/usr/lib" -type f \( -name '*.so' -o -name '*.clap' \) \
  -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
python3 "$tree/packaging/debian/manpage.py" "$linux_bin/velmora" "${stamp:0:10}" |
  gzip -9n >"$package/usr/share/man/man1/velmora.1.gz"
cat >"$package/usr/share/doc/velmora/copyright" <<TEXT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: VELMORA
Upstream-Contact: $maintainer
Source: $homepage

Files: *
Copyright: ${stamp:0:4} $maker
License: $licence
 $(licence_text)
TEXT
cat <<TEXT | gzip -9n >"$package/usr/share/doc/velmora/changelog.gz"
velmora ($version) stable; urgency=medium

  * VELMORA $version.

 -- $maintainer  $(date -R -d "$stamp")
TEXT
cat >"$staging/deb/debian/control" <<TEXT
Source: velmora
Maintainer: $maintainer

Package: velmora
Architecture: amd64
TEXT
depends="$(
  cd "$staging/deb"
  dpkg-shlibdeps -O -edebian/velmora/usr/bin/velmora \
    $(find debian/velmora/usr/lib -type f \( -name '*.so' -o -name '*.clap' \) -printf '-e%p ') \
    | sed -n 's/^shlibs:Depends=//p'
)"
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
cat >"$package/DEBIAN/control" <<TEXT
Package: velmora
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$package" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Homepage: $homepage
Description: stereo audio plug-in that diagnoses and corrects a mix
 VELMORA listens to the mix or stem on its input, measures its spectrum,
 loudness, peaks, stereo image and resonances, turns the measurements into
 cautious findings and proposes settings for its own corrective chain.
 .
 This package holds the plug-in as VST3 (/usr/lib/vst3), LV2 (/usr/lib/lv2)
 and CLAP (/usr/lib/clap), and the command-line host velmora, which analyses,
 compares and processes WAV files through the plug-in.
TEXT
(cd "$package" && find usr -type f | sort | xargs md5sum) >"$package/DEBIAN/md5sums"
chmod 0644 "$package/DEBIAN/control" "$package/DEBIAN/md5sums"
find "$package" -exec touch -d "$stamp" {} +
dpkg-deb --root-owner-group -Zxz --build "$package" "$out/$deb" >/dev/null

ls -l "$out/$linux.tar.gz" "$out/$windows.zip" "$out/$setup" "$out/$deb"
