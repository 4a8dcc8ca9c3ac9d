#!/usr/bin/env bash
# Runs a real DAW's VST3 scanner on the bundle and checks what it recorded. The scanner exits 0
# even when it cannot load a module, so the verdict comes from its output, not its status.
# Exits 77 (a skip for CTest) when the scanner is not installed.
set -euo pipefail

bundle="${1:?usage: ardour-scan.sh BUNDLE.vst3}"
scanner_dir=/usr/lib/ardour7
scanner="$scanner_dir/ardour-vst3-scanner"

if [ ! -x "$scanner" ]; then
  echo "skipped: $scanner is not installed"
  exit 77
fi

# A fresh HOME per run: the scanner caches its verdict there and would otherwise answer from it.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

output="$(LD_LIBRARY_PATH="$scanner_dir" HOME="$home" "$scanner" -v -f "$bundle" 2>&1)" || true
printf '%s\n' "$output"

failed=0
expect() {
  if ! grep -qF -- "$1" <<<"$output"; then
    echo "FAILED: scanner output lacks: $1"
    failed=1
  fi
}
expect '[Info]: Found Plugin: VELMORA'
expect 'name="VELMORA"'
expect 'vendor="Kestrane"'
expect 'category="Fx|Dynamics|EQ"'
expect 'version="0.1.2"'
expect 'n_inputs="2" n_outputs="2"'
exit "$failed"
