#!/usr/bin/env bash
# Builds and runs every test: a normal build, an address+undefined sanitizer build, a
# thread sanitizer build (concurrency tests), and each fuzz target for a bounded time.
# Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${VANTOREL_FUZZ_SECONDS:-30}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

stage() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVANTOREL_WERROR=$werror "$@" >/dev/null
}

stage "normal build"
configure build/test-release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test-release -j"$jobs"
stage "normal tests"
ctest --test-dir build/test-release --output-on-failure -j"$jobs" --timeout 300

stage "address+undefined sanitizer build"
configure build/test-asan -DCMAKE_BUILD_TYPE=Debug -DVANTOREL_SANITIZE=address -DVANTOREL_BENCH=OFF
cmake --build build/test-asan -j"$jobs"
stage "address+undefined sanitizer tests"
ctest --test-dir build/test-asan --output-on-failure -j"$jobs" --timeout 300

stage "thread sanitizer build"
configure build/test-tsan -DCMAKE_BUILD_TYPE=Debug -DVANTOREL_SANITIZE=thread -DVANTOREL_BENCH=OFF
cmake --build build/test-tsan -j"$jobs"
stage "thread sanitizer concurrency tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/test-tsan --output-on-failure -j"$jobs" --timeout 300 -L concurrency

stage "fuzz build"
configure build/test-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVANTOREL_FUZZ=ON -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=OFF
cmake --build build/test-fuzz -j"$jobs" --target fuzz_all
for target in build/test-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  stage "fuzz $name for ${fuzz_seconds}s"
  corpus=build/test-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
done

stage "all tests passed"
