// zlib bound at run time (dependent library BASE_DLL_ZLIB) and one-shot gzip.
#include "security/zlib_api.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "depend_lib_loader.h"
#include "log_write.h"
#include "zem_dso.h"
#include "zem_error.h"
#include "zem_string.h"

namespace Ostrix {

namespace {

const char* const s_pZlibNames[11] = {"crc32",      "deflateEnd", "deflate",       "deflateInit2_",
                                      "get_crc_table", "zlibVersion", "inflateEnd", "inflate",
                                      "inflateInit2_", "compress",   "uncompress"};

// Written once per process, the first time an old library is seen.
std::atomic<int> s_iVersionWarned{0};

void FillVersion(CZlibAPI* p)
{
    if (p->m_szCurZlibVersion[0] == '\0' && p->m_fnZlibVersion != nullptr)
    {
        const char* pVer = p->m_fnZlibVersion();
        if (pVer != nullptr)
        {
            ZEM_StrscpyPad(p->m_szCurZlibVersion, pVer, sizeof(p->m_szCurZlibVersion));
            p->m_szCurZlibVersion[sizeof(p->m_szCurZlibVersion) - 1] = '\0';
        }
    }
}

} // namespace

// Handle and function table back to empty.
static void ClearTable(CZlibAPI* p)
{
    p->m_bTableReady.store(0u, std::memory_order_release);
    p->m_hZlibCom = 0;
    p->m_fnCrc32 = nullptr;
    p->m_fnDeflateEnd = nullptr;
    p->m_fnDeflate = nullptr;
    p->m_fnDeflateInit2 = nullptr;
    p->m_fnGetCrcTable = nullptr;
    p->m_fnZlibVersion = nullptr;
    p->m_fnInflateEnd = nullptr;
    p->m_fnInflate = nullptr;
    p->m_fnInflateInit2 = nullptr;
    p->m_fnCompress = nullptr;
    p->m_fnUnCompress = nullptr;
}

CZlibAPI::CZlibAPI()
{
    memset(m_szCurZlibVersion, 0, sizeof(m_szCurZlibVersion));
    memset(m_szCurZlibPath, 0, sizeof(m_szCurZlibPath));
    ClearTable(this);
}

CZlibAPI::~CZlibAPI()
{
    // The library stays loaded; only the table is cleared.
    ClearTable(this);
}

static BOOL LoadZlibInner(CZlibAPI* p, BOOL bQuiet)
{
    // Without the lock only a complete table counts: a loader publishes it
    // after the last symbol is in place.
    if (p->m_bTableReady.load(std::memory_order_acquire) != 0)
        return TRUE;
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->ZlibLibLock())
        return FALSE;
    BOOL bRet = TRUE;
    if (p->m_hZlibCom == 0)
    {
        ZEM_HANDLE h = bQuiet ? pCtrl->LoadDSoQuiet(BASE_DLL_ZLIB) : pCtrl->LoadDSo(BASE_DLL_ZLIB);
        if (h == 0)
        {
            if (!bQuiet)
                Log_Write(LOG_LEVEL_ERR, "CZlibAPI::LoadZlib, LoadDSo BASE_DLL_ZLIB Failed, syserror[%d]",
                          ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_LOAD_ZLIB);
            bRet = FALSE;
        }
        else
        {
            p->m_hZlibCom = h;
            if (!p->LoadAPI())
            {
                if (!bQuiet)
                    Log_Write(LOG_LEVEL_ERR, "CZlibAPI::LoadZlib, LoadAPI Failed");
                Pellum_SetLastError(OSTRIX_ERR_LOAD_ZLIB);
                bRet = FALSE;
            }
            else
            {
                p->m_bTableReady.store(1u, std::memory_order_release);
            }
        }
    }
    pCtrl->ZlibLibUnlock();
    return bRet;
}

BOOL CZlibAPI::LoadZlib()
{
    return LoadZlibInner(this, FALSE);
}

BOOL CZlibAPI::TryLoadZlib()
{
    return LoadZlibInner(this, TRUE);
}

BOOL CZlibAPI::LoadAPI()
{
    if (m_hZlibCom == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CZlibAPI::LoadAPI, m_hZlibCom[%d]", 0);
        return FALSE;
    }
    void** ppSlots[11] = {(void**)&m_fnCrc32,      (void**)&m_fnDeflateEnd,   (void**)&m_fnDeflate,
                          (void**)&m_fnDeflateInit2, (void**)&m_fnGetCrcTable, (void**)&m_fnZlibVersion,
                          (void**)&m_fnInflateEnd, (void**)&m_fnInflate,      (void**)&m_fnInflateInit2,
                          (void**)&m_fnCompress,   (void**)&m_fnUnCompress};
    for (int i = 0; i < 11; ++i)
        *ppSlots[i] = ZEM_GetDsoSym(m_hZlibCom, s_pZlibNames[i]);
    return TRUE;
}

