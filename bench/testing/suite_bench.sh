#!/usr/bin/env bash
# Wall time of `dbwsim test` on a large suite, and its cost per case.
#
#   bench/testing/suite_bench.sh [BUILD_DIR] [CASES] [SECONDS] [JOBS] [PHYSICS]
#
# Defaults: build, 100 cases of 30 simulated seconds each, -j 2, physics ode (or fast). Four
# runs, each in a scratch folder that is removed afterwards:
#   1. the suite itself: CASES x SECONDS on the MKZ, each a Kiv drive judged by three
#      expectations;
#   2. the same number of cases of 0.05 s: what a case costs besides simulating (start, world
#      load, recording, judging), the cases forked from a process with the world loaded;
#   3. the same with --no-fork: each case a `dbwsim run` of its own;
#   4. one `dbwsim run` of SECONDS with the same recordings, alone: the simulation's own cost.
# Prints wall time and CPU time (user + system, all processes) of each, and the load average
# before and after (the figures mean little on a busy machine).
set -euo pipefail
build=${1:-build}
cases=${2:-100}
seconds=${3:-30}
jobs=${4:-2}
physics=${5:-ode}
top=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(cd "$build" && pwd)/bin/dbwsim
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

suite() {  # suite NAME DURATION EXPECTATION
  echo "name: $1"
  echo "world: mkz"
  echo "cases:"
  for ((i = 0; i < cases; i++)); do
    cat <<CASE
  - name: case_$i
    duration: $2
    setpoints:
      - {at: 0.0, kiv: {speed: 5.0, yaw_rate: 0.05, enable_shifting: true, shift_from_park: true}}
    expect:
      - {signal: $3}
      - {signal: speed, after: 0, max: 10}
      - {signal: SteeringReport.timeout, during: [0, $2], equals: 0}
CASE
  done
}

measure() {  # measure LABEL KEY COMMAND...: sets KEY_wall and KEY_cpu
  local label=$1 key=$2
  shift 2
  /usr/bin/time -o "$scratch/time" -f "%e %U %S" "$@" >"$scratch/out" 2>"$scratch/err" || true
  local wall user sys
  read -r wall user sys < <(tail -1 "$scratch/time")
  printf -v "${key}_wall" '%s' "$wall"
  printf -v "${key}_cpu" '%s' "$(echo "$user + $sys" | bc)"
  printf '%-36s wall %7.2f s   cpu %7.2f s\n' "$label" "$wall" "$(echo "$user + $sys" | bc)"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)   cores: $(nproc)   physics: $physics"
suite "bench $cases x $seconds s" "$seconds" "GearReport.state, by: $seconds, equals: drive" \
  >"$scratch/big.yaml"
# Long enough for the first steering report (21 ms); the gear report comes at 51 ms.
suite "bench $cases x 0.05 s" 0.05 "distance, at: 0.05, max: 1" >"$scratch/tiny.yaml"
cat >"$scratch/one.yaml" <<ONE
setpoints:
  - {at: 0.0, kiv: {speed: 5.0, yaw_rate: 0.05, enable_shifting: true, shift_from_park: true}}
ONE
cd "$top"
measure "big: $cases x $seconds s, -j $jobs" big "$exe" test "$scratch/big.yaml" -j "$jobs" \
  --physics "$physics"
grep -q "$cases of $cases cases passed" "$scratch/out" || { echo "the big suite did not pass"; tail -5 "$scratch/out"; }
measure "tiny: $cases x 0.05 s, -j $jobs" tiny "$exe" test "$scratch/tiny.yaml" -j "$jobs" \
  --physics "$physics"
grep -q "$cases of $cases cases passed" "$scratch/out" || { echo "the tiny suite did not pass"; tail -5 "$scratch/out"; }
measure "tiny, --no-fork" fresh "$exe" test "$scratch/tiny.yaml" -j "$jobs" --physics "$physics" \
  --no-fork
grep -q "$cases of $cases cases passed" "$scratch/out" || { echo "the tiny suite did not pass"; tail -5 "$scratch/out"; }
measure "one run of $seconds s, recorded" one "$exe" run mkz --duration "$seconds" --no-progress \
  --scenario "$scratch/one.yaml" --record-rx "$scratch/rx.log" --record-tx "$scratch/tx.log" \
  --odom "$scratch/odom.csv" --physics "$physics"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "per case, besides simulating: wall $(echo "scale=3; $tiny_wall * $jobs / $cases" | bc) s" \
  "(x $jobs jobs), cpu $(echo "scale=3; $tiny_cpu / $cases" | bc) s;" \
  "with --no-fork: cpu $(echo "scale=3; $fresh_cpu / $cases" | bc) s"
echo "per case of $seconds s: cpu $(echo "scale=3; $big_cpu / $cases" | bc) s" \
  "(the run alone: $one_cpu s)"
