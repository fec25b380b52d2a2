// Core function interface: memory, text encodings, addresses, texts and byte encodings.
#include "pellum_memory_text.h"

#include <cstdio>
#include <cstring>

#include "security/base64.h"
#include "base/utils/char_conv.h"
#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "pellum/pellum_check_init.h"
#include "zem_string.h"

using Ostrix::CCoreGlobalCtrlBase;
using Ostrix::CCtrlBusyGuard;

namespace {

// Blocks of Pellum_NewMemory that come from the core heap carry a header like the
// pool blocks: the 4 bytes before the payload hold -1 instead of a pool index.
#define HEAP_BLOCK_MARK   (-1)

// Allocates header and payload as one block and returns the address of the payload. The result
// must go back through Pellum_DelMemory, which steps back over the header; the payload address
// itself is not what the heap handed out.
void* NewHeapBlock(u32 dwSize)
{
    // Adding the header to a size this close to the 32-bit limit would wrap to a tiny number, and
    // the caller would get far less memory than asked for.
    if (dwSize > 0xFFFFFFFFu - MEMPOOL_BLOCK_HEADER)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    u8* p = (u8*)Memory_NewArray(dwSize + MEMPOOL_BLOCK_HEADER);
    if (p == nullptr)
        return nullptr;
    i32 iMark = HEAP_BLOCK_MARK;
    // The mark sits directly before the payload, where BlockMark looks for it. memcpy makes no
    // demand on alignment.
    memcpy(p + MEMPOOL_BLOCK_HEADER - sizeof(i32), &iMark, sizeof(i32));
    return p + MEMPOOL_BLOCK_HEADER;
}

// Valid just for payload addresses from Pellum_NewMemory or a pool. A block from Pellum_NewArray
// has no header, so this would read memory in front of it.
i32 BlockMark(void* p)
{
    i32 iMark;
    memcpy(&iMark, (u8*)p - sizeof(i32), sizeof(i32));
    return iMark;
}

// Converts through a NUL-terminated copy of the input (the algorithm shared by
// Pellum_A2UTF8 and Pellum_UTF82A).
BOOL ConvertText(const char* pName, const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutSize, u32* pdwOutLen,
                 u32 dwFrom, u32 dwTo)
{
    // Affects the wording and presence of log lines, not the conversion.
    const BOOL bA2U = (dwTo == CHAR_ENCODE_UTF8);
    char* pCopy = (char*)Memory_NewArray(dwInLen + 1);
    if (pCopy == nullptr)
    {
        if (bA2U)
            Log_Write(LOG_LEVEL_ERR, "%s, NewArray pInEnlarge Failed, dwInSize[%d]", pName, dwInLen);
        else
            Log_Write(LOG_LEVEL_ERR, "%s, New pInEnlarge Failed, dwInSize[%d]", pName, dwInLen);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memcpy(pCopy, pIn, dwInLen);
    pCopy[dwInLen] = '\0';
    // The input needs no NUL of its own, but one inside it ends the text: of "ab", NUL, "cd", just
    // "ab" is converted.
    u32 n = (u32)strlen(pCopy);
    // An input that starts with NUL is a success of length 0, and pOut is not written.
    if (n == 0)
    {
        Memory_DelArray(pCopy);
        if (pdwOutLen != nullptr)
            *pdwOutLen = 0;
        return TRUE;
    }
    // Allows four output bytes per input byte plus a NUL: 10 bytes of input get a buffer of 41.
    u32 dwBufLen = 4 * n + 1;
    u8* pBuf = (u8*)Memory_NewArray(dwBufLen);
    if (pBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, new pOutputStr Failed, dwOutBufLen[%d]", pName, dwBufLen);
        Memory_DelArray(pCopy);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(pBuf, 0, dwBufLen);
    // The converter is told 4 * n, one less than the buffer holds, so the last cleared byte
    // remains as the NUL that strlen needs below.
    if (!CharEncodeConvert((const u8*)pCopy, n, dwFrom, pBuf, 4 * n, dwTo))
    {
        if (bA2U)
            Log_Write(LOG_LEVEL_ERR, "%s, Pellum_CharEncodeConvert Failed", pName);
        Memory_DelArray(pBuf);
        Memory_DelArray(pCopy);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u32 m = (u32)strlen((const char*)pBuf);
    // A result that fills pOut exactly is accepted and then has no NUL after it, so callers should
    // go by the length in pdwOutLen.
    if (m > dwOutSize)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, dwOutputLen[%d] > dwOutSize[%d]", pName, m, dwOutSize);
        Memory_DelArray(pBuf);
        Memory_DelArray(pCopy);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    // pOut is first touched here, so a failure above leaves it unchanged. Clearing it all ends a
    // shorter result with NUL.
    memset(pOut, 0, dwOutSize);
    memcpy(pOut, pBuf, m);
    if (pdwOutLen != nullptr)
        *pdwOutLen = m;
    Memory_DelArray(pBuf);
    Memory_DelArray(pCopy);
    return TRUE;
}

} // namespace

// Memory

void* Pellum_NewArray(u32 dwSize)
{
    return Memory_NewArray(dwSize);
}

// Pairs with Pellum_NewArray. Blocks from Pellum_NewMemory do not belong here, because their
// address lies behind a header.
void Pellum_DelArray(void* p)
{
    Memory_DelArray(p);
}

void* Pellum_NewMemory(u32 dwSize, u32* pdwRealSize)
{
    if (dwSize == 0)
        return nullptr;
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    void* p = nullptr;
    u32 dwReal = dwSize;
    // Blocks above the pool limit come from the heap even while pools are in use, so both kinds
    // can exist side by side.
    if (!pCtrl->IsUseMemPool() || dwSize > PELLUM_MEMPOOL_MAX_BLOCK)
    {
        p = NewHeapBlock(dwSize);
    }
    else
    {
        // Outside the core's lifetime the manager cannot be had (one made on demand
        // would outlive the release).
        Ostrix::CMemoryMgr* pMgr = pCtrl->IsInitDone() ? GetMemoryMgr() : nullptr;
        if (pMgr == nullptr)
        {
            Utils_Assert();
            return nullptr;
        }
        i32 iClass = Memory_GetBlockClass(dwSize);
        // A pool block is as large as its class, which can exceed the request. This size is what
        // gets cleared and reported.
        dwReal = Memory_GetBlockClassSize(iClass);
        i32 iPool = pCtrl->GetGlobalMemPoolIndex(iClass);
        p = pMgr->NewMemory(dwSize, iPool);
    }
    if (p == nullptr)
        return nullptr;
    // Clears the surplus too, so a caller that uses the reported size also finds zeros there.
    memset(p, 0, dwReal);
    if (pdwRealSize != nullptr)
        *pdwRealSize = dwReal;
    return p;
}

void Pellum_DelMemory(void* p)
{
    // A null pointer triggers the assert here instead of being ignored.
    if (p == nullptr)
    {
        Utils_Assert();
        return;
    }
    // The block's own mark decides, not the present pool setting. A heap block can therefore be
    // freed outside the core's lifetime, before the manager is asked for.
    if (BlockMark(p) == HEAP_BLOCK_MARK)
    {
        Memory_DelArray((u8*)p - MEMPOOL_BLOCK_HEADER);
        return;
    }
    Ostrix::CMemoryMgr* pMgr = GetCoreGlobalCtrl()->IsInitDone() ? GetMemoryMgr() : nullptr;
    if (pMgr == nullptr)
    {
        Utils_Assert();
        return;
    }
    pMgr->DelMemory(p);
}

void* Pellum_NewPoolMemory(i32 iPoolIndex, u32 dwSize)
{
    PELLUM_CHECK_INIT(nullptr);
    // With pools off the block comes from the heap with no header, unlike one from
    // Pellum_NewMemory. It must be freed with Pellum_DelPoolMemory, and it is not cleared here.
    if (!pCtrl->IsUseMemPool())
        return Memory_NewArray(dwSize);
    Ostrix::CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr == nullptr)
        return nullptr;
    return pMgr->NewMemory(dwSize, iPoolIndex);
}

BOOL Pellum_DelPoolMemory(void* p)
{
    PELLUM_CHECK_INIT(FALSE);
    // Chooses by the current pool setting, not by a mark in the block, so the setting must be the
    // same as when the block was allocated.
    if (!pCtrl->IsUseMemPool())
    {
        Memory_DelArray(p);
        return TRUE;
    }
    Ostrix::CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr == nullptr)
        return FALSE;
    return pMgr->DelMemory(p);
}

i32 Pellum_GetMemPoolIndex(u32 enumDefaultMemPool)
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->IsUseMemPool())
        return -1;
    // Accepts 0 to 4 and the range of block classes. Values between or beyond them give -1, the
    // same answer as with pools off.
    if (!(enumDefaultMemPool <= 4 || (enumDefaultMemPool >= PELLUM_MEMPOOL_CLASS_FIRST_BLOCK &&
                                      enumDefaultMemPool <= PELLUM_MEMPOOL_CLASS_LAST_BLOCK)))
        return -1;
    return pCtrl->GetGlobalMemPoolIndex((i32)enumDefaultMemPool);
}

