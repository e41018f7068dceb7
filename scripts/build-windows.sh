#!/usr/bin/env bash
# Cross-builds the driver DLL (and the Wine test host) for 64-bit and 32-bit Windows:
#   build/win64/dll/src/lib/vornek_j2534.dll
#   build/win32/dll/src/lib/vornek_j2534.dll
# Build type: $VORNEK_BUILD_TYPE (Release by default, at -O2 like the Linux build: GCC 12
# at -O3 raises false -Wrestrict / -Wstringop-overflow alarms). Warnings are errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
type="${VORNEK_BUILD_TYPE:-Release}"
jobs="$(nproc)"

for pair in x86_64:win64 i686:win32; do
    arch="${pair%%:*}"
    dir="$root/build/${pair##*:}"
    echo "=== $arch -> $dir"
    cmake -S "$root" -B "$dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVORNEK_WERROR=ON >/dev/null
    cmake --build "$dir" --parallel "$jobs" --target vornek_j2534 vornek_win_host
    ls -l "$dir/dll/src/lib/vornek_j2534.dll"
done
