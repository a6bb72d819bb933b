#!/usr/bin/env bash
# The real program left to watch a network stream on the loopback address, served by gst-launch-1.0
# as a child of this script. The producer is killed and started again three times: each time the
# frames come back without a click within 6 s, "events.csv" records the loss and the return, and no
# message box appears. A Grab at the end shows that the frames are the producer's.
#   endtoend_reconnect_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
command -v gst-launch-1.0 >/dev/null || { echo "FAILED: gst-launch-1.0 is not installed (gstreamer1.0-tools)"; exit 1; }

tmp=$(mktemp -d)
pid=""
producer=""
cleanup() {
  [ -z "$producer" ] || kill -9 "$producer" 2>/dev/null || true
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; cat "$tmp/out.log" 2>/dev/null || true; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Waits up to $2 ms for $1 lines of event $3 in events.csv.
wait_events() {
  local deadline=$(($(now_ms) + $2)) count
  while :; do
    count=$(grep -c ",$3," events.csv 2>/dev/null || true)
    [ "${count:-0}" -lt "$1" ] || return 0
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

picture="videotestsrc is-live=true pattern=red ! video/x-raw,format=BGR,width=640,height=480,framerate=30/1"
# The first producer takes any free port and says which; later ones serve on that port again.
start_producer() {
  # shellcheck disable=SC2086
  gst-launch-1.0 $1 $picture ! matroskamux streamable=true ! tcpserversink host=127.0.0.1 port="$2" \
    > "$tmp/producer.log" 2>&1 &
  producer=$!
}
start_producer -v 0
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*current-port = \([0-9]*\).*/\1/p' "$tmp/producer.log" | tail -1)
  [ -n "$port" ] && [ "$port" != 0 ] && break
  sleep 0.1
done
[ -n "$port" ] && [ "$port" != 0 ] || fail "the producer did not start: $(cat "$tmp/producer.log")"

mkdir -p "$tmp/bin" "$tmp/work"
cp "$program" "$tmp/bin/plindocam"
printf '[capture]\nsource=tcpclientsrc host=127.0.0.1 port=%s ! matroskademux\n' "$port" > "$tmp/bin/plindocam.ini"
"$makeassets" "$tmp/work" >/dev/null
cd "$tmp/work"
"$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
pid=$!

. "$here/endtoend_window.sh"
wait_for_main_window || fail "the main window did not appear"
click_connect

for round in 1 2 3; do
  sleep 2  # frames flowing
  kill -9 "$producer"
  wait "$producer" 2>/dev/null || true
  producer=""
  wait_events "$round" 10000 "source lost" || fail "round $round: the loss was not recorded"
  sleep 1
  start_producer -q "$port"
  restarted=$(now_ms)
  wait_events "$round" 6000 "source back" || fail "round $round: no frames within 6 s of the producer's return"
  echo "round $round: frames back $(($(now_ms) - restarted)) ms after the producer"
done

click_grab
for _ in $(seq 100); do [ -s snap0.bmp ] && break; sleep 0.1; done
# A message box carries the program's name as its title.
boxes=$( (xdotool search --onlyvisible --name '^plindocam$' 2>/dev/null || true) | wc -l)

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "plindocam ended with $status"
[ "$boxes" -eq 0 ] || fail "a message box appeared"
[ "$(head -1 events.csv)" = "time,event,count,limit,threshold_high,threshold_low,snapshot,source,detail,clip,duration,frames,run,video_time,frame,zone" ] ||
  fail "events.csv has no header: $(head -1 events.csv)"
[ "$(grep -c ',source lost,' events.csv)" -eq 3 ] || fail "losses: $(cat events.csv)"
[ "$(grep -c ',source back,' events.csv)" -eq 3 ] || fail "returns: $(cat events.csv)"
grep -q "^[0-9-]*T[0-9:.]*[-+Z0-9:]*,source back,,,,,,tcpclientsrc host=127.0.0.1 port=$port ! matroskademux,after [0-9]* s,,,,,,,$" \
  events.csv || fail "a return is not recorded as such: $(cat events.csv)"
[ -f snap0.bmp ] || fail "no snapshot after the last return"
# The producer's red (blue 0, green 0, red 255) at the bottom-left pixel, the first in the file.
[ "$(od -An -tu1 -j54 -N3 snap0.bmp | tr -s ' ')" = " 0 0 255" ] || fail "snap0.bmp does not hold the producer's frame"
echo "end-to-end: the stream came back three times by itself, and each loss and return is on record"
