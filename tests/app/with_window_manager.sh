#!/usr/bin/env bash
# Runs a command on the current X display with a window manager (openbox) of its own, as a desktop
# has one: stacking, transient tool windows and minimising only exist with one.
#   with_window_manager.sh COMMAND...
set -uo pipefail
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display"; exit 1; }
command -v openbox >/dev/null || { echo "FAILED: openbox is not installed (scripts/test-packages.txt)"; exit 1; }
command -v xprop >/dev/null || { echo "FAILED: xprop is not installed (scripts/test-packages.txt)"; exit 1; }
config=$(mktemp -d)
openbox --config-file /dev/null >"$config/openbox.log" 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null; rm -rf "$config"' EXIT
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "FAILED: openbox did not start"; cat "$config/openbox.log"; exit 1; }
"$@"
