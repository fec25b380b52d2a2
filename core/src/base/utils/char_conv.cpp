// Character-set conversion: encoding names, the run-time iconv table and the
// UTF-8 well-formedness check.
#include "base/utils/char_conv.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iconv.h>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "zem_dso.h"
#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_string.h"

using Ostrix::CCoreGlobalCtrlBase;

namespace {

#define ICONV_DSO_INDEX 2
#define ICONV_NO_CD     ((void*)-1)

// Process-wide iconv table shared by every CCharIConv.
std::atomic<ZEM_HANDLE>       g_hIconvLib{ZEM_INVALID_HANDLE};
std::atomic<BOOL>             g_bIconvLoaded{FALSE};
std::atomic<BOOL>             g_bIconvIsLib{FALSE};
std::atomic<CHAR_ICONV_OPEN>  g_fnOpen{nullptr};
std::atomic<CHAR_ICONV>       g_fnConvert{nullptr};
std::atomic<CHAR_ICONV_CLOSE> g_fnClose{nullptr};

// The C library's iconv behind the same signatures.
void* LibcIconvOpen(const char* pToCode, const char* pFromCode)
{
    return (void*)iconv_open(pToCode, pFromCode);
}

size_t LibcIconv(void* cd, char** ppIn, size_t* pInLeft, char** ppOut, size_t* pOutLeft)
{
    return iconv((iconv_t)cd, ppIn, pInLeft, ppOut, pOutLeft);
}

int LibcIconvClose(void* cd)
{
    return iconv_close((iconv_t)cd);
}

// Serialises loading and unloading. The conversions work before the core is
// started, when the global object's library locks do not exist yet, so the table
// keeps a process-wide mutex of its own.
ZEM_MUTEX_T* LoadMutex()
{
    static ZEM_MUTEX_T s_stMutex;
    static const bool s_bMade = (ZEM_MutexCreate(&s_stMutex) == 0);
    return s_bMade ? &s_stMutex : nullptr;
}

void ClearEntries()
{
    g_fnOpen.store(nullptr);
    g_fnConvert.store(nullptr);
    g_fnClose.store(nullptr);
}

} // namespace

