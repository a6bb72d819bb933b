# Sourced by the end-to-end scripts after endtoend_window.sh (which finds window): pictures of the
# main window's view taken from the X server, to tell a moving picture from one that stands still,
# and the end of the program on a termination signal.

# view_shots COUNT PREFIX: COUNT pictures of the view, 0.5 s apart, as PREFIX-0.rgb, PREFIX-1.rgb, ...
# The part of the window taken lies inside the picture at the design size: under the zoom buttons,
# right of the frame's edge, above the pan bar and clear of the scroll bar beside it.
view_shots() {
  local X Y
  eval "$(xdotool getwindowgeometry --shell "$window")"
  timeout 8 gst-launch-1.0 -q ximagesrc use-damage=false num-buffers="$1" \
      startx=$((X + 10)) starty=$((Y + 70)) endx=$((X + 1000)) endy=$((Y + $(strip_top) - 45)) \
    ! video/x-raw,framerate=2/1 ! videoconvert ! video/x-raw,format=RGB ! multifilesink location="$2-%d.rgb"
}

# still_shots COUNT PREFIX: how many of the COUNT - 1 pairs of consecutive pictures are the same.
still_shots() {
  local same=0 i
  for ((i = 1; i < $1; i++)); do
    [ -s "$2-$i.rgb" ] || { echo "$1"; return; }
    cmp -s "$2-$((i - 1)).rgb" "$2-$i.rgb" && same=$((same + 1))
  done
  echo "$same"
}

# end_program SECONDS: SIGTERM to pid; sets ended to its exit status once it ended (pid is then
# cleared), or to "hung" when it had not ended within SECONDS (it is then killed).
end_program() {
  kill -TERM "$pid" 2>/dev/null || true
  local i status=0
  for ((i = 0; i < $1 * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  ended=0
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null || true
    ended=hung
  fi
  wait "$pid" 2>/dev/null || status=$?
  [ "$ended" = hung ] || ended=$status
  pid=""
}
