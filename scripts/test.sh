#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the normal build (with the Windows cross builds and their Wine tests),
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the driver's concurrency tests under ThreadSanitizer,
#   4. each fuzz target for a bounded time.
# Between 1 and 2 every benchmark runs once briefly, to show it still works.
# VORNEK_QUICK=1 stops after the benchmarks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"

stage() { echo; echo "=== $* ==="; }

build_and_test() {
    local dir="$1"; shift
    local ctest_args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    cmake -S "$root" -B "$dir" -G Ninja -DVORNEK_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" --parallel "$jobs"
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 300 "${ctest_args[@]}"
}

stage "build and test"
build_and_test "$root/build/ci" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo

stage "benchmark smoke run"
for b in "$root"/build/ci/bench/*_bench; do
    [ -x "$b" ] || continue
    "$b" --benchmark_min_time=0.01 >"$root/build/ci/bench.log" 2>&1 ||
        { cat "$root/build/ci/bench.log"; echo "benchmark failed: $b"; exit 1; }
    echo "ran $(basename "$b")"
done

[ "${VORNEK_QUICK:-0}" = "1" ] && exit 0

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build_and_test "$root/build/asan" -- -DCMAKE_BUILD_TYPE=Debug -DVORNEK_SANITIZE=address \
    -DVORNEK_BENCH=OFF -DVORNEK_WINDOWS=OFF

stage "ThreadSanitizer: concurrency tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build_and_test "$root/build/tsan" -L concurrency -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORNEK_SANITIZE=thread -DVORNEK_BENCH=OFF -DVORNEK_WINDOWS=OFF

stage "fuzzing"
"$root/tests/fuzz/run.sh"