namespace Ostrix {

CCharIConv::CCharIConv() : m_cd(ICONV_NO_CD)
{
}

CCharIConv::~CCharIConv()
{
    if (m_cd != ICONV_NO_CD)
        Close();
}

BOOL CCharIConv::IsLoaded()
{
    return g_bIconvLoaded.load(std::memory_order_acquire);
}

BOOL CCharIConv::IsLibiconv()
{
    return g_bIconvIsLib.load(std::memory_order_acquire);
}

BOOL CCharIConv::LoadLib()
{
    if (g_bIconvLoaded.load(std::memory_order_acquire))
        return TRUE;

    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    zem::zem_guard oLock(LoadMutex());
    if (!oLock.IsLocked())
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (g_bIconvLoaded.load(std::memory_order_acquire))
    {
        oLock.release();
        Log_Write(LOG_LEVEL_DBG, "CCharIConv::LoadLib, m_bLoad is True");
        return TRUE;
    }
    if (g_hIconvLib.load() != ZEM_INVALID_HANDLE)
    {
        Log_Write(LOG_LEVEL_ERR, "CCharIConv::LoadLib, m_hLib[%d] != ZEM_INVALID_HANDLE",
                  (i32)(intptr_t)g_hIconvLib.load());
        Utils_Assert();
        return FALSE;
    }

    ZEM_HANDLE hLib = pCtrl->LoadDSoQuiet(ICONV_DSO_INDEX);
    if (hLib != ZEM_INVALID_HANDLE)
    {
        CHAR_ICONV_OPEN fnOpen = (CHAR_ICONV_OPEN)ZEM_GetDsoSym(hLib, "libiconv_open");
        CHAR_ICONV fnConv = (CHAR_ICONV)ZEM_GetDsoSym(hLib, "libiconv");
        CHAR_ICONV_CLOSE fnClose = (CHAR_ICONV_CLOSE)ZEM_GetDsoSym(hLib, "libiconv_close");
        if (fnOpen == nullptr || fnConv == nullptr || fnClose == nullptr)
        {
            // An incomplete library is given back; the C library's iconv serves instead.
            Log_Write(LOG_LEVEL_ERR, "CCharIConv::LoadLib, GetDsoSym Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
            ZEM_UnloadDSo(hLib);
        }
        else
        {
            g_hIconvLib.store(hLib);
            g_fnOpen.store(fnOpen);
            g_fnConvert.store(fnConv);
            g_fnClose.store(fnClose);
            g_bIconvIsLib.store(TRUE, std::memory_order_release);
            g_bIconvLoaded.store(TRUE, std::memory_order_release);
            return TRUE;
        }
    }
    else
    {
        Log_Write(LOG_LEVEL_DBG, "CCharIConv::LoadLib, LoadDSo Failed, syserror[%d]", ZEM_GetSystemLastError());
    }

    g_fnOpen.store(LibcIconvOpen);
    g_fnConvert.store(LibcIconv);
    g_fnClose.store(LibcIconvClose);
    g_bIconvIsLib.store(FALSE, std::memory_order_release);
    g_bIconvLoaded.store(TRUE, std::memory_order_release);
    return TRUE;
}

BOOL CCharIConv::UnloadLib()
{
    zem::zem_guard oLock(LoadMutex());
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "CCharIConv::UnloadLib, LibiconvLibLock Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!g_bIconvLoaded.load())
    {
        oLock.release();
        Log_Write(LOG_LEVEL_INF, "CCharIConv::UnloadLib, m_bLoad is False");
        return TRUE;
    }
    ZEM_HANDLE hLib = g_hIconvLib.load();
    if (hLib != ZEM_INVALID_HANDLE && ZEM_UnloadDSo(hLib) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CCharIConv::UnloadLib, ZEM_UnloadDSo Failed, m_hLib[%d], syserror[%d]",
                  (i32)(intptr_t)hLib, ZEM_GetSystemLastError());
        oLock.release();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    g_hIconvLib.store(ZEM_INVALID_HANDLE);
    g_bIconvLoaded.store(FALSE, std::memory_order_release);
    g_bIconvIsLib.store(FALSE);
    ClearEntries();
    return TRUE;
}

BOOL CCharIConv::Open(const char* pToName, const char* pFromName)
{
    CHAR_ICONV_OPEN fnOpen = g_fnOpen.load(std::memory_order_acquire);
    if (fnOpen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCharIConv::Open, fnOpen == NULL");
        return FALSE;
    }
    if (m_cd != ICONV_NO_CD)
        Close();
    m_cd = fnOpen(pToName, pFromName);
    if (m_cd == ICONV_NO_CD)
    {
        Log_Write(LOG_LEVEL_ERR, "CCharIConv::Open, fnOpen Failed");
        return FALSE;
    }
    return TRUE;
}

i32 CCharIConv::Convert(const u8** ppIn, u32* pInLeft, u8** ppOut, u32* pOutLeft)
{
    CHAR_ICONV fnConv = g_fnConvert.load(std::memory_order_acquire);
    if (fnConv == nullptr || m_cd == ICONV_NO_CD || ppIn == nullptr || pInLeft == nullptr ||
        ppOut == nullptr || pOutLeft == nullptr)
        return -1;
    size_t nIn = *pInLeft;
    size_t nOut = *pOutLeft;
    char* pIn = (char*)*ppIn;
    char* pOut = (char*)*ppOut;
    size_t nRet = fnConv(m_cd, &pIn, &nIn, &pOut, &nOut);
    *ppIn = (const u8*)pIn;
    *ppOut = (u8*)pOut;
    *pInLeft = (u32)nIn;
    *pOutLeft = (u32)nOut;
    return nRet == (size_t)-1 ? -1 : (i32)nRet;
}

void CCharIConv::Close()
{
    CHAR_ICONV_CLOSE fnClose = g_fnClose.load(std::memory_order_acquire);
    if (m_cd != ICONV_NO_CD && fnClose != nullptr)
        fnClose(m_cd);
    m_cd = ICONV_NO_CD;
}

} // namespace Ostrix

BOOL CharEncodeFromIntToChar(u32 dwEncodeType, char* pName)
{
    static const char* const s_pNames[] = {"GB18030", "GBK", "BIG5", "SHIFT_JIS", "EUC-KR", "UTF-8"};
    if (pName == nullptr)
        return FALSE;
    memset(pName, 0, CHAR_ENCODE_NAME_SIZE);
    if (dwEncodeType >= CHAR_ENCODE_GB18030 && dwEncodeType <= CHAR_ENCODE_UTF8)
    {
        ZEM_Strscpy(pName, s_pNames[dwEncodeType - 1], CHAR_ENCODE_NAME_SIZE);
        return TRUE;
    }
    if (dwEncodeType >= CHAR_ENCODE_ISO8859_1 && dwEncodeType <= CHAR_ENCODE_ISO8859_15)
    {
        snprintf(pName, CHAR_ENCODE_NAME_SIZE, "%s-%d", "ISO-8859", (i32)(dwEncodeType - 6));
        return TRUE;
    }
    Log_Write(LOG_LEVEL_ERR, "CharEncodeFromIntToChar, Invalid pEncode[0x%lX]", LogPtr(pName));
    return FALSE;
}

BOOL CharEncodeConvert(const u8* pInput, u32 dwInputLen, u32 dwInEncodeType, u8* pOutput, u32 dwOutSize,
                       u32 dwOutEncodeType)
{
    if (dwInputLen == 0)
        return TRUE;
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();

    PELLUM_CHAR_CONVERT_FUNC fnHost = (PELLUM_CHAR_CONVERT_FUNC)pCtrl->GetCharConvertFunc();
    if (fnHost != nullptr)
    {
        i32 iRet = fnHost((const char*)pInput, dwInputLen, dwInEncodeType, (char*)pOutput, dwOutSize,
                          dwOutEncodeType);
        if (iRet < 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "CharEncodeFromIntToChar, fnConvertFun Failed, iRet[%d], pInput[0x%lX], dwInputLen[%d], "
                      "dwInEncodeType[%d]",
                      iRet, LogPtr(pInput), dwInputLen, dwInEncodeType);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        return TRUE;
    }

    if (pInput == nullptr || pOutput == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szIn[CHAR_ENCODE_NAME_SIZE];
    char szOut[CHAR_ENCODE_NAME_SIZE];
    if (!CharEncodeFromIntToChar(dwInEncodeType, szIn) || !CharEncodeFromIntToChar(dwOutEncodeType, szOut))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CharEncodeFromIntToChar, CharEncodeFromIntToChar Failed, dwInEncodeType[%d], dwOutEncodeType[%d]",
                  dwInEncodeType, dwOutEncodeType);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    if (!Ostrix::CCharIConv::LoadLib())
    {
        Log_Write(LOG_LEVEL_ERR, "CharEncodeFromIntToChar, LoadLib Failed, dwInEncodeType[%d], dwOutEncodeType[%d]",
                  dwInEncodeType, dwOutEncodeType);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    Ostrix::CCharIConv conv;
    if (!conv.Open(szOut, szIn))
    {
        Log_Write(LOG_LEVEL_ERR, "CharEncodeFromIntToChar, Open Failed, dwInEncodeType[%d], dwOutEncodeType[%d]",
                  dwInEncodeType, dwOutEncodeType);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    const u8* pIn = pInput;
    u32 dwInLeft = dwInputLen;
    u8* pOut = pOutput;
    u32 dwOutLeft = dwOutSize;
    i32 iRet = conv.Convert(&pIn, &dwInLeft, &pOut, &dwOutLeft);
    conv.Close();
    if (iRet == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CharEncodeFromIntToChar, Convert Failed, dwInEncodeType[%d], dwOutEncodeType[%d]",
                  dwInEncodeType, dwOutEncodeType);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

u32 CheckUTF8(const u8* pData, u32 dwLen, const char** ppszMsg, u32* pdwBadByte)
{
    struct RULE
    {
        u8 byFirstLo, byFirstHi;    // first byte range
        u32 dwFollow;               // following bytes
        u8 byLo2, byHi2;            // range of the second byte
        const char* pShort;
        const char* pBad[3];        // 2nd, 3rd, 4th byte
    };
    static const RULE s_Rules[] = {
        {0xC2, 0xDF, 1, 0x80, 0xBF, "After a first byte between C2 and DF, expecting a 2nd byte.",
         {"After a first byte between C2 and DF, expecting a 2nd byte between 80 and BF", nullptr, nullptr}},
        {0xE0, 0xE0, 2, 0xA0, 0xBF, "After a first byte of E0, expecting two following bytes.",
         {"After a first byte of E0, expecting a 2nd byte between A0 and BF.",
          "After a first byte of E0, expecting a 3nd byte between 80 and BF.", nullptr}},
        {0xE1, 0xEC, 2, 0x80, 0xBF, "After a first byte between E1 and EC, expecting two following bytes.",
         {"After a first byte between E1 and EC, expecting the 2nd byte between 80 and BF.",
          "After a first byte between E1 and EC, expecting the 3rd byte between 80 and BF.", nullptr}},
        {0xED, 0xED, 2, 0x80, 0x9F, "After a first byte of ED, expecting two following bytes.",
         {"After a first byte of ED, expecting 2nd byte between 80 and 9F.",
          "After a first byte of ED, expecting 3rd byte between 80 and BF.", nullptr}},
        {0xEE, 0xEF, 2, 0x80, 0xBF, "After a first byte between EE and EF, two following bytes.",
         {"After a first byte between EE and EF, expecting 2nd byte between 80 and BF.",
          "After a first byte between EE and EF, expecting 3rd byte between 80 and BF.", nullptr}},
        {0xF0, 0xF0, 3, 0x90, 0xBF, "After a first byte of F0, expecting three following bytes.",
         {"After a first byte of F0, expecting 2nd byte between 90 and BF.",
          "After a first byte of F0, expecting 3rd byte between 80 and BF.",
          "After a first byte of F0, expecting 4th byte between 80 and BF."}},
        {0xF1, 0xF3, 3, 0x80, 0xBF, "After a first byte of F1, F2, or F3, expecting three following bytes.",
         {"After a first byte of F1, F2, or F3, expecting a 2nd byte between 80 and BF.",
          "After a first byte of F1, F2, or F3, expecting a 3rd byte between 80 and BF.",
          "After a first byte of F1, F2, or F3, expecting a 4th byte between 80 and BF."}},
        {0xF4, 0xF4, 3, 0x80, 0x8F, "After a first byte of F4, expecting three following bytes.",
         {"After a first byte of F4, expecting 2nd byte between 80 and 8F.",
          "After a first byte of F4, expecting 3rd byte between 80 and BF.",
          "After a first byte of F4, expecting 4th byte between 80 and BF."}},
    };
    const char* pMsg = nullptr;
    u32 dwBad = 0;
    u32 i = 0;
    while (pData != nullptr && i < dwLen)
    {
        u8 b = pData[i];
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        const RULE* pRule = nullptr;
        for (const RULE& r : s_Rules)
        {
            if (b >= r.byFirstLo && b <= r.byFirstHi)
            {
                pRule = &r;
                break;
            }
        }
        if (pRule == nullptr)
        {
            pMsg = "Expecting bytes in the following ranges: 00..7F C2..F4.";
            dwBad = 1;
            break;
        }
        if (dwLen - i - 1 < pRule->dwFollow)
        {
            pMsg = pRule->pShort;
            dwBad = 1;
            break;
        }
        for (u32 k = 1; k <= pRule->dwFollow; ++k)
        {
            u8 c = pData[i + k];
            u8 lo = (k == 1) ? pRule->byLo2 : 0x80;
            u8 hi = (k == 1) ? pRule->byHi2 : 0xBF;
            if (c < lo || c > hi)
            {
                pMsg = pRule->pBad[k - 1];
                dwBad = k + 1;
                break;
            }
        }
        if (pMsg != nullptr)
            break;
        i += pRule->dwFollow + 1;
    }
    if (ppszMsg != nullptr)
        *ppszMsg = pMsg;
    if (pdwBadByte != nullptr)
        *pdwBadByte = dwBad;
    return pMsg == nullptr ? 0 : i;
}
