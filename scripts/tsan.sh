#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs every test of the tree, one process per
# test (ctest); ctest arguments (-L, -R, -E) replace the default of all tests.
# The build folder is LANYX_TSAN_BUILD_DIR (default build/tsan), the job count
# LANYX_JOBS (default: all processors). Any report fails its test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${LANYX_TSAN_BUILD_DIR:-$root/build/tsan}"
jobs="${LANYX_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLANYX_TSAN=ON -DLANYX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}"
cd "$build"
if [ $# -gt 0 ]; then
    ctest --output-on-failure -j "$jobs" "$@"
    exit 0
fi
ctest --output-on-failure -j "$jobs"
