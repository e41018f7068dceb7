#!/usr/bin/env bash
# Installs what is missing, builds and starts the configuration program vornek_config
# (arguments are passed on: --plan COMx, --update-device COMx, or none for the window).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNEK_TESTS=OFF \
    -DVORNEK_BENCH=OFF -DVORNEK_WINDOWS=OFF >/dev/null
cmake --build "$build" --parallel --target vornek_config vornek_sim_unit
exec "$build/config/src/main/vornek_config" "$@"
