#!/usr/bin/env bash
# Submits the analysis of the recordings named in LIST, one path a line (empty lines skipped), to the
# batch cluster: an array job with a task an input, each into DIR/<input name>/, and a job that runs
# after all of them, however they ended, and merges their summaries into DIR/summary.csv.
# Prints the two job ids on one line: the array's, then the merge's.
#   submit.sh LIST DIR [analyse options, e.g. --settings INI --maze PICTURE]
# PLINDOCAM names the program (default: plindocam on PATH). sbatch's own variables (SBATCH_PARTITION,
# SBATCH_TIMELIMIT, SBATCH_ACCOUNT, ...) apply to both jobs. Relative paths in LIST and in the options
# are taken from the folder this is run in; LIST, DIR and the inputs must be reachable from the nodes.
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
program=$(command -v -- "${PLINDOCAM:-plindocam}") || die "${PLINDOCAM:-plindocam} not found (set PLINDOCAM)"
[[ "$program" == /* ]] || program=$PWD/$program

# The tasks read a copy in DIR: a list edited or removed after submission cannot shift their lines.
names=()
while IFS= read -r line || [ -n "$line" ]; do
  [ -z "$line" ] || names+=("$line")
done < "$list"
[ ${#names[@]} -gt 0 ] || die "$list names no recording"
mkdir -p -- "$dir"
dir=$(CDPATH='' cd -- "$dir" && pwd)
inputs=$(mktemp "$dir/slurm-inputs.XXXXXX")
printf '%s\n' "${names[@]}" > "$inputs"
count=${#names[@]}

# sbatch expands %-patterns in log names; a "%" of the folder's own stays one.
logs=${dir//%/%%}
if ! array=$(sbatch --parsable --array="1-$count" --chdir="$PWD" --output="$logs/slurm-%A_%a.out" \
  -- "$here/analyse.sbatch" "$program" "$inputs" "$dir" "$@"); then
  rm -f -- "$inputs"
  echo "$me: the array job was not submitted" >&2
  exit 1
fi
array=${array%%;*}
if ! merge=$(sbatch --parsable --dependency="afterany:$array" --chdir="$PWD" \
  --output="$logs/slurm-%j-merge.out" -- "$here/merge.sbatch" "$program" "$dir"); then
  echo "$me: array job $array was submitted but the merge was not; after it, run: plindocam --merge $dir" >&2
  exit 1
fi
merge=${merge%%;*}
echo "$me: $count recordings: array job $array, merge job $merge; results in $dir" >&2
echo "$array $merge"
