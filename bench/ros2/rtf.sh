#!/usr/bin/env bash
# Real-time factor of worlds/mkz.world, unpaced, with the ROS 2 bridge off and on (one
# outside subscriber on can_rx: the Fast DDS test peer), alternating, RUNS times each:
#   bench/ros2/rtf.sh BUILD_DIR [SECONDS] [RUNS]
# Prints each run's RTF and the ratio of the medians (on / off). Loopback only, domain 91.
set -euo pipefail
build=${1:?build dir}
secs=${2:-20}
runs=${3:-3}
dbwsim=$build/bin/dbwsim
peer=$build/bin/ros2_peer
rtf() { sed -n 's/.*real-time factor \([0-9.]*\).*/\1/p'; }
off=() on=()
for i in $(seq "$runs"); do
  off+=("$("$dbwsim" run mkz --duration "$secs" --no-progress | rtf)")
  "$peer" sink 91 5 / $((secs * 10)) > /dev/null &
  sink=$!
  on+=("$("$dbwsim" run mkz --ros2 91 --unpaced --duration "$secs" --no-progress | rtf)")
  kill "$sink" 2>/dev/null || true
  wait "$sink" 2>/dev/null || true
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "off: ${off[*]}"
echo "on:  ${on[*]}"
m_off=$(median "${off[@]}")
m_on=$(median "${on[@]}")
echo "median off $m_off, on $m_on, ratio $(awk -v a="$m_on" -v b="$m_off" 'BEGIN {printf "%.3f", a / b}')"
