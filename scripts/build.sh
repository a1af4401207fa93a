#!/usr/bin/env bash
# Configures and builds one flavour of the tree: build.sh DIR [cmake options...]
# Options not given take their defaults, whatever DIR was configured with before.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
# Each configure starts from the defaults: the DBWSIM_* options and the build type an earlier
# configure of DIR left in its cache are dropped first, so DIR is built as this command line
# says (demo.sh configuring build/ without tests does not leave them off for test.sh).
cmake -U 'DBWSIM_*' -U CMAKE_BUILD_TYPE -S "$top" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "${DBWSIM_JOBS:-2}"
