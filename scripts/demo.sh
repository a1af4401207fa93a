#!/usr/bin/env bash
# Builds dbwsim and runs the demonstration drive of the MKZ: out of PARK with the brake
# pressed, accelerate, a lane change, a Kiv speed and yaw-rate segment, stop, PARK.
# Writes the logs, odometry and plot into runs/<time>/ and prints the summary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DDBWSIM_BUILD_TESTS=OFF -DDBWSIM_BUILD_BENCH=OFF

run="runs/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run"
build/bin/dbwsim run worlds/mkz.world \
  --scenario examples/demo_mkz.yaml \
  --record-rx "$run/can_rx.log" --record-tx "$run/can_tx.log" \
  --odom "$run/odom.csv" --plot "$run/plot.png" "$@"
echo "Run folder: $run"
