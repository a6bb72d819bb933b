#!/usr/bin/env bash
# The program's own recordings give back what the watch saw: a demo watch with alarms, its clips and
# its watch segment recorded, then each file analysed by the real program with the same settings and
# maze. Every alarm the live watch had within a file's span is found again, each starting within a
# frame of its live start on the wall clock, with no other; every analysed frame's count is within
# 2 % (or 2 pixels) of the live count of the same frame, and every line of the analysis's events.csv
# is the file's recorded start plus its video time.
#   endtoend_reanalyse_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 1; }
command -v python3 >/dev/null || { echo "FAILED: python3 is not installed"; exit 1; }

tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/work"
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/work" >/dev/null
cd "$tmp/work"
. "$here/endtoend_window.sh"
fail() { echo "FAILED: $*"; cat "$tmp/out.log"; exit 1; }

# A limit the demo's ball passes now and then, so that the watch has several alarm events with quiet
# stretches between them; the run's file keeps every live frame's count.
printf '[capture]\nsource=demo\n[settings]\ncollision=1\ndrempel3=40\nstart=1\n[alarm]\ngap=1\n[record]\nclips=1\nwatch=1\nbefore=1\nafter=1\n' \
  > "$tmp/bin/plindocam.ini"
"$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
pid=$!
wait_for_main_window || fail "the main window did not appear"
click_connect
for _ in $(seq 150); do [ "$(grep -c ',clip saved,' events.csv 2>/dev/null)" -ge 2 ] && break; sleep 0.2; done
sleep 2
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "plindocam ended with $status"
ls watch-*.mkv alarm-*.mkv run-1.csv >/dev/null 2>&1 || fail "no watch segment, clip or run file: $(ls)"

files=(watch-*.mkv alarm-*.mkv)
"$tmp/bin/plindocam" --analyse "${files[@]}" --settings "$tmp/bin/plindocam.ini" --maze maze24.bmp --out analysis \
  > "$tmp/analysis.log" 2>&1 || { cat "$tmp/analysis.log"; fail "the analysis failed"; }

python3 - "${files[@]}" <<'PY' || fail "the analysis does not give back the watch"
import csv, datetime, sys

def wall(text):
    return datetime.datetime.fromisoformat(text).timestamp()

live_events = list(csv.DictReader(open("events.csv")))
live_alarms = [wall(e["time"]) for e in live_events if e["event"] == "alarm"]
run_start = next(wall(e["time"]) for e in live_events if e["event"] == "run start")
# The live frames on the frames' own clock, from the run's start.
live = [(float(r["time"]), int(r["count"])) for r in csv.DictReader(open("run-1.csv"))]
frame = 1 / 30
problems = []
compared = 0
for name in sys.argv[1:]:
    folder = "analysis/" + name
    events = list(csv.DictReader(open(folder + "/events.csv")))
    summary = next(csv.DictReader(open(folder + "/summary.csv")))
    if summary["clock"] != "recorded":
        problems.append(f"{name}: its clock is {summary['clock']!r}, not the recorded one")
    start = wall(events[0]["time"]) - float(events[0]["video_time"] or 0)
    # One clock: each line is the start plus its video time, in order.
    times = [wall(e["time"]) for e in events]
    for e, t in zip(events, times):
        if e["video_time"] and abs(t - (start + float(e["video_time"]))) > 0.0015:
            problems.append(f"{name}: {e['event']} at {e['time']} is not the start plus {e['video_time']}")
    if times != sorted(times):
        problems.append(f"{name}: the lines are not in order")
    frames = [(float(r["time"]), int(r["count"])) for r in csv.DictReader(open(folder + "/frames.csv"))]
    if len(frames) < 30:
        problems.append(f"{name}: {len(frames)} frames analysed")
        continue
    first, last = start + frames[0][0], start + frames[-1][0]
    # The same frames on both clocks: the file's times and the run's differ by one constant, found at
    # the first analysed frame (the live frame nearest on the wall clock, whose neighbours are a frame
    # away) and then held to the millisecond for every frame.
    guess = first - run_start
    nearest = min(live, key=lambda f: abs(f[0] - guess))[0]
    offset = nearest - frames[0][0]
    by_time = {round(t * 1000): c for t, c in live}
    worst = 0
    for t, count in frames:
        key = round((t + offset) * 1000)
        match = next((by_time[k] for k in (key - 1, key, key + 1) if k in by_time), None)
        if match is None:
            problems.append(f"{name}: no live frame at {t + offset:.3f} s of the run")
            break
        worst = max(worst, abs(count - match))
        if abs(count - match) > max(2, 0.02 * match):
            problems.append(f"{name}: the frame at {t:.3f} s counts {count}, live {match}")
            break
    # The alarms: those the watch had between the file's first frame and a gap before its end, and
    # those the analysis found there, alike within a frame.
    found = [wall(e["time"]) for e in events if e["event"] == "alarm"]
    quiet = 1.0  # the gap that ends an event: one whose start is this close to the end may not be over
    expected = [a for a in live_alarms if first + frame / 2 < a < last - quiet]
    found = [a for a in found if first + frame / 2 < a < last - quiet]
    if len(found) != len(expected) or any(abs(a - b) > frame for a, b in zip(found, expected)):
        problems.append(f"{name}: alarms at {[round(a - first, 3) for a in found]} s, "
                        f"live {[round(a - first, 3) for a in expected]} s")
    shift = max((abs(a - b) for a, b in zip(found, expected)), default=0)
    print(f"{name}: {len(frames)} frames, counts at most {worst} apart; {len(found)} alarms, "
          f"at most {shift * 1000:.0f} ms from the live ones")
    compared += len(expected)
if compared < 2:
    problems.append(f"only {compared} live alarms fell within the files: too few to compare")
if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
echo "end-to-end: the program's own recordings analysed give the watch's alarms and counts"