i32 Pellum_CreateMemoryPool(u32 dwMaxMemberSize, u32 dwOnceAllocCount, u32 dwMaxAllocCount, u32 bReleaseOnEmpty,
                            i32 iReleaseInterval)
{
    PELLUM_CHECK_INIT(-1);
    // -1 covers an uninitialised core, pools switched off and a missing manager alike.
    if (!pCtrl->IsUseMemPool())
        return -1;
    Ostrix::CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr == nullptr)
        return -1;
    return pMgr->CreateMemoryPool(dwMaxMemberSize, dwOnceAllocCount, dwMaxAllocCount, bReleaseOnEmpty,
                                  iReleaseInterval);
}

BOOL Pellum_ReleaseMemoryPool(i32 nIndex)
{
    PELLUM_CHECK_INIT(FALSE);
    if (!pCtrl->IsUseMemPool())
        return FALSE;
    Ostrix::CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr == nullptr)
        return FALSE;
    return pMgr->ReleaseMemoryPool(nIndex);
}

i32 Pellum_ReleaseAllIdleMemPool()
{
    PELLUM_CHECK_INIT(0);
    return pCtrl->ReleaseAllIdleMemPool(FALSE);
}

void Pellum_ReturnFreeHeap()
{
    Memory_ReturnFree();
}

