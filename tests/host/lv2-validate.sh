#!/usr/bin/env bash
# Validates the LV2 bundle's generated Turtle files against LV2's published schemas with
# Debian's validator (lv2_validate runs sord_validate over the installed LV2 schemas). A
# missing validator is a failure: scripts/setup.sh installs it.
set -euo pipefail

bundle="${1:?usage: lv2-validate.sh BUNDLE.lv2 VOCABULARY.ttl}"
vocabulary="${2:?usage: lv2-validate.sh BUNDLE.lv2 VOCABULARY.ttl}"

if ! command -v lv2_validate >/dev/null || ! command -v sord_validate >/dev/null; then
  echo "FAILED: lv2_validate or sord_validate is missing (packages lv2-dev and sordi;" \
    "scripts/setup.sh installs them)"
  exit 1
fi

shopt -s nullglob
files=("$bundle"/*.ttl)
if [ "${#files[@]}" -lt 2 ]; then
  echo "FAILED: $bundle holds ${#files[@]} Turtle files; the build generates them"
  exit 1
fi

# The validator's own exit status is 1 on any error; its summary line says how many.
status=0
output="$(lv2_validate "$vocabulary" "${files[@]}" 2>&1)" || status=$?
printf '%s\n' "$output" | grep -v '^Skipping file' || true
if [ "$status" -ne 0 ] || ! grep -q '^Found 0 errors' <<<"$output"; then
  echo "FAILED: the validator flags the bundle"
  exit 1
fi
