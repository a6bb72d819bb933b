#!/usr/bin/env bash
# The real program keeps a run on the demo source: started with Start/end checked, Connect clicked,
# closed after a few seconds. run-1.csv has a line per frame, runs.csv the run's line with a path and
# as many alarm events as events.csv has alarm lines of run 1, and run-1.png is there. Then a run cut
# off by kill -9 gets its runs.csv line, marked recovered, at the next start.
#   endtoend_run_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 1; }

tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/work"
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/work" >/dev/null
cd "$tmp/work"
. "$here/endtoend_window.sh"
fail() { echo "FAILED: $*"; cat "$tmp/out.log"; for f in events.csv runs.csv; do [ -f $f ] && cat $f; done; exit 1; }
start_program() {
  "$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
  pid=$!
  wait_for_main_window || fail "the main window did not appear"
}
column() { cut -d, -f"$1"; }

printf '[capture]\nsource=demo\n[settings]\ncollision=1\ndrempel3=0\nstart=1\n[alarm]\ngap=0\n[run]\nsubject=ball\n' \
  > "$tmp/bin/plindocam.ini"
start_program
click_connect
for _ in $(seq 50); do [ -s run-1.csv ] && break; sleep 0.2; done
sleep 4
kill -TERM "$pid"
wait "$pid" || fail "plindocam ended with $?"
pid=""
[ -f run-1.csv ] || fail "no run-1.csv"
[ -f run-1.png ] || fail "no run-1.png"
line=$(grep '^1,' runs.csv) || fail "run 1 has no line in runs.csv"
lines=$(($(wc -l < run-1.csv) - 1))
[ "$(column 6 <<<"$line")" -eq "$lines" ] || fail "runs.csv says $(column 6 <<<"$line") frames, run-1.csv has $lines"
[ "$lines" -ge 10 ] || fail "only $lines frames in a run of 4 s"
awk -F, -v p="$(column 11 <<<"$line")" 'BEGIN { exit !(p > 0) }' || fail "the demo ball's path has no length"
alarms=$(awk -F, '$2 == "alarm" && $13 == "1"' events.csv | wc -l)
[ "$(column 7 <<<"$line")" -eq "$alarms" ] || fail "runs.csv says $(column 7 <<<"$line") alarms, events.csv $alarms"
[ "$(column 2 <<<"$line")" = ball ] || fail "the subject is not in the run's line"
[ "$(column 14 <<<"$line")" = complete ] || fail "run 1 is not complete"
# Positions where the ball was seen.
grep -qE '^[0-9.]+,[0-9]+,[0-9]+,[01],[1-9][0-9]*,[0-9.]+,[0-9.]+,[^,]*,[0-9.]+$' run-1.csv || fail "run-1.csv has no position and speed"
[ "$(column 15 <<<"$line")" = px ] || fail "run 1's lengths are not in pixels without a calibration: $line"
[ -f run-1-heat.png ] || fail "no run-1-heat.png"

# A run still going on when the program is killed.
start_program
click_connect
for _ in $(seq 50); do [ -s run-2.csv ] && break; sleep 0.2; done
sleep 2
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""
grep -q '^2,' runs.csv && fail "run 2 has a line before it was recovered"
written=$(($(wc -l < run-2.csv) - 1))
start_program
for _ in $(seq 50); do grep -q '^2,' runs.csv && break; sleep 0.2; done
kill -TERM "$pid"
wait "$pid" || true
pid=""
line=$(grep '^2,' runs.csv) || fail "the killed run 2 was not recovered"
[ "$(column 14 <<<"$line")" = recovered ] || fail "run 2 is not marked recovered: $line"
frames=$(column 6 <<<"$line")
[ "$frames" -ge $((written - 1)) ] && [ "$frames" -le "$written" ] || fail "recovered $frames frames of the $written lines written"
echo "end-to-end: a demo run has its files, and a killed run is recovered ($frames frames)"
