#!/usr/bin/env bash
# Submits the analysis of the recordings named in LIST to the batch cluster: an array job with a task
# an input, each into DIR/<input's file name>/, and a job that runs after all of them, however they
# ended, and merges their summaries into DIR/summary.csv.
# LIST is either the program's list (CSV whose header names file and subject, and maybe settings and
# maze: see plindocam --analyse --list; its relative paths are taken from its own folder), or one
# path a line with no header (empty lines skipped; relative paths taken from the folder this is run
# in).
# Prints the two job ids on one line: the array's, then the merge's.
#   submit.sh LIST DIR [analyse options, e.g. --settings INI --maze PICTURE --subject TEXT]
# PLINDOCAM names the program (default: plindocam on PATH). sbatch's own variables (SBATCH_PARTITION,
# SBATCH_TIMELIMIT, SBATCH_ACCOUNT, ...) apply to both jobs. Relative paths in the options are taken
# from the folder this is run in; LIST, DIR and the inputs must be reachable from the nodes.
# DIR is made only once the cluster has taken the array: a submission that fails leaves nothing.
set -euo pipefail
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
me=$(basename -- "$0")
die() { echo "$me: $*" >&2; exit 2; }

[ $# -ge 2 ] || die "usage: $me LIST DIR [analyse options...]"
list=$1
dir=$2
shift 2
{ [ -f "$list" ] && [ -r "$list" ]; } || die "cannot read the list $list"
command -v sbatch >/dev/null || die "sbatch is not installed here"
command -v scontrol >/dev/null || die "scontrol is not installed here"
program=$(command -v -- "${PLINDOCAM:-plindocam}") || die "${PLINDOCAM:-plindocam} not found (set PLINDOCAM)"
[[ "$program" == /* ]] || program=$PWD/$program
[[ "$list" == /* ]] || list=$PWD/$list
[[ "$dir" == /* ]] || dir=$PWD/$dir

# The lines of the list, whole: never split or expanded.
lines=()
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%$'\r'}
  [ -z "${line//[[:space:]]/}" ] || lines+=("$line")
done < "$list"
[ ${#lines[@]} -gt 0 ] || die "$list names no recording"
# The program's list is known by its header: a column "file" and a column "subject".
header=${lines[0]#$'\xEF\xBB\xBF'}
header=$(tr '[:upper:]' '[:lower:]' <<<"${header//\"/}" | tr -d ' \t')
if [[ ",$header," == *,file,* && ",$header," == *,subject,* ]]; then
  csv=1
  count=$((${#lines[@]} - 1))
  [ "$count" -gt 0 ] || die "$list names no recording after its header"
  # The tasks read the list where it is, as its paths are taken from its folder; one edited after
  # submission is refused rather than read with its lines shifted.
  checksum=$(sha256sum < "$list" | cut -d' ' -f1)
else
  csv=0
  count=${#lines[@]}
fi

# The tasks' own copy of a plain list, in DIR once the array is taken; its name is chosen now.
inputs=$dir/slurm-inputs-$(date +%Y%m%d-%H%M%S)-$$.txt
# sbatch expands %-patterns in log names; a "%" of the folder's own stays one.
logs=${dir//%/%%}
if [ "$csv" -eq 1 ]; then
  task=(--csv "$checksum" "$program" "$list" "$dir")
else
  task=("$program" "$inputs" "$dir")
fi
# Held until DIR and the list's copy are there, so that no task starts before them.
said=$(mktemp)
if ! array=$(sbatch --parsable --hold --array="1-$count" --chdir="$PWD" --output="$logs/slurm-%A_%a.out" \
  -- "$here/analyse.sbatch" "${task[@]}" "$@" 2>"$said"); then
  why=$(tr -s '\n' ' ' < "$said")
  rm -f -- "$said"
  echo "$me: the array job was not submitted (${why:-sbatch gave no reason}); nothing was made" >&2
  exit 1
fi
rm -f -- "$said"
array=${array%%;*}
cancel() {
  scancel "$array" 2>/dev/null || true
  echo "$me: $1; array job $array is cancelled" >&2
  exit 1
}
mkdir -p -- "$dir" 2>/dev/null || cancel "the folder $dir cannot be made"
if [ "$csv" -eq 0 ]; then
  printf '%s\n' "${lines[@]}" > "$inputs" 2>/dev/null || cancel "the list's copy $inputs cannot be written"
fi
scontrol release "$array" >/dev/null || cancel "array job $array cannot be released"
if ! merge=$(sbatch --parsable --dependency="afterany:$array" --chdir="$PWD" \
  --output="$logs/slurm-%j-merge.out" -- "$here/merge.sbatch" "$program" "$dir"); then
  echo "$me: array job $array was submitted but the merge was not; after it, run: plindocam --merge $dir" >&2
  exit 1
fi
merge=${merge%%;*}
echo "$me: $count recordings: array job $array, merge job $merge; results in $dir" >&2
echo "$array $merge"
