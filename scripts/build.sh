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
  # The executables a test runs, itself or as arguments (a script driving dbwsim), are those
  # of the build tree's bin/; each file name there is its target's name.
  mapfile -t targets < <(ctest --test-dir "$dir" -L "$DBWSIM_LABEL" --no-tests=error --show-only=json-v1 |
    /usr/bin/python3 -c '
import json, os, sys
bindir = os.path.join(os.path.abspath(sys.argv[1]), "bin") + os.sep
words = (w for t in json.load(sys.stdin)["tests"] for w in t.get("command", []))
print("\n".join(sorted({w[len(bindir):] for w in words if w.startswith(bindir)})))' "$dir")
  if [ "${#targets[@]}" -eq 0 ]; then
    echo "build.sh: no tests labelled $DBWSIM_LABEL in $dir" >&2
    exit 1
  fi
  cmake --build "$dir" -j "${DBWSIM_JOBS:-2}" --target "${targets[@]}"
else
  cmake --build "$dir" -j "${DBWSIM_JOBS:-2}"
fi
