#!/usr/bin/env bash
# The Debian package and the Windows setup program, made by scripts/make-packages.sh from the
# test build (Linux) and the Windows build, installed, used and removed as a user would:
#
# - the .deb: its control fields, its dependencies against the libraries its binaries load,
#   its manual page and lintian; installed by dpkg into a scratch root, where the installed tool
#   renders the mix to the same bytes as the build and a real host's scanner loads the installed
#   VST3 bundle; removed by dpkg, which must leave nothing behind;
# - the setup program, under Wine in the Windows build's own prefix: a silent install into a
#   chosen folder, with the tool added to the user's PATH; the files where Windows hosts look;
#   the installed velmora.exe renders the mix as the Linux build does; the installed VST3 and
#   CLAP restore a saved project and render it as the Linux binaries do; the uninstaller named in
#   the system's list of programs removes every file and registry entry it made and leaves the
#   user's own PATH entries alone; a second install without the VST3 installs only the rest.
#
# usage: scripts/check-packages.sh [RENDERS [SETTING...]]
#   RENDERS  a folder holding what the test command rendered with the Linux test build:
#            mix.wav; normal/ with processed.wav, process.json and info.json from
#            `velmora process ../mix.wav processed.wav --json SETTING...` and `velmora info --json`
#            run inside normal/; plugins-linux/ with vst3.wav and clap.wav from the host tests'
#            saved-project renders of mix.wav. Without it, the check renders them itself with
#            the test build, with the parameters' defaults.
# Needs build/test and the Windows build with its tests (./scripts/build-windows.sh --with-tests).
set -euo pipefail
cd "$(dirname "$0")/.."
tree="$PWD"

if [ ! -x build/test/bin/velmora ] || [ ! -f build/windows/tests/windows/host_tests.exe ]; then
  echo "the package checks need build/test and build/windows with its tests:" \
    "run ./scripts/test.sh, or build them first" >&2
  exit 2
fi

started=$SECONDS
work="$tree/build/package-check"
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}
# Whether two files are the same, saying which differ when not.
same() {
  cmp "$1" "$2" || fail "$2 differs from $1"
}

if [ "$#" -gt 0 ]; then
  renders="$(realpath "$1")"
  shift
else
  renders="$work/renders"
  mkdir -p "$renders/normal" "$renders/plugins-linux"
  build/test/tests/ui/make_demo_signals "$renders/mix.wav" "$renders/reference.wav" >/dev/null
  (
    cd "$renders/normal"
    "$tree/build/test/bin/velmora" process ../mix.wav processed.wav --json >process.json
    "$tree/build/test/bin/velmora" info --json >info.json
  )
  VELMORA_RENDER_INPUT="$renders/mix.wav" VELMORA_RENDER_FOLDER="$renders/plugins-linux" \
    build/test/tests/host/host_tests --gtest_brief=1 --gtest_filter='*SavedProject.*'
fi
settings=("$@")
for file in mix.wav normal/processed.wav normal/process.json normal/info.json \
  plugins-linux/vst3.wav plugins-linux/clap.wav; do
  [ -f "$renders/$file" ] || fail "$renders/$file is missing"
done

# The tool's renders in a folder of their own beside normal/, under the same relative names,
# since the report names the files it read and wrote; they must be normal/'s bytes.
render_like_normal() {
  local name="$1"
  shift
  mkdir "$renders/$name"
  (
    cd "$renders/$name"
    "$@" process ../mix.wav processed.wav --json "${settings[@]}" >process.json ||
      fail "$* process failed"
    "$@" info --json >info.json || fail "$* info failed"
  )
  for file in processed.wav process.json info.json; do
    same "$renders/normal/$file" "$renders/$name/$file"
  done
}

./scripts/make-packages.sh build/test/bin build/windows/bin "$work/packages"
version="$(build/test/bin/velmora --version | cut -d' ' -f2)"
maker="$(sed -n 's/^  "maker": "\(.*\)",$/\1/p' "$renders/normal/info.json")"
licence="$(sed -n 's/^  "license": "\(.*\)",$/\1/p' "$renders/normal/info.json")"
deb="$work/packages/velmora_${version}_amd64.deb"
setup="$work/packages/velmora-$version-windows-x86_64-setup.exe"
[ -f "$deb" ] && [ -f "$setup" ] || fail "make-packages.sh did not write $deb and $setup"

# ---- The Debian package ----