// Text encodings

BOOL Pellum_CharEncodeConvert(const u8* pInput, u32 dwInputLen, u32 dwInEncodeType, u8* pOutput, u32 dwOutSize,
                              u32 dwOutEncodeType)
{
    return CharEncodeConvert(pInput, dwInputLen, dwInEncodeType, pOutput, dwOutSize, dwOutEncodeType);
}

BOOL Pellum_A2UTF8(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutSize, u32* pdwOutLen)
{
    if (pIn == nullptr || dwInLen == 0)
    {
        if (pdwOutLen != nullptr)
            *pdwOutLen = 0;
        return TRUE;
    }
    if (pOut == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_A2UTF8, pOut == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const char* pMsg = nullptr;
    u32 dwBad = 0;
    CheckUTF8(pIn, dwInLen, &pMsg, &dwBad);
    // No message means the input is already valid UTF-8, plain ASCII included, and it is copied as
    // it stands. GB18030 bytes that happen to form valid UTF-8 are taken as UTF-8 too.
    if (pMsg == nullptr)
    {
        if (dwInLen > dwOutSize)
        {
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            return FALSE;
        }
        // Copies exactly dwInLen bytes and adds no NUL, and the rest of pOut is not cleared as it
        // is in ConvertText.
        memcpy(pOut, pIn, dwInLen);
        if (pdwOutLen != nullptr)
            *pdwOutLen = dwInLen;
        return TRUE;
    }
    return ConvertText("Pellum_A2UTF8", pIn, dwInLen, pOut, dwOutSize, pdwOutLen, CHAR_ENCODE_GB18030,
                       CHAR_ENCODE_UTF8);
}

BOOL Pellum_UTF82A(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutSize, u32* pdwOutLen)
{
    if (pIn == nullptr || dwInLen == 0)
    {
        if (pdwOutLen != nullptr)
            *pdwOutLen = 0;
        return TRUE;
    }
    if (pOut == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_UTF82A, pOut == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // There is no test for text that is already in the target encoding, so the input must really
    // be UTF-8.
    return ConvertText("Pellum_UTF82A", pIn, dwInLen, pOut, dwOutSize, pdwOutLen, CHAR_ENCODE_UTF8,
                       CHAR_ENCODE_GB18030);
}

BOOL Pellum_IsUTF8(const u8* pData, u32 dwLen)
{
    const char* pMsg = nullptr;
    u32 dwBad = 0;
    CheckUTF8(pData, dwLen, &pMsg, &dwBad);
    return pMsg == nullptr;
}

i32 Pellum_CompareUTF8WithA(const char* pUtf8, const char* pText)
{
    if (pUtf8 == nullptr || pText == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    u32 n = (u32)strlen(pText);
    // Two bytes per input byte are enough: a two-byte GB18030 character usually becomes three
    // bytes in UTF-8, and four are reserved. A text of 4 bytes gets a buffer of 9.
    u32 dwBufLen = 2 * n + 1;
    char* pBuf = (char*)Memory_NewArray(dwBufLen);
    if (pBuf == nullptr)
        return -1;  // last error 41 from the core heap
    memset(pBuf, 0, dwBufLen);
    // An empty text skips the conversion, and pUtf8 is then compared with the cleared, empty
    // buffer.
    if (n > 0 && !CharEncodeConvert((const u8*)pText, n, CHAR_ENCODE_GB18030, (u8*)pBuf, 2 * n, CHAR_ENCODE_UTF8))
    {
        Memory_DelArray(pBuf);
        return -1;  // last error from the conversion
    }
    i32 iRet = strcmp(pUtf8, pBuf);
    Memory_DelArray(pBuf);
    // strcmp may return -1 as well, so the last error is what separates "smaller" from a failure.
    // It is set after the free so that nothing follows that could change it.
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}

// Addresses

u32 Pellum_IPStrToInt(const char* pText)
{
    return Utils_IPStrToInt(pText);
}

void Pellum_IntToIPStr(u32 dwIP, char szOut[16])
{
    // In a void function the macro gets no value; when the check fails, szOut is left unwritten.
    PELLUM_CHECK_INIT();
    Utils_IntToIPStr(dwIP, szOut);
}

BOOL Pellum_IsIPAddr(const char* pText)
{
    return Utils_IsIPAddr(pText, nullptr);
}

BOOL Pellum_IsIPAddrEx(const char* pText, u32* pbIPv6)
{
    if (pText == nullptr)
        return FALSE;
    // Only the first 16 characters are looked at (an IPv6 text is read in full).
    char szCut[17];
    ZEM_Strscpy(szCut, pText, sizeof(szCut));
    // A colon cannot occur in an IPv4 address, so it selects the uncut text; a full IPv6 address
    // can have 39 characters.
    if (strchr(pText, ':') != nullptr)
        return Utils_IsIPAddr(pText, pbIPv6);
    return Utils_IsIPAddr(szCut, pbIPv6);
}

BOOL Pellum_IsIPv6Addr(const char* pText)
{
    PELLUM_CHECK_INIT(FALSE);
    u32 bIPv6 = 0;
    // Both parts are needed: a valid IPv4 address passes the first and fails the second. A null
    // text is refused inside Pellum_IsIPAddrEx.
    return Pellum_IsIPAddrEx(pText, &bIPv6) && bIPv6 != 0;
}

BOOL Pellum_IsDomainName(const char* pText)
{
    PELLUM_CHECK_INIT(FALSE);
    return Utils_IsDomainName(pText);
}

char* Pellum_IPv6BytesToStr(const u8 byAddr[16], char szOut[128])
{
    PELLUM_CHECK_INIT(nullptr);
    return Utils_IPv6BytesToStr(byAddr, szOut);
}

i32 Pellum_IPv6StrToBytes(const char* pText, u8 byAddr[16])
{
    PELLUM_CHECK_INIT(0);
    return Utils_IPv6StrToBytes(pText, byAddr);
}

// Texts and paths

void Pellum_GetCurExeDir(char* pBuf, u32 dwBufLen)
{
    Utils_GetCurExeDir(pBuf, dwBufLen);
}

BOOL Pellum_NormalizePath(char* pPath, u32 dwBufLen, u32 bAddSlash)
{
    return Utils_NormalizePath(pPath, dwBufLen, bAddSlash);
}

BOOL Pellum_GetSubString(const char* pSrc, u32 dwSrcLen, const char* pStart, const char* pEnd, char* pOut,
                         u32 dwOutSize)
{
    return Utils_GetSubString(pSrc, dwSrcLen, pStart, pEnd, pOut, dwOutSize);
}

static u32 RemoveCRLFInner(const u8* pIn, u32 dwInLen, u8* pOut, BOOL bEscapePlus)
{
    if (pIn == nullptr || pOut == nullptr)
        return 0;
    u32 dwOut = 0;
    u32 i = 0;
    while (i < dwInLen)
    {
        // Just the pair is removed; a lone CR or LF stays. The bounds test comes first so that a
        // CR at the very end does not read past the input. Output is not scanned again, so CR CR
        // LF LF leaves CR LF.
        if (i + 1 < dwInLen && pIn[i] == '\r' && pIn[i + 1] == '\n')
        {
            i += 2;
            continue;
        }
        if (bEscapePlus && pIn[i] == '+')
        {
            // One byte becomes three, so pOut may need 3 * dwInLen bytes. "a+b" gives "a%2Bb", 5
            // bytes from 3. pOut must not overlap pIn here, as writing could overtake reading.
            memcpy(pOut + dwOut, "%2B", 3);
            dwOut += 3;
        }
        else
        {
            pOut[dwOut++] = pIn[i];
        }
        ++i;
    }
    // The result is a byte count, and no NUL is written after the data.
    return dwOut;
}

u32 Pellum_RemoveCRLF(const u8* pIn, u32 dwInLen, u8* pOut)
{
    // Without escaping, the output is at most as long as the input, so dwInLen bytes of room are
    // enough.
    return RemoveCRLFInner(pIn, dwInLen, pOut, FALSE);
}

u32 Pellum_RemoveCRLFEscapePlus(const u8* pIn, u32 dwInLen, u8* pOut)
{
    return RemoveCRLFInner(pIn, dwInLen, pOut, TRUE);
}

// Byte encodings and random values

i32 Pellum_Base64_Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    return Base64_Encode(pIn, iInLen, pOut, iOutSize);
}

void Pellum_Base64_Decode(const u8* pIn, i32 iInLen, u8* pOut)
{
    // The decoded length is not passed on and no output size is checked. The caller must provide
    // room: 8 characters of Base64 can give up to 6 bytes.
    Base64_Decode(pIn, iInLen, pOut);
}

// Takes pOut before the length, unlike its neighbours, and does return the decoder's result.
i32 Pellum_Base64_DecodeEx(const u8* pIn, u8* pOut, i32 iInLen)
{
    return Base64_Decode(pIn, iInLen, pOut);
}

i32 Pellum_Base64_DecodeBounded(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    return Base64_DecodeEx(pIn, iInLen, pOut, iOutSize);
}

i32 Pellum_Base64_EncodeLine(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    return Base64_EncodeLine(pIn, iInLen, pOut, iOutSize);
}

void Pellum_HexEncode(const u8* pIn, i32 iLen, u32 bUpper, char* pOut)
{
    // A bad argument returns before pOut is written, so the old content stays. Length 0 is valid
    // and produces an empty text.
    if (pIn == nullptr || pOut == nullptr || iLen < 0)
        return;
    static const char s_Upper[] = "0123456789ABCDEF";
    static const char s_Lower[] = "0123456789abcdef";
    const char* pDigits = bUpper ? s_Upper : s_Lower;
    for (i32 i = 0; i < iLen; ++i)
    {
        // The high half of the byte comes first: 0x3C gives "3c", or "3C" with bUpper.
        pOut[2 * i] = pDigits[pIn[i] >> 4];
        pOut[2 * i + 1] = pDigits[pIn[i] & 0x0F];
    }
    // The NUL follows the digits, so pOut needs 2 * iLen + 1 bytes: 33 for 16 bytes of input.
    pOut[2 * iLen] = '\0';
}

void Pellum_HexStringToByteArray(const char* pHex, u32 dwHexLen, u8* pOut, u32 dwOutLen)
{
    HexStringToByteArray(pHex, dwHexLen, pOut, dwOutLen);
}

void Pellum_ByteArrayToHexString(const u8* pSrc, i32 nSrcLen, char* pDst, i32 nDstLen)
{
    ByteArrayToHexString(pSrc, nSrcLen, pDst, nDstLen);
}

void Pellum_GetRandomHex32(char* pOut)
{
    Utils_GetRandomHex32(pOut);
}

void Pellum_GetRandomHex16(char* pOut)
{
    Utils_GetRandomHex16(pOut);
}

void Pellum_GetRandomHex(char* pOut, u32 dwLen)
{
    Utils_GetRandomHex(pOut, dwLen);
}

u32 Pellum_GetRandom(u32 bSeed)
{
    return Utils_GetRandom(bSeed);
}