BOOL CZlibAPI::IsFunctionExist(void* pFn, const char* pName)
{
    if (pFn != nullptr)
        return TRUE;
    if (pName != nullptr)
        Log_Write(LOG_LEVEL_ERR, "CZlibAPI::IsFunctionExist, Function[%s] Unload", pName);
    return FALSE;
}

void CZlibAPI::PrintVersionInfo(BOOL bRaw)
{
    char szLine[1024];
    if (m_fnZlibVersion == nullptr)
        snprintf(szLine, sizeof(szLine), "Zlib: m_fnZlibVersion[0x0], Unload, m_szCurZlibVersion[%s], m_szCurZlibPath[%s]",
                 m_szCurZlibVersion, m_szCurZlibPath);
    else if (m_szCurZlibVersion[0] == '\0')
    {
        FillVersion(this);
        snprintf(szLine, sizeof(szLine), "Zlib: m_fnZlibVersion[%s], m_szCurZlibPath[%s]", m_fnZlibVersion(),
                 m_szCurZlibPath);
    }
    else
        snprintf(szLine, sizeof(szLine), "Zlib: m_fnZlibVersion[%s], m_szCurZlibVersion[%s], m_szCurZlibPath[%s]",
                 m_fnZlibVersion(), m_szCurZlibVersion, m_szCurZlibPath);
    if (bRaw)
        Log_WriteRaw("%s", szLine);
    else
        Log_Write(LOG_LEVEL_DBG, "%s", szLine);
}

int CZlibAPI::CompareVersionText(const char* pA, const char* pB)
{
    while (*pA != '\0' || *pB != '\0')
    {
        char* pEndA = nullptr;
        char* pEndB = nullptr;
        long a = (*pA != '\0') ? strtol(pA, &pEndA, 10) : 0;
        long b = (*pB != '\0') ? strtol(pB, &pEndB, 10) : 0;
        if (a != b)
            return a < b ? -1 : 1;
        pA = (pEndA != nullptr) ? pEndA : pA;
        pB = (pEndB != nullptr) ? pEndB : pB;
        // Skip to the next component (anything that is not a digit ends one).
        while (*pA != '\0' && *pA != '.')
            ++pA;
        while (*pB != '\0' && *pB != '.')
            ++pB;
        if (*pA == '.')
            ++pA;
        if (*pB == '.')
            ++pB;
    }
    return 0;
}

BOOL CZlibAPI::CompareVersion()
{
    if (m_fnZlibVersion == nullptr)
        return FALSE;
    FillVersion(this);
    const char* pVer = m_fnZlibVersion();
    if (pVer != nullptr && CompareVersionText(pVer, ZLIB_REQ_VERSION) >= 0)
        return TRUE;
    if (s_iVersionWarned.exchange(1, std::memory_order_acq_rel) == 0)
        Log_Write(LOG_LEVEL_INF,
                  "CZlibAPI::CompareVersion, Zlib required [%s] and Later Version, m_fnZlibVersion[%s], "
                  "m_szCurZlibVersion[%s], m_szCurZlibPath[%s]",
                  ZLIB_REQ_VERSION, pVer != nullptr ? pVer : "", m_szCurZlibVersion, m_szCurZlibPath);
    return FALSE;
}

