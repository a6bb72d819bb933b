#!/usr/bin/env bash
# The real program with its events going to a real broker (Debian's mosquitto on a free loopback
# port, persistence to a file of the test's own) and mosquitto_sub as the lab's subscriber on a
# session of its own (a fixed client id, clean session off, QoS 1). The demo source runs with
# Collision on at limit 0 (the ball sets alarms off every few frames) and a run going (Start/end),
# whose run-1.csv has one line per frame the window worked on.
#  - The broker is killed (kill -9) for 10 s in the middle: the window works on as many frames while it
#    is away as in the seconds before (at least 0.99 of them).
#  - After the program ends: every alarm and alarm end line of events.csv arrived on the event topic,
#    in order (duplicates told apart by seq), each value equal to its field with the spreadsheet guard
#    taken off; the retained status says offline after the clean exit.
#  - A second program, with commands on, follows connect, grab and end on the command topic and tells
#    one that is none; killed with kill -9, its status says offline (its last will).
#   endtoend_mqtt_test.sh PLINDOCAM MAKEASSETS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
makeassets=$2
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (run it under xvfb-run)"; exit 1; }
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$broker" ] || { echo "FAILED: the broker mosquitto is missing (scripts/test-packages.txt)"; exit 1; }
for tool in xdotool mosquitto_sub python3; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/test-packages.txt)"; exit 1; }
done

