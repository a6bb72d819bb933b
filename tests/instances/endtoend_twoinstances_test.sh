#!/usr/bin/env bash
# Two instances at once, each with its own settings file, working folder, name and source: each
# window carries its own name in its title, and each Grab lands in its own folder (with its own
# events.csv line and counter) holding its own source's picture.
#   endtoend_twoinstances_test.sh PLINDOCAM MAKEASSETS PLUGINS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PROGRAM=$1 MAKEASSETS=$2 PLUGINS=$3
. "$here/instances_common.sh"

red="videotestsrc is-live=true pattern=red ! video/x-raw,format=BGR,width=640,height=480,framerate=30/1"
declare -A source=([Left]=demo [Right]="$red")
# The demo's backdrop at the bottom-left pixel, and the red test picture.
declare -A colour=([Left]="30 60 180" [Right]="0 0 255")
declare -A pid window_of
for name in Left Right; do
  make_workdir "$tmp/$name"
  printf '[general]\nname=%s\n' "$name" > "$tmp/$name.ini"
  start_instance "$name" --settings "$tmp/$name.ini" --workdir "$tmp/$name" --source "${source[$name]}" --connect
  pid[$name]=$started
done
for name in Left Right; do
  wait_for_window "Plindofrm - $name" || fail "no window titled \"Plindofrm - $name\""
  window_of[$name]=$window
done
[ "${window_of[Left]}" != "${window_of[Right]}" ] || fail "both titles are on one window"
for name in Left Right; do
  grab_until_shown "${window_of[$name]}" "$tmp/$name" "${colour[$name]}" 20000 ||
    fail "$name: no snapshot of its own source"
done
boxes=$(message_boxes)
for name in Left Right; do
  stop_instance "${pid[$name]}" || fail "$name did not end cleanly"
done

[ "$boxes" -eq 0 ] || fail "a message box appeared"
[ ! -e "$tmp/bin/plindocam.ini" ] || fail "settings were written beside the program"
for name in Left Right; do
  for snap in "$tmp/$name"/snap*.bmp; do
    base=$(basename "$snap")
    grep -q ",snapshot,,,,,$base," "$tmp/$name/events.csv" || fail "$name: $base is not in its events.csv"
  done
  # Its own counter: as many snapshots as its settings file counted.
  count=$(ls "$tmp/$name"/snap*.bmp | wc -l)
  grep -qx "shotcount=$count" "$tmp/$name.ini" || fail "$name: shotcount is not $count: $(cat "$tmp/$name.ini")"
  grep -qx "name=$name" "$tmp/$name.ini" || fail "$name: its name did not stay"
done
echo "end-to-end: two instances, each in its own window, files and picture"
