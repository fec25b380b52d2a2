#!/usr/bin/env bash
# Fails when code copies a text other than with ZEM_Strscpy / ZEM_StrscpyPad:
# strcpy, strncpy, the runtime's unbounded or unterminated forms, or a
# snprintf whose format is "%s" alone. The runtime's string file, which
# defines those entry points, is the one place they may appear.
# Usage: check_one_bounded_copy.sh SOURCE_ROOT
set -euo pipefail
root="$1"
cd "$root"
found="$(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' \
    '(strcpy|strncpy|ZEM_Strcpy|ZEM_Strncpy|snprintf)[[:space:]]*\(' src core runtime |
  grep -vE '^runtime/(src/zem_string\.cpp|include/zem_string\.h):' |
  perl -ne 'my ($where, $text) = /^([^:]+:\d+):(.*)$/ or next;
            $text =~ s{//.*$}{};
            if ($text =~ /\b(?:strcpy|strncpy|ZEM_Strcpy|ZEM_Strncpy|ZEM_CRT_strcpy|ZEM_CRT_strncpy)\s*\(/
                || $text =~ /\bsnprintf\s*\([^;]*?,\s*"%s"\s*,/) { print "$where:$text\n"; }' || true)"
if [ -n "$found" ]; then
  echo "texts copied other than with ZEM_Strscpy (runtime/include/zem_string.h):" >&2
  printf '%s\n' "$found" >&2
  exit 1
fi
echo "every text copy in src, core and runtime goes through ZEM_Strscpy"
