#!/bin/sh
# Runs a test program on a private virtual X server. Exits with 77, which ctest reports as a
# skip, when this machine has no virtual X server to start (scripts/setup.sh installs xvfb).
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed: skipped"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
