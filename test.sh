#!/usr/bin/env bash
# Sets everything up, builds and runs every test. GUI and GL tests need an X server: without a
# display, the whole run goes under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh" "$root/scripts/test-packages.txt"
cd "$root/build"
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure --parallel "$(nproc)"
else
  ctest --output-on-failure --parallel "$(nproc)"
fi
