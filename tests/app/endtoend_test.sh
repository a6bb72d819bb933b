#!/usr/bin/env bash
# The real program, as a user runs it: started in a fresh folder with its settings beside it,
# Connect and Grab clicked on the demo source, then closed. The snapshot and the settings file must
# be there afterwards.
#   endtoend_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }

tmp=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/work"
cp "$program" "$tmp/bin/plindocam"
printf '[capture]\nsource=demo\n[settings]\ncollision=1\n' > "$tmp/bin/plindocam.ini"
"$makeassets" "$tmp/work" >/dev/null
cd "$tmp/work"
"$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
pid=$!

. "$here/endtoend_window.sh"
wait_for_main_window || { echo "the main window did not appear"; cat "$tmp/out.log"; exit 1; }

click_connect
sleep 2
click_grab
for _ in $(seq 100); do [ -s snap0.bmp ] && break; sleep 0.2; done

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { echo "plindocam ended with $status"; cat "$tmp/out.log"; exit 1; }

fail() { echo "FAILED: $*"; cat "$tmp/out.log"; exit 1; }
[ -f snap0.bmp ] || fail "no snapshot was written"
[ "$(stat -c %s snap0.bmp)" -eq 921654 ] || fail "snap0.bmp has $(stat -c %s snap0.bmp) bytes"
[ "$(head -c 2 snap0.bmp)" = "BM" ] || fail "snap0.bmp is no BMP"
# The demo's backdrop (blue 30, green 60, red 180) at the bottom-left pixel, the first in the file.
[ "$(od -An -tu1 -j54 -N3 snap0.bmp | tr -s ' ')" = " 30 60 180" ] || fail "snap0.bmp does not hold a demo frame"
grep -q '^shotcount=1$' "$tmp/bin/plindocam.ini" || fail "shotcount not saved: $(cat "$tmp/bin/plindocam.ini")"
grep -q '^collision=1$' "$tmp/bin/plindocam.ini" || fail "collision not saved"
grep -q '^source=demo$' "$tmp/bin/plindocam.ini" || fail "capture source lost"
# The Grab is on record beside the snapshot.
grep -q ',snapshot,,,,,snap0.bmp,,,,,,,,,$' events.csv || fail "the snapshot is not in events.csv: $(cat events.csv)"
echo "end-to-end: snapshot and settings written"
