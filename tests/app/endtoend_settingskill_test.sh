#!/usr/bin/env bash
# The real program, its settings changed with the pointer as a user changes them (Drempelhigh and
# Drempellow by clicks on their bars' arrows, Snap on alarm checked), then killed with SIGKILL a
# moment later: the settings file already holds the new values, and the lines it had stay.
#   endtoend_settingskill_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
command -v xdotool >/dev/null || { echo "FAILED: xdotool is missing"; exit 1; }

tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; cat "$tmp/out.log"; exit 1; }
mkdir -p "$tmp/work"
"$makeassets" "$tmp/work" >/dev/null
settings=$tmp/plindocam.ini
printf '; the rig by the window\n[settings]\ndrempel=140\ndrempel2=100\n[alarm]\nsnap=0\n[capture]\nsource=demo\n' >"$settings"
cd "$tmp/work"
"$program" --settings "$settings" --workdir "$tmp/work" >"$tmp/out.log" 2>&1 &
pid=$!

. "$here/endtoend_window.sh"
wait_for_main_window || fail "the main window did not appear"
# Each click on a bar's right arrow is one step up: 60 on Drempelhigh, 10 on Drempellow. The bars
# sit 636 pixels into the bottom strip, 277 wide, their arrows 17 pixels square.
arrow_x=$((1 + 636 + 277 - 8))
xdotool mousemove --window "$window" "$arrow_x" $(($(strip_top) + 6 + 8)) click --repeat 60 --delay 40 1
xdotool mousemove --window "$window" "$arrow_x" $(($(strip_top) + 29 + 8)) click --repeat 10 --delay 40 1
# Snap on alarm, in the right column.
click $((WIDTH - 185 + 77 + 8)) $((392 + 8))
sleep 1.5
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""

for line in '^drempel=200$' '^drempel2=110$' '^snap=1$' '^source=demo$' '^; the rig by the window$'; do
  grep -q "$line" "$settings" || fail "the settings file has no line $line after the kill: $(cat "$settings")"
done
echo "end-to-end: the changed settings were on disk before the kill"
