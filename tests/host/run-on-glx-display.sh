#!/bin/sh
# Runs a test program on a private virtual X server with OpenGL (GLX, drawn by Mesa's software
# driver), as large as two editors at a scale of 2 need. Exits with 77, which ctest reports as a
# skip, when this machine has no virtual X server to start (scripts/setup.sh installs xvfb).
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed: skipped"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 2560x1600x24 +extension GLX -nolisten tcp" "$@"
