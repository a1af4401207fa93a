#!/usr/bin/env bash
# Installs the Debian 12 packages dbwsim needs, if any are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libode-dev libsdformat-dev libignition-math-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev libyaml-cpp-dev libcli11-dev
  clang-14 libclang-rt-14-dev
  python3 python3-can python3-pyproj python3-matplotlib python3-canmatrix can-utils time bc
  cyclonedds-dev cyclonedds-tools libfastrtps-dev libfastcdr-dev fastddsgen
  libxml2-dev libxml2-utils python3-junitparser
  slurm-wlm munge python3-yaml
  nodejs npm
)

# setup.sh --list prints the list, one package a line, and installs nothing.
if [ "${1:-}" = --list ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  # NodeSource's nodejs package carries npm itself and conflicts with Debian's npm.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The reference MCAP readers of tests/mcap (npm), into that folder, as its lock file pins them.
top=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -d "$top/tests/mcap/node_modules" ]; then
  (cd "$top/tests/mcap" && npm ci --no-audit --no-fund --loglevel=error)
fi
