#!/usr/bin/env bash
# The real program on a working folder whose writes stall for 3 s, as a network share's do: the
# settings file and the working folder lie on a FUSE mount of stallfs.py, the demo source runs with
# Collision on at limit 0 (the ball sets alarms off every few frames), Snap on alarm and a run going
# (Start/end), so that events.csv and run-1.csv lines, snapshots and the settings are written all the
# time. During the stall:
#  - the window works on as many frames as in the 3 s before it (at least 0.99 of them): the frames
#    it worked on are run-1.csv's lines, one per frame with the frame's own time, counted once the
#    program has ended;
#  - the picture moves: pictures of the view taken 0.5 s apart all differ.
# Afterwards every events.csv line is whole (as many fields as its header), every alarm the frames
# show has its line, among them alarms from inside the stall, and the program ends on SIGTERM with
# status 0. Then a second program on the same folder gets SIGTERM in the middle of a stall: within
# 2 s it says on standard error what the disk did not take, and its status is 1.
#   endtoend_stall_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
stallfs=$here/../support/stallfs.py
# Debian installs fusepy for its own Python, whatever python3 comes first on PATH.
python=/usr/bin/python3
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
for tool in xdotool gst-launch-1.0 fusermount3; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/test-packages.txt)"; exit 1; }
done
"$python" -c 'import fusepy' 2>/dev/null || { echo "FAILED: python3-fusepy is missing (scripts/test-packages.txt)"; exit 1; }
[ -c /dev/fuse ] || { echo "FAILED: no /dev/fuse"; exit 1; }

tmp=$(mktemp -d)
backing=$tmp/backing
mnt=$tmp/mnt
flag=$tmp/stall
pid=""
fusepid=""
cleanup() {
  rm -f "$flag"
  if [ -n "$pid" ]; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ -n "$fusepid" ]; then
    mountpoint -q "$mnt" && { fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -uz "$mnt" 2>/dev/null || true; }
    for _ in $(seq 30); do kill -0 "$fusepid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$fusepid" 2>/dev/null || true
    wait "$fusepid" 2>/dev/null || true
  fi
  mountpoint -q "$mnt" || rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
mkdir -p "$tmp/bin" "$backing" "$mnt" "$tmp/home"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_DATA_HOME=$tmp/home/data
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$backing" >/dev/null
printf '[capture]\nsource=demo\n[settings]\ncollision=1\ndrempel3=0\nstart=1\n[alarm]\ngap=0\nsnap=1\n[run]\nsubject=ball\n' \
  > "$backing/plindocam.ini"
. "$here/endtoend_window.sh"
. "$here/endtoend_shots.sh"
show_logs() {
  echo "--- plindocam:"; cat "$tmp/out.log" 2>/dev/null || true
  echo "--- stallfs:"; sort "$tmp/fuse.log" 2>/dev/null | uniq -c || true
  echo "--- events.csv, its last lines:"; tail -n 30 "$backing/events.csv" 2>/dev/null || true
}
fail() { echo "FAILED: $*"; show_logs; exit 1; }
# Milliseconds since the epoch: now, or of an events.csv time.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
ms_of() { echo $(($(date -d "$1" +%s%N) / 1000000)); }

"$python" "$stallfs" "$backing" "$mnt" "$flag" > "$tmp/fuse.log" 2>&1 &
fusepid=$!
for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
mountpoint -q "$mnt" || fail "stallfs did not mount $mnt"

# The settings and the working folder on the mount; the files are read from the backing folder.
"$tmp/bin/plindocam" --settings "$mnt/plindocam.ini" --workdir "$mnt" > "$tmp/out.log" 2>&1 &
pid=$!
wait_for_main_window || fail "the main window did not appear"
click_connect
# Five seconds of the run before the stall: the 3 s compared with it and a margin.
for _ in $(seq 100); do
  last=$(tail -n 1 "$backing/run-1.csv" 2>/dev/null | cut -d, -f1)
  [[ "$last" =~ ^[0-9]+\.[0-9]+$ ]] && [ "${last%.*}" -ge 5 ] && break
  sleep 0.2
done
[[ "$last" =~ ^[0-9]+\.[0-9]+$ ]] && [ "${last%.*}" -ge 5 ] || fail "no run of 5 s in run-1.csv (last time '$last')"
run_start=$(ms_of "$(grep -m1 ',run start,' "$backing/events.csv" | cut -d, -f1)")

# The stall: 3 s, and as long as the pictures of it take.
stall_from=$(now_ms)
touch "$flag"
view_shots 6 "$tmp/shot" || echo "the pictures of the view could not all be taken"
while [ $(($(now_ms) - stall_from)) -lt 3000 ]; do sleep 0.05; done
rm "$flag"
stall_to=$(now_ms)
sleep 2
kill -0 "$pid" 2>/dev/null || fail "plindocam ended during the stall"
end_program 10