control() { dpkg-deb --field "$deb" "$1"; }
[ "$(control Package)" = velmora ] || fail "Package is '$(control Package)'"
[ "$(control Version)" = "$version" ] || fail "Version is '$(control Version)', not $version"
[ "$(control Architecture)" = amd64 ] || fail "Architecture is '$(control Architecture)'"
[[ "$(control Maintainer)" =~ ^"$maker "\<[^@\>]+@[^@\>]+\>$ ]] ||
  fail "Maintainer '$(control Maintainer)' is not '$maker <address>'"
for name in Section Priority Installed-Size Homepage Description; do
  [ -n "$(control "$name")" ] || fail "the control file has no $name"
done

contents="$work/deb-contents"
dpkg-deb -x "$deb" "$contents"
# Every file of the build's bundles, where Linux hosts look for each format.
mapfile -t expected_files < <(
  cd build/test/bin
  echo usr/bin/velmora
  find Velmora.vst3 -type f | sed 's|^|usr/lib/vst3/|'
  find Velmora.lv2 -type f | sed 's|^|usr/lib/lv2/|'
  echo usr/lib/clap/Velmora.clap
  printf '%s\n' usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz \
    usr/share/man/man1/velmora.1.gz
)
actual="$(cd "$contents" && find . -type f | sed 's|^\./||' | sort)"
[ "$actual" = "$(printf '%s\n' "${expected_files[@]}" | sort)" ] ||
  fail "the package holds other files than expected: $(echo "$actual" | tr '\n' ' ')"
[ -x "$contents/usr/bin/velmora" ] || fail "/usr/bin/velmora is not executable"
grep -qF "License: $licence" "$contents/usr/share/doc/velmora/copyright" ||
  fail "the copyright file does not name the licence '$licence'"

# Every library a packaged binary loads comes from a package the .deb depends on. dpkg knows a
# library by the path its package put it at, which may lie behind links, so both the path the
# loader finds and the file it leads to are asked for, all in one search of dpkg's database.
depends="$(control Depends)"
depends_names="$(sed 's/ *([^)]*)//g; s/ *, */\n/g' <<<"$depends")"
libraries="$(find "$contents/usr" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; \
  -print | xargs -n1 objdump -p | sed -n 's/^ *NEEDED *//p' | sort -u)"
[ -n "$libraries" ] || fail "no packaged binary loads a library: the search for them is wrong"
loader_paths="$(ldconfig -p)"
declare -A library_at=() owner_of=()
while read -r library; do
  path="$(awk -v lib="$library" '$1 == lib && /x86-64/ && !found { found = $NF }
    END { print found }' <<<"$loader_paths")"
  [ -n "$path" ] || fail "$library, which a packaged binary loads, is not on this system"
  library_at[$path]="$library"
  library_at[$(realpath "$path")]="$library"
done <<<"$libraries"
while IFS= read -r line; do
  path="${line#*: }"
  if [ -n "${library_at[$path]:-}" ]; then
    owner_of[${library_at[$path]}]="${line%%:*}"
  fi
done < <(dpkg -S "${!library_at[@]}" 2>/dev/null || true)
while read -r library; do
  owner="${owner_of[$library]:-}"
  [ -n "$owner" ] || fail "no package owns $library"
  grep -qxF "$owner" <<<"$depends_names" ||
    fail "$library comes from $owner, which Depends lacks: $depends"
done <<<"$libraries"
# And what it depends on can be installed here.
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt-simulate.txt" 2>&1 ||
  fail "apt cannot install the package's dependencies: $(cat "$work/apt-simulate.txt")"

# The manual page: roff that man reads without a warning, describing every command.
man_warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l \
  "$contents/usr/share/man/man1/velmora.1.gz" 2>&1 >"$work/velmora.1.txt")"
[ -z "$man_warnings" ] || fail "man warns about the manual page: $man_warnings"
for command in $(build/test/bin/velmora --help | sed -n '/^commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p'); do
  grep -q "^   $command\$" "$work/velmora.1.txt" || fail "the manual page lacks the command $command"
done
grep -q -- '--auto-fix' "$work/velmora.1.txt" || fail "the manual page lacks process's options"

# Errors and warnings both fail: a warning worth keeping needs an override with its reason.
lintian_status=0
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings"
echo "deb: control fields, dependencies, manual page and lintian pass"

