#!/usr/bin/env bash
# Fails on a raw ZEM_MutexLock/ZEM_MutexUnlock call, or a std::mutex or
# std::lock_guard, outside the files listed below: a mutex held in one scope is
# held by zem::zem_guard (a CRWLock by CRWLockGuard). Each listed file may keep
# at most its count of raw calls. Usage: check_one_lock_guard.sh SOURCE_DIR
set -euo pipefail
root="$1"
# file, raw calls allowed: a lock taken in one function and released in another.
allowed_raw="
runtime/include/zem_mutex.h 2
runtime/src/zem_mutex.cpp 10
runtime/src/zem_sync.cpp 2
runtime/src/zem_msgqueue.cpp 5
core/src/base/member/rw_lock.cpp 4
core/src/base/global/core_managers.cpp 2
core/src/base/global/ctrl_pellum.cpp 1
core/src/link/async_manager.cpp 2
core/src/security/ssl_trans_load.cpp 2
"
# The runtime's condition variables and their hand-off between functions.
allowed_std="
runtime/include/zem_asyncio_pollgroup.h
runtime/src/zem_asyncio.cpp
runtime/src/zem_asyncio_pollgroup.cpp
runtime/src/zem_sync.cpp
runtime/src/zem_threadpool_flex.cpp
runtime/src/zem_timer.cpp
"
status=0
cd "$root"
while read -r count file; do
  limit="$(printf '%s\n' "$allowed_raw" | awk -v f="$file" '$1 == f {print $2}')"
  if [ -z "$limit" ] || [ "$count" -gt "$limit" ]; then
    echo "raw mutex calls in $file: $count (allowed: ${limit:-0}); hold the mutex with zem::zem_guard" >&2
    grep -nE 'ZEM_Mutex(Lock|Unlock)\(' "$file" >&2
    status=1
  fi
done < <(grep -rcE 'ZEM_Mutex(Lock|Unlock)\(' --include='*.cpp' --include='*.h' runtime core src | awk -F: '$2 > 0 {print $2, $1}')
while read -r file; do
  if ! printf '%s\n' "$allowed_std" | grep -qxF "$file"; then
    echo "std::mutex or std::lock_guard in $file; use a runtime mutex and zem::zem_guard" >&2
    grep -nE 'std::(mutex|recursive_mutex|lock_guard|scoped_lock)\b' "$file" >&2
    status=1
  fi
done < <(grep -rlE 'std::(mutex|recursive_mutex|lock_guard|scoped_lock)\b' --include='*.cpp' --include='*.h' runtime core src || true)
[ $status -eq 0 ] && echo "every mutex held in one scope is held by a guard"
exit $status
