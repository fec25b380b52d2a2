// Hex texts: bytes to hex digits and back.
#include <cstring>

#include "base/utils/core_utils.h"
#include "log_write.h"

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

BOOL HexStringToByteArray(const char* pHex, u32 dwHexLen, u8* pOut, u32 dwOutLen)
{
    if (pHex == nullptr || pOut == nullptr)
        return FALSE;
    BOOL bOk = TRUE;
    u32 dwIn = 0, dwOut = 0;
    while (dwIn + 2 <= dwHexLen && dwOut < dwOutLen && pHex[dwIn] != '\0' && pHex[dwIn + 1] != '\0')
    {
        int hi = HexValue(pHex[dwIn]);
        int lo = HexValue(pHex[dwIn + 1]);
        if (hi < 0 || lo < 0)
        {
            // A bad pair is reported; its byte is left as the caller had it.
            Log_Write(LOG_LEVEL_ERR, "HexStringToByteArray, sscanf Failed");
            bOk = FALSE;
        }
        else
        {
            pOut[dwOut] = (u8)((hi << 4) | lo);
        }
        dwIn += 2;
        ++dwOut;
    }
    return bOk;
}

void ByteArrayToHexString(const u8* pSrc, i32 nSrcLen, char* pDst, i32 nDstLen)
{
    if (pDst == nullptr || nDstLen <= 0)
        return;
    memset(pDst, 0, (size_t)nDstLen);
    if (pSrc == nullptr || nSrcLen < 0 || nSrcLen > nDstLen / 2)
    {
        Log_Write(LOG_LEVEL_ERR, "ByteArrayToHexString, Invalid Length, nSrcLen[%d], nDstLen[%d]", nSrcLen, nDstLen);
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    for (i32 i = 0; i < nSrcLen; ++i)
    {
        pDst[2 * i] = kDigits[pSrc[i] >> 4];
        pDst[2 * i + 1] = kDigits[pSrc[i] & 15];
    }
    if (2 * nSrcLen < nDstLen)
        pDst[2 * nSrcLen] = '\0';
}
