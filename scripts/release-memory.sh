#!/usr/bin/env bash
# Resident-size checks of the hostile and memory tests, in a Release build:
# the sanitizers' allocators keep freed pages resident, so those checks run
# only here (under the sanitizers the same tests check the live heap). Builds
# only the listed test programs in the Release folder of release-check.sh
# (LANYX_RELEASE_BUILD_DIR) and runs every test they hold, one process each,
# except those listed in `known` with the reason printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LANYX_RELEASE_BUILD_DIR:-$root/build/release-check}"
jobs="${LANYX_JOBS:-$(nproc)}"
programs=(
  core_base_global_test_core_ctrl
  core_mqtt_test_mqtt_hostile
  core_securelink_test_secure_link
  module_http_test_httpserver_memory
  module_httpclient_test_http2_client_mgr
  module_sip_test_sip_hostile
  host_test_http_hostile
  host_test_rtsp_hostile
  host_test_udtp_hostile
)
# Tests whose resident-size check is known to fail here, as "Suite.Name:
# reason" (the live heap is back; the resident size is not).
known=()
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLANYX_TESTS=ON -DLANYX_BENCH=ON -DLANYX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${programs[@]}"
names=()
for p in "${programs[@]}"; do
  bin=$(find "$build/tests" -type f -name "$p" -perm -u+x | head -n 1)
  [ -n "$bin" ] || { echo "release-memory: $p was not built"; exit 1; }
  # --gtest_list_tests prints "Suite." lines, then "  Name" lines (other
  # lines come from start-up and are skipped).
  suite=""
  while IFS= read -r line; do
    line="${line%%#*}"
    line="${line%"${line##*[! ]}"}"
    if [[ "$line" =~ ^[A-Za-z0-9_/]+\.$ ]]; then
      suite="$line"
    elif [[ -n "$suite" && "$line" =~ ^\ \ [A-Za-z0-9_/]+$ ]]; then
      names+=("$suite${line#  }")
    fi
  done < <("$bin" --gtest_list_tests)
done
skip=()
for o in "${known[@]}"; do
  echo "release-memory: not run: $o"
  skip+=("${o%%:*}")
done
kept=()
for n in "${names[@]}"; do
  [[ " ${skip[*]} " == *" $n "* ]] || kept+=("$n")
done
regex="^($(IFS='|'; echo "${kept[*]}"))\$"
# The hostile tests hold thousands of sockets and threads each: a few at once.
cd "$build"
ctest -R "$regex" -j "${LANYX_MEMORY_JOBS:-4}" --output-on-failure
