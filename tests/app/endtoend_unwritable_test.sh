#!/usr/bin/env bash
# The real program with a settings file it cannot write ("plindocam.ini" is a folder), as an
# installed program may find itself: it runs, and a termination signal ends it within 2 s, with no
# box waiting for a click, a non-zero exit status, and the cause on standard error.
#   endtoend_unwritable_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display"; exit 1; }

tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin/plindocam.ini" "$tmp/work"
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/work" >/dev/null
cd "$tmp/work"
"$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
pid=$!

. "$here/endtoend_window.sh"
# At start the file that cannot be read is told in a box, which the user answers with Return.
told=""
for _ in $(seq 100); do
  if xdotool search --onlyvisible --name '^plindocam$' >/dev/null 2>&1; then told=1; break; fi
  sleep 0.2
done
[ -n "$told" ] || { echo "FAILED: the unreadable settings file was not told"; cat "$tmp/out.log"; exit 1; }
for _ in $(seq 20); do
  sleep 0.3
  xdotool key Return 2>/dev/null || true
  xdotool search --onlyvisible --name '^Plindofrm$' >/dev/null 2>&1 && break
done
wait_for_main_window || { echo "FAILED: the main window did not appear"; cat "$tmp/out.log"; exit 1; }
# Snapshots save the counter, which fails: told once, in one box, whose event loop the signal ends.
click_grab
sleep 1

start=$(date +%s%N)
kill -TERM "$pid"
status=0
for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAILED: plindocam still runs 4 s after SIGTERM"; cat "$tmp/out.log"; exit 1
fi
wait "$pid" || status=$?
pid=""
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
fail() { echo "FAILED: $*"; cat "$tmp/out.log"; exit 1; }
[ "$elapsed_ms" -le 2500 ] || fail "it took $elapsed_ms ms to end"
[ "$status" -ne 0 ] || fail "it exited with status 0 though its settings were not saved"
grep -q 'Cannot write the settings file .*: there is a folder of that name' "$tmp/out.log" \
  || fail "standard error does not name the cause"
echo "end-to-end: ended in $elapsed_ms ms with status $status"
