#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 60) from its
# seed corpus. Fails on a crash, a leak or a hang (libFuzzer's -timeout).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VORNEK_FUZZ_BUILD:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-60}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORNEK_FUZZ=ON -DVORNEK_TESTS=OFF -DVORNEK_BENCH=OFF >/dev/null
cmake --build "$build" --parallel --target vornek_fuzzers
for exe in "$build"/tests/fuzz/fuzz_*; do
    name="$(basename "$exe")"
    corpus_seed="$root/tests/fuzz/corpus/${name#fuzz_}"
    work="$(mktemp -d)"
    [ -d "$corpus_seed" ] && cp -r "$corpus_seed"/. "$work"/
    echo "fuzz: $name for ${seconds}s"
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=70000 \
        -print_final_stats=0 "$work" 2>"$work.log" || { tail -50 "$work.log"; exit 1; }
    tail -1 "$work.log"
    rm -rf "$work" "$work.log"
done
echo "fuzz: all targets passed"
