#!/usr/bin/env bash
# Sets everything up, builds, makes the maze mask and the simulation images in the working folder
# (build/work unless PLINDO_WORKDIR says otherwise) and starts the program there. Snapshots land in
# that folder; the settings file "plindocam.ini" lies beside the executable.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
work="${PLINDO_WORKDIR:-$root/build/work}"
mkdir -p "$work"
[ -f "$work/maze24.bmp" ] && [ -f "$work/image/7.bmp" ] || "$root/build/assets/plindo_makeassets" "$work" >/dev/null
cd "$work"
exec "$root/build/src/app/plindocam" "$@"
