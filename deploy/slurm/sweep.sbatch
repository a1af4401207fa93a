#!/bin/bash
# One task of a sweep: shard K of N of a suite, its JUnit file into the results folder.
# Submit as a job array of N tasks numbered from 0 (submit.sh does this):
#   sbatch --array=0-$((N-1)) --output=RESULTS/task-%a.out sweep.sbatch SUITE RESULTS [dbwsim test options]
# dbwsim is taken from $DBWSIM, else from PATH. Relative paths inside the suite are resolved
# against the suite file's folder, so the job may start anywhere.
#SBATCH --job-name=dbwsim-sweep
#SBATCH --cpus-per-task=2
set -euo pipefail

if [ $# -lt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-N-1 sweep.sbatch SUITE RESULTS [dbwsim test options]" >&2
  exit 2
fi
suite=$1
results=$2
shift 2
# Shard K of N, K from 1: the array's tasks numbered 0..N-1 (an array starting elsewhere,
# --array=1-N, works too; one with a step does not).
n=$SLURM_ARRAY_TASK_COUNT
k=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0} + 1))
if [ "$k" -lt 1 ] || [ "$k" -gt "$n" ]; then
  echo "sweep.sbatch: task $SLURM_ARRAY_TASK_ID is not one of $n consecutive tasks" >&2
  exit 2
fi
mkdir -p "$results"
# 0: every case passed; 1: a case failed (its JUnit file says which); 2: the suite is invalid.
exec "${DBWSIM:-dbwsim}" test "$suite" --shard "$k/$n" --junit "$results/shard-$k-of-$n.xml" "$@"
