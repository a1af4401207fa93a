#!/usr/bin/env bash
# Wall time of a sweep through Slurm on this machine, against the same suite run directly.
#
#   bench/testing/slurm_sweep_bench.sh [BUILD_DIR] [CASES] [TASKS]
#
# Defaults: build, 100 cases, 4 array tasks. The suite is the throttle sweep of
# examples/suites/throttle_sweep.yaml widened to CASES cases (4 vehicles x CASES/4 throttle
# settings, 10 simulated seconds each, --physics fast). A single-node cluster
# (deploy/slurm/local-cluster.sh, as many CPUs as the machine has) runs it as an array of
# TASKS shards with the merge job after them; the wall time is from submitting to the merged
# JUnit file. Then the same suite runs directly with `dbwsim test -j $(nproc)`. Prints both,
# the load average before and after (the figures mean little on a busy machine). DIRECT=0
# leaves out the direct run.
set -euo pipefail
build=${1:-build}
cases=${2:-100}
tasks=${3:-4}
top=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(cd "$build" && pwd)/bin/dbwsim
scratch=$(mktemp -d)
chmod 0755 "$scratch"
cluster=$top/deploy/slurm/local-cluster.sh
trap '"$cluster" stop "$scratch/cluster"; rm -rf "$scratch"' EXIT

per_world=$(((cases + 3) / 4))
{
  echo "name: throttle sweep"
  echo "cases:"
  echo '  - name: ${world}_throttle_${throttle}'
  echo "    matrix:"
  echo "      world: [mkz, fusion, f150, pacifica]"
  printf '      throttle: ['
  for i in $(seq 0 $((per_world - 1))); do
    printf '%s%s' "$([ $i -gt 0 ] && echo ', ')" "$(printf '0.1%03d' $i)"
  done
  echo ']'
  cat <<'CASE'
    world: ${world}
    duration: 10
    setpoints:
      - {at: 0.5, brake: 0.5}
      - {at: 1.0, gear: drive}
      - {at: 2.0, brake: release, throttle: ${throttle}}
    expect:
      - {signal: speed, at: 9, min: 1.0}
CASE
} >"$scratch/sweep.yaml"
echo "cases: $("$exe" test "$scratch/sweep.yaml" --list | wc -l), 10 s simulated each, --physics fast"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

mkdir -p "$scratch/cluster"
"$cluster" start "$scratch/cluster"
export SLURM_CONF=$scratch/cluster/slurm.conf
start=$(date +%s%N)
ids=$(DBWSIM=$exe "$top/deploy/slurm/submit.sh" "$scratch/sweep.yaml" "$scratch/results" "$tasks" \
  --physics fast)
"$cluster" wait "${ids#* }" 86400
slurm=$((($(date +%s%N) - start) / 1000000))
grep -o 'tests="[0-9]*" failures="[0-9]*" errors="[0-9]*"' "$scratch/results/junit.xml" | head -1
printf 'through Slurm (%s tasks + merge): %d.%01d s wall\n' "$tasks" $((slurm / 1000)) $((slurm % 1000 / 100))

if [ "${DIRECT:-1}" != 0 ]; then
  start=$(date +%s%N)
  "$exe" test "$scratch/sweep.yaml" --physics fast -j "$(nproc)" >/dev/null 2>&1 || true
  direct=$((($(date +%s%N) - start) / 1000000))
  printf 'dbwsim test -j %s directly: %d.%01d s wall\n' "$(nproc)" $((direct / 1000)) \
    $((direct % 1000 / 100))
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
