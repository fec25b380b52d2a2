// Well-formedness of a received HTTP/2 request's fields (RFC 9113 8.1.1, 8.2, 8.3.1).
#pragma once

#include "zem_types.h"

struct H2_REQUEST_CHECK
{
    BOOL bHasLength;    // a content-length field was present
    u64  qwLength;      // its value
};

// pFields: decoded fields as (u32 name length, u32 value length, name, value), in block order.
// bTrailer: a block after the request's head, which carries no pseudo-header.
// TRUE when the block is well formed; *pCheck gets its content-length.
BOOL H2CheckRequestFields(const u8* pFields, u32 dwLen, BOOL bTrailer, H2_REQUEST_CHECK* pCheck);
