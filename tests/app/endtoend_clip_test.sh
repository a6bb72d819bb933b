#!/usr/bin/env bash
# The real program records the clip of a demo alarm: started with "Clip on alarm" and a limit that the
# demo's ball passes, Connect clicked, then closed. The clip is named in its alarm line, read by
# gst-discoverer-1.0 and logged as saved. Then a clip cut off by kill -9 while every core is busy
# with stress-ng still plays to within 2 s of the kill, and the next start leaves it as it is. Under
# umask 022 every file the program made is 0644.
#   endtoend_clip_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 1; }
for tool in gst-discoverer-1.0 gst-launch-1.0 stress-ng; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed (gstreamer1.0-plugins-base-apps, gstreamer1.0-tools, stress-ng)"; exit 1; }
done

umask 022
tmp=$(mktemp -d)
pid=""
load=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$load" ] && kill $load 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/work"
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/work" >/dev/null
cd "$tmp/work"
. "$here/endtoend_window.sh"
fail() { echo "FAILED: $*"; cat "$tmp/out.log"; [ -f events.csv ] && cat events.csv; exit 1; }

# A file decoded to its end: "FRAMES SECONDS", the number of its pictures and the time of the last.
decoded() {
  gst-launch-1.0 -v filesrc location="$1" ! matroskademux ! h264parse ! avdec_h264 \
    ! identity silent=false ! fakesink 2>/dev/null \
    | awk '/chain/ && match($0, /pts: [0-9]+:[0-9]+:[0-9.]+/) {
             split(substr($0, RSTART + 5, RLENGTH - 5), t, ":"); n++; last = t[1] * 3600 + t[2] * 60 + t[3] }
           END { printf "%d %.3f\n", n, last }'
}

start_program() {
  "$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
  pid=$!
  wait_for_main_window || fail "the main window did not appear"
  connected_at=$(date +%s.%N)
  click_connect
}

# 1. A clip of an event with a second before and after it, closed with the program.
# The watch is recorded too, and the alarm sounds: a sound starting beside a clip being made is how a
# clip once came out 0600.
printf '[capture]\nsource=demo\n[settings]\ncollision=1\ndrempel3=0\n[alarm]\ngap=1\nsound=1\n[record]\nclips=1\nwatch=1\nbefore=1\nafter=1\n' \
  > "$tmp/bin/plindocam.ini"
start_program
for _ in $(seq 100); do grep -q ',clip saved,' events.csv 2>/dev/null && break; sleep 0.2; done
click_grab
for _ in $(seq 50); do grep -q ',snapshot,' events.csv 2>/dev/null && break; sleep 0.2; done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "plindocam ended with $status"
clip=$(grep ',alarm,' events.csv | head -1 | cut -d, -f10)
[[ "$clip" =~ ^alarm-[0-9]{8}-[0-9]{6}(-[0-9]+)?\.mkv$ ]] || fail "the first alarm line names no clip"
[ -s "$clip" ] || fail "$clip was not written"
grep -q ",clip saved,.*,$clip," events.csv || fail "$clip is not logged as saved"
discovered=$(gst-discoverer-1.0 "$clip" 2>&1) || fail "gst-discoverer-1.0 cannot read $clip: $discovered"
grep -qi 'H.264' <<<"$discovered" || fail "$clip holds no H.264 video: $discovered"
read -r frames seconds < <(decoded "$clip")
[ "$frames" -ge 30 ] || fail "$clip holds $frames frames"

# Every file made so far (events.csv, the clip, the watch's segment, the snapshot, the settings
# file) gets the user's mode.
modes() {
  local odd
  odd=$(find "$tmp/work" "$tmp/bin/plindocam.ini" -type f ! -perm 0644 -printf '%m %P\n')
  [ -z "$odd" ] || fail "files not 0644 under umask 022: $odd"
}
ls snap*.bmp watch-*.mkv >/dev/null 2>&1 || fail "no snapshot or watch segment was written"
modes

# 2. A clip still being written when the program is killed, with every core busy beside it.
sed -i 's/^after=1$/after=600/' "$tmp/bin/plindocam.ini"
rm -f events.csv alarm-*.mkv
stress-ng --cpu "$(nproc)" --timeout 60s >/dev/null 2>&1 &
load=$!
start_program
for _ in $(seq 100); do grep -q ',alarm,' events.csv 2>/dev/null && break; sleep 0.2; done
clip=$(grep ',alarm,' events.csv | head -1 | cut -d, -f10)
[ -n "$clip" ] || fail "no alarm with a clip"
sleep 4
killed_at=$(date +%s.%N)
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""
kill "$load" 2>/dev/null || true
wait "$load" 2>/dev/null || true
load=""
# The clip began a second before its alarm or up to a second earlier at a key frame, but not before
# the stream: with a limit of 0 the demo alarms at once, and the clip begins about with Connect.
alarm_at=$(date -d "$(grep ',alarm,' events.csv | head -1 | cut -d, -f1)" +%s.%N)
read -r frames seconds < <(decoded "$clip")
lost=$(awk -v k="$killed_at" -v a="$alarm_at" -v c="$connected_at" -v s="$seconds" \
  'BEGIN { b = a - 2; if (c > b) b = c; printf "%.2f", k - b - s }')
echo "killed clip under load: $frames frames, at most $lost s short of the kill"
awk -v l="$lost" 'BEGIN { exit !(l < 2) }' || fail "$clip plays $frames frames: up to $lost s short of the kill"
gst-discoverer-1.0 "$clip" >/dev/null 2>&1 || fail "gst-discoverer-1.0 cannot read the killed clip"
before=$(sha256sum "$clip")
sed -i 's/^after=600$/after=1/' "$tmp/bin/plindocam.ini"
start_program
for _ in $(seq 100); do [ "$(grep -c ',alarm,' events.csv)" -ge 2 ] && break; sleep 0.2; done
kill -TERM "$pid"
wait "$pid" || true
pid=""
[ "$(sha256sum "$clip")" = "$before" ] || fail "the killed clip was changed by the next start"
second=$(grep ',alarm,' events.csv | sed -n 2p | cut -d, -f10)
[ -n "$second" ] && [ "$second" != "$clip" ] || fail "the next start's clip is not a new file: '$second'"
modes
echo "end-to-end: demo alarm clips recorded, and a killed clip plays"
