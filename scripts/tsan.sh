#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the runtime and core tests (override with -L or -R).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${LANYX_BUILD_DIR:-$root/build/tsan}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLANYX_TSAN=ON -DLANYX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
if [ $# -eq 0 ]; then set -- -L "runtime|core"; fi
ctest --output-on-failure -j "$(nproc)" "$@"
