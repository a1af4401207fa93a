#!/bin/bash
# A single-node Slurm cluster in a folder, on 127.0.0.1, for trying the sweep scripts on one
# machine (the tests and benchmarks of dbwsim use it):
#   local-cluster.sh start DIR   starts munged, slurmctld and slurmd with their state, logs,
#                                PID files and socket in DIR (an existing, empty folder), the
#                                configuration in DIR/slurm.conf (export SLURM_CONF=DIR/slurm.conf
#                                for sbatch and squeue); exits 0 once the node takes jobs, 77
#                                when a daemon does not start, 1 when the node is not up within
#                                CLUSTER_TIMEOUT seconds (default 60)
#   local-cluster.sh stop DIR    stops the daemons by their PIDs (call it from an EXIT trap)
#   local-cluster.sh wait JOB S  waits until Slurm no longer lists JOB; exits 1 after S seconds
# Needs Debian's slurm-wlm and munge. As root the daemons run as root; as another user,
# slurmd can run jobs of that user only. CPUs of the node: CLUSTER_CPUS (default: nproc).
set -uo pipefail

cluster_stop() {
  local dir=$1 pidfile pid
  for pidfile in "$dir"/slurmd.pid "$dir"/slurmctld.pid "$dir"/munged.pid; do
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}

cluster_start() {
  local dir=$1 p host ctld_port d_port d until
  for p in munged slurmctld slurmd sbatch squeue sinfo; do
    command -v $p >/dev/null || { echo "$p is not installed (slurm-wlm, munge)" >&2; return 77; }
  done
  chmod 0755 "$dir"  # munged wants its socket's folder searchable by all
  # munge with its own key: 1024 random bytes, owned by the user running munged, mode 0400.
  head -c 1024 /dev/urandom >"$dir/munge.key"
  chmod 0400 "$dir/munge.key"
  munged --socket="$dir/munge.sock" --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" \
    --seed-file="$dir/munged.seed" --key-file="$dir/munge.key" >"$dir/munged.start.log" 2>&1 ||
    { echo "munged does not start: $(tail -1 "$dir/munged.start.log")" >&2; return 77; }

  read -r ctld_port d_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
  host=$(hostname -s)
  mkdir -p "$dir/state" "$dir/spool"
  cat >"$dir/slurm.conf" <<CONF
ClusterName=dbwsim
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$d_port
SlurmUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.sock
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=${CLUSTER_CPUS:-$(nproc)} State=UNKNOWN
PartitionName=sweep Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  for d in slurmctld slurmd; do
    $d -f "$SLURM_CONF" >"$dir/$d.start.log" 2>&1 ||
      { echo "$d does not start: $(tail -1 "$dir/$d.start.log")" >&2; return 77; }
  done
  sleep 1
  for d in slurmctld slurmd; do
    [ -s "$dir/$d.pid" ] && kill -0 "$(cat "$dir/$d.pid")" 2>/dev/null ||
      { echo "$d exited right after starting: $(tail -1 "$dir/$d.log" 2>/dev/null)" >&2; return 77; }
  done
  until=$((SECONDS + ${CLUSTER_TIMEOUT:-60}))
  until sinfo -h -N -o %t 2>/dev/null | grep -qE '^(idle|mix|alloc)'; do
    [ $SECONDS -lt $until ] || { echo "the node did not come up" >&2; return 1; }
    sleep 0.5
  done
}

wait_for_job() {
  local until=$((SECONDS + $2))
  while squeue -h -j "$1" 2>/dev/null | grep -q .; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.5
  done
}

case "${1:-}" in
  start) [ $# -eq 2 ] && cluster_start "$2" ;;
  stop) [ $# -eq 2 ] && cluster_stop "$2" ;;
  wait) [ $# -eq 3 ] && wait_for_job "$2" "$3" ;;
  *)
    echo "usage: local-cluster.sh start DIR | stop DIR | wait JOB SECONDS" >&2
    exit 2
    ;;
esac
