#!/usr/bin/env bash
# The real program telling others of its alarms: the demo source with Collision on at limit 0 and
# Snap on alarm, [notify] with a command of the test's own (a script in a folder with a space, given
# an argument with spaces), a web hook on an HTTP server of the test's own on loopback, and the
# desktop notice on a session bus of dbus-run-session with Debian's dunst on this X server.
#  - the command ran for alarms, with the event in its environment, the snapshot it names on the disk;
#  - the hook got every alarm and alarm end line of events.csv, in order, as JSON;
#  - dunst shows the alarm's notice; events.csv has no line of their failing.
#   endtoend_notify_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under own_display.sh)"; exit 1; }
for tool in xdotool python3 dbus-run-session dunst dunstctl; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/test-packages.txt)"; exit 1; }
done

tmp=$(mktemp -d)
pid=""
buspid=""
sleeppid=""
dunstpid=""
hookpid=""
cleanup() {
  for p in "$pid" "$dunstpid" "$hookpid"; do
    [ -n "$p" ] || continue
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  # The bus's own command ends, and dbus-run-session then stops the bus it started.
  [ -z "$sleeppid" ] || kill "$sleeppid" 2>/dev/null || true
  [ -z "$buspid" ] || wait "$buspid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
mkdir -p "$tmp/bin" "$tmp/work" "$tmp/home" "$tmp/my tools"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_DATA_HOME=$tmp/home/data
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/work" >/dev/null
. "$here/endtoend_window.sh"
. "$here/endtoend_shots.sh"
show_logs() {
  echo "--- plindocam:"; cat "$tmp/out.log" 2>/dev/null || true
  echo "--- dunst:"; tail -n 20 "$tmp/dunst.log" 2>/dev/null || true
  echo "--- events.csv, its last lines:"; tail -n 10 "$tmp/work/events.csv" 2>/dev/null || true
  echo "--- the command's runs:"; head -c 2000 "$tmp/told.txt" 2>/dev/null || true
}
fail() { echo "FAILED: $*"; show_logs; exit 1; }

# The session bus, and the notification daemon on it and on this display.
dbus-run-session -- sh -c 'echo $$ > "$0/sleep"; echo "$DBUS_SESSION_BUS_ADDRESS" > "$0/bus.tmp"; mv "$0/bus.tmp" "$0/bus"; exec sleep 300' "$tmp" \
  >/dev/null 2>"$tmp/bus.log" &
buspid=$!
for _ in $(seq 100); do [ -s "$tmp/bus" ] && break; sleep 0.1; done
[ -s "$tmp/bus" ] || fail "dbus-run-session gave no bus: $(cat "$tmp/bus.log")"
sleeppid=$(cat "$tmp/sleep")
export DBUS_SESSION_BUS_ADDRESS=$(cat "$tmp/bus")
dunst > "$tmp/dunst.log" 2>&1 &
dunstpid=$!
for _ in $(seq 100); do [ "$(dunstctl is-paused 2>/dev/null)" = false ] && break; sleep 0.1; done
[ "$(dunstctl is-paused 2>/dev/null)" = false ] || fail "dunst did not take the notices' name on the bus"

# The hook: every POST's body a line, answered 200.
python3 - "$tmp" > "$tmp/hook.log" 2>&1 <<'EOF' &
import http.server, sys
folder = sys.argv[1]
class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        with open(folder + "/hooked", "ab") as out:
            out.write(body + b"\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Hook)
with open(folder + "/port.tmp", "w") as out:
    out.write(str(server.server_port))
import os
os.rename(folder + "/port.tmp", folder + "/port")
server.serve_forever()
EOF
hookpid=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
[ -s "$tmp/port" ] || fail "the hook's server did not start: $(cat "$tmp/hook.log")"

# The command: what it was given, one block a run.
cat > "$tmp/my tools/tell.sh" <<'EOF'
#!/bin/sh
{
  echo "argument=$1"
  echo "event=$PLINDO_EVENT count=$PLINDO_COUNT run=$PLINDO_RUN"
  if [ -n "$PLINDO_SNAPSHOT" ] && [ -f "$PLINDO_FOLDER/$PLINDO_SNAPSHOT" ]; then echo "snapshot=there:$PLINDO_SNAPSHOT"; fi
} >> "$(dirname "$0")/../told.txt"
EOF
chmod +x "$tmp/my tools/tell.sh"

printf '[capture]\nsource=demo\n[settings]\ncollision=1\ndrempel3=0\n[alarm]\ngap=0\nsnap=1\n' > "$tmp/work/plindocam.ini"
printf '[notify]\ncommand="%s" "a b \\"c\\""\nwebhook=http://127.0.0.1:%s/hook\ndesktop=1\n' \
  "$tmp/my tools/tell.sh" "$(cat "$tmp/port")" >> "$tmp/work/plindocam.ini"

"$tmp/bin/plindocam" --settings "$tmp/work/plindocam.ini" --workdir "$tmp/work" > "$tmp/out.log" 2>&1 &
pid=$!
wait_for_main_window || fail "the main window did not appear"
click_connect
for _ in $(seq 100); do
  ends=$(grep -c '"event":"alarm end"' "$tmp/hooked" 2>/dev/null || true)
  [ "${ends:-0}" -ge 3 ] && break
  sleep 0.1
done
end_program 10
sleep 0.5

failures=()
[ "$ended" = 0 ] || failures+=("plindocam did not end well on SIGTERM: $ended")
grep -q '^argument=a b "c"$' "$tmp/told.txt" 2>/dev/null || failures+=("the command was not given its argument whole")
grep -q '^event=alarm count=[0-9][0-9]* run=$' "$tmp/told.txt" 2>/dev/null \
  || failures+=("no command ran with an alarm in its environment")
grep -q '^snapshot=there:snap[0-9]*\.bmp$' "$tmp/told.txt" 2>/dev/null \
  || failures+=("no command was given a snapshot that is on the disk")
if grep -E ',(command failed|webhook failed|notice failed),' "$tmp/work/events.csv"; then
  failures+=("events.csv tells of a failure")
fi

compared=$(python3 - "$tmp/work/events.csv" "$tmp/hooked" <<'EOF'
import csv, json, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
header = rows[0]
want = [(row[0], row[1]) for row in rows[1:] if row[1] in ("alarm", "alarm end")]
heard = [json.loads(line) for line in open(sys.argv[2])]
got = [(m["time"], m["event"]) for m in heard]
problems = []
if [m["seq"] for m in heard] != list(range(1, len(heard) + 1)):
    problems.append("seq not 1, 2, ...")
if any(m["event"] not in ("alarm", "alarm end") for m in heard):
    problems.append("an event that is no alarm was posted")
# The program may have ended with the last ones still on their way: those heard are the first ones.
if len(got) < 3 or got != want[:len(got)] or len(want) - len(got) > 2:
    problems.append("%d alarm lines in events.csv, %d posted; first different: %s" % (len(want), len(got),
        [g for g, w in zip(got, want) if g != w][:2]))
print("; ".join(problems) if problems else "same %d" % len(got))
EOF
)
echo "events.csv against the hook: $compared"
[[ "$compared" == same* ]] || failures+=("$compared")

dunstctl close-all
notices=$(dunstctl history)
grep -q '"Alarm"' <<<"$notices" || failures+=("dunst shows no alarm notice")
grep -q "$tmp/work/snap[0-9]*\.bmp" <<<"$notices" || failures+=("no notice has the snapshot as its image")

if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  show_logs
  exit 1
fi
echo "end-to-end: the command, the web hook and the desktop notice each heard the window's alarms"
