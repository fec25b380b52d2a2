#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan), runs every file
# of fuzz/regressions/ once, then fuzzes each target for SECONDS (default 600)
# on its seeds plus the corpus kept from earlier runs. Prints a table and
# fails when any target crashed; crash inputs and their reports are kept under
# fuzz/crashes/.
#   scripts/fuzz.sh [seconds] [target...]
#   LANYX_FUZZ_JOBS     targets run at once and build jobs (default: half the processors)
#   LANYX_FUZZ_BUILD_DIR  build folder (default: build/fuzz)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
[ $# -gt 0 ] && shift
"$root/scripts/install-deps.sh"
build="${LANYX_FUZZ_BUILD_DIR:-$root/build/fuzz}"
jobs="${LANYX_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
# -O2: the targets run 0-90 % more inputs a second than at -O1, and a corpus
# grown at -O2 reaches the same edges when replayed by an -O1 build.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O2" \
  -DCMAKE_C_FLAGS_DEBUG="-g -O2" -DLANYX_FUZZ=ON -DLANYX_TESTS=OFF -DLANYX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target lanyx_fuzz >"$build/fuzz-build.log" 2>&1 || { tail -n 50 "$build/fuzz-build.log" >&2; exit 1; }

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi
crashes="$root/fuzz/crashes"
work="$build/fuzz-runs"
mkdir -p "$crashes" "$work"
# While fuzzing, ASan records no allocation and free stacks (the unwinding at
# every malloc and free costs 3-15 % of a target's time); what it detects is
# the same. A crash input is run once more with the stacks for its report.
report_options="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-$report_options:malloc_context_size=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
stamp="$(date -u +%Y%m%dT%H%M%S)"

# Inputs of mended faults: each once, any report fails the run.
failed=0
for dir in "$root"/fuzz/regressions/*/; do
  [ -d "$dir" ] || continue
  t="$(basename "$dir")"
  if ! ASAN_OPTIONS="$report_options" "$build/fuzz/$t" -runs=1 "$dir"* >"$work/$t.regressions.log" 2>&1; then
    echo "regression input of $t fails again:" >&2
    tail -n 40 "$work/$t.regressions.log" >&2
    cp "$work/$t.regressions.log" "$crashes/$t-regressions-$stamp.log"
    failed=1
  fi
done

run_target() {
  local t="$1" dict="" maxlen=""
  local corpus="$build/corpus/$t" log="$work/$t.log"
  mkdir -p "$corpus"
  [ -f "$root/fuzz/dict/$t.dict" ] && dict="-dict=$root/fuzz/dict/$t.dict"
  case "$t" in fuzz_http_request|fuzz_http_multipart|fuzz_http_body) maxlen="-max_len=16384" ;; esac
  local before mark="$work/$t.start"
  before="$(ls "$crashes" | grep -v '\.log$' | grep -c "^$t-" || true)"
  touch "$mark"
  "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/$t-" $dict $maxlen "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1 || true
  local after
  after="$(ls "$crashes" | grep -v '\.log$' | grep -c "^$t-" || true)"
  if [ "$after" -gt "$before" ]; then
    cp "$log" "$crashes/$t-$stamp.log"
    find "$crashes" -maxdepth 1 -type f -name "$t-*" ! -name '*.log' -newer "$mark" | while read -r input; do
      echo "=== $input, run again with allocation stacks" >>"$crashes/$t-$stamp.log"
      ASAN_OPTIONS="$report_options" "$build/fuzz/$t" -runs=1 "$input" >>"$crashes/$t-$stamp.log" 2>&1 || true
    done
  fi
  local execs rate cov
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)"
  printf '%s %s %s %s %s\n' "$t" "${execs:-0}" "${rate:-0}" "${cov:-0}" "$(( after - before ))" >"$work/$t.result"
}

running=0
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
  rm -f "$work/$t.result"
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

printf '| %-20s | %12s | %8s | %8s | %7s |\n' target executions exec/s coverage crashes
printf '|%s|%s|%s|%s|%s|\n' "----------------------" "--------------" "----------" "----------" "---------"
for t in "${targets[@]}"; do
  read -r name execs rate cov crash <"$work/$t.result" || { name="$t"; execs=0; rate=0; cov=0; crash=1; }
  printf '| %-20s | %12s | %8s | %8s | %7s |\n' "$name" "$execs" "$rate" "$cov" "$crash"
  [ "$crash" -eq 0 ] || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found crashes: inputs and reports are in $crashes" >&2
  exit 1
fi
