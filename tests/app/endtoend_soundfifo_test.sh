#!/usr/bin/env bash
# The real program with "Sound on alarm" and a sound file that is a FIFO nobody writes into (opening
# it for reading waits for a writer for ever), on the demo source with Collision on at limit 0, so
# that alarms come every few frames, and a sink that needs no sound card. Connect is clicked and the
# first alarm comes at once; then:
#  - the picture moves: pictures of the view taken 0.5 s apart all differ;
#  - the alarms go on and each has its events.csv line;
#  - the sound's failure is told once: one "sound failed" line, however many alarms failed to sound;
#  - the program ends on SIGTERM with status 0.
#   endtoend_soundfifo_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
for tool in xdotool gst-launch-1.0; do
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
mkdir -p "$tmp/bin" "$tmp/work" "$tmp/home"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_DATA_HOME=$tmp/home/data
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/work" >/dev/null
mkfifo "$tmp/work/alarm.wav"
printf '[capture]\nsource=demo\n[settings]\ncollision=1\ndrempel3=0\n[alarm]\ngap=0\nsound=1\nsoundfile=%s\nsoundsink=fakesink\n' \
  "$tmp/work/alarm.wav" > "$tmp/bin/plindocam.ini"
cd "$tmp/work"
. "$here/endtoend_window.sh"
. "$here/endtoend_shots.sh"
show_logs() {
  echo "--- plindocam:"; cat "$tmp/out.log" 2>/dev/null || true
  echo "--- events.csv:"; cat events.csv 2>/dev/null || true
}
fail() { echo "FAILED: $*"; show_logs; exit 1; }
lines_of() { [ -f events.csv ] && awk -F, -v event="$1" '$2 == event { n++ } END { print n + 0 }' events.csv || echo 0; }

"$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
pid=$!
wait_for_main_window || fail "the main window did not appear"
click_connect
# The first alarm line, when it comes: the frame that set it off has asked for the sound.
for _ in $(seq 50); do [ "$(lines_of alarm)" -gt 0 ] && break; sleep 0.2; done
first_alarms=$(lines_of alarm)
view_shots 6 "$tmp/shot" || echo "the pictures of the view could not all be taken"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "plindocam ended after the first alarm"
end_program 10

# Every check is made and each one that fails is named, not only the first.
failures=()
same=$(still_shots 6 "$tmp/shot")
alarms=$(lines_of alarm)
told=$(lines_of "sound failed")
echo "alarm lines: $first_alarms when the pictures began, $alarms at the end; sound failed lines: $told;" \
  "pictures of the view: $same of 5 pairs the same; SIGTERM: $ended"
[ "$same" -eq 0 ] || failures+=("the picture stood still after the first alarm: $same of 5 pairs of pictures 0.5 s apart were the same")
[ "$first_alarms" -gt 0 ] || failures+=("no alarm line within 10 s of Connect")
[ "$alarms" -ge $((first_alarms + 3)) ] || failures+=("the alarms did not go on: $first_alarms alarm lines when the pictures began, $alarms at the end")
[ "$told" -eq 1 ] || failures+=("the sound's failure was told $told times in events.csv, not once")
[ "$ended" = 0 ] || failures+=("plindocam did not end well on SIGTERM: $ended")
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  show_logs
  exit 1
fi
echo "end-to-end: a FIFO for the alarm sound freezes nothing, and its failure is told once"
