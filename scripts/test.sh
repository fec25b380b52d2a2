#!/usr/bin/env bash
# Installs what is missing, builds Debug with ASan and UBSan (warnings are
# errors), runs every test. The build folder is LANYX_BUILD_DIR (default
# build/test), the job count LANYX_JOBS (default: all processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${LANYX_BUILD_DIR:-$root/build/test}"
jobs="${LANYX_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLANYX_SANITIZE=ON -DLANYX_BENCH=ON -DLANYX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
