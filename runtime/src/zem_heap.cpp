// The process heap: bytes in use, and giving its free pages back to the system.
#include "zem_heap.h"

#include <malloc.h>

u64 ZEM_Heap_InUseBytes()
{
    struct mallinfo2 stInfo = mallinfo2();
    return (u64)stInfo.uordblks + (u64)stInfo.hblkhd;
}

void ZEM_Heap_ReturnFree()
{
    malloc_trim(0);
}
