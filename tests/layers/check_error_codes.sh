#!/usr/bin/env bash
# Fails when a last-error call passes a bare number, when code outside the one
# setter stores the last error itself, or when the host's code table
# (include/qzlanyx_errors.h) and the library's (core/include/core_errors.h)
# differ: same suffixes, same numbers, one name per number.
# Usage: check_error_codes.sh SOURCE_ROOT
set -euo pipefail
root="$1"
cd "$root"
status=0

# A number literal given as a SetLastError argument or as a branch of a
# conditional there (on the call's line, up to the first ';'); a number that
# is compared with, or sits in a string, is no code.
bare="$(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' 'SetLastError\w*[[:space:]]*\(' src core runtime |
  perl -ne 'my ($where, $text) = /^([^:]+:\d+):(.*)$/ or next;
            $text =~ s{"(?:[^"\\]|\\.)*"}{""}g;
            $text =~ s{//.*$}{};
            while ($text =~ /SetLastError\w*\s*\(([^;]*)/g) {
              my $args = "($1";
              if ($args =~ /[(?:,]\s*\d+[uUlL]*\s*(?:[),:?]|$)/) { print "$where:$text\n"; last; }
            }')"
if [ -n "$bare" ]; then
  echo "SetLastError calls with a bare number (name the code in core/include/core_errors.h):" >&2
  printf '%s\n' "$bare" >&2
  status=1
fi

# The global object's store is reached only through Pellum_SetLastError, and
# no other setter exists.
direct="$(grep -rnE --include='*.cpp' --include='*.h' '(->|\.|[^[:alnum:]_:]|\bCore_)SetLastError[[:space:]]*\(' src core runtime |
  grep -vE '^[^:]+:[0-9]+:[[:space:]]*void SetLastError\(u32 dwError\);' |
  grep -vE '^core/src/base/global/core_settings\.cpp:[0-9]+:[[:space:]]*GetCoreGlobalCtrl\(\)->SetLastError\(dwError\);$' || true)"
if [ -n "$direct" ]; then
  echo "last error stored other than through Pellum_SetLastError:" >&2
  printf '%s\n' "$direct" >&2
  status=1
fi

table() { # prefix file -> "SUFFIX NUMBER" lines of its numeric defines
  sed -nE "s/^#define $1([A-Z0-9_]+)[[:space:]]+([0-9]+)([[:space:]].*)?$/\1 \2/p" "$2" | sort
}
core="$(table OSTRIX_ERR_ core/include/core_errors.h)"
host="$(table LANYX_ERR_ include/qzlanyx_errors.h)"
if [ -z "$core" ] || [ "$core" != "$host" ]; then
  echo "core/include/core_errors.h and include/qzlanyx_errors.h differ:" >&2
  diff <(printf '%s\n' "$core") <(printf '%s\n' "$host") >&2 || true
  status=1
fi
twice="$(printf '%s\n' "$core" "$host" | sort -u | awk '{print $2}' | sort | uniq -d)"
if [ -n "$twice" ]; then
  echo "codes with more than one name:" $twice >&2
  status=1
fi

[ $status -eq 0 ] && echo "last-error calls name their codes; one setter; one code table ($(printf '%s\n' "$core" | wc -l) codes)"
exit $status
