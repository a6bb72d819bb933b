#!/usr/bin/env bash
# `plindocam --list-sources` lists the stand-in cameras, each with its formats and its source= line;
# that line, put in section [capture] of a settings file given with --settings, makes Connect open
# that camera: a Grab then holds the stand-in's picture.
#   endtoend_listsources_test.sh PLINDOCAM MAKEASSETS PLUGINS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PROGRAM=$1 MAKEASSETS=$2 PLUGINS=$3
. "$here/instances_common.sh"

status=0
timeout 60 "$plindocam" --list-sources > "$tmp/listing.txt" 2> "$tmp/listing.log" || status=$?
[ "$status" -eq 0 ] || fail "--list-sources ended with $status"
for name in "$standin_name" "$busy_name"; do
  grep -qxF "camera: $name" "$tmp/listing.txt" || fail "$name is not listed: $(cat "$tmp/listing.txt")"
done
grep -A1 -xF "camera: $standin_name" "$tmp/listing.txt" | grep -qxF "formats: 640 x 480: YUY2 30 fps" ||
  fail "the stand-in's formats are not listed: $(cat "$tmp/listing.txt")"
line=$(listed_source_line "$standin_name" "$tmp/listing.txt")
[ -n "$line" ] || fail "no source= line for $standin_name: $(cat "$tmp/listing.txt")"

make_workdir "$tmp/work"
printf '[capture]\n%s\n' "$line" > "$tmp/cameras.ini"
start_instance program --settings "$tmp/cameras.ini" --workdir "$tmp/work" --connect
pid=$started
wait_for_window Plindofrm || fail "the main window did not appear"
grab_until_shown "$window" "$tmp/work" "$standin_bgr" 20000 || fail "no snapshot of the stand-in's picture"
boxes=$(message_boxes)
stop_instance "$pid" || fail "plindocam did not end cleanly"

[ "$boxes" -eq 0 ] || fail "a message box appeared"
grep -qxF "$line" "$tmp/cameras.ini" || fail "the source line did not stay: $(cat "$tmp/cameras.ini")"
[ ! -e "$tmp/bin/plindocam.ini" ] || fail "settings were written beside the program"
! grep -q ',source lost,' "$tmp/work/events.csv" || fail "the camera was lost: $(cat "$tmp/work/events.csv")"
echo "end-to-end: the listed source= line selects the stand-in camera"
