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
chmod 0755 "$scratch"  # munged wants its socket's folder searchable by all

stop() {
  local pidfile pid
  for pidfile in "$scratch"/slurmd.pid "$scratch"/slurmctld.pid "$scratch"/munged.pid; do
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 130' INT TERM

skip() {
  echo "SKIPPED: $*"
  for log in "$scratch"/*.log; do [ -s "$log" ] && { echo "--- $log"; tail -5 "$log"; }; done
  exit 77
}
give_up() {
  echo "FAILED: $* (gave up after 180 s)"
  for f in "$scratch"/*.log "$scratch"/results/*.out; do
    [ -s "$f" ] && { echo "--- $f"; tail -20 "$f"; }
  done
  squeue 2>&1 | head -20 || true
  exit 1
}
# wait_for WHAT COMMAND...: polls until COMMAND succeeds, or gives up at the deadline.
wait_for() {
  local what=$1
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || give_up "waiting for $what"
    sleep 0.5
  done
}

for p in munged slurmctld slurmd sbatch squeue; do
  command -v $p >/dev/null || skip "$p is not installed (scripts/setup.sh installs slurm-wlm and munge)"
done

# munge: its own key (1024 random bytes, owned by us, mode 0400) and socket.
head -c 1024 /dev/urandom >"$scratch/munge.key"
chmod 0400 "$scratch/munge.key"
munged --socket="$scratch/munge.sock" --pid-file="$scratch/munged.pid" \
  --log-file="$scratch/munged.log" --seed-file="$scratch/munged.seed" \
  --key-file="$scratch/munge.key" >"$scratch/munged.start.log" 2>&1 ||
  skip "munged does not start"

# Two free ports on the loopback interface.
read -r ctld_port d_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
host=$(hostname -s)
mkdir -p "$scratch/state" "$scratch/spool" "$scratch/results"
cat >"$scratch/slurm.conf" <<CONF
ClusterName=dbwsim
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$d_port
SlurmUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge.sock
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=sweep Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$scratch/slurm.conf
slurmctld -f "$SLURM_CONF" >"$scratch/slurmctld.start.log" 2>&1 || skip "slurmctld does not start"
slurmd -f "$SLURM_CONF" >"$scratch/slurmd.start.log" 2>&1 || skip "slurmd does not start"
# The node must come up; if the daemons died at once there is no cluster to test.
sleep 1
for d in slurmctld slurmd; do
  [ -s "$scratch/$d.pid" ] && kill -0 "$(cat "$scratch/$d.pid")" 2>/dev/null ||
    skip "$d exited right after starting"
done
node_idle() { sinfo -h -N -o %t | grep -qE '^(idle|mix|alloc)'; }
wait_for "the node to come up" node_idle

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
ids=$(cd "$scratch" && env -u HOME DBWSIM="$dbwsim" "$src/deploy/slurm/submit.sh" \
  sweep.yaml results 4 --physics fast </dev/null)
echo "submitted: array and merge jobs $ids"
merge_job=${ids#* }
job_done() { ! squeue -h -j "$merge_job" 2>/dev/null | grep -q .; }
wait_for "the array and merge jobs" job_done
[ -s "$scratch/results/junit.xml" ] || give_up "the merge job wrote no junit.xml"
ls "$scratch/results"

# The same suite run whole here.
(cd "$scratch" && "$dbwsim" test sweep.yaml --physics fast -j 2 --junit whole.xml >/dev/null 2>&1) || true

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
