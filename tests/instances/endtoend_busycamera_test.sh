#!/usr/bin/env bash
# Two instances on the one stand-in camera, which opens once: the second finds it busy, says so in
# its events.csv, asks nobody and keeps trying; once the first quits it has the camera by itself.
#   endtoend_busycamera_test.sh PLINDOCAM MAKEASSETS PLUGINS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PROGRAM=$1 MAKEASSETS=$2 PLUGINS=$3
. "$here/instances_common.sh"

timeout 60 "$plindocam" --list-sources > "$tmp/listing.txt" 2> "$tmp/listing.log" || fail "--list-sources failed"
line=$(listed_source_line "$standin_name" "$tmp/listing.txt")
[ -n "$line" ] || fail "no source= line for $standin_name: $(cat "$tmp/listing.txt")"
busy="the camera is busy (another program uses it)"

for name in First Second; do
  make_workdir "$tmp/$name"
  printf '[general]\nname=%s\n[capture]\n%s\n' "$name" "$line" > "$tmp/$name.ini"
done
start_instance First --settings "$tmp/First.ini" --workdir "$tmp/First" --connect
first=$started
wait_for_window "Plindofrm - First" || fail "no window of the first instance"
first_window=$window
grab_until_shown "$first_window" "$tmp/First" "$standin_bgr" 20000 || fail "the first instance has no picture"

start_instance Second --settings "$tmp/Second.ini" --workdir "$tmp/Second" --connect
second=$started
wait_for_window "Plindofrm - Second" || fail "no window of the second instance"
second_window=$window
wait_event "$tmp/Second" "source lost" 20000 "$busy" || fail "the second instance did not say the camera is busy"
sleep 2  # a few retries go by
[ "$(message_boxes)" -eq 0 ] || fail "a message box appeared while the camera was busy"
kill -0 "$second" || fail "the second instance ended"
! grep -q ',source back,' "$tmp/Second/events.csv" || fail "the second instance had frames while the first ran"

stop_instance "$first" || fail "the first instance did not end cleanly"
quit=$(now_ms)
# The back-off tries at most every 5 s.
wait_event "$tmp/Second" "source back" 15000 || fail "the second instance did not get the camera after the first quit"
echo "the second instance had the camera $(($(now_ms) - quit)) ms after the first quit"
grab_until_shown "$second_window" "$tmp/Second" "$standin_bgr" 20000 || fail "the second instance has no picture"
boxes=$(message_boxes)
stop_instance "$second" || fail "the second instance did not end cleanly"
[ "$boxes" -eq 0 ] || fail "a message box appeared"
[ "$(grep -c ',source lost,' "$tmp/Second/events.csv")" -eq 1 ] || fail "losses: $(cat "$tmp/Second/events.csv")"
echo "end-to-end: the busy camera was waited for and taken over once free"
