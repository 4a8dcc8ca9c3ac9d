#!/usr/bin/env bash
# Every quoted include of a product folder must name a header of that folder (or of one of its
# sub-folders) or of a folder below it: core <- dsp, analysis <- diagnosis <- editor <- plugin <- ui
# <- tools. Headers are included by file name, so no two product headers share one. The framework-free
# folders include nothing outside the product but the standard library. The operating system's
# own headers appear in a few files only: core/Os.cpp, through which everything else reaches the
# system, the semaphore that wakes the analysis thread (core/Semaphore.*), and the command-line
# host's output file, whose Linux checks need links, permission bits and owners. Prints every include that breaks these rules and fails if there is one.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$root"

declare -A allowed=(
  [core]="core"
  [dsp]="core dsp"
  [analysis]="core analysis"
  [diagnosis]="core analysis diagnosis"
  [editor]="core analysis diagnosis editor"
  [plugin]="core dsp analysis diagnosis editor plugin"
  [ui]="core dsp analysis diagnosis editor plugin ui"
  [tools]="core dsp analysis diagnosis editor plugin ui tools"
)
frameworkFree="core dsp analysis diagnosis editor"
folders="core dsp analysis diagnosis editor plugin ui tools"

# Each library puts its sub-folders on the include path too, so a header is named by its file
# name alone, wherever it sits in its folder; a name must therefore belong to one header only.
declare -A headerFolder
failures=0
while IFS= read -r -d '' path; do
  top="${path%%/*}"
  name="$(basename "${path%.in}")"
  if [ -n "${headerFolder[$name]:-}" ]; then
    echo "$path: a second header named \"$name\" (the first is in ${headerFolder[$name]}/)"
    failures=$((failures + 1))
  fi
  headerFolder[$name]="$top"
done < <(find $folders -type f \( -name '*.hpp' -o -name '*.h' -o -name '*.hpp.in' \) -print0 | sort -z)

# The folder that holds a header, or nothing when no product folder does (the framework's).
folderOf() {
  local name="$1" f
  for f in $folders; do
    if [ -e "$f/$name" ] || [ -e "$f/$name.in" ]; then
      echo "$f"
      return
    fi
  done
  echo "${headerFolder[$name]:-}"
}

for folder in $folders; do
  while IFS= read -r -d '' file; do
    while IFS= read -r name; do
      owner="$(folderOf "$name")"
      if [ -z "$owner" ]; then
        if [[ " $frameworkFree " == *" $folder "* ]]; then
          echo "$file: includes \"$name\", which is not a header of this product"
          failures=$((failures + 1))
        fi
      elif [[ " ${allowed[$folder]} " != *" $owner "* ]]; then
        echo "$file: includes \"$name\" from $owner/, above $folder/"
        failures=$((failures + 1))
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$folder" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) -print0)
done

systemHeaders='(windows|shellapi|io|unistd|fcntl|dlfcn|pthread|semaphore|signal|sys/[a-z_]+)\.h'
systemAllowed=" core/Os.cpp core/Semaphore.hpp core/Semaphore.cpp tools/files/OutputFile.cpp "
for folder in $folders; do
  while IFS= read -r -d '' file; do
    [[ "$systemAllowed" == *" $file "* ]] && continue
    while IFS= read -r name; do
      echo "$file: includes the system header <$name>; reach the system through core/Os.hpp"
      failures=$((failures + 1))
    done < <(sed -En "s,^[[:space:]]*#[[:space:]]*include[[:space:]]*<($systemHeaders)>.*,\1,p" "$file")
  done < <(find "$folder" -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) -print0)
done

if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) break the layering"
  exit 1
fi
echo "layering holds: no folder includes a folder above it, and only core/Os.cpp, the semaphore and the output file's Linux checks include system headers"
