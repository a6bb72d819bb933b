#!/usr/bin/env bash
# Sets everything up, builds, and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
if [ -x "$root/build/src/app/plindocam" ]; then
  exec "$root/build/src/app/plindocam" "$@"
fi
echo "Built the image core, its tests and benchmarks; the plindocam program itself is not there yet."
