# Sourced by the end-to-end scripts: finds the program's main window on the display and clicks its
# buttons as a user would.

# Waits for the main window, titled TITLE ("Plindofrm" unless given: an instance with a name is
# "Plindofrm - NAME"); sets window, WIDTH and HEIGHT. The window may be mapped more than once while it
# settles: take the one that stays. False when it did not appear.
wait_for_main_window() {
  local title=${1:-Plindofrm}
  WIDTH=0
  for _ in $(seq 150); do
    for window in $(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null); do
      geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null) || continue
      eval "$geometry"  # WIDTH, HEIGHT
      [ "$WIDTH" -ge 1000 ] && break 2
    done
    sleep 0.2
  done
  [ "$WIDTH" -ge 1000 ] || return 1
  sleep 0.5
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Connect and Grab sit in the bottom strip of the camera side, 79 pixels high, 1 pixel in, above the
# status line of 20 pixels.
strip_top() { echo $((HEIGHT - 20 - 1 - 79)); }
click_connect() { click $((1 + 8 + 37)) $(($(strip_top) + 6 + 12)); }
click_grab() { click $((1 + 112 + 37)) $(($(strip_top) + 6 + 12)); }
