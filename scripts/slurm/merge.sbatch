#!/usr/bin/env bash
#SBATCH --job-name=plindocam-merge
# After every task of the analysis array, ended well or not: the summaries of the inputs that were
# analysed, merged into DIR/summary.csv. submit.sh submits this.
#   merge.sbatch PLINDOCAM DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: merge.sbatch PLINDOCAM DIR" >&2; exit 2; }
exec "$1" --merge "$2"
