#!/bin/bash
# The last job of a sweep: joins the shards' JUnit files into RESULTS/junit.xml and writes
# the pass/fail counts per matrix value to RESULTS/summary.csv. Submitted after the array
# with --dependency=afterany:ARRAY_JOB, so that it runs whatever became of the tasks:
#   sbatch --dependency=afterany:JOB --output=RESULTS/merge.out merge.sbatch RESULTS N
# Exits 1 when a shard left no JUnit file (the merge then holds the others), 2 when the
# files cannot be merged, else 1 if a case failed and 0 if all passed.
#SBATCH --job-name=dbwsim-merge
#SBATCH --cpus-per-task=1
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: sbatch --dependency=afterany:JOB merge.sbatch RESULTS N" >&2
  exit 2
fi
results=$1
n=$2
inputs=()
missing=()
for k in $(seq 1 "$n"); do
  f="$results/shard-$k-of-$n.xml"
  if [ -s "$f" ]; then inputs+=("$f"); else missing+=("$k"); fi
done
if [ ${#inputs[@]} -eq 0 ]; then
  echo "merge.sbatch: no shard of $n left a JUnit file in $results" >&2
  exit 1
fi
"${DBWSIM:-dbwsim}" test merge "$results/junit.xml" "${inputs[@]}" \
  --summary-csv "$results/summary.csv"
if [ ${#missing[@]} -gt 0 ]; then
  echo "merge.sbatch: shards without a JUnit file: ${missing[*]} of $n (see task-*.out)" >&2
  exit 1
fi
# The merged file's failures and errors decide the status.
if grep -q '<testsuite [^>]*\(failures\|errors\)="[1-9]' "$results/junit.xml"; then exit 1; fi
exit 0
