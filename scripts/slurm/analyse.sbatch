#!/usr/bin/env bash
#SBATCH --job-name=plindocam-analyse
# One task of the analysis array: the recording on line SLURM_ARRAY_TASK_ID of LIST (counted from
# 1), analysed into DIR/<its name>/. submit.sh writes LIST and submits this.
#   analyse.sbatch PLINDOCAM LIST DIR [analyse options...]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: analyse.sbatch PLINDOCAM LIST DIR [analyse options...]" >&2; exit 2; }
program=$1
list=$2
dir=$3
shift 3
[ -n "${SLURM_ARRAY_TASK_ID:-}" ] || { echo "analyse.sbatch: not run as a task of an array job" >&2; exit 2; }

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
# The program is the job's process itself, so the SIGTERM of a time limit or of scancel reaches it and
# it ends its files whole, its summary saying "stopped".
exec "$program" --analyse "$input" --out "$dir" "$@"
