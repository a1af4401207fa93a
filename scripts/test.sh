#!/usr/bin/env bash
# Builds dbwsim and runs every test: the release build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests under
# ThreadSanitizer, then a short bounded fuzzing run.
# DBWSIM_QUICK=1 runs only the release build's tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh

export CTEST_OUTPUT_ON_FAILURE=1

echo "== release build and tests"
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
ctest --no-tests=error --test-dir build -j 2 --timeout 600

if [ "${DBWSIM_QUICK:-0}" = 1 ]; then exit 0; fi

# The bundled acceptance suites (label acceptance) run in the release build only: they drive the
# same runner and judge that test_sim_testing_cli checks under the sanitizers, many runs over.
echo "== ASan + UBSan build and tests"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBWSIM_SANITIZE=ON -DDBWSIM_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --no-tests=error --test-dir build-asan -j 2 --timeout 900 -LE acceptance

echo "== TSan build and threaded tests"
DBWSIM_LABEL=threads scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBWSIM_TSAN=ON -DDBWSIM_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --no-tests=error --test-dir build-tsan -j 2 --timeout 900 -L threads

if [ -x scripts/fuzz.sh ]; then
  echo "== bounded fuzzing run"
  scripts/fuzz.sh 30
fi
echo "All tests passed."
