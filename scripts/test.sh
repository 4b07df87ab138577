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

# Runs ctest with the given arguments and adds its counts to the totals.
passed=0
failed=0
run_ctest() {
  local log
  log=$(mktemp)
  local rc=0
  ctest "$@" 2>&1 | tee "$log" || rc=$?
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [ -n "$line" ]; then
    local nfail ntotal
    nfail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    ntotal=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + ntotal - nfail))
    failed=$((failed + nfail))
  fi
  if [ "$rc" -ne 0 ] || [ -z "$line" ]; then
    echo "$passed passed, $((failed > 0 ? failed : 1)) failed"
    exit 1
  fi
}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVANTOREL_WERROR=$werror "$@" >/dev/null
}

stage "normal build"
configure build/test-release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test-release -j"$jobs"
stage "normal tests"
run_ctest --test-dir build/test-release --output-on-failure -j"$jobs" --timeout 300

stage "address+undefined sanitizer build"
configure build/test-asan -DCMAKE_BUILD_TYPE=Debug -DVANTOREL_SANITIZE=address -DVANTOREL_BENCH=OFF
cmake --build build/test-asan -j"$jobs"
stage "address+undefined sanitizer tests"
run_ctest --test-dir build/test-asan --output-on-failure -j"$jobs" --timeout 300

stage "thread sanitizer build"
configure build/test-tsan -DCMAKE_BUILD_TYPE=Debug -DVANTOREL_SANITIZE=thread -DVANTOREL_BENCH=OFF
cmake --build build/test-tsan -j"$jobs"
stage "thread sanitizer concurrency tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_ctest --test-dir build/test-tsan --output-on-failure -j"$jobs" --timeout 300 -L concurrency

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
  if ! "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=0 "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1; then
    tail -n 40 "$corpus.log"
    echo "$passed passed, 1 failed"
    exit 1
  fi
  tail -n 1 "$corpus.log"
  passed=$((passed + 1))
done

stage "all tests passed"
echo "$passed passed, $failed failed"
