#!/usr/bin/env bash
# Configures and builds one flavour of the tree: build.sh DIR [cmake options...]
# Options not given take their defaults, whatever DIR was configured with before.
# With DBWSIM_LABEL=L set, only the executables of the tests labelled L are built (with what
# they depend on), not the whole tree: the TSan stage runs the threaded tests alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
# Each configure starts from the defaults: the DBWSIM_* options and the build type an earlier
# configure of DIR left in its cache are dropped first, so DIR is built as this command line
# says (demo.sh configuring build/ without tests does not leave them off for test.sh).
cmake -U 'DBWSIM_*' -U CMAKE_BUILD_TYPE -S "$top" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
targets=()
if [ -n "${DBWSIM_LABEL:-}" ]; then
  # Each test's command is an executable of the build tree; its file name is its target's name.
  mapfile -t targets < <(ctest --test-dir "$dir" -L "$DBWSIM_LABEL" --show-only=json-v1 |
    /usr/bin/python3 -c '
import json, os, sys
tests = json.load(sys.stdin)["tests"]
print("\n".join(sorted({os.path.basename(t["command"][0]) for t in tests if t.get("command")})))')
  if [ "${#targets[@]}" -eq 0 ]; then
    echo "build.sh: no tests labelled $DBWSIM_LABEL in $dir" >&2
    exit 1
  fi
  cmake --build "$dir" -j "${DBWSIM_JOBS:-2}" --target "${targets[@]}"
else
  cmake --build "$dir" -j "${DBWSIM_JOBS:-2}"
fi
