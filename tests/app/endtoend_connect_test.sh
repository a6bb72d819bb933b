#!/usr/bin/env bash
# Connect to a network stream whose host never answers: packets to one port on 127.0.0.1 are dropped
# by an nft table of this script's own, so tcpclientsrc waits in its connect until it times out.
# Meanwhile the window answers real X input: a click in a bar's trough moves the bar, Configure
# opens its box, and Ctrl+Q ends the program at once.
#   endtoend_connect_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
command -v nft >/dev/null || { echo "FAILED: nft is not installed (nftables)"; exit 1; }
# Without root, a network namespace of a user namespace of its own lets nft drop packets there;
# its loopback is the program's as well. The X server is reached by its socket file.
if [ "$(id -u)" -ne 0 ] && [ -z "${PLINDO_IN_NETNS:-}" ]; then
  exec env PLINDO_IN_NETNS=1 unshare -r -n sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

tmp=$(mktemp -d)
pid=""
table="plindo_connect_$$"
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  nft delete table inet "$table" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; cat "$tmp/out.log" 2>/dev/null || true; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nft add table inet "$table"
nft add chain inet "$table" input '{ type filter hook input priority -10; policy accept; }'
nft add rule inet "$table" input ip daddr 127.0.0.1 tcp dport "$port" drop

mkdir -p "$tmp/bin" "$tmp/work"
cp "$program" "$tmp/bin/plindocam"
printf '[capture]\nsource=tcpclientsrc host=127.0.0.1 port=%s ! matroskademux\n' "$port" > "$tmp/bin/plindocam.ini"
"$makeassets" "$tmp/work" >/dev/null
cd "$tmp/work"
"$tmp/bin/plindocam" > "$tmp/out.log" 2>&1 &
pid=$!

. "$here/endtoend_window.sh"
wait_for_main_window || fail "the main window did not appear"

# The first bar, in the bottom strip at 636, 6 (277 x 17); its slider starts at the left.
bar_shot() {
  local X Y
  eval "$(xdotool getwindowgeometry --shell "$window")"
  timeout 8 gst-launch-1.0 -q ximagesrc use-damage=false show-pointer=false num-buffers=1 \
      startx=$((X + 1 + 636)) starty=$((Y + $(strip_top) + 6)) endx=$((X + 1 + 636 + 276)) endy=$((Y + $(strip_top) + 6 + 16)) \
    ! videoconvert ! video/x-raw,format=RGB ! filesink location="$1"
}

click_connect
sleep 1  # well into the connect, which lasts far longer than this test
bar_shot "$tmp/before.rgb"
click $((1 + 636 + 250)) $(($(strip_top) + 6 + 8))
moved=""
for _ in $(seq 20); do
  sleep 0.1
  bar_shot "$tmp/after.rgb"
  cmp -s "$tmp/before.rgb" "$tmp/after.rgb" || { moved=1; break; }
done
[ -n "$moved" ] || fail "the bar did not move while connecting"

click $((1044 + 72 + 37)) $((352 + 12))
box=""
for _ in $(seq 30); do
  box=$(xdotool search --onlyvisible --name '^Video source$' 2>/dev/null | head -1 || true)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "Configure did not open while connecting"
# The box has the keyboard: Escape closes it, and a click on the status line gives the keys back.
closed=""
for _ in $(seq 30); do
  xdotool key Escape
  sleep 0.1
  xdotool search --onlyvisible --name '^Video source$' >/dev/null 2>&1 || { closed=1; break; }
done
[ -n "$closed" ] || fail "the Configure box did not close"
click 600 $((HEIGHT - 10))
asked=$(now_ms)
xdotool key ctrl+q
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not end the program within 5 s while connecting"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "plindocam ended with $status"
echo "connecting: the bar moved, Configure opened, Ctrl+Q ended the program $(($(now_ms) - asked)) ms after the keys"
