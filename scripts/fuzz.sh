#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan) in build-fuzz and runs each for
# the given number of seconds: fuzz.sh SECONDS. Exits non-zero when a target finds a crash,
# a sanitizer report or a broken invariant; the reproducer is left in build-fuzz/findings/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-60}
dir=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBWSIM_FUZZ=ON \
  -DDBWSIM_BUILD_TESTS=OFF -DDBWSIM_BUILD_BENCH=OFF -DDBWSIM_BUILD_HOST=OFF \
  >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }

targets=(fuzz_ford fuzz_socketcand fuzz_candump fuzz_scenario fuzz_world fuzz_ros2_cdr fuzz_suite)
targets+=(fuzz_fault_plan)
cmake --build "$dir" -j "${DBWSIM_JOBS:-2}" --target "${targets[@]}"

mkdir -p "$dir/findings"
# One target per core at a time: each fuzzer is single-threaded.
fuzz_one() {
  local t=$1 corpus="$dir/corpus/$1"
  mkdir -p "$corpus"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/bin/$t" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" \
      >"$dir/$t.log" 2>&1
}
jobs=${DBWSIM_JOBS:-2}
status=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for t in "${batch[@]}"; do
    echo "== $t for ${seconds}s"
    fuzz_one "$t" &
    pids+=($!)
  done
  for k in "${!batch[@]}"; do
    t=${batch[$k]}
    rc=0
    wait "${pids[$k]}" || rc=$?
    tail -n 20 "$dir/$t.log"
    if [ "$rc" -ne 0 ]; then
      echo "$t: finding (exit $rc), see $dir/$t.log and $dir/findings/" >&2
      status=$rc
    fi
  done
  [ "$status" -eq 0 ] || exit "$status"
done
echo "No findings."
