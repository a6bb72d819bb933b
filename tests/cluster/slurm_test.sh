#!/usr/bin/env bash
# Three short recordings, named with a space, a quote and a "$(...)" in them, analysed on a one-node
# batch cluster of the test's own through scripts/slurm/submit.sh (a task of the array each, then the
# dependent merge) give a summary.csv identical to the bytes of one local run over the same three
# paths; so does the program's CSV list of two of them with their subjects. A submission the cluster
# refuses says why and makes no folder. A cluster that cannot be started is a failure, never a skip: this test is what shows that
# the submission scripts work.
#   slurm_test.sh PLINDOCAM [MAKEASSETS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 PLINDOCAM [MAKEASSETS]"; exit 2; }
program=$(realpath -- "$1")
makeassets=${2:-$(dirname "$program")/../../assets/plindo_makeassets}
[ -x "$program" ] || { echo "FAILED: $program is not a program"; exit 1; }
[ -x "$makeassets" ] || { echo "FAILED: no asset generator at $makeassets"; exit 1; }
command -v gst-launch-1.0 >/dev/null || { echo "FAILED: gst-launch-1.0 is not installed (gstreamer1.0-tools)"; exit 1; }

# Batch nodes have no display: neither run may need one.
unset DISPLAY WAYLAND_DISPLAY
tmp=$(mktemp -d)
# shellcheck source=tests/cluster/onenode.sh
. "$here/onenode.sh"
cleanup() {
  cluster_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
  echo "FAILED: $*"
  cluster_logs
  local log
  for log in "$tmp"/cluster-out/slurm-*.out; do
    [ -f "$log" ] || continue
    echo "--- $log"
    cat "$log"
  done
  exit 1
}
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# The recordings, of different lengths so that their lines differ.
mkdir -p "$tmp/in" "$tmp/assets"
inputs=("$tmp/in/first run.mkv" "$tmp/in/it's \$(touch pwned) run.mkv" "$tmp/in/third-run.mkv")
frames=(60 45 75)
for i in 0 1 2; do
  gst-launch-1.0 -q videotestsrc num-buffers="${frames[$i]}" pattern=ball \
    ! video/x-raw,width=640,height=480,framerate=30/1 ! x264enc ! matroskamux \
    ! filesink location="${inputs[$i]}" >/dev/null 2>&1 || fail "gst-launch-1.0 could not record ${inputs[$i]}"
  [ -s "${inputs[$i]}" ] || fail "${inputs[$i]} is empty"
done
"$makeassets" "$tmp/assets" >/dev/null || fail "$makeassets failed"
maze=$tmp/assets/maze24.bmp
[ -s "$maze" ] || fail "the asset generator made no maze24.bmp"
printf '[settings]\ncollision=1\ndrempel3=0\n[alarm]\ngap=1\n' > "$tmp/analysis.ini"
printf '%s\n' "${inputs[@]}" > "$tmp/inputs.list"

# The cluster.
started=$(now)
cluster_start "$tmp/cluster" || fail "the one-node cluster did not start"
echo "cluster up in $(seconds_since "$started") s"

# The jobs, submitted from a folder of their own so that nothing lands beside the test.
mkdir -p "$tmp/submit"
# Refused by the cluster: said, and no results folder.
status=0
(cd "$tmp/submit" && PLINDOCAM=$program SBATCH_PARTITION=nowhere "$root/scripts/slurm/submit.sh" "$tmp/inputs.list" \
  "$tmp/refused-out" --maze "$maze") > "$tmp/refused.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a submission to no partition ended with $status: $(cat "$tmp/refused.log")"
grep -q "not submitted (.*partition" "$tmp/refused.log" || fail "a refused submission did not say why: $(cat "$tmp/refused.log")"
[ ! -e "$tmp/refused-out" ] || fail "a refused submission made its results folder"

