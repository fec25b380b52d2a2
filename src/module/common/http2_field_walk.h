// Walk over decoded HTTP/2 fields kept as (u32 name length, u32 value length, name, value), in block order.
#pragma once

#include <cstring>

#include "zem_types.h"

// Calls fn(name, name length, value, value length, offset of the value in the block) for each field until
// fn returns TRUE. *pdwEnd (when given) gets the offset where the walk stopped: dwLen when every field was whole.
// TRUE when fn stopped the walk.
template <class F>
BOOL H2WalkFields(const u8* pFields, u32 dwLen, F fn, u32* pdwEnd = nullptr)
{
    u32 dwPos = 0;
    BOOL bStopped = FALSE;
    while (dwLen - dwPos >= 8) {
        u32 dwNameLen = 0;
        u32 dwValueLen = 0;
        memcpy(&dwNameLen, pFields + dwPos, 4);
        memcpy(&dwValueLen, pFields + dwPos + 4, 4);
        if ((u64)dwNameLen + dwValueLen > dwLen - dwPos - 8) break;
        const u8* pName = pFields + dwPos + 8;
        u32 dwValueOff = dwPos + 8 + dwNameLen;
        dwPos = dwValueOff + dwValueLen;
        if (fn(pName, dwNameLen, pFields + dwValueOff, dwValueLen, dwValueOff)) {
            bStopped = TRUE;
            break;
        }
    }
    if (pdwEnd) *pdwEnd = dwPos;
    return bStopped;
}
