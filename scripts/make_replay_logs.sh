#!/usr/bin/env bash
# Writes the replay logs examples/replay_VEHICLE.log (VEHICLE: fusion, f150, pacifica, or the
# ones named as arguments): about 6 s of command frames in candump -L form, recorded from a
# short scenario run through `dbwsim run --record-tx` on the vehicle's own world, so every
# frame is in the vehicle's own dialect. Brake pressed, DRIVE, creep forward with a steering
# pulse to the left, brake, PARK. Time stamps start at 2025-01-15 12:00 UTC, as a recording
# from the real bus would, on channel can0.
#   scripts/make_replay_logs.sh [VEHICLE...]      (needs build/bin/dbwsim)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dbwsim=${DBWSIM:-$top/build/bin/dbwsim}
epoch=1736942400
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

vehicles=("$@")
((${#vehicles[@]})) || vehicles=(fusion f150 pacifica)
for v in "${vehicles[@]}"; do
  case $v in
    mkz | fusion) brake="{pedal: 0.3}" ;;
    f150) brake="{decel: 4.0}" ;;
    pacifica) brake="{pedal: 0.3}" ;;
    *) echo "unknown vehicle $v" >&2; exit 1 ;;
  esac
  cat >"$tmp/$v.yaml" <<YAML
name: $v replay
duration: 6.0
setpoints:
  - {at: 0.0, brake: $brake}
  - {at: 0.6, gear: drive}
  - {at: 1.0, gear: release}
  - {at: 1.5, brake: release}
  - {at: 1.9, throttle: 0.1}
  - {at: 2.5, steering: {angle_deg: 90, rate_deg: 200}}
  - {at: 3.5, steering: {angle_deg: 0, rate_deg: 200}}
  - {at: 4.2, throttle: release, brake: $brake}
  - {at: 5.5, gear: park}
  - {at: 5.9, gear: release, brake: release, steering: release}
YAML
  "$dbwsim" run "$v" --scenario "$tmp/$v.yaml" --record-tx "$tmp/$v.log" --no-progress >/dev/null
  awk -v epoch="$epoch" '{ t = substr($1, 2, length($1) - 2); printf "(%.6f) %s %s\n", epoch + t, $2, $3 }' \
    "$tmp/$v.log" >"$top/examples/replay_$v.log"
  echo "wrote examples/replay_$v.log ($(wc -l <"$top/examples/replay_$v.log") frames)"
done
