// Well-formedness of a received HTTP/2 request's fields (RFC 9113 8.1.1, 8.2, 8.3.1).
#pragma once

#include "zem_types.h"

// Where a pseudo-header's value stands in the block (dwLen 0 and dwOff 0 when absent).
struct H2_FIELD_SPAN
{
    u32 dwOff;
    u32 dwLen;
};

struct H2_REQUEST_CHECK
{
    BOOL bHasLength;    // a content-length field was present
    u64  qwLength;      // its value
    H2_FIELD_SPAN stMethod;      // :method
    H2_FIELD_SPAN stPath;        // :path
    H2_FIELD_SPAN stAuthority;   // :authority
};

// pFields: decoded fields as (u32 name length, u32 value length, name, value), in block order.
// bTrailer: a block after the request's head, which carries no pseudo-header.
// TRUE when the block is well formed; *pCheck gets its content-length and where its pseudo-headers stand.
BOOL H2CheckRequestFields(const u8* pFields, u32 dwLen, BOOL bTrailer, H2_REQUEST_CHECK* pCheck);
