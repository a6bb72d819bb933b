#!/usr/bin/env bash
# The real program's files as its command line and its place say, each time with Ctrl+G on a source
# connected by --connect and then a termination signal:
#  1. a copy with its own plindocam.ini beside it, given --settings, --workdir and --source: the
#     snapshot lands in the given working folder with a frame of the given source, the settings in the
#     given file (whose instance name titles the window), the source is never saved, and neither the
#     file beside it nor the folder it was started in is touched; the given folder, empty, gets the
#     generated maze and pictures;
#  2. a copy outside the build tree with nothing beside it: settings and working folder under the
#     XDG folders, the working folder made with the maze and the pictures the generator makes;
#  3. the build's own program (its mark beside it): settings beside it, the current folder to work in.
#   endtoend_commandline_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
command -v xdotool >/dev/null || { echo "FAILED: xdotool is missing"; exit 1; }

tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
log=$tmp/out.log
fail() { echo "FAILED: $*"; cat "$log" 2>/dev/null; exit 1; }
. "$here/endtoend_window.sh"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
mkdir -p "$HOME"

# Ctrl+G on the window: the next frame becomes snap0.bmp in folder.
grab_into() {
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key ctrl+g
  for _ in $(seq 100); do [ -s "$1/snap0.bmp" ] && break; sleep 0.2; done
  [ -s "$1/snap0.bmp" ] || fail "no snap0.bmp in $1: $(ls -A "$1")"
}
stop_program() {
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "plindocam ended with status $status"
}
first_pixel() { od -An -tu1 -j54 -N3 "$1" | tr -s ' '; }

"$makeassets" "$tmp/assets" >/dev/null

# 1. Everything given.
mkdir -p "$tmp/one/bin" "$tmp/one/given \$dir" "$tmp/one/elsewhere"
cp "$program" "$tmp/one/bin/plindocam"
printf '[capture]\nsource=demo\n' >"$tmp/one/bin/plindocam.ini"
cp "$tmp/one/bin/plindocam.ini" "$tmp/one/beside.before"
# An empty working folder, which the program fills with the generated maze and pictures.
mkdir "$tmp/one/work"
given="$tmp/one/given \$dir/given.ini"
printf '[general]\nname=Left rig\n[capture]\nsource=demo\n' >"$given"
# Blue 128, green 64, red 32 in every pixel, as 8-bit BGR reaches the snapshot unchanged.
source="videotestsrc is-live=true pattern=solid-color foreground-color=0xff204080 ! video/x-raw,format=BGR,width=640,height=480,framerate=30/1"
cd "$tmp/one/elsewhere"
"$tmp/one/bin/plindocam" --settings "../given \$dir/given.ini" --workdir ../work --source "$source" --connect >"$log" 2>&1 &
pid=$!
wait_for_main_window "Plindofrm - Left rig" || fail "no window titled 'Plindofrm - Left rig' appeared"
grab_into "$tmp/one/work"
stop_program
[ "$(first_pixel "$tmp/one/work/snap0.bmp")" = " 128 64 32" ] \
  || fail "snap0.bmp holds$(first_pixel "$tmp/one/work/snap0.bmp"), not a frame of the --source"
grep -q '^shotcount=1$' "$given" || fail "the given settings file has no shotcount=1: $(cat "$given")"
grep -q '^source=demo$' "$given" || fail "the given settings file lost its own source: $(cat "$given")"
if grep -q 'videotestsrc' "$given"; then fail "the --source description was saved: $(cat "$given")"; fi
cmp -s "$tmp/one/beside.before" "$tmp/one/bin/plindocam.ini" || fail "the settings file beside the program changed"
for f in maze24.bmp image/1.bmp image/7.bmp; do
  cmp -s "$tmp/assets/$f" "$tmp/one/work/$f" || fail "the empty --workdir got no $f of the generator's"
done
[ -z "$(ls -A "$tmp/one/elsewhere")" ] || fail "it wrote into the folder it was started in: $(ls -A "$tmp/one/elsewhere")"

# 2. A copy outside the build tree: the user's folders.
mkdir -p "$tmp/two/bin" "$tmp/two/started"
cp "$program" "$tmp/two/bin/plindocam"
cd "$tmp/two/started"
"$tmp/two/bin/plindocam" --source demo --connect >"$log" 2>&1 &
pid=$!
wait_for_main_window || fail "the copy's window did not appear"
work=$XDG_DATA_HOME/plindocam
for f in maze24.bmp image/1.bmp image/2.bmp image/3.bmp image/4.bmp image/5.bmp image/6.bmp image/7.bmp; do
  cmp -s "$tmp/assets/$f" "$work/$f" || fail "$work/$f is missing or not the generator's"
done
grab_into "$work"
stop_program
[ "$(first_pixel "$work/snap0.bmp")" = " 30 60 180" ] || fail "$work/snap0.bmp does not hold a demo frame"
grep -q '^shotcount=1$' "$XDG_CONFIG_HOME/plindocam/plindocam.ini" \
  || fail "no shotcount=1 in $XDG_CONFIG_HOME/plindocam/plindocam.ini"
[ "$(ls -A "$tmp/two/bin")" = plindocam ] || fail "it wrote beside itself: $(ls -A "$tmp/two/bin")"
[ -z "$(ls -A "$tmp/two/started")" ] || fail "it wrote into the folder it was started in: $(ls -A "$tmp/two/started")"

# 3. The build's own program, as ./run.sh starts it: its copy with the build's mark beside it.
rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -p "$tmp/three/bin"
cp "$program" "$(dirname "$program")/plindocam.build" "$tmp/three/bin/"
cp -r "$tmp/assets" "$tmp/three/work"
cd "$tmp/three/work"
"$tmp/three/bin/plindocam" --source demo --connect >"$log" 2>&1 &
pid=$!
wait_for_main_window || fail "the build's window did not appear"
grab_into "$tmp/three/work"
stop_program
grep -q '^shotcount=1$' "$tmp/three/bin/plindocam.ini" || fail "no settings beside the build's program"
[ ! -e "$XDG_CONFIG_HOME" ] && [ ! -e "$XDG_DATA_HOME" ] || fail "the build's program wrote into the XDG folders"
echo "end-to-end: the given files, the user's folders for a copy, the build's own beside it"
