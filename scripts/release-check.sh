#!/usr/bin/env bash
# Builds the Release configuration (the demo's and the benchmarks') with
# warnings as errors, so that warnings only optimisation shows fail CI.
# The build folder is LANYX_RELEASE_BUILD_DIR (default build/release-check).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${LANYX_RELEASE_BUILD_DIR:-$root/build/release-check}"
jobs="${LANYX_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLANYX_TESTS=OFF -DLANYX_BENCH=ON -DLANYX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
