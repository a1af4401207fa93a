#!/usr/bin/env bash
# Real-time factor of worlds/mkz.world, unpaced, with the ROS 2 bridge off and on (one
# outside subscriber on can_rx: the Fast DDS test peer, ready before dbwsim starts), alternating,
# RUNS times each:
#   bench/ros2/rtf.sh BUILD_DIR [SECONDS] [RUNS]
# Prints each run's RTF, the frames the subscriber received in each run with the bridge on,
# and the ratio of the medians (on / off). Loopback only, domain 91.
set -euo pipefail
build=${1:?build dir}
secs=${2:-30}
runs=${3:-3}
dbwsim=$build/bin/dbwsim
peer=$build/bin/ros2_peer
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rtf() { sed -n 's/.*real-time factor \([0-9.]*\).*/\1/p'; }
off=() on=() got=()
for i in $(seq "$runs"); do
  off+=("$("$dbwsim" run mkz --duration "$secs" --no-progress | rtf)")
  "$peer" sink 91 5 / 600 >"$scratch/sink" &
  sink=$!
  for ((t = 0; t < 200; t++)); do  # up to 10 s
    grep -q "sink ready" "$scratch/sink" && break
    sleep 0.05
  done
  grep -q "sink ready" "$scratch/sink" || { echo "the sink did not start" >&2; kill "$sink"; exit 1; }
  on+=("$("$dbwsim" run mkz --ros2 91 --unpaced --duration "$secs" --no-progress | rtf)")
  kill -TERM "$sink"
  wait "$sink" || true
  got+=("$(sed -n 's/^sink \([0-9]*\) frames.*/\1/p' "$scratch/sink")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "off: ${off[*]}"
echo "on:  ${on[*]}"
echo "frames the subscriber received per run: ${got[*]}"
m_off=$(median "${off[@]}")
m_on=$(median "${on[@]}")
echo "median off $m_off, on $m_on, ratio $(awk -v a="$m_on" -v b="$m_off" 'BEGIN {printf "%.3f", a / b}')"
