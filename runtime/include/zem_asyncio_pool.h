// Where the records of posted asynchronous operations come from.
//
// Off: every post allocates its record, the worker frees it. On: all records
// are cut from one block and circulate through a free list, either a fixed
// ring of MALLOC_SIZE slots or a growing double-ended queue.
#pragma once

#include "zem_asyncio.h"

// Smallest number of pre-allocated records, and the ring's number of slots.
#define MALLOC_SIZE 100000

// Pre-allocates count records (at least MALLOC_SIZE) into the free list of
// the current mode. 0 / -1; a second call returns 0 and changes nothing.
i32 ZEM_AsyncIO_UsePreMem(u32 dwCount);
// As above; a non-zero ring flag chooses the fixed ring (count at most
// MALLOC_SIZE).
i32 ZEM_AsyncIO_UsePreMemEx(u32 dwCount, BOOL bRing);

// Internal to the engine.
// A cleared record, NULL when none can be had.
IO_DATA* ZEM_AsyncIO_TakeRecord();
// Gives a record back (frees it, or keeps it in the calling worker's cache or
// appends it to the free list).
void ZEM_AsyncIO_GiveRecord(IO_DATA* pRec);
// A completion worker keeps up to 32 of the records it gives back for its
// own next takes (newest first) from attach to detach; the detach hands them
// to the free list. A take that finds the free list empty takes from these
// caches, and the free count includes them.
void ZEM_AsyncIO_PoolAttachThread();
void ZEM_AsyncIO_PoolDetachThread();
// Frees the block and turns pre-allocation off (under the record-pool mutex).
void ZEM_AsyncIO_ReleasePool();
// Creates / destroys the record-pool mutex (with the engine's globals).
i32 ZEM_AsyncIO_PoolCreateLock();
void ZEM_AsyncIO_PoolDestroyLock();

// Diagnostics and tests.
BOOL ZEM_AsyncIO_PoolIsPreMem();
BOOL ZEM_AsyncIO_PoolIsRing();
// Records free now: in the free list and in the workers' caches.
u32 ZEM_AsyncIO_PoolFreeCount();
// Records in the pre-allocated block (0 when off).
u32 ZEM_AsyncIO_PoolBlockCount();
