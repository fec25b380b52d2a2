// The process heap: bytes in use, and giving its free pages back to the system.
#pragma once

#include "zem_types.h"

// Heap settings made once, at the first start-up, unless the host set the
// heap's own variables (MALLOC_* or GLIBC_TUNABLES in the environment):
// ZEM_HEAP_ARENAS_PER_CPU arenas per processor (threads beyond share them), a
// free top of an arena kept down to ZEM_HEAP_TOP_PAD, given back once it
// passes ZEM_HEAP_TRIM_THRESHOLD, and blocks from ZEM_HEAP_MMAP_THRESHOLD up
// mapped on their own (fixed: a freed large block does not raise them).
// Without them a burst of a thousand threads leaves a hundred arenas each
// holding its top, and an arena's freed top stays resident.
#define ZEM_HEAP_ARENAS_PER_CPU   1
#define ZEM_HEAP_TOP_PAD          (64u << 10)
#define ZEM_HEAP_TRIM_THRESHOLD   (256u << 10)
#define ZEM_HEAP_MMAP_THRESHOLD   (1u << 20)

// Makes the settings above (once per process; later calls do nothing).
void ZEM_Heap_Setup();
// Bytes the heap has handed out and not taken back (all arenas, large blocks
// included) and, in *pFree when not NULL, the free bytes its arenas hold
// (resident or given back), from one reading of the heap.
u64  ZEM_Heap_Usage(u64* pFree);
// Gives the free pages of every arena back to the system (the blocks stay free for reuse).
void ZEM_Heap_ReturnFree();
// Gives back the whole pages inside [pStart, pStart + qwLen) of a block the
// caller holds and does not use: they stay mapped, read as zero when next
// touched and take resident memory again only then. The bytes given back
// (0 when the range holds no whole page or the system refused).
u64  ZEM_Heap_ReturnRange(void* pStart, u64 qwLen);
