#!/bin/bash
# A sweep through a real Slurm cluster: a single-node cluster (munged, slurmctld, slurmd on
# 127.0.0.1) configured and started here in a scratch folder, a 40-case matrix suite
# submitted with deploy/slurm/submit.sh as an array of 4 tasks and the dependent merge job;
# the merged JUnit file must hold the same cases with the same results as the suite run
# whole with `dbwsim test`.
#   slurm_sweep.sh DBWSIM SOURCE_DIR
# Exits 77 (skipped) with the reason when the daemons cannot start at all; gives up after
# 180 s. The daemons are stopped by their PIDs whatever happens.
set -euo pipefail

dbwsim=$1
src=$2
deadline=$((SECONDS + 180))
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dbwsim-slurm.XXXXXX")

cluster=$src/deploy/slurm/local-cluster.sh
trap '"$cluster" stop "$scratch"; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

give_up() {
  echo "FAILED: $*"
  for f in "$scratch"/*.log "$scratch"/results/*.out; do
    [ -s "$f" ] && { echo "--- $f"; tail -20 "$f"; }
  done
  squeue 2>&1 | head -20 || true
  exit 1
}

status=0
CLUSTER_CPUS=2 CLUSTER_TIMEOUT=60 "$cluster" start "$scratch" || status=$?
if [ $status -eq 77 ]; then
  echo "SKIPPED: the Slurm daemons cannot start here (above)"
  exit 77
fi
[ $status -eq 0 ] || give_up "the cluster did not come up"
export SLURM_CONF=$scratch/slurm.conf
mkdir -p "$scratch/results"

# 40 cases: 4 vehicles x 10 throttle settings, 3 simulated seconds each.
cat >"$scratch/sweep.yaml" <<'SUITE'
name: slurm sweep
duration: 3
cases:
  - name: ${world}_throttle_${throttle}
    matrix:
      world: [mkz, fusion, f150, pacifica]
      throttle: [0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5]
    world: ${world}
    setpoints:
      - {at: 0.1, brake: 0.5}
      - {at: 0.3, gear: drive}
      - {at: 0.5, brake: release, throttle: ${throttle}}
    expect:
      - {signal: GearReport.state, by: 1, equals: drive}
      # Fails for the gentlest settings: a summary with both outcomes.
      - {signal: speed, at: 3, min: 0.6}
SUITE

# Submitted from elsewhere with a relative suite path, no terminal and no HOME.
ids=$(cd "$scratch" && unset HOME && DBWSIM=$dbwsim "$src/deploy/slurm/submit.sh" \
  sweep.yaml results 4 --physics fast </dev/null)
echo "submitted: array and merge jobs $ids"
merge_job=${ids#* }
"$cluster" wait "$merge_job" $((deadline - SECONDS)) ||
  give_up "the array and merge jobs did not finish within 180 s"
[ -s "$scratch/results/junit.xml" ] || give_up "the merge job wrote no junit.xml"
ls "$scratch/results"

# The same suite run whole here.
left=$((deadline - SECONDS))
[ $left -gt 0 ] || give_up "no time left for the whole run (180 s)"
(cd "$scratch" && timeout $left "$dbwsim" test sweep.yaml --physics fast -j 2 --junit whole.xml >/dev/null 2>&1) || true

/usr/bin/python3 - "$scratch/whole.xml" "$scratch/results/junit.xml" "$scratch/results/summary.csv" <<'PY'
import csv, sys
from junitparser import JUnitXml, Failure, Error

def outcomes(path):
    out = []
    for suite in JUnitXml.fromfile(path):
        for case in suite:
            kinds = sorted(type(r).__name__ for r in case.result)
            out.append((case.name, kinds))
    return out

whole, merged = outcomes(sys.argv[1]), outcomes(sys.argv[2])
assert len(whole) == 40, f"whole run: {len(whole)} cases"
assert merged == whole, f"merged differs from whole:\n{merged}\n{whole}"
passed = sum(1 for _, k in whole if not k)
assert 0 < passed < 40, f"{passed} of 40 passed: the sweep should have both outcomes"
rows = list(csv.DictReader(open(sys.argv[3])))
per_world = {r["value"]: int(r["passed"]) + int(r["failed"]) for r in rows if r["parameter"] == "world"}
assert per_world == {"mkz": 10, "fusion": 10, "f150": 10, "pacifica": 10}, per_world
assert sum(int(r["failed"]) for r in rows if r["parameter"] == "throttle") == 40 - passed
print(f"merged JUnit of 4 shards equals the whole run: 40 cases, {passed} passed")
PY
