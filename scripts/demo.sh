#!/usr/bin/env bash
# Installs what is missing, builds Release and runs the demo host: with no
# arguments it serves its pages on 127.0.0.1:8080 (or the next free port)
# until Ctrl-C; --http-seconds S bounds the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${LANYX_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLANYX_TESTS=OFF -DLANYX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target lanyx-demo
exec "$build/bin/lanyx-demo" "$@"
