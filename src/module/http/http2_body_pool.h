// Reply buffers of the HTTP/2 server: large ones are kept a while after use for the next replies
// (a fresh buffer costs a page fault per 4 KiB written into it); bounded, emptied when the last
// HTTP/2 connection ends, and a buffer unused for a few seconds goes back to the system.
#pragma once

#include "zem_types.h"

// Buffers of at least this size are kept for reuse.
#define H2_BODY_POOL_MIN      (256u * 1024)
// Most buffers and bytes kept at once.
#define H2_BODY_POOL_BLOCKS   32u
#define H2_BODY_POOL_BYTES    (64u * 1024 * 1024)
// A kept buffer unused this long is freed (checked when buffers are taken or given back).
#define H2_BODY_POOL_IDLE_MS  3000u

namespace Ostrix {

// A buffer of at least dwSize bytes (a kept one up to twice that size); *pdwCap: its usable size.
// nullptr when memory is short.
u8*  H2BodyAlloc(u32 dwSize, u32* pdwCap);
// Gives a buffer of H2BodyAlloc back: kept for reuse while HTTP/2 connections use the pool, freed
// otherwise. nullptr is ignored.
void H2BodyFree(u8* p);
// An HTTP/2 connection starts or stops using the pool; the last one to leave empties it.
void H2BodyPoolJoin();
void H2BodyPoolLeave();
// Frees the kept buffers unused for at least dwIdleMs; the number still kept.
u32  H2BodyPoolTrim(u32 dwIdleMs);

}  // namespace Ostrix