unsigned long CZlibAPI::ZlibCrc32(unsigned long crc, const u8* buf, u32 len, unsigned long tDefault)
{
    return m_fnCrc32 ? m_fnCrc32(crc, buf, len) : tDefault;
}
int CZlibAPI::ZlibDeflateEnd(ZLIB_STREAM* strm, int tDefault)
{
    return m_fnDeflateEnd ? m_fnDeflateEnd(strm) : tDefault;
}
int CZlibAPI::ZlibDeflate(ZLIB_STREAM* strm, int flush, int tDefault)
{
    return m_fnDeflate ? m_fnDeflate(strm, flush) : tDefault;
}
int CZlibAPI::ZlibDeflateInit2(ZLIB_STREAM* strm, int level, int method, int windowBits, int memLevel, int strategy,
                               const char* version, int stream_size, int tDefault)
{
    return m_fnDeflateInit2 ? m_fnDeflateInit2(strm, level, method, windowBits, memLevel, strategy, version, stream_size)
                            : tDefault;
}
const u32* CZlibAPI::ZlibGetCrcTable(const u32* tDefault)
{
    return m_fnGetCrcTable ? m_fnGetCrcTable() : tDefault;
}
const char* CZlibAPI::ZlibVersion(const char* tDefault)
{
    return m_fnZlibVersion ? m_fnZlibVersion() : tDefault;
}
int CZlibAPI::ZlibInflateEnd(ZLIB_STREAM* strm, int tDefault)
{
    return m_fnInflateEnd ? m_fnInflateEnd(strm) : tDefault;
}
int CZlibAPI::ZlibInflate(ZLIB_STREAM* strm, int flush, int tDefault)
{
    return m_fnInflate ? m_fnInflate(strm, flush) : tDefault;
}
int CZlibAPI::ZlibInflateInit2(ZLIB_STREAM* strm, int windowBits, const char* version, int stream_size, int tDefault)
{
    return m_fnInflateInit2 ? m_fnInflateInit2(strm, windowBits, version, stream_size) : tDefault;
}
int CZlibAPI::ZlibCompress(u8* dest, unsigned long* destLen, const u8* source, unsigned long sourceLen, int tDefault)
{
    return m_fnCompress ? m_fnCompress(dest, destLen, source, sourceLen) : tDefault;
}
int CZlibAPI::ZlibUnCompress(u8* dest, unsigned long* destLen, const u8* source, unsigned long sourceLen,
                             int tDefault)
{
    return m_fnUnCompress ? m_fnUnCompress(dest, destLen, source, sourceLen) : tDefault;
}

} // namespace Ostrix

using Ostrix::CZlibAPI;

int GzipCompress(const u8* pIn, int iInLen, u8* pOut, int iOutLen)
{
    CZlibAPI* pZlib = GetZlibAPI();
    if (pZlib == nullptr || !pZlib->IsLoaded())
        return GZIP_ERR_NO_ZLIB;
    if (pIn == nullptr || iInLen < 1 || pOut == nullptr || iOutLen < 1)
        return -1;
    ZLIB_STREAM strm;
    memset(&strm, 0, sizeof(strm));
    if (pZlib->ZlibDeflateInit2(&strm, -1, 8, ZLIB_GZIP_WBITS, 8, 0, ZLIB_REQ_VERSION, (int)sizeof(strm), -1) != ZLIB_OK)
        return -1;
    strm.next_in = pIn;
    strm.avail_in = (u32)iInLen;
    strm.next_out = pOut;
    strm.avail_out = (u32)iOutLen;
    int iRet = -1;
    do
    {
        while (strm.avail_in > 0 && strm.avail_out > 0)
        {
            if (pZlib->ZlibDeflate(&strm, ZLIB_NO_FLUSH, -1) != ZLIB_OK)
                break;
        }
        // Output full before all input was taken: the stream cannot be whole.
        if (strm.avail_in > 0)
            break;
        int r = ZLIB_OK;
        while (r == ZLIB_OK)
        {
            r = pZlib->ZlibDeflate(&strm, ZLIB_FINISH, -1);
            if (r == ZLIB_OK && strm.avail_out == 0)
                r = -1;
        }
        if (r != ZLIB_STREAM_END)
            break;
        iRet = (int)strm.total_out;
    } while (0);
    // The stream is released on every path after a successful set-up.
    if (pZlib->ZlibDeflateEnd(&strm, -1) != ZLIB_OK && iRet >= 0)
        iRet = -1;
    return iRet;
}

int GzipUnCompress(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutLen)
{
    ZLIB_STREAM strm;
    memset(&strm, 0, sizeof(strm));
    strm.next_in = pIn;
    strm.avail_in = dwInLen;
    strm.next_out = pOut;
    strm.avail_out = dwOutLen;
    CZlibAPI* pZlib = GetZlibAPI();
    if (pZlib == nullptr || !pZlib->IsLoaded())
        return GZIP_ERR_NO_ZLIB;
    if (pIn == nullptr || dwInLen == 0 || pOut == nullptr || dwOutLen == 0)
        return -1;
    int iRet = -1;
    int r = pZlib->ZlibInflateInit2(&strm, ZLIB_GZIP_WBITS, ZLIB_REQ_VERSION, (int)sizeof(strm), -1);
    if (r == ZLIB_OK)
    {
        r = pZlib->ZlibInflate(&strm, ZLIB_FINISH, -1);
        if (r == ZLIB_STREAM_END)
            iRet = (int)strm.total_out;
        pZlib->ZlibInflateEnd(&strm, -1);
    }
    return iRet;
}
