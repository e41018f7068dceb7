#!/usr/bin/env bash
# Installs what is missing, builds and starts the simulated unit on 127.0.0.1.
# (The configuration program is not built yet; this starts what there is to run.)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNEK_TESTS=OFF -DVORNEK_BENCH=OFF
cmake --build "$build" --parallel --target vornek_sim_unit
echo "starting the simulated unit (Ctrl-C stops it)"
exec "$build/tools/vornek_sim_unit" "$@"
