#!/usr/bin/env bash
# The same picture sequence measured live and analysed: numbered PNGs of a white square that stands
# still, moves right and stands still again over three zones and a calibration, fed to the window as a
# live source (multifilesrc at 25 frames a second) with the run started by the object, and analysed
# with --rate 25. The run's measures in runs.csv and run-1-zones.csv agree with the analysis's within a
# frame.
#   endtoend_measures_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 1; }

tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/work" "$tmp/frames"
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/work" >/dev/null
cd "$tmp/work"
. "$here/endtoend_window.sh"
fail() { echo "FAILED: $*"; cat "$tmp/out.log" 2>/dev/null; for f in runs.csv run-1-zones.csv "$tmp/out/summary.csv" "$tmp/out/frame%03d.png/zones.csv"; do [ -f "$f" ] && cat "$f"; done; exit 1; }

# 1 s at x 100, 4 s to x 500 at 100 pixels a second, 2 s there; y 240: 175 frames at 25 a second.
python3 - "$tmp/frames" <<'PY'
import struct, sys, zlib
def png(path, left):
    rows = []
    for y in range(480):
        row = bytearray(640 * 3)
        if 234 <= y < 246:
            row[left * 3:(left + 12) * 3] = b'\xff' * 36
        rows.append(b'\0' + bytes(row))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 640, 480, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(b''.join(rows), 1)) + chunk(b'IEND', b''))
for k in range(175):
    t = k / 25
    x = 100 if t <= 1 else 500 if t >= 5 else 100 + 100 * (t - 1)
    png('%s/frame%03d.png' % (sys.argv[1], k + 1), round(x) - 6)
PY

zones='[zone start]
kind=start
points=20,180 140,180 140,300 20,300
[zone corridor]
kind=other
points=140,180 460,180 460,300 140,300
[zone goal]
kind=goal
points=460,180 620,180 620,300 460,300
[calibration]
points=100,240 500,240
distance=100
unit=cm'
source="multifilesrc location=$tmp/frames/frame%03d.png index=1 stop-index=175 caps=image/png,framerate=25/1 ! pngdec"
printf '[capture]\nsource=%s\n[run]\nstart=object\n%s\n' "$source" "$zones" > "$tmp/bin/plindocam.ini"
printf '%s\n' "$zones" > "$tmp/analysis.ini"

"$tmp/bin/plindocam" --analyse "$tmp/frames/frame%03d.png" --rate 25 --settings "$tmp/analysis.ini" --maze maze24.bmp \
  --out "$tmp/out" > "$tmp/analysis.log" 2>&1 || { cat "$tmp/analysis.log"; fail "the analysis failed"; }

"$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
pid=$!
wait_for_main_window || fail "the main window did not appear"
click_connect
# The sequence lasts 7 s; its end ends the run.
for _ in $(seq 100); do grep -q '^1,' runs.csv 2>/dev/null && break; sleep 0.2; done
kill -TERM "$pid"
wait "$pid" || fail "plindocam ended with $?"
pid=""

# A column of a CSV line by its header's name.
field() { awk -F, -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) c = i } NR == 2 { print $c }' "$1"; }
live=$(grep -m1 '^run,' runs.csv; grep -m1 '^1,' runs.csv) || fail "the live run has no line"
printf '%s\n' "$live" > "$tmp/live.csv"
# Within d, and the rounding of three decimals.
near() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !((a - b) <= d + 1e-6 && (b - a) <= d + 1e-6) }'; }
# One frame is 0.04 s and 4 pixels, 1 cm. The live run ends at its last frame, the analysed one a frame
# interval after it: what lasts to the end (the still time, the time in the goal) may differ by that too.
for column in distance:1 goal_latency:0.04 immobile:0.08; do
  name=${column%%:*} within=${column##*:}
  a=$(field "$tmp/live.csv" "$name") b=$(field "$tmp/out/summary.csv" "$name")
  near "$a" "$b" "$within" || fail "$name: $a live, $b analysed"
done
[ "$(field "$tmp/live.csv" unit)" = cm ] || fail "the live run is not in cm"
[ "$(field "$tmp/live.csv" zones)" = "$(field "$tmp/out/summary.csv" zones)" ] || fail "the zones entered differ"
[ "$(field "$tmp/live.csv" zones)" = "start corridor goal" ] || fail "the zones entered are not start corridor goal"
for zone in start corridor goal; do
  a=$(awk -F, -v z=$zone '$1 == z { print $4 }' run-1-zones.csv) b=$(awk -F, -v z=$zone '$1 == z { print $4 }' "$tmp/out/frame%03d.png/zones.csv")
  within=0.04; [ $zone = goal ] && within=0.08
  near "$a" "$b" $within || fail "the time in $zone: $a live, $b analysed"
done
echo "end-to-end: live and analysed, the measures agree within a frame ($(field "$tmp/live.csv" distance) cm)"
