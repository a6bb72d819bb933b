#!/usr/bin/env bash
# Runs a command on an X server of its own: Xvfb picks a free display number itself (-displayfd) and
# says it once it takes connections, so tests started at the same moment never share or race for a
# number, as xvfb-run -a's guess from the lock files can. The server never resets (-noreset): one
# that resets when its last client leaves drops a connection being set up at that moment, as a
# window manager's is while a poll of xprop ends. The server goes when the command ends.
#   own_display.sh WIDTHxHEIGHTxDEPTH COMMAND...
set -uo pipefail
screen=$1
shift
command -v Xvfb >/dev/null || { echo "FAILED: Xvfb is not installed (scripts/packages.txt)"; exit 1; }
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
number=""
read -r -t 30 number <"$dir/display" || true
[ -n "$number" ] || { echo "FAILED: Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
DISPLAY=":$number" "$@"