# Every check is made and each one that fails is named, not only the first.
failures=()
[ "$ended" = 0 ] || failures+=("plindocam did not end well on SIGTERM: $ended")
held=$(grep -c '^held ' "$tmp/fuse.log" || true)
[ "$held" -gt 0 ] || failures+=("the stall held up no write: the program wrote nothing to the mount in 3 s")

# Frames the window worked on, by their own time since the run's start: the 3 s of the stall and the
# 3 s that ended half a second before it.
from=$((stall_from - run_start))
read -r before during longest < <(awk -F, -v from="$from" '
  NR > 1 {
    t = int($1 * 1000 + 0.5)
    if (t >= from - 3500 && t < from - 500) before++
    if (t >= from && t < from + 3000) { during++; if (last != "" && t - last > longest) longest = t - last; last = t }
  }
  END { printf "%d %d %d\n", before, during, longest }' "$backing/run-1.csv")
echo "frames worked on: $before in the 3 s before the stall, $during in the 3 s of it (longest gap $longest ms)"
awk -v b="$before" -v d="$during" 'BEGIN { exit !(b > 0 && d >= 0.99 * b) }' \
  || failures+=("the window worked on $during frames during the stall against $before before it (want at least 0.99 of them); its longest gap was $longest ms")

same=$(still_shots 6 "$tmp/shot")
echo "pictures of the view during the stall: $same of 5 pairs the same"
[ "$same" -eq 0 ] || failures+=("the picture stood still during the stall: $same of 5 pairs of pictures 0.5 s apart were the same")

whole=$("$python" - "$backing/events.csv" <<'EOF'
import csv, sys
data = open(sys.argv[1], newline="").read()
rows = list(csv.reader(data.splitlines()))
torn = [i + 1 for i, row in enumerate(rows) if len(row) != len(rows[0])]
if not data.endswith("\n"):
    torn.append(len(rows))
print("whole" if not torn else "lines %s of events.csv are not whole" % torn)
EOF
)
[ "$whole" = whole ] || failures+=("$whole")

# With gap 0 every frame above the limit after one that was not starts an alarm event.
edges() { awk -F, -v from="$1" -v to="$2" 'NR > 1 { t = int($1 * 1000 + 0.5); if ($4 == 1 && prev != 1 && t >= from && t < to) n++; prev = $4 } END { print n + 0 }' "$backing/run-1.csv"; }
alarms_seen=$(edges 0 99999999)
alarms_in_stall=$(edges "$from" $((stall_to - run_start)))
alarm_lines=$(awk -F, '$2 == "alarm" && $13 == "1"' "$backing/events.csv" | wc -l)
lines_in_stall=0
while IFS= read -r time; do
  at=$(ms_of "$time")
  [ "$at" -ge "$stall_from" ] && [ "$at" -lt "$stall_to" ] && lines_in_stall=$((lines_in_stall + 1))
done < <(awk -F, '$2 == "alarm" { print $1 }' "$backing/events.csv")
echo "alarms: $alarms_seen in the frames of the run, $alarm_lines alarm lines; inside the stall $alarms_in_stall in the frames, $lines_in_stall lines"
[ "$alarm_lines" -eq "$alarms_seen" ] || failures+=("events.csv has $alarm_lines alarm lines of run 1, its frames show $alarms_seen alarms")
[ "$alarms_in_stall" -gt 0 ] && [ "$lines_in_stall" -gt 0 ] \
  || failures+=("no alarm from inside the stall: $alarms_in_stall in the frames, $lines_in_stall alarm lines")

# SIGTERM while the disk holds the writer: what is queued cannot be written, and the end says so at
# once. The process itself is gone only once the disk answers the write its writer is in (no signal
# ends a thread inside a write to a share that hangs), then with status 1.
"$tmp/bin/plindocam" --settings "$mnt/plindocam.ini" --workdir "$mnt" > "$tmp/out2.log" 2>&1 &
pid=$!
if wait_for_main_window && click_connect; then
  sleep 2
  touch "$flag"
  sleep 1
  asked=$(now_ms)
  kill -TERM "$pid"
  for _ in $(seq 50); do grep -q 'were not written' "$tmp/out2.log" && break; sleep 0.1; done
  took=$(($(now_ms) - asked))
  rm -f "$flag"
  end_program 10
  echo "SIGTERM during a stall: lost writes told after $took ms, status $ended once the disk answered"
  grep -q 'were not written' "$tmp/out2.log" || failures+=("SIGTERM during a stall said nothing of what was lost: $(cat "$tmp/out2.log")")
  [ "$took" -lt 2500 ] || failures+=("SIGTERM during a stall took $took ms to say what was lost")
  [ "$ended" = 1 ] || failures+=("SIGTERM during a stall ended with status $ended, not 1")
else
  rm -f "$flag"
  failures+=("the second program's window did not appear or Connect could not be clicked")
fi

if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  show_logs
  exit 1
fi
echo "end-to-end: a stall of the working folder's writes costs no frame; $held writes were held up"
