#!/usr/bin/env bash
# Fails when a file of one family (MODULE_DIR/<family>/) includes another
# family's header ("<otherfamily>/..."), or when common/ includes any family's
# header: what two families share goes to common/. Usage: check_no_sideways_include.sh MODULE_DIR
set -euo pipefail
module="$1"
families=()
for dir in "$module"/*/; do
  name="$(basename "$dir")"
  [ "$name" = common ] || families+=("$name")
done
pattern="$(IFS='|'; echo "${families[*]}")"
status=0
for dir in "$module"/*/; do
  own="$(basename "$dir")"
  while IFS= read -r hit; do
    included="$(printf '%s\n' "$hit" | sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([a-z0-9_]+)\/.*/\1/')"
    if [ "$included" != "$own" ]; then
      echo "sideways include: $hit" >&2
      status=1
    fi
  done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)/" "$dir" || true)
done
[ $status -eq 0 ] && echo "no family includes another family's header (${#families[@]} families)"
exit $status