# Installed and removed by dpkg in a scratch root. The root has no other packages, so the
# dependencies (checked above against this system) are not there to satisfy.
root="$work/deb-root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root() { dpkg --root="$root" --force-not-root "$@" >>"$work/dpkg.txt" 2>&1; }
# All but dpkg's own records.
root_files() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
before="$(root_files)"
dpkg_root --force-depends --install "$deb" || fail "dpkg --install failed: $(cat "$work/dpkg.txt")"
for file in "${expected_files[@]}"; do
  same "$contents/$file" "$root/$file"
done
render_like_normal deb "$root/usr/bin/velmora"
tests/host/ardour-scan.sh "$root/usr/lib/vst3/Velmora.vst3" >"$work/ardour-scan.txt" ||
  fail "the installed VST3 bundle did not load in the host's scanner: $(cat "$work/ardour-scan.txt")"
dpkg_root --purge velmora || fail "dpkg --purge failed: $(cat "$work/dpkg.txt")"
dpkg --root="$root" --status velmora >/dev/null 2>&1 && fail "dpkg still knows velmora after --purge"
left="$(root_files)"
[ "$left" = "$before" ] ||
  fail "dpkg --purge left behind: $(comm -13 <(echo "$before") <(echo "$left") | tr '\n' ' ')"
echo "deb: installed by dpkg, the tool renders the same bytes, the VST3 loads in a host's" \
  "scanner, and removal leaves nothing"

# ---- The Windows setup program, under Wine ----

