#!/usr/bin/env bash
# The real program with a maze it cannot use as it is, on the demo source with Collision on at limit 0
# and Start/end checked, so that a watch that runs has a run and alarms every few frames.
#  - Started to watch (--connect, or from the autostart entry --autostart writes, launched as a
#    desktop session launches it): no box; the problem is on standard error and in an events.csv
#    line "start problem", and the watch goes on with what can work (a run, and alarms where the maze
#    overlaps the frame).
#  - Started by a user (no --connect): the box shows, and SIGTERM while it is up ends the program with
#    status 0 and its settings written.
#   endtoend_startproblem_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
for tool in xdotool gio; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing"; exit 1; }
done

tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
mkdir -p "$tmp/bin" "$tmp/home" "$tmp/assets"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_DATA_HOME=$tmp/home/data
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/assets" >/dev/null
. "$here/endtoend_shots.sh"

# maze_png WIDTH HEIGHT FILE: the shipped maze in the top-left corner of a black PNG of that size,
# under the maze's own name (the program reads a picture by its content).
maze_png() {
  /usr/bin/python3 - "$tmp/assets/maze24.bmp" "$1" "$2" "$3" <<'EOF'
import struct, sys, zlib
source, width, height, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
bmp = open(source, "rb").read()
offset, = struct.unpack_from("<I", bmp, 10)
w, h = struct.unpack_from("<ii", bmp, 18)
pitch = (w * 3 + 3) & ~3
rows = []
for y in range(abs(h)):
    at = offset + (abs(h) - 1 - y if h > 0 else y) * pitch
    bgr = bmp[at:at + w * 3]
    rgb = bytearray(len(bgr))
    rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
    rows.append(bytes(rgb))
pack = zlib.compressobj(1)
data = bytearray()
black = bytes(width * 3)
for y in range(height):
    row = (rows[y] + black)[: width * 3] if y < len(rows) else black
    data += pack.compress(b"\0" + row)
data += pack.flush()
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
with open(target, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
              + chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))
EOF
}

# A fresh instance in $tmp/CASE: its settings file, and a working folder with the shipped pictures.
make_instance() {
  dir=$tmp/$1
  mkdir -p "$dir/work"
  cp -r "$tmp/assets/." "$dir/work/"
  printf '[capture]\nsource=demo\n[settings]\ncollision=1\ndrempel3=0\nstart=1\n[alarm]\ngap=0\n' > "$dir/plindocam.ini"
}

lines_of() {
  [ -f "$dir/work/events.csv" ] && awk -F, -v event="$1" '$2 == event { n++ } END { print n + 0 }' "$dir/work/events.csv" || echo 0
}
box_up() { xdotool search --onlyvisible --name '^plindocam$' >/dev/null 2>&1; }
show_logs() {
  echo "--- plindocam:"; cat "$dir/out.log" 2>/dev/null || true
  echo "--- events.csv:"; cat "$dir/work/events.csv" 2>/dev/null || true
}
failures=()
failed() { failures+=("$name: $*"); show_logs; }

