#!/usr/bin/env bash
#SBATCH --job-name=plindocam-analyse
# One task of the analysis array: recording SLURM_ARRAY_TASK_ID of LIST (counted from 1), analysed
# into DIR/<its file name>/. submit.sh submits this.
#   analyse.sbatch PLINDOCAM LIST DIR [analyse options...]
#     LIST: one path a line (a copy submit.sh wrote)
#   analyse.sbatch --csv SHA256 PLINDOCAM LIST DIR [analyse options...]
#     LIST: the program's CSV list, as submitted (SHA256: its checksum then)
set -euo pipefail
usage="usage: analyse.sbatch [--csv SHA256] PLINDOCAM LIST DIR [analyse options...]"
checksum=""
if [ "${1:-}" = --csv ]; then
  [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  checksum=$2
  shift 2
fi
[ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
program=$1
list=$2
dir=$3
shift 3
[ -n "${SLURM_ARRAY_TASK_ID:-}" ] || { echo "analyse.sbatch: not run as a task of an array job" >&2; exit 2; }

if [ -n "$checksum" ]; then
  [ "$(sha256sum < "$list" | cut -d' ' -f1)" = "$checksum" ] \
    || { echo "analyse.sbatch: $list was changed after it was submitted; submit it again" >&2; exit 2; }
  echo "task $SLURM_ARRAY_TASK_ID on $(hostname): recording $SLURM_ARRAY_TASK_ID of $list"
  # The program is the job's process itself, so the SIGTERM of a time limit or of scancel reaches it
  # and it ends its files whole, its summary saying "stopped".
  exec "$program" --analyse --list "$list" --only "$SLURM_ARRAY_TASK_ID" --out "$dir" "$@"
fi

# The line is data: read whole, never split or expanded, handed on as one argument.
input=""
n=0
while IFS= read -r line || [ -n "$line" ]; do
  n=$((n + 1))
  if [ "$n" -eq "$SLURM_ARRAY_TASK_ID" ]; then
    input=$line
    break
  fi
done < "$list"
[ -n "$input" ] || { echo "analyse.sbatch: $list has no line $SLURM_ARRAY_TASK_ID" >&2; exit 2; }
# A relative name beginning with "-" would be taken for an option.
[[ "$input" != -* ]] || input=./$input

echo "task $SLURM_ARRAY_TASK_ID on $(hostname): $input"
exec "$program" --analyse "$input" --out "$dir" "$@"
