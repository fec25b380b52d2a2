// HPACK header coding: prefixed integers, strings, static table, Huffman decoding, whole-block decoding.
#include "common/http2_hpack.h"

#include <cstring>
#include <memory>
#include <new>

#include "pellum_memory_text.h"

using Ostrix::CDynamicStable;

namespace {

struct StaticField
{
    const char* pName;
    const char* pValue;
};

const StaticField kStatic[HPACK_STATIC_COUNT] = {
    {":authority", ""}, {":method", "GET"}, {":method", "POST"}, {":path", "/"}, {":path", "/index.html"},
    {":scheme", "http"}, {":scheme", "https"}, {":status", "200"}, {":status", "204"}, {":status", "206"},
    {":status", "304"}, {":status", "400"}, {":status", "404"}, {":status", "500"}, {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"}, {"accept-language", ""}, {"accept-ranges", ""}, {"accept", ""},
    {"access-control-allow-origin", ""}, {"age", ""}, {"allow", ""}, {"authorization", ""},
    {"cache-control", ""}, {"content-disposition", ""}, {"content-encoding", ""}, {"content-language", ""},
    {"content-length", ""}, {"content-location", ""}, {"content-range", ""}, {"content-type", ""},
    {"cookie", ""}, {"date", ""}, {"etag", ""}, {"expect", ""}, {"expires", ""}, {"from", ""}, {"host", ""},
    {"if-match", ""}, {"if-modified-since", ""}, {"if-none-match", ""}, {"if-range", ""},
    {"if-unmodified-since", ""}, {"last-modified", ""}, {"link", ""}, {"location", ""}, {"max-forwards", ""},
    {"proxy-authenticate", ""}, {"proxy-authorization", ""}, {"range", ""}, {"referer", ""}, {"refresh", ""},
    {"retry-after", ""}, {"server", ""}, {"set-cookie", ""}, {"strict-transport-security", ""},
    {"transfer-encoding", ""}, {"user-agent", ""}, {"vary", ""}, {"via", ""}, {"www-authenticate", ""},
};

// Longest name of the static table ("access-control-allow-origin").
const u32 kStaticNameMax = 27;

// Name and value lengths of the static entries; the entries of each name length are chained in
// table order (index + 1, 0 ends), so a name lookup reads only names of its own length.
struct StaticLens
{
    u8 byName[HPACK_STATIC_COUNT];
    u8 byValue[HPACK_STATIC_COUNT];
    u8 byFirstOfLen[kStaticNameMax + 1];
    u8 byNextOfLen[HPACK_STATIC_COUNT];
};

const StaticLens& Lens()
{
    static const StaticLens s_lens = [] {
        StaticLens l{};
        u8 abyLast[kStaticNameMax + 1] = {};
        for (u32 i = 0; i < HPACK_STATIC_COUNT; ++i) {
            l.byName[i] = (u8)strlen(kStatic[i].pName);
            l.byValue[i] = (u8)strlen(kStatic[i].pValue);
            u8& rLast = abyLast[l.byName[i]];
            if (rLast == 0) {
                l.byFirstOfLen[l.byName[i]] = (u8)(i + 1);
            } else {
                l.byNextOfLen[rLast - 1] = (u8)(i + 1);
            }
            rLast = (u8)(i + 1);
        }
        return l;
    }();
    return s_lens;
}

struct HuffCode
{
    u32 dwCode;
    u32 dwBits;
};

// Codes of the 256 octets and EOS (256).
const HuffCode kHuff[257] = {
    {0x1ff8, 13}, {0x7fffd8, 23}, {0xfffffe2, 28}, {0xfffffe3, 28}, {0xfffffe4, 28}, {0xfffffe5, 28}, {0xfffffe6, 28}, {0xfffffe7, 28},
    {0xfffffe8, 28}, {0xffffea, 24}, {0x3ffffffc, 30}, {0xfffffe9, 28}, {0xfffffea, 28}, {0x3ffffffd, 30}, {0xfffffeb, 28}, {0xfffffec, 28},
    {0xfffffed, 28}, {0xfffffee, 28}, {0xfffffef, 28}, {0xffffff0, 28}, {0xffffff1, 28}, {0xffffff2, 28}, {0x3ffffffe, 30}, {0xffffff3, 28},
    {0xffffff4, 28}, {0xffffff5, 28}, {0xffffff6, 28}, {0xffffff7, 28}, {0xffffff8, 28}, {0xffffff9, 28}, {0xffffffa, 28}, {0xffffffb, 28},
    {0x14, 6}, {0x3f8, 10}, {0x3f9, 10}, {0xffa, 12}, {0x1ff9, 13}, {0x15, 6}, {0xf8, 8}, {0x7fa, 11},
    {0x3fa, 10}, {0x3fb, 10}, {0xf9, 8}, {0x7fb, 11}, {0xfa, 8}, {0x16, 6}, {0x17, 6}, {0x18, 6},
    {0x0, 5}, {0x1, 5}, {0x2, 5}, {0x19, 6}, {0x1a, 6}, {0x1b, 6}, {0x1c, 6}, {0x1d, 6},
    {0x1e, 6}, {0x1f, 6}, {0x5c, 7}, {0xfb, 8}, {0x7ffc, 15}, {0x20, 6}, {0xffb, 12}, {0x3fc, 10},
    {0x1ffa, 13}, {0x21, 6}, {0x5d, 7}, {0x5e, 7}, {0x5f, 7}, {0x60, 7}, {0x61, 7}, {0x62, 7},
    {0x63, 7}, {0x64, 7}, {0x65, 7}, {0x66, 7}, {0x67, 7}, {0x68, 7}, {0x69, 7}, {0x6a, 7},
    {0x6b, 7}, {0x6c, 7}, {0x6d, 7}, {0x6e, 7}, {0x6f, 7}, {0x70, 7}, {0x71, 7}, {0x72, 7},
    {0xfc, 8}, {0x73, 7}, {0xfd, 8}, {0x1ffb, 13}, {0x7fff0, 19}, {0x1ffc, 13}, {0x3ffc, 14}, {0x22, 6},
    {0x7ffd, 15}, {0x3, 5}, {0x23, 6}, {0x4, 5}, {0x24, 6}, {0x5, 5}, {0x25, 6}, {0x26, 6},
    {0x27, 6}, {0x6, 5}, {0x74, 7}, {0x75, 7}, {0x28, 6}, {0x29, 6}, {0x2a, 6}, {0x7, 5},
    {0x2b, 6}, {0x76, 7}, {0x2c, 6}, {0x8, 5}, {0x9, 5}, {0x2d, 6}, {0x77, 7}, {0x78, 7},
    {0x79, 7}, {0x7a, 7}, {0x7b, 7}, {0x7ffe, 15}, {0x7fc, 11}, {0x3ffd, 14}, {0x1ffd, 13}, {0xffffffc, 28},
    {0xfffe6, 20}, {0x3fffd2, 22}, {0xfffe7, 20}, {0xfffe8, 20}, {0x3fffd3, 22}, {0x3fffd4, 22}, {0x3fffd5, 22}, {0x7fffd9, 23},
    {0x3fffd6, 22}, {0x7fffda, 23}, {0x7fffdb, 23}, {0x7fffdc, 23}, {0x7fffdd, 23}, {0x7fffde, 23}, {0xffffeb, 24}, {0x7fffdf, 23},
    {0xffffec, 24}, {0xffffed, 24}, {0x3fffd7, 22}, {0x7fffe0, 23}, {0xffffee, 24}, {0x7fffe1, 23}, {0x7fffe2, 23}, {0x7fffe3, 23},
    {0x7fffe4, 23}, {0x1fffdc, 21}, {0x3fffd8, 22}, {0x7fffe5, 23}, {0x3fffd9, 22}, {0x7fffe6, 23}, {0x7fffe7, 23}, {0xffffef, 24},
    {0x3fffda, 22}, {0x1fffdd, 21}, {0xfffe9, 20}, {0x3fffdb, 22}, {0x3fffdc, 22}, {0x7fffe8, 23}, {0x7fffe9, 23}, {0x1fffde, 21},
    {0x7fffea, 23}, {0x3fffdd, 22}, {0x3fffde, 22}, {0xfffff0, 24}, {0x1fffdf, 21}, {0x3fffdf, 22}, {0x7fffeb, 23}, {0x7fffec, 23},
    {0x1fffe0, 21}, {0x1fffe1, 21}, {0x3fffe0, 22}, {0x1fffe2, 21}, {0x7fffed, 23}, {0x3fffe1, 22}, {0x7fffee, 23}, {0x7fffef, 23},
    {0xfffea, 20}, {0x3fffe2, 22}, {0x3fffe3, 22}, {0x3fffe4, 22}, {0x7ffff0, 23}, {0x3fffe5, 22}, {0x3fffe6, 22}, {0x7ffff1, 23},
    {0x3ffffe0, 26}, {0x3ffffe1, 26}, {0xfffeb, 20}, {0x7fff1, 19}, {0x3fffe7, 22}, {0x7ffff2, 23}, {0x3fffe8, 22}, {0x1ffffec, 25},
    {0x3ffffe2, 26}, {0x3ffffe3, 26}, {0x3ffffe4, 26}, {0x7ffffde, 27}, {0x7ffffdf, 27}, {0x3ffffe5, 26}, {0xfffff1, 24}, {0x1ffffed, 25},
    {0x7fff2, 19}, {0x1fffe3, 21}, {0x3ffffe6, 26}, {0x7ffffe0, 27}, {0x7ffffe1, 27}, {0x3ffffe7, 26}, {0x7ffffe2, 27}, {0xfffff2, 24},
    {0x1fffe4, 21}, {0x1fffe5, 21}, {0x3ffffe8, 26}, {0x3ffffe9, 26}, {0xffffffd, 28}, {0x7ffffe3, 27}, {0x7ffffe4, 27}, {0x7ffffe5, 27},
    {0xfffec, 20}, {0xfffff3, 24}, {0xfffed, 20}, {0x1fffe6, 21}, {0x3fffe9, 22}, {0x1fffe7, 21}, {0x1fffe8, 21}, {0x7ffff3, 23},
    {0x3fffea, 22}, {0x3fffeb, 22}, {0x1ffffee, 25}, {0x1ffffef, 25}, {0xfffff4, 24}, {0xfffff5, 24}, {0x3ffffea, 26}, {0x7ffff4, 23},
    {0x3ffffeb, 26}, {0x7ffffe6, 27}, {0x3ffffec, 26}, {0x3ffffed, 26}, {0x7ffffe7, 27}, {0x7ffffe8, 27}, {0x7ffffe9, 27}, {0x7ffffea, 27},
    {0x7ffffeb, 27}, {0xffffffe, 28}, {0x7ffffec, 27}, {0x7ffffed, 27}, {0x7ffffee, 27}, {0x7ffffef, 27}, {0x7fffff0, 27}, {0x3ffffee, 26},
    {0x3fffffff, 30},
};

#define HUFF_EOS      256
#define HUFF_MAX_BITS 30

// Canonical decoding tables: per code length, the first code, how many codes, where they start.
struct HuffIndex
{
    u32 adwFirst[HUFF_MAX_BITS + 1];
    u32 adwCount[HUFF_MAX_BITS + 1];
    u32 adwStart[HUFF_MAX_BITS + 1];
    u16 awSym[257];

    HuffIndex()
    {
        memset(this, 0, sizeof(*this));
        for (u32 i = 0; i < 257; ++i) adwCount[kHuff[i].dwBits]++;
        u32 dwPos = 0;
        for (u32 l = 1; l <= HUFF_MAX_BITS; ++l) {
            adwStart[l] = dwPos;
            dwPos += adwCount[l];
        }
        u32 adwFill[HUFF_MAX_BITS + 1];
        memcpy(adwFill, adwStart, sizeof(adwFill));
        for (u32 l = 1; l <= HUFF_MAX_BITS; ++l) {
            for (u32 i = 0; i < 257; ++i) {
                if (kHuff[i].dwBits == l) awSym[adwFill[l]++] = (u16)i;
            }
            if (adwCount[l] != 0) adwFirst[l] = kHuff[awSym[adwStart[l]]].dwCode;
        }
    }
};

const HuffIndex& Huff()
{
    static const HuffIndex s_Index;
    return s_Index;
}

struct Field
{
    u32  dwKind;      // 0 indexed, 1 literal with indexing, 2 literal without, 3 size update
    u32  dwIndex;     // field or name index, 0 for a literal name
    u32  dwSizeUpdate;
    const u8* pName;  // raw string literal (prefix included) when dwIndex is 0
    const u8* pValue; // raw value literal
    u32  dwLen;       // bytes the field occupies
};

// Length of the string literal at p (prefix + octets), 0 when it runs past dwAvail.
u32 StringSpan(const u8* p, u32 dwAvail)
{
    u32 dwUsed = 0;
    u32 dwLen = DecodeHpackInteger(1, p, dwAvail, &dwUsed);
    if (dwUsed == 0 || dwLen > dwAvail - dwUsed) return 0;
    return dwUsed + dwLen;
}

// Splits the field at p; FALSE when it runs past the block.
BOOL ReadField(const u8* p, u32 dwAvail, Field* pField)
{
    memset(pField, 0, sizeof(*pField));
    u32 dwUsed = 0;
    u32 dwFlagBits;
    u8 by = p[0];
    if (by & 0x80) {
        pField->dwKind = 0;
        dwFlagBits = 1;
    } else if (by & 0x40) {
        pField->dwKind = 1;
        dwFlagBits = 2;
    } else if (by & 0x20) {
        pField->dwKind = 3;
        dwFlagBits = 3;
    } else {
        pField->dwKind = 2;
        dwFlagBits = 4;
    }
    u32 dwValue = DecodeHpackInteger(dwFlagBits, p, dwAvail, &dwUsed);
    if (dwUsed == 0) return FALSE;
    if (pField->dwKind == 3) {
        pField->dwSizeUpdate = dwValue;
        pField->dwLen = dwUsed;
        return TRUE;
    }
    pField->dwIndex = dwValue;
    if (pField->dwKind == 0) {
        pField->dwLen = dwUsed;
        return TRUE;
    }
    if (dwValue == 0) {
        pField->pName = p + dwUsed;
        u32 dwSpan = StringSpan(p + dwUsed, dwAvail - dwUsed);
        if (dwSpan == 0) return FALSE;
        dwUsed += dwSpan;
    }
    pField->pValue = p + dwUsed;
    u32 dwSpan = StringSpan(p + dwUsed, dwAvail - dwUsed);
    if (dwSpan == 0) return FALSE;
    pField->dwLen = dwUsed + dwSpan;
    return TRUE;
}

// Decodes the literal at pRaw into pOut (zero-filled first); FALSE when it does not fit or is bad.
BOOL CopyLiteral(const u8* pRaw, u32 dwAvail, char* pOut, u32 dwOutSize)
{
    if (pOut == nullptr || dwOutSize == 0) return FALSE;
    memset(pOut, 0, dwOutSize);
    u32 dwUsed = 0;
    u32 dwLen = 0;
    return HpackReadString(pRaw, dwAvail, &dwUsed, (u8*)pOut, dwOutSize - 1, &dwLen);
}

}  // namespace

u32 DecodeHpackInteger(u32 dwFlagBits, const u8* pData, u32 dwAvail, u32* pdwConsumed)
{
    if (dwFlagBits == 0 || dwFlagBits > 7 || pData == nullptr || dwAvail == 0 || pdwConsumed == nullptr) return 0;
    u32 dwMask = (1u << (8 - dwFlagBits)) - 1;
    u64 qwValue = pData[0] & dwMask;
    u32 dwUsed = 1;
    if (qwValue == dwMask) {
        u32 dwShift = 0;
        for (;;) {
            if (dwUsed >= dwAvail || dwShift > 28) return 0;
            u8 by = pData[dwUsed++];
            qwValue += (u64)(by & 0x7F) << dwShift;
            if (qwValue > 0x7FFFFFFF) return 0;
            if ((by & 0x80) == 0) break;
            dwShift += 7;
        }
    }
    *pdwConsumed += dwUsed;
    return (u32)qwValue;
}

BOOL EncodeHPACKLen(u32 dwValue, u32 dwFlagBits, u8 byPattern, u8* pOut, u32 dwOutSize, u32* pdwWritten)
{
    if (dwFlagBits >= 7 || pOut == nullptr || dwOutSize == 0 || pdwWritten == nullptr) return FALSE;
    u32 dwMask = (1u << (8 - dwFlagBits)) - 1;
    if (dwValue < dwMask) {
        pOut[0] = (u8)(byPattern | dwValue);
        *pdwWritten += 1;
        return TRUE;
    }
    u8 abyTmp[6];
    u32 n = 0;
    abyTmp[n++] = (u8)(byPattern | dwMask);
    u32 dwRest = dwValue - dwMask;
    while (dwRest >= 128) {
        abyTmp[n++] = (u8)((dwRest % 128) + 128);
        dwRest /= 128;
    }
    abyTmp[n++] = (u8)dwRest;
    if (n > dwOutSize) return FALSE;
    memcpy(pOut, abyTmp, n);
    *pdwWritten += n;
    return TRUE;
}

BOOL EncodeHPACKString(const u8* pData, u32 dwLen, u32 dwFlagBits, u8 byPattern, u8* pOut, u32 dwOutSize,
                       u32* pdwWritten)
{
    u32 dwPrefix = 0;
    if (!EncodeHPACKLen(dwLen, dwFlagBits, byPattern, pOut, dwOutSize, &dwPrefix)) return FALSE;
    if ((u64)dwPrefix + dwLen > dwOutSize || (dwLen != 0 && pData == nullptr)) return FALSE;
    if (dwLen != 0) memcpy(pOut + dwPrefix, pData, dwLen);
    *pdwWritten += dwPrefix + dwLen;
    return TRUE;
}

u32 LookupStaticHeaderIndex(const char* pName, u32 dwNameLen)
{
    if (pName == nullptr || dwNameLen < 3 || dwNameLen > kStaticNameMax) return 0;
    const StaticLens& lens = Lens();
    for (u32 n = lens.byFirstOfLen[dwNameLen]; n != 0; n = lens.byNextOfLen[n - 1]) {
        if (memcmp(kStatic[n - 1].pName, pName, dwNameLen) == 0) return n;
    }
    return 0;
}

u32 GetStaticFieldIndex(const char* pName, u32 dwNameLen, const char* pValue, BOOL* pbNameOnly)
{
    if (pName != nullptr && pValue != nullptr && dwNameLen == 15 && memcmp(pName, "accept-encoding", 15) == 0 &&
        strcmp(pValue, "gzip, deflate") == 0) {
        if (pbNameOnly) *pbNameOnly = FALSE;
        return 16;
    }
    if (pbNameOnly) *pbNameOnly = TRUE;
    return LookupStaticHeaderIndex(pName, dwNameLen);
}

u8 GetStatusIndexByte(u32 dwStatus)
{
    switch (dwStatus) {
        case 200: return 0x88;
        case 204: return 0x89;
        case 206: return 0x8A;
        case 304: return 0x8B;
        case 400: return 0x8C;
        case 404: return 0x8D;
        case 500: return 0x8E;
        default: return 0;
    }
}

BOOL GetValueByIndex(u32 dwIndex, const u8* pBlock, u32 dwBlockLen, char* pOut, u32 dwOutSize, BOOL* pbIndexedHit)
{
    if (pBlock == nullptr) return FALSE;
    u32 dwPos = 0;
    Field f;
    while (dwPos < dwBlockLen) {
        if (!ReadField(pBlock + dwPos, dwBlockLen - dwPos, &f)) return FALSE;
        if (f.dwKind == 0 && f.dwIndex == dwIndex) {
            if (pbIndexedHit) *pbIndexedHit = TRUE;
            return TRUE;
        }
        if ((f.dwKind == 1 || f.dwKind == 2) && f.dwIndex != 0 && f.dwIndex == dwIndex) {
            return CopyLiteral(f.pValue, (u32)(pBlock + dwPos + f.dwLen - f.pValue), pOut, dwOutSize);
        }
        dwPos += f.dwLen;
    }
    return FALSE;
}

BOOL GetValueByName(const char* pName, const u8* pBlock, u32 dwBlockLen, char* pOut, u32 dwOutSize)
{
    if (pName == nullptr || pBlock == nullptr) return FALSE;
    u32 dwNameLen = (u32)strlen(pName);
    u8 abyName[256];
    u32 dwPos = 0;
    Field f;
    while (dwPos < dwBlockLen) {
        if (!ReadField(pBlock + dwPos, dwBlockLen - dwPos, &f)) return FALSE;
        if ((f.dwKind == 1 || f.dwKind == 2) && f.dwIndex == 0) {
            u32 dwUsed = 0;
            u32 dwLen = 0;
            if (HpackReadString(f.pName, (u32)(f.pValue - f.pName), &dwUsed, abyName, sizeof(abyName), &dwLen) &&
                dwLen == dwNameLen && memcmp(abyName, pName, dwLen) == 0) {
                return CopyLiteral(f.pValue, (u32)(pBlock + dwPos + f.dwLen - f.pValue), pOut, dwOutSize);
            }
        }
        dwPos += f.dwLen;
    }
    return FALSE;
}

BOOL GetValueFromStaticStable(const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize)
{
    if (pName == nullptr || pOut == nullptr || dwNameLen != 15 || memcmp(pName, "accept-encoding", 15) != 0 ||
        dwOutSize < 13) {
        return FALSE;
    }
    memcpy(pOut, "gzip, deflate", 13);
    return TRUE;
}

namespace {
void IgnoreField(const u8*, u32, const u8*, u32, void*) {}
}  // namespace

BOOL UpdateDynamicStable(const u8* pBlock, u32 dwBlockLen, CDynamicStable* pTable)
{
    if (pBlock == nullptr || pTable == nullptr) return FALSE;
    return HpackDecodeBlock(pBlock, dwBlockLen, pTable, IgnoreField, nullptr) == 0;
}

BOOL HpackHuffmanDecode(const u8* pIn, u32 dwLen, u8* pOut, u32 dwOutSize, u32* pdwOutLen)
{
    const HuffIndex& h = Huff();
    u32 dwOut = 0;
    u32 dwCode = 0;
    u32 dwBits = 0;
    for (u32 i = 0; i < dwLen; ++i) {
        for (i32 b = 7; b >= 0; --b) {
            dwCode = (dwCode << 1) | ((pIn[i] >> b) & 1u);
            ++dwBits;
            if (dwBits > HUFF_MAX_BITS) return FALSE;
            u32 dwOff = dwCode - h.adwFirst[dwBits];
            if (h.adwCount[dwBits] == 0 || dwCode < h.adwFirst[dwBits] || dwOff >= h.adwCount[dwBits]) continue;
            u32 dwSym = h.awSym[h.adwStart[dwBits] + dwOff];
            if (dwSym == HUFF_EOS || dwOut >= dwOutSize) return FALSE;
            pOut[dwOut++] = (u8)dwSym;
            dwCode = 0;
            dwBits = 0;
        }
    }
    // Padding: at most 7 bits, all ones (the most significant bits of EOS).
    if (dwBits > 7 || dwCode != (1u << dwBits) - 1) return FALSE;
    *pdwOutLen = dwOut;
    return TRUE;
}

BOOL HpackReadString(const u8* pData, u32 dwAvail, u32* pdwConsumed, u8* pOut, u32 dwOutSize, u32* pdwOutLen)
{
    if (pData == nullptr || dwAvail == 0 || pdwConsumed == nullptr || pdwOutLen == nullptr) return FALSE;
    u32 dwUsed = 0;
    u32 dwLen = DecodeHpackInteger(1, pData, dwAvail, &dwUsed);
    if (dwUsed == 0 || dwLen > dwAvail - dwUsed) return FALSE;
    const u8* pOctets = pData + dwUsed;
    if (pData[0] & 0x80) {
        if (!HpackHuffmanDecode(pOctets, dwLen, pOut, dwOutSize, pdwOutLen)) return FALSE;
    } else {
        if (dwLen > dwOutSize) return FALSE;
        if (dwLen != 0) memcpy(pOut, pOctets, dwLen);
        *pdwOutLen = dwLen;
    }
    *pdwConsumed += dwUsed + dwLen;
    return TRUE;
}

BOOL HpackEncodeField(const char* pName, u32 dwNameLen, const char* pValue, u32 dwValueLen, u8* pOut, u32 dwOutSize,
                      u32* pdwWritten)
{
    if (pName == nullptr || pOut == nullptr || pdwWritten == nullptr || (pValue == nullptr && dwValueLen != 0)) {
        return FALSE;
    }
    if (dwNameLen == 15 && memcmp(pName, "accept-encoding", 15) == 0 && dwValueLen == 13 &&
        memcmp(pValue, "gzip, deflate", 13) == 0) {
        if (dwOutSize < 1) return FALSE;
        pOut[0] = 0x90;
        *pdwWritten += 1;
        return TRUE;
    }
    u32 dwUsed = 0;
    u32 dwIndex = LookupStaticHeaderIndex(pName, dwNameLen);
    if (dwIndex != 0) {
        if (!EncodeHPACKLen(dwIndex, 2, 0x40, pOut, dwOutSize, &dwUsed)) return FALSE;
    } else {
        if (dwOutSize < 1) return FALSE;
        pOut[0] = 0x40;
        dwUsed = 1;
        if (!EncodeHPACKString((const u8*)pName, dwNameLen, 1, 0, pOut + dwUsed, dwOutSize - dwUsed, &dwUsed)) {
            return FALSE;
        }
    }
    if (!EncodeHPACKString((const u8*)pValue, dwValueLen, 1, 0, pOut + dwUsed, dwOutSize - dwUsed, &dwUsed)) {
        return FALSE;
    }
    *pdwWritten += dwUsed;
    return TRUE;
}

BOOL HpackEncodeStatus(u32 dwStatus, u8* pOut, u32 dwOutSize, u32* pdwWritten)
{
    if (pOut == nullptr || pdwWritten == nullptr || dwStatus < 100 || dwStatus > 999) return FALSE;
    u8 byIndexed = GetStatusIndexByte(dwStatus);
    if (byIndexed != 0) {
        if (dwOutSize < 1) return FALSE;
        pOut[0] = byIndexed;
        *pdwWritten += 1;
        return TRUE;
    }
    char szCode[4] = {(char)('0' + dwStatus / 100), (char)('0' + dwStatus / 10 % 10), (char)('0' + dwStatus % 10), 0};
    return HpackEncodeField(":status", 7, szCode, 3, pOut, dwOutSize, pdwWritten);
}

namespace {

#define HPACK_MAX_STRING 16384

// Name or value of a field: a literal or the name/value of a table entry.
BOOL ResolveIndex(CDynamicStable* pTable, u32 dwIndex, u8* pName, u32* pdwNameLen, u8* pValue, u32* pdwValueLen)
{
    if (dwIndex == 0) return FALSE;
    if (dwIndex <= HPACK_STATIC_COUNT) {
        const StaticField& s = kStatic[dwIndex - 1];
        *pdwNameLen = Lens().byName[dwIndex - 1];
        memcpy(pName, s.pName, *pdwNameLen);
        *pdwValueLen = Lens().byValue[dwIndex - 1];
        memcpy(pValue, s.pValue, *pdwValueLen);
        return TRUE;
    }
    return pTable->GetEntry(dwIndex, pName, HPACK_MAX_STRING, pdwNameLen, pValue, HPACK_MAX_STRING, pdwValueLen);
}

}  // namespace

u32 HpackDecodeBlock(const u8* pBlock, u32 dwBlockLen, CDynamicStable* pTable, HPACK_FIELD_CB pfnField, void* pUser)
{
    if ((pBlock == nullptr && dwBlockLen != 0) || pTable == nullptr || pfnField == nullptr) {
        return H2_COMPRESSION_ERROR;
    }
    // The thread's scratch strings (found once a call), or buffers of this call when a field
    // callback decodes again. On the heap, made at a thread's first block and freed at its end:
    // threads that never decode hold none (as thread storage every thread of the process would
    // carry its 32 KiB).
    struct Scratch
    {
        u8   byName[HPACK_MAX_STRING];
        u8   byValue[HPACK_MAX_STRING];
        BOOL bBusy = FALSE;
    };
    thread_local std::unique_ptr<Scratch> t_pScratch;
    if (!t_pScratch) t_pScratch.reset(new (std::nothrow) Scratch);
    Scratch* pScratch = t_pScratch.get();
    BOOL bScratch = pScratch != nullptr && !pScratch->bBusy;
    u8* pName = bScratch ? pScratch->byName : (u8*)Pellum_NewArray(HPACK_MAX_STRING);
    u8* pValue = bScratch ? pScratch->byValue : (u8*)Pellum_NewArray(HPACK_MAX_STRING);
    if (bScratch) pScratch->bBusy = TRUE;
    u32 dwResult = 0;
    BOOL bFieldSeen = FALSE;
    u32 dwPos = 0;
    Field f;
    if (pName == nullptr || pValue == nullptr) {
        dwResult = H2_COMPRESSION_ERROR;
        dwPos = dwBlockLen;
    }
    while (dwPos < dwBlockLen) {
        if (!ReadField(pBlock + dwPos, dwBlockLen - dwPos, &f)) {
            dwResult = H2_COMPRESSION_ERROR;
            break;
        }
        u32 dwNameLen = 0;
        u32 dwValueLen = 0;
        if (f.dwKind == 3) {
            // A size update may only open a block.
            if (bFieldSeen || !pTable->SetCapacity(f.dwSizeUpdate)) {
                dwResult = H2_COMPRESSION_ERROR;
                break;
            }
            dwPos += f.dwLen;
            continue;
        }
        bFieldSeen = TRUE;
        if (f.dwKind == 0) {
            if (!ResolveIndex(pTable, f.dwIndex, pName, &dwNameLen, pValue, &dwValueLen)) {
                dwResult = H2_COMPRESSION_ERROR;
                break;
            }
        } else {
            BOOL bOk;
            if (f.dwIndex != 0) {
                u32 dwIgnored = 0;
                bOk = ResolveIndex(pTable, f.dwIndex, pName, &dwNameLen, pValue, &dwIgnored);
            } else {
                u32 dwUsed = 0;
                bOk = HpackReadString(f.pName, (u32)(f.pValue - f.pName), &dwUsed, pName, HPACK_MAX_STRING, &dwNameLen);
            }
            u32 dwUsed = 0;
            u32 dwValueAvail = (u32)(pBlock + dwPos + f.dwLen - f.pValue);
            if (!bOk || !HpackReadString(f.pValue, dwValueAvail, &dwUsed, pValue, HPACK_MAX_STRING, &dwValueLen)) {
                dwResult = H2_COMPRESSION_ERROR;
                break;
            }
            if (f.dwKind == 1) pTable->AddEntry(pName, dwNameLen, pValue, dwValueLen);
        }
        pfnField(pName, dwNameLen, pValue, dwValueLen, pUser);
        dwPos += f.dwLen;
    }
    if (bScratch) {
        pScratch->bBusy = FALSE;
    } else {
        if (pName) Pellum_DelArray(pName);
        if (pValue) Pellum_DelArray(pValue);
    }
    return dwResult;
}
