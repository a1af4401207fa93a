#!/bin/bash
# Submits a sweep: N array tasks, one shard each, and the merge job after them.
#   deploy/slurm/submit.sh SUITE RESULTS N [dbwsim test options...]
# Prints the two job ids ("ARRAY MERGE"). sbatch options (partition, account, time limit)
# go in SBATCH_* variables, which sbatch reads itself (SBATCH_PARTITION, SBATCH_TIMELIMIT).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: submit.sh SUITE RESULTS N [dbwsim test options]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
suite=$(realpath "$1")
mkdir -p "$2"
results=$(realpath "$2")
n=$3
shift 3
case $n in
  '' | *[!0-9]* | 0) echo "submit.sh: N must be a positive number, not \"$n\"" >&2; exit 2 ;;
esac
array=$(sbatch --parsable --array=0-$((n - 1)) --output="$results/task-%a.out" \
  "$here/sweep.sbatch" "$suite" "$results" "$@")
array=${array%%;*}
merge=$(sbatch --parsable --dependency=afterany:"$array" --output="$results/merge.out" \
  "$here/merge.sbatch" "$results" "$n")
echo "${array} ${merge%%;*}"
