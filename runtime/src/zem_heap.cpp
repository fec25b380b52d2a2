// The process heap: bytes in use, and giving its free pages back to the system.
#include "zem_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

// Tunes the glibc allocator once per process, reports its usage and hands idle memory back to the
// kernel. Setup leaves everything alone when the environment already carries malloc settings, and
// the other calls work without it.
extern char** environ;

namespace
{

// TRUE when the host chose the heap's settings itself.
bool HostSetHeap()
{
    for (char** p = environ; p != nullptr && *p != nullptr; ++p)
    {
        if (strncmp(*p, "MALLOC_", 7) == 0 ||
            (strncmp(*p, "GLIBC_TUNABLES=", 15) == 0 && strstr(*p, "glibc.malloc.") != nullptr))
            return true;
    }
    return false;
}

} // namespace

void ZEM_Heap_Setup()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        if (HostSetHeap())
            return;
        long lCpus = sysconf(_SC_NPROCESSORS_ONLN);
        if (lCpus < 1)
            lCpus = 1;
        mallopt(M_ARENA_MAX, static_cast<int>(lCpus * ZEM_HEAP_ARENAS_PER_CPU));
        // Setting this, the trim threshold or the mmap threshold also stops glibc from adjusting
        // the mmap threshold by itself.
        mallopt(M_TOP_PAD, static_cast<int>(ZEM_HEAP_TOP_PAD));
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(ZEM_HEAP_TRIM_THRESHOLD));
        mallopt(M_MMAP_THRESHOLD, static_cast<int>(ZEM_HEAP_MMAP_THRESHOLD));
    });
}

u64 ZEM_Heap_Usage(u64* pFree)
{
    struct mallinfo2 stInfo = mallinfo2();
    if (pFree != nullptr)
        *pFree = (u64)stInfo.fordblks;
    // Blocks with their own mapping are counted apart from the arenas, so both are added.
    return (u64)stInfo.uordblks + (u64)stInfo.hblkhd;
}

void ZEM_Heap_ReturnFree()
{
    malloc_trim(0);
}

u64 ZEM_Heap_ReturnRange(void* pStart, u64 qwLen)
{
    static const uintptr_t s_uPage = [] {
        long l = sysconf(_SC_PAGESIZE);
        return static_cast<uintptr_t>(l > 0 ? l : 4096);
    }();
    const uintptr_t uStart = reinterpret_cast<uintptr_t>(pStart);
    // Start rounds up and end rounds down, so neighbours sharing a page keep their data: with
    // 4096-byte pages, start 5000 and length 10000 release 8192 to 12288.
    const uintptr_t uFirst = (uStart + s_uPage - 1) & ~(s_uPage - 1);
    const uintptr_t uEnd = (uStart + qwLen) & ~(s_uPage - 1);
    if (pStart == nullptr || uEnd <= uFirst)
        return 0;
    if (madvise(reinterpret_cast<void*>(uFirst), uEnd - uFirst, MADV_DONTNEED) != 0)
        return 0;
    return uEnd - uFirst;
}
