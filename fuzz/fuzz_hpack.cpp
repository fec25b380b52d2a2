// Fuzz target: HPACK block decoding against one table, then the raw-block searches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/http2_hpack.h"

namespace {

void CheckField(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser)
{
    u32* pSum = (u32*)pUser;
    for (u32 i = 0; i < dwNameLen; ++i) *pSum += pName[i];
    for (u32 i = 0; i < dwValueLen; ++i) *pSum += pValue[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    // Two blocks through one table, split at the first byte's value, so entries carry over.
    Ostrix::CDynamicStable table;
    u32 dwSum = 0;
    u32 dwSplit = size ? (u32)(data[0] % (size + 1)) : 0;
    HpackDecodeBlock(data, dwSplit, &table, CheckField, &dwSum);
    HpackDecodeBlock(data + dwSplit, (u32)size - dwSplit, &table, CheckField, &dwSum);
    if (table.GetSize() > table.m_dwMaxSize) abort();
    char out[64];
    BOOL bHit = FALSE;
    GetValueByIndex(4, data, (u32)size, out, sizeof(out), &bHit);
    GetValueByName("x-k", data, (u32)size, out, sizeof(out));
    UpdateDynamicStable(data, (u32)size, &table);
    volatile u32 sink = dwSum;
    (void)sink;
    return 0;
}
