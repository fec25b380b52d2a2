#!/usr/bin/env bash
# Fails when a lower archive refers to a symbol one of the upper archives
# defines (a call up through the layers). Usage: check_no_upcall.sh LOWER.a UPPER.a...
set -euo pipefail
lower="$1"; shift
used="$(nm -u "$lower" | awk '{print $NF}' | sort -u)"
status=0
for upper in "$@"; do
  defined="$(nm -g --defined-only "$upper" | awk 'NF >= 3 && $2 ~ /^[TDBR]$/ {print $3}' | sort -u)"
  upcalls="$(comm -12 <(printf '%s\n' "$defined") <(printf '%s\n' "$used"))"
  if [ -n "$upcalls" ]; then
    echo "$(basename "$lower") calls up into $(basename "$upper"):" >&2
    printf '%s\n' "$upcalls" | c++filt >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "$(basename "$lower") makes no call into $*"
exit $status