wait_for() {
  for _ in $(seq 3000); do
    [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "the jobs did not end within 300 s: $(squeue -j "$1")"
}
submitted=$(now)
# A task that hangs is ended by its time limit, and the merge still runs.
ids=$(cd "$tmp/submit" && PLINDOCAM=$program SBATCH_TIMELIMIT=4 "$root/scripts/slurm/submit.sh" "$tmp/inputs.list" "$tmp/cluster-out" \
  --settings "$tmp/analysis.ini" --maze "$maze") || fail "submit.sh failed"
read -r array merge <<<"$ids"
[[ "$array" =~ ^[0-9]+$ && "$merge" =~ ^[0-9]+$ ]] || fail "submit.sh printed '$ids', not two job ids"
for _ in $(seq 3000); do
  [ -z "$(squeue -h -j "$array,$merge" -o %i 2>/dev/null)" ] && break
  sleep 0.1
done
[ -z "$(squeue -h -j "$array,$merge" -o %i)" ] || fail "the jobs did not end within 300 s: $(squeue -j "$array,$merge")"
echo "array and merge done in $(seconds_since "$submitted") s"

# What the cluster says of them: every task and the merge ended with 0, the merge after the tasks.
records=$(scontrol -o show job "$array"; scontrol -o show job "$merge") || fail "scontrol does not know the jobs"
field() { grep -o " $1=[^ ]*" | cut -d= -f2-; }
brief() { grep -o "^JobId=[^ ]*\| ArrayTaskId=[^ ]*\| JobName=[^ ]*\| JobState=[^ ]*\| Reason=[^ ]*\| ExitCode=[^ ]*" | paste -sd ' '; }
tasks=$(grep -c " ArrayJobId=$array ArrayTaskId=[0-9]" <<<"$records" || true)
[ "$tasks" -eq 3 ] || fail "the array ran $tasks tasks, not 3: $records"
bad=$(grep -v " JobState=COMPLETED .* ExitCode=0:0 " <<<"$records" || true)
[ -z "$bad" ] || fail "not every job completed with 0:$(while read -r job; do printf '\n  %s' "$(brief <<<"$job")"; done <<<"$bad")"
last_task_end=$(grep " ArrayJobId=$array " <<<"$records" | field EndTime | sort | tail -1)
merge_start=$(grep "^JobId=$merge " <<<"$records" | field StartTime)
[[ ! "$merge_start" < "$last_task_end" ]] || fail "the merge started at $merge_start, before the last task ended at $last_task_end"
[ -z "$(find "$tmp" -name pwned)" ] || fail "a name from the list was run as a command"

# Each input has its folder of results, named after the recording's whole file name.
for input in "${inputs[@]}"; do
  name=$(basename -- "$input")
  for file in events.csv frames.csv report.png summary.csv; do
    [ -f "$tmp/cluster-out/$name/$file" ] || fail "the cluster wrote no $name/$file"
  done
  [ "$(wc -l < "$tmp/cluster-out/$name/summary.csv")" -eq 2 ] \
    || fail "$name/summary.csv is not a header and a line: $(cat "$tmp/cluster-out/$name/summary.csv")"
done
[ -f "$tmp/cluster-out/summary.csv" ] || fail "the merge wrote no summary.csv"
[ "$(wc -l < "$tmp/cluster-out/summary.csv")" -eq 4 ] \
  || fail "summary.csv is not a header and three lines: $(cat "$tmp/cluster-out/summary.csv")"
for input in "${inputs[@]}"; do
  grep -qF -- "$(basename -- "$input")" "$tmp/cluster-out/summary.csv" \
    || fail "summary.csv has no line of $input: $(cat "$tmp/cluster-out/summary.csv")"
done

# The same three paths analysed here in one run.
local_started=$(now)
status=0
"$program" --analyse "${inputs[@]}" --jobs 3 --settings "$tmp/analysis.ini" --maze "$maze" --out "$tmp/local-out" \
  > "$tmp/local.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the local run ended with $status: $(cat "$tmp/local.log")"
echo "local run done in $(seconds_since "$local_started") s"
cmp -s "$tmp/cluster-out/summary.csv" "$tmp/local-out/summary.csv" \
  || fail "the summaries differ: $(diff "$tmp/cluster-out/summary.csv" "$tmp/local-out/summary.csv")"
# Each recording's files too; only the events' first column, the time the analysis met them, may differ.
for input in "${inputs[@]}"; do
  name=$(basename -- "$input")
  for file in frames.csv report.png summary.csv; do
    cmp -s "$tmp/cluster-out/$name/$file" "$tmp/local-out/$name/$file" || fail "$name/$file differs between the runs"
  done
  diff <(cut -d, -f2- "$tmp/cluster-out/$name/events.csv") <(cut -d, -f2- "$tmp/local-out/$name/events.csv") >"$tmp/events.diff" \
    || fail "$name/events.csv differs between the runs beyond its times: $(cat "$tmp/events.diff")"
done
echo "cluster: array of 3 and its merge give the local run's summary.csv and files"

# The program's list, its paths taken from its own folder and not from where it is submitted.
printf 'file,subject,notes\r\nfirst run.mkv,Rat 1,"a, b"\r\nthird-run.mkv,Rat 3,\r\n' > "$tmp/in/trials.csv"
ids=$(cd "$tmp/submit" && PLINDOCAM=$program "$root/scripts/slurm/submit.sh" "$tmp/in/trials.csv" "$tmp/list-out" \
  --settings "$tmp/analysis.ini" --maze "$maze") || fail "submit.sh failed on a CSV list"
read -r array merge <<<"$ids"
wait_for "$array,$merge"
bad=$( (scontrol -o show job "$array"; scontrol -o show job "$merge") | grep -v " JobState=COMPLETED .* ExitCode=0:0 " || true)
[ -z "$bad" ] || fail "not every job of the CSV list completed with 0: $bad"
status=0
"$program" --analyse --list "$tmp/in/trials.csv" --settings "$tmp/analysis.ini" --maze "$maze" --out "$tmp/local-list" \
  > "$tmp/local-list.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the local run of the list ended with $status: $(cat "$tmp/local-list.log")"
cmp -s "$tmp/list-out/summary.csv" "$tmp/local-list/summary.csv" \
  || fail "the summaries of the list differ: $(diff "$tmp/list-out/summary.csv" "$tmp/local-list/summary.csv")"
[ "$(wc -l < "$tmp/list-out/summary.csv")" -eq 3 ] || fail "the list's summary is not a header and two lines"
grep -q ",Rat 1,.*,$tmp/in/first run.mkv,1," "$tmp/list-out/summary.csv" && grep -q ",Rat 3,.*third-run.mkv,1," "$tmp/list-out/summary.csv" \
  || fail "the list's subjects are not in its summary: $(cat "$tmp/list-out/summary.csv")"
echo "cluster: the CSV list's array and merge give the local run's summary.csv"