# Started to watch. Each case: its name, how it is started, the maze's size, what standard error and
# the start problem line say, and whether alarms can come (a maze that cannot be read counts nothing).
unattended_cases=(
  "6000x5000-connect|connect|6000 5000|is 6000 x 5000 pixels, not 640 x 480|alarms"
  "800x600-autostart|autostart|800 600|is 800 x 600 pixels, not 640 x 480|alarms"
  "8000x5000-connect|connect|8000 5000|8000 x 5000 pixels; at most .* collisions are not counted until a maze mask is loaded|no alarms"
)
for case in "${unattended_cases[@]}"; do
  IFS='|' read -r name how size said alarms <<<"$case"
  make_instance "$name"
  # shellcheck disable=SC2086
  maze_png $size "$dir/work/maze24.bmp"
  start=$(date +%s%N)
  if [ "$how" = connect ]; then
    "$tmp/bin/plindocam" --settings "$dir/plindocam.ini" --workdir "$dir/work" --connect > "$dir/out.log" 2>&1 &
    pid=$!
  else
    "$tmp/bin/plindocam" --settings "$dir/plindocam.ini" --workdir "$dir/work" --connect --autostart > /dev/null
    entry=$XDG_CONFIG_HOME/autostart/plindocam.desktop
    grep -q -- '--connect' "$entry" || failed "the autostart entry does not connect: $(grep Exec "$entry")"
    gio launch "$entry" > "$dir/out.log" 2>&1
    for _ in $(seq 50); do
      pid=$(pgrep -n -f -- "^$tmp/bin/plindocam --settings $dir/" || true)
      [ -n "$pid" ] && break
      sleep 0.1
    done
    [ -n "$pid" ] || { failed "the autostart entry started nothing"; rm -f "$entry"; continue; }
    rm -f "$entry"
  fi
  # Until the run has begun and, where they can, a few alarms have come; a box would stop them.
  boxed=""
  for _ in $(seq 100); do
    box_up && boxed=1
    if [ "$(lines_of "run start")" -gt 0 ]; then
      [ "$alarms" != alarms ] || [ "$(lines_of alarm)" -ge 3 ] && break
    fi
    sleep 0.2
  done
  box_up && boxed=1
  waited_ms=$((($(date +%s%N) - start) / 1000000))
  if [ "$how" = connect ]; then
    end_program 10
  else
    # Not this shell's child: its status is the desktop's, so its settings file tells how it ended.
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then ended=hung; else ended=0; pid=""; fi
    grep -q '^keepfree=' "$dir/plindocam.ini" || ended="ended without writing its settings"
  fi
  echo "$name: $(lines_of "start problem") start problem line, $(lines_of "run start") run start, $(lines_of alarm)" \
    "alarm lines after $waited_ms ms; SIGTERM: $ended"
  [ -z "$boxed" ] || failed "a box was shown"
  [ "$(lines_of "start problem")" -eq 1 ] || failed "$(lines_of "start problem") start problem lines, not 1"
  grep -q "^[^,]*,start problem,.*maze24.bmp in .*$said" "$dir/work/events.csv" 2>/dev/null \
    || failed "the start problem line does not give the reason"
  grep -q "^plindocam: maze24.bmp in .*$said" "$dir/out.log" || failed "standard error does not give the reason"
  [ "$(lines_of "run start")" -gt 0 ] || failed "the watch did not start"
  if [ "$alarms" = alarms ]; then
    [ "$(lines_of alarm)" -ge 3 ] || failed "only $(lines_of alarm) alarm lines where the maze overlaps the frame"
  fi
  [ "$ended" = 0 ] || failed "it did not end well on SIGTERM: $ended"
done

# Started by a user: the box waits for them, but not for a termination signal.
name=attended
make_instance "$name"
maze_png 6000 5000 "$dir/work/maze24.bmp"
"$tmp/bin/plindocam" --settings "$dir/plindocam.ini" --workdir "$dir/work" > "$dir/out.log" 2>&1 &
pid=$!
boxed=""
for _ in $(seq 100); do box_up && { boxed=1; break; }; sleep 0.2; done
sleep 0.5
start=$(date +%s%N)
end_program 10
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "$name: box shown: ${boxed:-no}; SIGTERM while it was up: $ended after $elapsed_ms ms"
[ -n "$boxed" ] || failed "no box was shown to the user"
[ "$ended" = 0 ] || failed "SIGTERM while the box was up ended it with $ended, not 0"
# The program adds the keys a settings file lacks when it writes it, which it does only at the end.
grep -q '^keepfree=' "$dir/plindocam.ini" || failed "the settings were not written on the way out"
[ "$(lines_of "start problem")" -eq 1 ] || failed "$(lines_of "start problem") start problem lines, not 1"

if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "end-to-end: a problem at start is told and the watch goes on; a box waits for the user, not for SIGTERM"