tmp=$(mktemp -d)
pid=""
brokerpid=""
subpid=""
cleanup() {
  for p in "$pid" "$subpid" "$brokerpid"; do
    [ -n "$p" ] || continue
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
mkdir -p "$tmp/bin" "$tmp/work" "$tmp/home" "$tmp/broker"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_DATA_HOME=$tmp/home/data
cp "$program" "$tmp/bin/plindocam"
"$makeassets" "$tmp/work" >/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
root="lab/e2e"
printf '[capture]\nsource=demo\n[settings]\ncollision=1\ndrempel3=0\nstart=1\n[alarm]\ngap=0\n[run]\nsubject=ball\n[mqtt]\nhost=127.0.0.1\nport=%s\ntopic=%s\n' \
  "$port" "$root" > "$tmp/work/plindocam.ini"
# As root the broker would become the user mosquitto, who may not write the test's folder.
printf 'user %s\npersistence true\npersistence_location %s/\nautosave_interval 1\nlistener %s 127.0.0.1\nallow_anonymous true\n' \
  "$(id -un)" "$tmp/broker" "$port" > "$tmp/broker/mosquitto.conf"
. "$here/endtoend_window.sh"
. "$here/endtoend_shots.sh"
show_logs() {
  echo "--- plindocam:"; cat "$tmp/out.log" 2>/dev/null || true
  echo "--- mosquitto:"; tail -n 20 "$tmp/broker.log" 2>/dev/null || true
  echo "--- events.csv, its last lines:"; tail -n 10 "$tmp/work/events.csv" 2>/dev/null || true
  echo "--- heard, the last lines:"; tail -n 5 "$tmp/heard" 2>/dev/null || true
}
fail() { echo "FAILED: $*"; show_logs; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
ms_of() { echo $(($(date -d "$1" +%s%N) / 1000000)); }
start_broker() {
  "$broker" -c "$tmp/broker/mosquitto.conf" >> "$tmp/broker.log" 2>&1 &
  brokerpid=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && return 0
    kill -0 "$brokerpid" 2>/dev/null || break
    sleep 0.1
  done
  fail "mosquitto did not start on port $port"
}
retained_status() { mosquitto_sub -h 127.0.0.1 -p "$port" -t "$root/status" -C 1 -W 5 2>/dev/null || true; }

start_broker
mosquitto_sub -h 127.0.0.1 -p "$port" -t "$root/event" -q 1 -c -i lab-table > "$tmp/heard" 2>"$tmp/sub.log" &
subpid=$!
# The session is on the broker's disk before the broker is killed.
sleep 1.5

"$tmp/bin/plindocam" --settings "$tmp/work/plindocam.ini" --workdir "$tmp/work" > "$tmp/out.log" 2>&1 &
pid=$!
wait_for_main_window || fail "the main window did not appear"
click_connect
for _ in $(seq 100); do
  last=$(tail -n 1 "$tmp/work/run-1.csv" 2>/dev/null | cut -d, -f1)
  [[ "$last" =~ ^[0-9]+\.[0-9]+$ ]] && [ "${last%.*}" -ge 5 ] && break
  sleep 0.2
done
[[ "$last" =~ ^[0-9]+\.[0-9]+$ ]] && [ "${last%.*}" -ge 5 ] || fail "no run of 5 s in run-1.csv (last time '$last')"
run_start=$(ms_of "$(grep -m1 ',run start,' "$tmp/work/events.csv" | cut -d, -f1)")
grep -q '"event":"alarm"' "$tmp/heard" || fail "no alarm reached the subscriber in 5 s"

away_from=$(now_ms)
kill -9 "$brokerpid"
wait "$brokerpid" 2>/dev/null || true
brokerpid=""
while [ $(($(now_ms) - away_from)) -lt 10000 ]; do sleep 0.05; done
start_broker
away_to=$(now_ms)
# The back-off is at most 10 s; the events of the gap follow the reconnect, before any event after it.
heard_after() {
  python3 - "$tmp/heard" "$away_to" <<'EOF'
import datetime, json, sys
times = [datetime.datetime.fromisoformat(json.loads(line)["time"]).timestamp() * 1000
         for line in open(sys.argv[1]) if line.strip()]
sys.exit(0 if times and max(times) > int(sys.argv[2]) + 1000 else 1)
EOF
}
for _ in $(seq 60); do heard_after && break; sleep 0.25; done
kill -0 "$pid" 2>/dev/null || fail "plindocam ended while the broker was away"
end_program 10
sleep 1
offline_clean=$(retained_status)

failures=()
[ "$ended" = 0 ] || failures+=("plindocam did not end well on SIGTERM: $ended")
[ "$offline_clean" = '{"state":"offline"}' ] || failures+=("after the clean exit the status is '$offline_clean'")

from=$((away_from - run_start))
read -r before during < <(awk -F, -v from="$from" '
  NR > 1 {
    t = int($1 * 1000 + 0.5)
    if (t >= from - 4500 && t < from - 500) before++
    if (t >= from + 1000 && t < from + 5000) during++
  }
  END { printf "%d %d\n", before, during }' "$tmp/work/run-1.csv")
echo "frames worked on: $before in the 4 s before the broker was killed, $during in 4 s while it was away"
awk -v b="$before" -v d="$during" 'BEGIN { exit !(b > 0 && d >= 0.99 * b) }' \
  || failures+=("the window worked on $during frames while the broker was away against $before before (want at least 0.99 of them)")

compared=$(python3 - "$tmp/work/events.csv" "$tmp/heard" "$away_from" "$away_to" <<'EOF'
import csv, json, sys, datetime
rows = list(csv.reader(open(sys.argv[1], newline="")))
header = rows[0]
guarded = {"snapshot", "source", "detail", "clip", "zone"}
def unguard(key, value):
    return value[1:] if key in guarded and value.startswith("'") else value
want = [dict((k, unguard(k, v)) for k, v in zip(header, row)) for row in rows[1:] if row[1] in ("alarm", "alarm end")]
heard, seen, order = [], set(), []
for line in open(sys.argv[2]):
    message = json.loads(line)
    order.append(message["seq"])
    if message["seq"] not in seen:
        seen.add(message["seq"])
        heard.append(message)
back = [s for i, s in enumerate(order) if any(s < t for t in order[:i]) and s not in order[:i]]
alarms = [dict((k, m[k]) for k in header) for m in heard if m["event"] in ("alarm", "alarm end")]
gap = 0
for row in want:
    at = datetime.datetime.fromisoformat(row["time"]).timestamp() * 1000
    gap += int(sys.argv[3]) <= at < int(sys.argv[4])
problems = []
if back:
    problems.append("out of order: seq %s came after a higher one first heard" % back[:5])
if alarms != want:
    missing = [r for r in want if r not in alarms][:3]
    problems.append("%d alarm lines in events.csv, %d heard; first missing or different: %s" % (len(want), len(alarms), missing))
if gap == 0:
    problems.append("no alarm line while the broker was away")
print("; ".join(problems) if problems else "same %d %d" % (len(want), gap))
EOF
)
echo "events.csv against the subscriber: $compared"
[[ "$compared" == same* ]] || failures+=("$compared")

# The command topic, with commands on, does what the window's controls do: connect, grab, end the
# run. Then the last will: a program killed outright is said offline by the broker.
# The first program wrote every key it knows: commands=0 among them.
sed -i 's/^commands=0$/commands=1/' "$tmp/work/plindocam.ini"
grep -qx 'commands=1' "$tmp/work/plindocam.ini" || fail "no commands key in the settings the first program wrote"
"$tmp/bin/plindocam" --settings "$tmp/work/plindocam.ini" --workdir "$tmp/work" > "$tmp/out2.log" 2>&1 &
pid=$!
online=""
for _ in $(seq 50); do
  online=$(retained_status)
  [[ "$online" == '{"state":"online"'* ]] && break
  sleep 0.2
done
[[ "$online" == '{"state":"online"'* ]] || failures+=("the second program's status never said online: '$online'")
lines_before=$(wc -l < "$tmp/work/events.csv")
command() { mosquitto_pub -h 127.0.0.1 -p "$port" -t "$root/command" -q 1 -m "$1"; }
# Lines of events.csv since the second program started, of one kind.
new_lines() { tail -n +$((lines_before + 1)) "$tmp/work/events.csv" | awk -F, -v kind="$1" '$2 == kind' | wc -l; }
wait_line() {
  for _ in $(seq 50); do [ "$(new_lines "$1")" -ge 1 ] && return 0; sleep 0.2; done
  return 1
}
command connect
wait_line "run start" || failures+=("the command connect started no watch (no run start line)")
command grab
wait_line snapshot || failures+=("the command grab saved no snapshot")
command end
wait_line "run end" || failures+=("the command end ended no run")
command "format c:"
wait_line "command ignored" || failures+=("a command that is none was not told")
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""
will=""
for _ in $(seq 50); do
  will=$(retained_status)
  [ "$will" = '{"state":"offline"}' ] && break
  sleep 0.2
done
[ "$will" = '{"state":"offline"}' ] || failures+=("after kill -9 the status is '$will', not the last will")

if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  show_logs
  exit 1
fi
echo "end-to-end: every alarm reached the broker's subscriber in order, also those of a 10 s gap, at no cost in frames"