export WINEPREFIX="$tree/build/windows/wine" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init 2>/dev/null
drive_c="$WINEPREFIX/drive_c"
common="$drive_c/Program Files/Common Files"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# Windows's registry tool prints CRLF lines.
reg_query() { "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }
reg_value() { reg_query "$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
# Everything an installer could write to, less Windows's own folder and the temporary files.
prefix_state() {
  (cd "$drive_c" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -print |
    sort)
  reg_query "$uninstall_key"
  reg_query 'HKCU\Environment'
}
# The uninstaller copies itself to a temporary folder and runs from there, so that it can delete
# itself, and the command returns at once; only the end of every process in the prefix shows
# that it has finished. The persistent server is ended for that, and started again after.
uninstall() {
  local command exe arguments
  command="$(reg_value "$uninstall_key\\Velmora" QuietUninstallString || true)"
  [[ "$command" =~ ^\"([^\"]+)\"\ (.*)$ ]] ||
    fail "QuietUninstallString is not '\"PROGRAM\" ARGUMENTS': $command"
  exe="${BASH_REMATCH[1]}"
  arguments="${BASH_REMATCH[2]}"
  "$wineserver" -k 2>/dev/null || true
  # shellcheck disable=SC2086 # the arguments are words, as Windows would split them
  "$wine" "$exe" $arguments
  "$wineserver" -w
  "$wineserver" -p
}

# What a failed run may have left is removed by hand, not by its uninstaller: files that a faulty
# uninstaller left would otherwise be in the state before and after, and go unnoticed.
rm -rf "$common/VST3/Velmora.vst3" "$common/CLAP/Velmora.clap" "$drive_c/Program Files/Velmora" \
  "$drive_c/Program Files/Velmora Tools"
rmdir "$common/VST3" "$common/CLAP" 2>/dev/null || true
"$wine" reg delete "$uninstall_key\\Velmora" /f >/dev/null 2>&1 || true

# A PATH entry of the user's own, which the uninstaller must keep; the prefix's own PATH, if it
# has one, comes back at the end.
original_path="$(reg_value 'HKCU\Environment' Path || true)"
restore_path() {
  if [ -n "$original_path" ]; then
    "$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$original_path" /f >/dev/null
  else
    "$wine" reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1 || true
  fi
}
trap 'restore_path; "$wineserver" -k 2>/dev/null || true' EXIT
user_path='C:\Tools\Before'
"$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$user_path" /f >/dev/null
state_before="$(prefix_state)"

# The chosen folder has spaces in its name. /D= takes the rest of the line unquoted, and Wine
# quotes an argument holding a space, so the folder goes word by word.
folder='C:\Program Files\Velmora Tools'
folder_unix="$drive_c/Program Files/Velmora Tools"
# shellcheck disable=SC2046 # split on purpose
"$wine" "$setup" /S /ADDTOPATH $(printf '/D=%s' "$folder") ||
  fail "the silent install failed"
same build/windows/bin/Velmora.vst3/Contents/x86_64-win/Velmora.vst3 \
  "$common/VST3/Velmora.vst3/Contents/x86_64-win/Velmora.vst3"
same build/windows/bin/Velmora.clap "$common/CLAP/Velmora.clap"
same build/windows/bin/velmora.exe "$folder_unix/velmora.exe"
grep -qF "Licence: $licence." "$folder_unix/LICENSE.txt" || fail "LICENSE.txt lacks the licence"
[ -f "$folder_unix/uninstall.exe" ] || fail "no uninstaller in $folder"
key="$uninstall_key\\Velmora"
[ "$(reg_value "$key" DisplayName)" = "VELMORA $version" ] || fail "DisplayName: $(reg_query "$key")"
[ "$(reg_value "$key" DisplayVersion)" = "$version" ] || fail "DisplayVersion: $(reg_query "$key")"
[ "$(reg_value "$key" Publisher)" = "$maker" ] || fail "Publisher: $(reg_query "$key")"
[ "$(reg_value "$key" InstallLocation)" = "$folder" ] || fail "InstallLocation: $(reg_query "$key")"
[ "$(reg_value "$key" UninstallString)" = "\"$folder\\uninstall.exe\"" ] ||
  fail "UninstallString: $(reg_query "$key")"
[ "$(reg_value 'HKCU\Environment' Path)" = "$user_path;$folder" ] ||
  fail "the user's PATH is '$(reg_value 'HKCU\Environment' Path)'"
# A new command prompt finds the tool by its name.
[ "$("$wine" cmd /c velmora --version | tr -d '\r')" = "velmora $version" ] ||
  fail "velmora is not found on the PATH of a new command prompt"
echo "setup: silent install into '$folder': the plug-ins in Common Files, the tool on the PATH," \
  "the entry in the list of programs"

render_like_normal windows-installed "$wine" "$folder\\velmora.exe"
installed_vst3='C:\Program Files\Common Files\VST3\Velmora.vst3\Contents\x86_64-win\Velmora.vst3'
installed_clap='C:\Program Files\Common Files\CLAP\Velmora.clap'
play_installed() {
  VELMORA_VST3_BINARY="$installed_vst3" VELMORA_CLAP_BINARY="$installed_clap" \
    VELMORA_RENDER_INPUT="$renders/mix.wav" VELMORA_RENDER_FOLDER="$1" \
    "$wine" build/windows/tests/windows/host_tests.exe --gtest_brief=1 \
    --gtest_filter='*SavedProject.*'
}
mkdir "$renders/plugins-installed"
play_installed "$renders/plugins-installed" || fail "the installed plug-ins failed the saved project"
for file in vst3.wav clap.wav; do
  same "$renders/plugins-linux/$file" "$renders/plugins-installed/$file"
done
echo "setup: the installed velmora.exe renders the same bytes; the installed VST3 and CLAP" \
  "restore a saved project and render it as the Linux binaries do"

uninstall
state_after="$(prefix_state)"
[ "$state_after" = "$state_before" ] || fail "the uninstaller left the prefix changed:
$(diff <(echo "$state_before") <(echo "$state_after"))"
# The plug-in tests above really played the installed files: with them gone, they cannot load.
mkdir "$renders/plugins-removed"
if play_installed "$renders/plugins-removed" >"$work/plugins-removed.txt" 2>&1; then
  fail "the host tests still found plug-ins where the setup program had put them"
fi
grep -q 'dlopen: ' "$work/plugins-removed.txt" || fail "$(cat "$work/plugins-removed.txt")"
echo "setup: the uninstaller removed every file, its entry in the list of programs and its" \
  "PATH entry, and kept the user's own"

# Formats are components: without the VST3, into the default folder, nothing on the PATH.
"$wine" "$setup" /S /NOVST3 || fail "the silent install without the VST3 failed"
[ ! -e "$common/VST3/Velmora.vst3" ] || fail "/NOVST3 installed the VST3 all the same"
same build/windows/bin/Velmora.clap "$common/CLAP/Velmora.clap"
same build/windows/bin/velmora.exe "$drive_c/Program Files/Velmora/velmora.exe"
[ "$(reg_value 'HKCU\Environment' Path)" = "$user_path" ] ||
  fail "an install without /ADDTOPATH changed the user's PATH"
uninstall
[ "$(prefix_state)" = "$state_before" ] || fail "the uninstaller left the prefix changed:
$(diff <(echo "$state_before") <(prefix_state))"
echo "setup: /NOVST3 installs the CLAP and the tool only, and the uninstaller removes them"

echo "Package checks: $((SECONDS - started)) s"
