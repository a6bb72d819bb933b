# shellcheck shell=bash disable=SC2034
# Sourced by the scripts of this folder, after PROGRAM, MAKEASSETS and PLUGINS are set: a temporary
# folder with a home of its own (nothing lands in the user's folders or GStreamer's registry cache),
# the stand-in cameras on GStreamer's path with their lock files in the temporary folder, and the
# program's instances, started and ended by these functions, their windows found by title.

[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
command -v xdotool >/dev/null || { echo "FAILED: xdotool is not installed (scripts/test-packages.txt)"; exit 1; }
[ -f "$PLUGINS/libgstplindostandin.so" ] || { echo "FAILED: the stand-in cameras are not built in $PLUGINS"; exit 1; }

tmp=$(mktemp -d)
instances=()
cleanup() {
  for p in "${instances[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CACHE_HOME="$tmp/home/.cache"
export GST_PLUGIN_PATH="$PLUGINS" GST_REGISTRY="$tmp/gst-registry.bin" PLINDO_STANDIN_LOCK_DIR="$tmp/locks"
mkdir -p "$HOME" "$PLINDO_STANDIN_LOCK_DIR" "$tmp/bin"
# A copy of its own, so that a settings file written beside the executable would show.
cp "$PROGRAM" "$tmp/bin/plindocam"
plindocam="$tmp/bin/plindocam"

# The stand-in cameras' names (standincameras.h) and the working one's picture, blue green red.
standin_name="Plindo Stand-in Camera"
busy_name="Plindo Busy Camera"
standin_bgr="120 200 40"

fail() {
  echo "FAILED: $*"
  for log in "$tmp"/*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; }; done
  exit 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A working folder with what the program finds there (the maze mask, the scenes): $1.
make_workdir() { mkdir -p "$1" && "$MAKEASSETS" "$1" >/dev/null; }

# Starts the program in the background with the arguments given, its output in $tmp/$1.log; sets
# started to its process id.
start_instance() {
  local log=$1
  shift
  "$plindocam" "$@" > "$tmp/$log.log" 2>&1 &
  started=$!
  instances+=("$started")
}

# Ends instance $1 as a logout would and waits for it; false unless it ended with status 0.
stop_instance() {
  local status=0
  kill -TERM "$1"
  wait "$1" || status=$?
  [ "$status" -eq 0 ]
}

# Waits for the visible window whose whole title is $1, at full size; sets window. The window may
# be mapped more than once while it settles: take the one that stays.
wait_for_window() {
  local id geometry WIDTH=0 HEIGHT=0
  window=""
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
      geometry=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null) || continue
      eval "$geometry"  # WIDTH, HEIGHT
      [ "$WIDTH" -ge 1000 ] && { window=$id; break 2; }
    done
    sleep 0.2
  done
  [ -n "$window" ] || return 1
  sleep 0.5
}

# Sends key $2 (xdotool's name, e.g. ctrl+g) to window $1: given the focus, as a click would.
send_key() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  xdotool key --clearmodifiers "$2"
}

# Whether the bottom-left pixel of snapshot $1 (the first in the file) is within 6 of "B G R" $2.
snapshot_shows() {
  local got want i
  [ -s "$1" ] || return 1
  read -r -a got <<< "$(od -An -tu1 -j54 -N3 "$1")"
  read -r -a want <<< "$2"
  [ "${#got[@]}" -eq 3 ] || return 1
  for i in 0 1 2; do
    [ $((got[i] - want[i])) -le 6 ] && [ $((want[i] - got[i])) -le 6 ] || return 1
  done
}

# Grabs (Ctrl+G) in window $1 until the newest snapshot in folder $2 shows colour $3 ("B G R"), for
# up to $4 ms: frames may take a moment to come. False when none did.
grab_until_shown() {
  local deadline=$(($(now_ms) + $4)) newest
  while [ "$(now_ms)" -lt "$deadline" ]; do
    send_key "$1" ctrl+g
    sleep 0.5
    newest=$(ls -t "$2"/snap*.bmp 2>/dev/null | head -1)
    [ -n "$newest" ] && snapshot_shows "$newest" "$3" && return 0
  done
  return 1
}

# Waits up to $3 ms until events.csv in folder $1 has a line of event $2 that also holds text $4.
wait_event() {
  local deadline=$(($(now_ms) + $3))
  while :; do
    grep ",$2," "$1/events.csv" 2>/dev/null | grep -qF -- "${4:-}" && return 0
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The number of message boxes showing: they carry the program's name as their title.
message_boxes() { (xdotool search --onlyvisible --name '^plindocam$' 2>/dev/null || true) | wc -l; }

# The source= line that --list-sources gives for camera $1, from listing file $2.
listed_source_line() {
  awk -v want="camera: $1" '$0 == want { found = 1; next } found && /^source=/ { print; exit } /^$/ { found = 0 }' "$2"
}
