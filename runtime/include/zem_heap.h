// The process heap: bytes in use, and giving its free pages back to the system.
#pragma once

#include "zem_types.h"

// Bytes the heap has handed out and not taken back (all arenas, large blocks included).
u64  ZEM_Heap_InUseBytes();
// Gives the free pages of every arena back to the system (the blocks stay free for reuse).
void ZEM_Heap_ReturnFree();
