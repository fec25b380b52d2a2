#!/usr/bin/env bash
# Fails unless the family table and the families agree: every line of the
# table has exactly one descriptor (LANYX_DEFINE_FAMILY_MGR/_RECORD) in one
# family folder, every descriptor names a line, every family folder has one,
# every session manager derives from CFamilySessionMgr, and a family's
# managers are declared in <family>/<family>_mgr.h, registered in
# <family>/<family>_mgr.cpp and have their method bodies there.
# Usage: check_family_table.sh TABLE_HEADER MODULE_DIR
set -euo pipefail
table="$1"
module="$2"
lines="$(sed -nE 's/^[[:space:]]*X\(([A-Za-z0-9_]+)\).*/\1/p' "$table" | sort)"
status=0
if [ -z "$lines" ]; then
  echo "no line in the family table $table" >&2
  exit 1
fi
dups="$(printf '%s\n' "$lines" | uniq -d)"
if [ -n "$dups" ]; then
  echo "lines twice in the family table: $dups" >&2
  status=1
fi
# "<folder> <name>" for every descriptor of the families.
descs="$(grep -rnoE '^LANYX_DEFINE_FAMILY_(MGR|RECORD)\([A-Za-z0-9_]+' "$module" --include='*.cpp' |
  sed -E "s#^$module/?([a-z0-9_]+)/.*LANYX_DEFINE_FAMILY_(MGR|RECORD)\\(#\\1 #" | sort -k2)"
for name in $lines; do
  count="$(printf '%s\n' "$descs" | awk -v n="$name" '$2 == n' | wc -l)"
  if [ "$count" -ne 1 ]; then
    echo "table line $name has $count descriptors in the families (wants 1)" >&2
    status=1
  fi
done
while read -r folder name; do
  [ -n "$name" ] || continue
  if ! printf '%s\n' "$lines" | grep -qx "$name"; then
    echo "$folder/ defines a descriptor for $name, which is no line of the family table" >&2
    status=1
  fi
done <<< "$descs"
for dir in "$module"/*/; do
  family="$(basename "$dir")"
  [ "$family" = common ] && continue
  if ! printf '%s\n' "$descs" | awk '{print $1}' | grep -qx "$family"; then
    echo "family folder $family/ has no descriptor in the family table" >&2
    status=1
  fi
done
shapes="$(grep -rnE 'public[[:space:]]+CMemberMgrBase\b' "$module" --include='*.h' | grep -v '/family_session_mgr.h:' || true)"
if [ -n "$shapes" ]; then
  echo "a session manager that is no CFamilySessionMgr:" >&2
  printf '%s\n' "$shapes" >&2
  status=1
fi
while IFS=: read -r file _; do
  [ -n "$file" ] || continue
  family="${file#"$module"/}"; family="${family%%/*}"
  case "$file" in
    */family_session_mgr.h) ;;
    "$module/$family/${family}_mgr.h") ;;
    *.h) echo "a manager declared outside ${family}/${family}_mgr.h: $file" >&2; status=1 ;;
  esac
done < <(grep -rlE 'public[[:space:]]+CFamilySessionMgr\b' "$module" --include='*.h' | sed 's/$/:/')
while IFS=: read -r file _; do
  [ -n "$file" ] || continue
  family="${file#"$module"/}"; family="${family%%/*}"
  if [ "$file" != "$module/$family/${family}_mgr.cpp" ]; then
    echo "a descriptor outside ${family}/${family}_mgr.cpp: $file" >&2
    status=1
  fi
done < <(grep -rlE '^LANYX_DEFINE_FAMILY_(MGR|RECORD)\(' "$module" --include='*.cpp' | sed 's/$/:/')
# Method bodies of the session managers: a definition "C...Mgr::Name(" at the
# start of a line, in <family>/<family>_mgr.cpp only.
mgrs="$(grep -rhoE 'class[[:space:]]+C[A-Za-z0-9_]*[[:space:]]*(final[[:space:]]*)?:[[:space:]]*public[[:space:]]+CFamilySessionMgr\b' "$module" --include='*.h' |
  sed -E 's/^class[[:space:]]+(C[A-Za-z0-9_]*).*/\1/' | sort -u | paste -sd'|' -)"
if [ -n "$mgrs" ]; then
  while IFS=: read -r file line _; do
    [ -n "$file" ] || continue
    family="${file#"$module"/}"; family="${family%%/*}"
    if [ "$file" != "$module/$family/${family}_mgr.cpp" ]; then
      echo "a manager method body outside ${family}/${family}_mgr.cpp: $file:$line" >&2
      status=1
    fi
  done < <(grep -rnE "^([A-Za-z_][^;=(]*[[:space:]*&:])?($mgrs)::~?[A-Za-z0-9_]+[[:space:]]*\(" "$module" --include='*.cpp' --include='*.cc' || true)
fi
[ $status -eq 0 ] && echo "family table: $(printf '%s\n' "$lines" | wc -l) lines, each with one descriptor; every family folder registered"
exit $status
