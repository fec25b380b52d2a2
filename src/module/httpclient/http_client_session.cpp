// HTTP client session: life cycle, URL parsing, request head table, link
// creation and the parameter calls.
#include "httpclient/http_client_session.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/http_text_utils.h"
#include "httpclient/httpclient_mgr.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "zem_error.h"
#include "zem_string.h"
#include "zem_sysutil.h"

namespace Ostrix {

const char* HttpClient_MethodName(u8 byMethod)
{
    static const char* s_szMethods[] = {"GET", "PUT", "POST", "DELETE", "HEAD"};
    return byMethod <= LANYX_HTTP_METHOD_HEAD ? s_szMethods[byMethod] : NULL;
}

CHttpClientSession::CHttpClientSession()
    : m_wHttpPort(80), m_byHttps(0), m_byHttpMothod(0), m_pReqBody(nullptr), m_dwReqBodyLen(0), m_dwReqBodyBufLen(0),
      m_dwSendTimeOut(HTTP_CLIENT_DEFAULT_TIMEOUT), m_dwRecvTimeOut(HTTP_CLIENT_DEFAULT_TIMEOUT),
      m_dwLinkRecvTimeOut(HTTP_CLIENT_DEFAULT_TIMEOUT), m_dwConnectTimeOut(HTTP_CLIENT_DEFAULT_TIMEOUT),
      m_byHttpAuthen(0), m_bDegistEfficFirst(1), m_pReplyBody(nullptr), m_dwReplyBodyLen(0), m_dwReplyBufSize(0),
      m_pUnCompressBuf(nullptr), m_dwUnCompressLen(0), m_dwUnCompressSize(0), m_pDataCallBackBuf(nullptr),
      m_dwDataCallBackBufLen(0), m_bHeadCompleted(0), m_dwAlpnLen(0), m_bMimeNoContentLength(0),
      m_bMimeNoContentType(0), m_bStop(0), m_bAsyncDone(0), m_fnCB(nullptr), m_bMultipartReply(0), m_pLink(nullptr),
      m_pUserData(nullptr), m_bRecvFinished(1), m_dwRecvedLen(0), m_dwHeadLen(0), m_bRecvStarted(0), m_bCloseLink(0),
      m_bMimeEnd(0), m_bFirst(1), m_bPlainCallback(0), m_byVerifyMode(0), m_byCertFileType(0), m_byKeyFileType(0),
      m_iH2Handle(-1), m_bNeedH1(0), m_dwH2StreamID(0), m_dwHttpVersion(0), m_bReadToClose(0),
      m_pMimeUnitList(nullptr), m_dwMimeCount(0), m_dwCurMime(0), m_dwBoundryLength(0),
      m_dwMaxBodyLen(HTTP_CLIENT_DEFAULT_MAX_BODY), m_pLongLink(nullptr), m_bFileBody(0), m_dwFileState(0),
      m_dwFileSize(0), m_hBodyFile(ZEM_INVALID_FILE), m_dwFileRead(0), m_byDigestMode(0), m_byAsync(0),
      m_bAsyncChunked(0), m_iContentLen(-1), m_dwAsyncRecved(0), m_dwInterimSeen(0), m_bLengthFraming(0), m_bBasicThisExchange(0), m_hSignal(0), m_bSignalled(0)
{
    m_szIPAddr[0] = m_szReqLine[0] = m_szUrlPath[0] = m_szRespHead[0] = '\0';
    // A slot is a string: empty until a line is written (which clears it whole).
    for (u32 i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) m_szReqHead[i][0] = '\0';
    memset(m_szRespHead, 0, sizeof(m_szRespHead));
    memset(m_szUserName, 0, sizeof(m_szUserName));
    memset(m_szPassword, 0, sizeof(m_szPassword));
    m_szRealm[0] = m_szNonce[0] = m_szQop[0] = '\0';
    snprintf(m_szAlgorithm, sizeof(m_szAlgorithm), "MD5");
    memset(m_byAlpn, 0, sizeof(m_byAlpn));
    m_szCertFile[0] = m_szKeyFile[0] = m_szCAFile[0] = '\0';
    m_szBoundary[0] = m_szLocalIP[0] = m_szHostName[0] = m_szLastAuth[0] = '\0';
    m_szBodyFilePath[0] = m_szContentLength[0] = m_szReplyDelimiter[0] = '\0';
    if (ZEM_SemCreate(&m_hSignal, 0) != 0) m_hSignal = 0;
}

CHttpClientSession::~CHttpClientSession()
{
    StopLongLink();
    if (m_pLink) {
        Pellum_DestroyLink(m_pLink);
        m_pLink = nullptr;
    }
    CloseBodyFiles();
    if (m_hSignal) ZEM_SemDestroy(&m_hSignal);
    if (m_pReqBody) Pellum_DelArray(m_pReqBody);
    if (m_pMimeUnitList) Pellum_DelArray(m_pMimeUnitList);
    if (m_pUnCompressBuf) Pellum_DelArray(m_pUnCompressBuf);
    if (m_pReplyBody) Pellum_DelArray(m_pReplyBody);
    if (m_pDataCallBackBuf) Pellum_DelArray(m_pDataCallBackBuf);
    m_struStorage.Reset();
    memset(m_szPassword, 0, sizeof(m_szPassword));
}

BOOL CHttpClientSession::Start(void* pParam)
{
    (void)pParam;
    return SetHttpParam(ENUM_HTTP_PARAM, (void*)"Accept-Encoding", 15, (void*)"gzip", 4);
}

// The flag goes up before the post: the woken caller may start the next
// exchange (and clear the flag) at once.
void CHttpClientSession::SetStop()
{
    m_bStop.store(1);
    u32 dwOld = 0;
    if (m_bSignalled.compare_exchange_strong(dwOld, 1) && m_hSignal) ZEM_SemPost(&m_hSignal);
}

void CHttpClientSession::FinishAsync()
{
    m_bAsyncDone.store(1);
    u32 dwOld = 0;
    if (m_bSignalled.compare_exchange_strong(dwOld, 1) && m_hSignal) ZEM_SemPost(&m_hSignal);
}

void CHttpClientSession::RequestStop()
{
    SetStop();
}

BOOL CHttpClientSession::CloseLink()
{
    if (m_pLink == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::CloseLink, m_pLink == NULL", GetIndex());
        return FALSE;
    }
    Pellum_CloseLinkSocket(m_pLink);
    Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::CloseLink, SUCC, m_pLink[0x%lX]", GetIndex(), LogPtr(m_pLink));
    return TRUE;
}

// The client link goes; while a long link owns it, the long link goes too.
void CHttpClientSession::DestroyClientLink()
{
    if (m_pLongLink != nullptr) {
        StopLongLink();
    } else if (m_pLink != nullptr) {
        Pellum_DestroyLink(m_pLink);
    }
    m_pLink = nullptr;
}

// Stops and deletes the long link; the client link it owned goes with it.
void CHttpClientSession::StopLongLink()
{
    if (m_pLongLink == nullptr) return;
    m_pLongLink->StopRecvThread();
    if (m_pLongLink->GetLink() != nullptr) m_pLongLink->Stop();
    delete m_pLongLink;
    m_pLongLink = nullptr;
    m_pLink = nullptr;
    m_bRecvStarted.store(0);
    m_bRecvFinished.store(1);
}

BOOL CHttpClientSession::Stop()
{
    SetStop();
    if (m_iH2Handle != -1) m_iH2Handle = -1;   // the HTTP/2 client gives its connection back itself
    // A long link's socket closes only once its receive thread is woken and
    // joined (StopLongLink): closing it first pulls it from under a receive.
    if (m_pLongLink == nullptr) CloseLink();
    StopLongLink();
    m_dwAsyncRecved = 0;
    if (m_pReqBody) Pellum_DelArray(m_pReqBody);
    m_pReqBody = nullptr;
    m_dwReqBodyLen = m_dwReqBodyBufLen = 0;
    DestroyClientLink();
    Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::Stop, Finish", GetIndex());
    return TRUE;
}

void CHttpClientSession::CloseBodyFiles()
{
    if (m_hBodyFile != ZEM_INVALID_FILE) {
        ZEM_CloseFile(m_hBodyFile);
        m_hBodyFile = ZEM_INVALID_FILE;
    }
    for (u32 i = 0; m_pMimeUnitList && i < m_dwMimeCount; ++i) {
        if (m_pMimeUnitList[i].hFile != ZEM_INVALID_FILE) {
            ZEM_CloseFile(m_pMimeUnitList[i].hFile);
            m_pMimeUnitList[i].hFile = ZEM_INVALID_FILE;
        }
    }
}

void CHttpClientSession::ResetMimeParts()
{
    CloseBodyFiles();
    for (u32 i = 0; m_pMimeUnitList && i < m_dwMimeCount; ++i) {
        HTTP_CLIENT_MIME_PART& p = m_pMimeUnitList[i];
        p.byState = 0;
        p.dwSent = 0;
        if (!p.byIsFile) p.dwPartLen = p.dwDataLen;
    }
    m_dwCurMime = 0;
}

// ---- request head table ----

BOOL CHttpClientSession::HasReqHead(const char* pName)
{
    size_t n = strlen(pName);
    for (u32 i = 0; i < HTTP_CLIENT_HEAD_SLOTS && m_szReqHead[i][0]; ++i) {
        if (strncasecmp(m_szReqHead[i], pName, n) == 0 && m_szReqHead[i][n] == ':') return TRUE;
    }
    return FALSE;
}

BOOL CHttpClientSession::ModifyReqHead(const char* pName, const char* pValue)
{
    if (pName == nullptr || strlen(pName) > HTTP_CLIENT_HEAD_NAME_MAX) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    char szPattern[HTTP_CLIENT_HEAD_NAME_MAX + 2];
    snprintf(szPattern, sizeof(szPattern), "%s:", pName);
    i32 iNull = -1, iMatch = -1;
    for (i32 i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) {
        if (m_szReqHead[i][0] == '\0') {
            if (iNull < 0) iNull = i;
            continue;
        }
        if (strstr(m_szReqHead[i], szPattern) != nullptr) {
            iMatch = i;
            break;
        }
    }
    i32 iTarget = iMatch >= 0 ? iMatch : iNull;
    if (iTarget < 0 || (pValue == nullptr && iMatch < 0 && iTarget < 0)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ModifyReqHead, ZIRBO_NOENOUGH_BUF, nNullIndex[%d], nMatchIndex[%d]",
                  GetIndex(), iNull, iMatch);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    if (pValue != nullptr && strlen(pName) + strlen(pValue) + 4 > HTTP_CLIENT_HEAD_LINE_LEN - 1) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    if (pValue == nullptr) {
        if (iMatch < 0) return TRUE;
        m_szReqHead[iMatch][0] = '\0';
        i32 w = iMatch;
        for (i32 r = iMatch + 1; r < HTTP_CLIENT_HEAD_SLOTS; ++r) {
            if (m_szReqHead[r][0] == '\0') continue;
            memcpy(m_szReqHead[w], m_szReqHead[r], HTTP_CLIENT_HEAD_LINE_LEN);
            m_szReqHead[r][0] = '\0';
            ++w;
        }
        return TRUE;
    }
    memset(m_szReqHead[iTarget], 0, HTTP_CLIENT_HEAD_LINE_LEN);
    snprintf(m_szReqHead[iTarget], HTTP_CLIENT_HEAD_LINE_LEN, "%s: %s\r\n", pName, pValue);
    return TRUE;
}

// ---- URL ----

BOOL CHttpClientSession::ParseUrl(const char* lpReqUrl, u8 byNeedUrlEncode)
{
    const char* pRest;
    u8 byOldHttps = m_byHttps;
    if (strncmp(lpReqUrl, "https", 5) == 0) {
        m_byHttps = 1;
        pRest = lpReqUrl + 8;
    } else if (strncmp(lpReqUrl, "http", 4) == 0) {
        m_byHttps = 0;
        pRest = lpReqUrl + 7;
    } else {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, No https or http", GetIndex());
        return FALSE;
    }
    if (strlen(lpReqUrl) < (size_t)(pRest - lpReqUrl)) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, No /", GetIndex());
        return FALSE;
    }
    const char* pSlash = strchr(pRest, '/');
    if (pSlash == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, No /", GetIndex());
        return FALSE;
    }
    size_t uHost = (size_t)(pSlash - pRest);
    if (uHost == 0 || uHost > 127) {
        Pellum_SetLastError(uHost == 0 ? OSTRIX_ERR_INVALID_PARAM : OSTRIX_ERR_BUFFER_SMALL);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, Invalid host part, len[%d]", GetIndex(), (i32)uHost);
        return FALSE;
    }
    char szHost[128];
    memcpy(szHost, pRest, uHost);
    szHost[uHost] = '\0';
    char szAddr[128] = {0};
    const char* pPort = nullptr;
    char* pClose = strchr(szHost, ']');
    if (pClose != nullptr) {
        char* pOpen = strchr(szHost, '[');
        if (pOpen == nullptr || pOpen > pClose) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, Invalid IPv6 host[%s]", GetIndex(), szHost);
            return FALSE;
        }
        memcpy(szAddr, pOpen + 1, (size_t)(pClose - pOpen - 1));
        if (pClose[1] == ':') pPort = pClose + 2;
    } else {
        char* pColon = strchr(szHost, ':');
        if (pColon != nullptr) {
            memcpy(szAddr, szHost, (size_t)(pColon - szHost));
            pPort = pColon + 1;
        } else {
            memcpy(szAddr, szHost, uHost);
        }
    }
    if (strlen(szAddr) > 47) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, Address too long[%s]", GetIndex(), szAddr);
        return FALSE;
    }
    u32 dwPort = m_byHttps ? 443 : 80;
    if (pPort != nullptr) {
        u32 v = 0;
        const char* p = pPort;
        while (*p >= '0' && *p <= '9' && v <= 65535) v = v * 10 + (u32)(*p++ - '0');
        if (p == pPort || *p != '\0' || v == 0 || v > 65535) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, Invalid port[%s]", GetIndex(), pPort);
            return FALSE;
        }
        dwPort = v;
    }
    // Path and request line are checked before anything of the session changes.
    char szPath[HTTP_CLIENT_URL_LEN];
    memset(szPath, 0, sizeof(szPath));
    size_t uPath = strlen(pSlash);
    if (byNeedUrlEncode == 0) {
        if (!Utils_UrlEncode(szPath, sizeof(szPath), pSlash, (u32)uPath) || strlen(szPath) >= sizeof(szPath) - 1) {
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, UrlEncode Failed", GetIndex());
            return FALSE;
        }
    } else if (byNeedUrlEncode == 1) {
        if (uPath >= sizeof(szPath)) {
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, pTmp exceed MAX_UTILS_HTTP_URL", GetIndex());
            return FALSE;
        }
        memcpy(szPath, pSlash, uPath);
    } else {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, Invalid byNeedUrlEncode[%d]", GetIndex(), byNeedUrlEncode);
        return FALSE;
    }
    const char* pMethod = HttpClient_MethodName(m_byHttpMothod);
    if (pMethod == NULL) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, Invalid m_byHttpMothod[%d]", GetIndex(), m_byHttpMothod);
        return FALSE;
    }
    char szLine[HTTP_CLIENT_URL_LEN];
    i32 n = snprintf(szLine, sizeof(szLine), "%s %s HTTP/1.1\r\n", pMethod, szPath);
    if (n < 0 || (size_t)n >= sizeof(szLine)) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseUrl, Request line too long", GetIndex());
        return FALSE;
    }
    // A kept link serves only the server it was made for.
    BOOL bKnown = m_szHostName[0] != '\0';
    BOOL bOtherServer = bKnown && (strcmp(m_szHostName, szAddr) != 0 || m_wHttpPort != dwPort || byOldHttps != m_byHttps);
    memcpy(m_szReqLine, szLine, (size_t)n + 1);
    memcpy(m_szUrlPath, szPath, sizeof(szPath));
    m_wHttpPort = dwPort;
    if (bOtherServer || !HasReqHead("Host")) ModifyReqHead("Host", szHost);
    memcpy(m_szHostName, szAddr, strlen(szAddr) + 1);
    memcpy(m_szIPAddr, szAddr, strlen(szAddr) + 1);
    char szResolved[128] = {0};
    Pellum_DomainParse(m_szIPAddr, szResolved, sizeof(szResolved));
    if (szResolved[0] != '\0' && strlen(szResolved) < sizeof(m_szIPAddr)) memcpy(m_szIPAddr, szResolved, strlen(szResolved) + 1);
    if (bOtherServer && (m_pLink != nullptr || m_pLongLink != nullptr)) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::ParseUrl, other server, the kept link is closed", GetIndex());
        StopLongLink();
        DestroyClientLink();
    }
    return TRUE;
}

CLinkBase* CHttpClientSession::CreateLink()
{
    LINK_COND_EX stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.struCond.pServerIP = m_szIPAddr;
    stCond.struCond.wServerPort = (u16)m_wHttpPort;
    stCond.struCond.enumLinkType = m_byHttps ? ENUM_LINK_TCP_SSL : ENUM_LINK_TCP;
    stCond.struCond.dwConnectTimeout = m_dwConnectTimeOut;
    stCond.struCond.dwRecvTimeout = m_dwLinkRecvTimeOut;
    stCond.struCond.dwSendTimeout = m_dwSendTimeOut;
    if (m_byHttps) {
        LINK_EX_PARAM& ex = stCond.struExParam;
        if (m_dwAlpnLen >= 1 && m_dwAlpnLen <= 255) {
            ex.pAlpnList = (char*)m_byAlpn;
            ex.dwAlpnListLen = m_dwAlpnLen;
        }
        if (m_byVerifyMode == 1) {
            ex.byVerifyMode = 1;
            ex.byCertificateFileType = m_byCertFileType;
            ex.byPrivateKeyFileType = m_byKeyFileType;
            ex.pUserCertificateFile = m_szCertFile;
            ex.pUserPrivateKeyFile = m_szKeyFile;
            ex.pCACertificateFile = m_szCAFile;
        }
        ex.dwSSLVersion = 5;
        ZEM_Strscpy(ex.szSNI, m_szHostName, sizeof(ex.szSNI));
    }
    CLinkBase* pLink = Pellum_CreateLinkEx(&stCond, 1, m_szLocalIP[0] ? m_szLocalIP : nullptr);
    Log_Write(LOG_LEVEL_DBG,
              "[%d]CHttpClientSession::CreateLink, Pellum_CreateLinkEx SUCC, pLink[0x%lX], bUseMemPool[%d], m_szIPAddr[%s], "
              "m_wHttpPort[%d]",
              GetIndex(), LogPtr(pLink), 1, m_szIPAddr, m_wHttpPort);
    return pLink;
}

u32 CHttpClientSession::GetStatusCode()
{
    const char* p1 = strchr(m_szRespHead, ' ');
    if (p1 == nullptr) return 0;
    const char* p2 = strchr(p1 + 1, ' ');
    if (p2 == nullptr) return 0;
    char szCode[16] = {0};
    size_t n = (size_t)(p2 - p1 - 1);
    if (n > 15) return 0;
    memcpy(szCode, p1 + 1, n);
    return (u32)atoi(szCode);
}

// ---- parameters ----

#define SETP "[%d]CHttpClientSession::SetHttpParam, "

namespace {
BOOL Refuse(i32 iIndex, const char* pFmt, unsigned long a, unsigned long b)
{
    char szFmt[256];
    snprintf(szFmt, sizeof(szFmt), "[%%d]CHttpClientSession::SetHttpParam, %s", pFmt);
    Log_Write(LOG_LEVEL_ERR, szFmt, iIndex, a, b);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}
} // namespace

BOOL CHttpClientSession::SetHttpParam(u32 dwCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen)
{
    i32 id = GetIndex();
    if (dwCmdType > ENUM_HTTP_MIME_NO_CONTENT_TYPE || dwCmdType == 4 || dwCmdType == 5 || dwCmdType == ENUM_HTTP_REQ_HEAD
        || dwCmdType == ENUM_HTTP_AUTHORIZATION) {
        Log_Write(LOG_LEVEL_ERR, SETP "Invalid dwCmdType[%d]", id, dwCmdType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u32 dwU32 = 0;
    BOOL bU32 = lpValue != nullptr && dwValueLen == 4;
    if (bU32) memcpy(&dwU32, lpValue, 4);
    switch (dwCmdType) {
    case ENUM_HTTP_VER: {
        if (lpValue == nullptr || dwValueLen == 0 || dwValueLen > 4)
            return Refuse(id, "ENUM_HTTP_VER, Invalid Param, dwValueLen[%lu], lpValue[0x%lX]", dwValueLen, LogPtr(lpValue));
        u32 v = 0;
        memcpy(&v, lpValue, dwValueLen);
        if (v > 1) return Refuse(id, "ENUM_HTTP_VER, Invalid Param, dwValueLen[%lu], Value[%lu]", dwValueLen, v);
        m_dwHttpVersion = v;
        return TRUE;
    }
    case ENUM_HTTP_USER:
        if (lpName == nullptr || lpValue == nullptr || dwNameLen > 480 || dwValueLen > 480)
            return Refuse(id, "ENUM_HTTP_USER, Invalid Param, dwNameLen[%lu], dwValueLen[%lu]", dwNameLen, dwValueLen);
        memset(m_szUserName, 0, sizeof(m_szUserName));
        memset(m_szPassword, 0, sizeof(m_szPassword));
        memcpy(m_szUserName, lpName, dwNameLen);
        memcpy(m_szPassword, lpValue, dwValueLen);
        return TRUE;
    case ENUM_HTTP_BODY:
        return SetMemoryBody(lpValue, dwValueLen);
    case ENUM_HTTP_PARAM: {
        if (lpName == nullptr || dwNameLen == 0)
            return Refuse(id, "ENUM_HTTP_PARAM, Invalid Param, lpName[0x%lX], dwNameLen[%lu]", LogPtr(lpName), dwNameLen);
        const char* pName = (const char*)lpName;
        const char* pValue = (const char*)lpValue;
        if (strlen(pName) > HTTP_CLIENT_HEAD_NAME_MAX || strpbrk(pName, "\r\n:") != nullptr
            || (pValue != nullptr && strpbrk(pValue, "\r\n") != nullptr)) {
            Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_PARAM, Invalid name or value, dwNameLen[%d]", id, dwNameLen);
            Pellum_SetLastError(strlen(pName) > HTTP_CLIENT_HEAD_NAME_MAX ? OSTRIX_ERR_BUFFER_SMALL : OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (pValue != nullptr && strlen(pName) + strlen(pValue) + 4 > HTTP_CLIENT_HEAD_LINE_LEN - 1) {
            Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_PARAM, line too long, dwNameLen[%d]", id, dwNameLen);
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            return FALSE;
        }
        ModifyReqHead(pName, pValue);
        return TRUE;
    }
    case ENUM_HTTP_AUTHEN_MODE:
        if (lpValue == nullptr || dwValueLen != 4)
            return Refuse(id, "ENUM_HTTP_AUTHEN_MODE, Invalid Param, lpValue[0x%lX], dwValueLen[%lu]", LogPtr(lpValue), dwValueLen);
        m_byHttpAuthen = *(const u8*)lpValue;
        if (m_byHttpAuthen > LANYX_HTTP_AUTHEN_SM3_ONLY) {
            u8 by = m_byHttpAuthen;
            m_byHttpAuthen = 0;
            return Refuse(id, "ENUM_HTTP_AUTHEN_MODE, Invalid m_byHttpAuthen[%lu]%.0lu", by, 0);
        }
        return TRUE;
    case ENUM_HTTP_DIGEST_ON_CHALLENGE:
        m_bDegistEfficFirst = 0;
        return TRUE;
    case ENUM_HTTP_DIGEST_EFFIC_FIRST:
        m_bDegistEfficFirst = 1;
        return TRUE;
    case ENUM_HTTP_CONNECT_TIMEOUT:
        if (!bU32) return Refuse(id, "ENUM_HTTP_CONNECT_TIMEOUT, Invalid Param, lpValue[0x%lX], dwValueLen[%lu]", LogPtr(lpValue), dwValueLen);
        m_dwConnectTimeOut = dwU32;
        return TRUE;
    case ENUM_HTTP_SEND_TIMEOUT:
        if (!bU32) return Refuse(id, "ENUM_HTTP_SEND_TIMEOUT, Invalid Param, lpValue[0x%lX], dwValueLen[%lu]", LogPtr(lpValue), dwValueLen);
        m_dwSendTimeOut = dwU32;
        return TRUE;
    case ENUM_HTTP_RECV_TIMEOUT:
        if (!bU32) return Refuse(id, "ENUM_HTTP_RECV_TIMEOUT, Invalid Param, lpValue[0x%lX], dwValueLen[%lu]", LogPtr(lpValue), dwValueLen);
        m_dwRecvTimeOut = m_dwLinkRecvTimeOut = dwU32;
        return TRUE;
    case ENUM_HTTP_ALPN_PROTO:
        if (lpValue == nullptr || dwValueLen == 0 || dwValueLen > 255)
            return Refuse(id, "ENUM_HTTP_ALPN_PROTO, Invalid Param, lpValue[0x%lX], dwValueLen[%lu]", LogPtr(lpValue), dwValueLen);
        memset(m_byAlpn, 0, sizeof(m_byAlpn));
        memcpy(m_byAlpn, lpValue, dwValueLen);
        m_dwAlpnLen = dwValueLen;
        return TRUE;
    case ENUM_HTTP_CERTIFICATE:
        return SetCertificate(lpValue, dwValueLen);
    case ENUM_HTTP_MIME_BODY:
        return SetMimeBody(lpValue, dwValueLen);
    case ENUM_HTTP_RECV_BODY_SIZE:
        if (!bU32) {
            Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_RECV_BODY_SIZE Invalid Param, lpValue[0x%lX], dwValueLen[%d]", id, LogPtr(lpValue), dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (dwU32 > HTTP_CLIENT_LIMIT_MAX_BODY) {
            Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_RECV_BODY_SIZE Invalid dwMaxBodyLen[%d]", id, dwU32);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (dwU32 > HTTP_CLIENT_DEFAULT_MAX_BODY) m_dwMaxBodyLen = dwU32;
        return TRUE;
    case ENUM_HTTP_LOCAL_IP:
        if (lpValue == nullptr || dwValueLen > 128) {
            Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_LOCAL_IP Invalid Param, lpValue[0x%lX], dwValueLen[%d]", id, LogPtr(lpValue), dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        } else {
            char szIP[129] = {0};
            memcpy(szIP, lpValue, dwValueLen);
            if (strlen(szIP) >= sizeof(m_szLocalIP)) {
                Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
                return FALSE;
            }
            memset(m_szLocalIP, 0, sizeof(m_szLocalIP));
            memcpy(m_szLocalIP, szIP, strlen(szIP));
        }
        return TRUE;
    case ENUM_HTTP_RECV_TIMEOUT_WITHOUT_PELLUM:
        if (!bU32)
            return Refuse(id, "ENUM_HTTP_RECV_TIMEOUT_WITHOUT_PELLUM, Invalid Param, lpValue[0x%lX], dwValueLen[%lu]", LogPtr(lpValue),
                          dwValueLen);
        m_dwRecvTimeOut = dwU32;
        return TRUE;
    case ENUM_HTTP_MIME_NO_CONTENT_LENGTH:
        m_bMimeNoContentLength = 1;
        return TRUE;
    case ENUM_HTTP_BODY_WITH_FILEPATH:
        return SetFileBody(lpValue, dwValueLen);
    case ENUM_HTTP_DIGEST_MODE:
        if (lpValue == nullptr || dwValueLen != 1)
            return Refuse(id, "ENUM_HTTP_DIGEST_MODE, Invalid Param, lpValue[0x%lX], dwValueLen[%lu]", LogPtr(lpValue), dwValueLen);
        m_byDigestMode = *(const u8*)lpValue;
        if (m_byDigestMode == 1) snprintf(m_szAlgorithm, sizeof(m_szAlgorithm), "MD5");
        else if (m_byDigestMode == 2) snprintf(m_szAlgorithm, sizeof(m_szAlgorithm), "SHA-256");
        else if (m_byDigestMode == 3) snprintf(m_szAlgorithm, sizeof(m_szAlgorithm), "SM3");
        else return Refuse(id, "ENUM_HTTP_DIGEST_MODE, Invalid Param, lpValue[%lu]%.0lu", m_byDigestMode, 0);
        return TRUE;
    case ENUM_HTTP_MIME_NO_CONTENT_TYPE:
        m_bMimeNoContentType = 1;
        return TRUE;
    default:
        break;
    }
    Log_Write(LOG_LEVEL_ERR, SETP "Invalid dwCmdType[%d]", id, dwCmdType);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

BOOL CHttpClientSession::SetCertificate(const void* lpValue, u32 dwValueLen)
{
    i32 id = GetIndex();
    if (lpValue == nullptr || dwValueLen != sizeof(LANYX_HTTP_CERTIFICATE))
        return Refuse(id, "ENUM_HTTP_CERTIFICATE, Invalid Param, lpValue[0x%lX], dwValueLen[%lu]", LogPtr(lpValue), dwValueLen);
    const LANYX_HTTP_CERTIFICATE* p = (const LANYX_HTTP_CERTIFICATE*)lpValue;
    if (p->byVerifyMode > 1)
        return Refuse(id, "ENUM_HTTP_CERTIFICATE, Invalid Param, byVerifyMode[%lu], byVerifyMode[%lu]", p->byVerifyMode, p->byVerifyMode);
    m_byVerifyMode = p->byVerifyMode;
    if (m_byVerifyMode == 0) return TRUE;
    struct { const char* pSrc; char* pDst; const char* pName; } files[] = {
        {p->pUserCertificateFile, m_szCertFile, "pUserCertificateFile"},
        {p->pUserPrivateKeyFile, m_szKeyFile, "pUserPrivateKeyFile"},
        {p->pCACertificateFile, m_szCAFile, "pCACertificateFile"},
    };
    for (auto& f : files) {
        if (f.pSrc == nullptr || strlen(f.pSrc) >= HTTP_CLIENT_PATH_LEN) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::SetHttpParam, ENUM_HTTP_CERTIFICATE, Invalid Param, %s[0x%lX]", id, f.pName,
                      LogPtr(f.pSrc));
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        ZEM_Strscpy(f.pDst, f.pSrc, HTTP_CLIENT_PATH_LEN);
    }
    return TRUE;
}

// No body: the Content-Length head goes and the body buffer (if any) is emptied.
void CHttpClientSession::DropBody()
{
    ModifyReqHead("Content-Length", nullptr);
    if (m_pReqBody) {
        memset(m_pReqBody, 0, m_dwReqBodyBufLen);
        m_dwReqBodyLen = 0;
    }
}

BOOL CHttpClientSession::SetMemoryBody(const void* lpValue, u32 dwValueLen)
{
    i32 id = GetIndex();
    if (lpValue == nullptr || dwValueLen == 0) {
        DropBody();
        return TRUE;
    }
    if (dwValueLen > 0xFFFFFFFFu - 512) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    if (dwValueLen > m_dwReqBodyBufLen) {
        if (m_pReqBody) Pellum_DelArray(m_pReqBody);
        m_pReqBody = (u8*)Pellum_NewArray(dwValueLen + 512);
        m_dwReqBodyBufLen = m_pReqBody ? dwValueLen + 512 : 0;
    }
    if (m_pReqBody == nullptr || m_dwReqBodyBufLen == 0) {
        Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_BODY, Invalid Param, m_pReqBody[0x%lX], m_dwReqBodyBufLen[%d]", id,
                  LogPtr(m_pReqBody), m_dwReqBodyBufLen);
        m_dwReqBodyLen = 0;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(m_pReqBody, 0, m_dwReqBodyBufLen);
    memcpy(m_pReqBody, lpValue, dwValueLen);
    if (!HasReqHead("Content-Type")) {
        const char* pText = (const char*)m_pReqBody;
        const char* pType = nullptr;
        if (strchr(pText, '{') && strchr(pText, '}')) pType = "application/json";
        else if (strchr(pText, '<') && strchr(pText, '>')) pType = "application/xml";
        if (pType && !ModifyReqHead("Content-Type", pType))
            Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_BODY, ModifyReqHead[%s] Failed ", id, pType);
    }
    m_dwReqBodyLen = dwValueLen;
    char szLen[16];
    snprintf(szLen, sizeof(szLen), "%u", dwValueLen);
    if (!ModifyReqHead("Content-Length", szLen)) {
        Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_BODY, Content-Length Failed ", id);
        return FALSE;
    }
    return TRUE;
}

BOOL CHttpClientSession::EnsureStreamBuffer(const char* pFailText)
{
    if (m_pReqBody && m_dwReqBodyBufLen < HTTP_CLIENT_STREAM_BUF) {
        Pellum_DelArray(m_pReqBody);
        m_pReqBody = nullptr;
        m_dwReqBodyBufLen = 0;
    }
    if (m_pReqBody == nullptr) {
        m_pReqBody = (u8*)Pellum_NewArray(HTTP_CLIENT_STREAM_BUF + 2);
        if (m_pReqBody == nullptr) {
            m_dwReqBodyBufLen = 0;
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            Log_Write(LOG_LEVEL_ERR, pFailText, GetIndex(), m_dwReqBodyBufLen);
            return FALSE;
        }
        m_dwReqBodyBufLen = HTTP_CLIENT_STREAM_BUF;
    }
    memset(m_pReqBody, 0, m_dwReqBodyBufLen);
    m_dwReqBodyLen = 0;
    return TRUE;
}

BOOL CHttpClientSession::SetMimeBody(const void* lpValue, u32 dwValueLen)
{
    i32 id = GetIndex();
    if (lpValue == nullptr || dwValueLen == 0) {
        ModifyReqHead("Content-Length", nullptr);
        ModifyReqHead("Content-Type", nullptr);
        if (m_pReqBody) memset(m_pReqBody, 0, m_dwReqBodyBufLen);
        m_dwReqBodyLen = 0;
        m_szBoundary[0] = '\0';
        m_dwBoundryLength = 0;
        CloseBodyFiles();
        m_dwMimeCount = m_dwCurMime = 0;
        if (m_pMimeUnitList) Pellum_DelArray(m_pMimeUnitList);
        m_pMimeUnitList = nullptr;
        return TRUE;
    }
    u8 byCount = (u8)(dwValueLen / sizeof(LANYX_MIME_UNIT));
    if (byCount == 0 || dwValueLen != byCount * sizeof(LANYX_MIME_UNIT)) {
        Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_MIME_BODY, dwValueLen[%d] != byNumOfMultiPart[%d] * sizeof(LANYX_MIME_UNIT)[%d]",
                  id, dwValueLen, byCount, (i32)sizeof(LANYX_MIME_UNIT));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    LANYX_MIME_UNIT* pUnits = (LANYX_MIME_UNIT*)lpValue;
    ZEM_UUID_T stUuid;
    if (ZEM_CreateUUID(&stUuid) != 0) memset(&stUuid, 1, sizeof(stUuid));
    memset(m_szBoundary, 0, sizeof(m_szBoundary));
    if (ZEM_UUIDToString(&stUuid, m_szBoundary, sizeof(m_szBoundary)) != 0) m_szBoundary[0] = '\0';
    m_dwBoundryLength = (u32)strlen(m_szBoundary);
    char szType[128];
    snprintf(szType, sizeof(szType), "multipart/form-data; boundary=%s", m_szBoundary);
    ModifyReqHead("Content-Type", szType);
    for (i32 i = byCount - 1; i >= 0; --i) {
        if (!pUnits[i].byIsFile) continue;
        char szPath[257] = {0};
        memcpy(szPath, pUnits[i].szFilePath, 256);
        i64 len = GetMimeFileLength(szPath);
        if (len < 0 || len >= 0x100000000ll) {
            ModifyReqHead("Content-Type", nullptr);
            Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_MIME_BODY GetMimeFileLength Failed, i[%d], len[%u]", id, i, (u32)len);
            return FALSE;
        }
        pUnits[i].dwDataLen = (u32)len;
    }
    CloseBodyFiles();
    if (m_pMimeUnitList) Pellum_DelArray(m_pMimeUnitList);
    m_pMimeUnitList = (HTTP_CLIENT_MIME_PART*)Pellum_NewArray(byCount * (u32)sizeof(HTTP_CLIENT_MIME_PART));
    if (m_pMimeUnitList == nullptr) {
        m_dwMimeCount = 0;
        Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_MIME_BODY, New m_pMimeUnitListFailed, byNumOfMultiPart[%d]", id, byCount);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(m_pMimeUnitList, 0, byCount * sizeof(HTTP_CLIENT_MIME_PART));
    m_dwMimeCount = byCount;
    m_dwCurMime = 0;
    for (u32 i = 0; i < byCount; ++i) {
        HTTP_CLIENT_MIME_PART& d = m_pMimeUnitList[i];
        const LANYX_MIME_UNIT& s = pUnits[i];
        memcpy(d.szContentType, s.szContentType, 31);
        memcpy(d.szName, s.szName, 255);
        memcpy(d.szFilePath, s.szFilePath, 255);
        d.byIsFile = s.byIsFile;
        d.dwDataLen = s.dwDataLen;
        d.pData = s.pData;
        const char* pSep = nullptr;
        for (const char* p = d.szFilePath; *p; ++p) {
            if (*p == '/' || *p == '\\') pSep = p;
        }
        ZEM_Strscpy(d.szFileName, pSep ? pSep + 1 : d.szFilePath, sizeof(d.szFileName));
        d.hFile = ZEM_INVALID_FILE;
        d.byState = 0;
        d.dwSent = 0;
        d.dwPartLen = d.dwDataLen;
    }
    i64 total = CalcMimeBodyLen(m_pMimeUnitList, m_dwMimeCount, m_dwBoundryLength);
    if (total < 0 || total >= 0x100000000ll) {
        Pellum_SetLastError(total < 0 ? OSTRIX_ERR_INVALID_PARAM : OSTRIX_ERR_BUFFER_SMALL);
        ModifyReqHead("Content-Type", nullptr);
        Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_MIME_BODY CalcMimeBodyLen Failed, byNumOfMultiPart[%d], m_dwBoundryLength[%d]", id,
                  byCount, m_dwBoundryLength);
        return FALSE;
    }
    if (!EnsureStreamBuffer(SETP "ENUM_HTTP_MIME_BODY new m_pReqBody Failed, m_dwReqBodyBufLen[%d]")) {
        ModifyReqHead("Content-Type", nullptr);
        return FALSE;
    }
    snprintf(m_szContentLength, sizeof(m_szContentLength), "%u", (u32)total);
    BOOL bRet = ModifyReqHead("Content-Length", m_szContentLength);
    Log_Write(LOG_LEVEL_DBG, SETP "ENUM_HTTP_MIME_BODY SUCC, iTotalbodyLen[%u], m_szContentLength[%s]", id, (u32)total,
              m_szContentLength);
    return bRet;
}

BOOL CHttpClientSession::SetFileBody(const void* lpValue, u32 dwValueLen)
{
    i32 id = GetIndex();
    if (lpValue == nullptr || dwValueLen == 0) {
        DropBody();
        Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_BODY_WITH_FILEPATH param error, lpValue == NULL || dwValueLen == 0", id);
        return FALSE;
    }
    if (dwValueLen > HTTP_CLIENT_FILE_PATH_LEN) {
        Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_BODY_WITH_FILEPATH dwValueLen > MAX_FILE_PATH_LEN", id);
        return FALSE;
    }
    if (m_hBodyFile != ZEM_INVALID_FILE) {
        ZEM_CloseFile(m_hBodyFile);
        m_hBodyFile = ZEM_INVALID_FILE;
    }
    memset(m_szBodyFilePath, 0, sizeof(m_szBodyFilePath));
    memcpy(m_szBodyFilePath, lpValue, dwValueLen);
    i64 len = GetMimeFileLength(m_szBodyFilePath);
    if (len < 0 || len >= 0x100000000ll) {
        ModifyReqHead("Content-Length", nullptr);
        Log_Write(LOG_LEVEL_ERR, SETP "ENUM_HTTP_BODY_WITH_FILEPATH file length error, actural len[%lld]", id, (long long)len);
        return FALSE;
    }
    if (!EnsureStreamBuffer(SETP "ENUM_HTTP_BODY_WITH_FILEPATH new m_pReqBody Failed, m_dwReqBodyBufLen[%d]")) {
        ModifyReqHead("Content-Length", nullptr);
        return FALSE;
    }
    snprintf(m_szContentLength, sizeof(m_szContentLength), "%u", (u32)len);
    BOOL bRet = ModifyReqHead("Content-Length", m_szContentLength);
    m_bFileBody = 1;
    m_dwFileState = 0;
    Log_Write(LOG_LEVEL_DBG, SETP "ENUM_HTTP_BODY_WITH_FILEPATH SUCC, iContentLen[%u]", id, (u32)len);
    return bRet;
}

BOOL CHttpClientSession::GetHttpParam(u32 dwCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen)
{
    i32 id = GetIndex();
    if (lpName == nullptr || dwNameLen == 0 || lpValue == nullptr || dwValueLen == 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetHttpParam, lpName[0x%lX], dwNameLen[%d], lpValue[0x%lX], dwValueLen[%d]",
                  id, LogPtr(lpName), dwNameLen, LogPtr(lpValue), dwValueLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char* pOut = (char*)lpValue;
    if (dwCmdType == ENUM_HTTP_REQ_HEAD) {
        for (u32 i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) {
            const char* pLine = m_szReqHead[i];
            size_t uLine = strlen(pLine);
            if (uLine <= dwNameLen || memcmp(pLine, lpName, dwNameLen) != 0) continue;
            const char* pColon = strchr(pLine + dwNameLen, ':');
            if (pColon == nullptr) continue;
            const char* pValue = pColon + 1;
            while (*pValue == ' ') ++pValue;
            if (*pValue == '\0') continue;
            u32 dwSrc = (u32)strlen(pValue);
            if (dwValueLen < dwSrc) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetHttpParam, dwValueLen[%d] >= dwSrcValueLen[%d]", id, dwValueLen, dwSrc);
                Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
                return FALSE;
            }
            memcpy(pOut, pValue, dwSrc);
            for (u32 k = 0; k < dwSrc; ++k) {
                if (pOut[k] == '\r' || pOut[k] == '\n') pOut[k] = '\0';
            }
            if (dwSrc < dwValueLen) pOut[dwSrc] = '\0';
            return TRUE;
        }
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (dwCmdType == ENUM_HTTP_AUTHORIZATION) {
        size_t n = strlen(m_szLastAuth);
        if (n == 0 || dwValueLen <= n) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        memcpy(pOut, m_szLastAuth, n + 1);
        return TRUE;
    }
    if (!m_bHeadCompleted) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetHttpParam, m_bHeadCompleted == FALSE", id);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    char szName[256] = {0};
    if (dwNameLen >= sizeof(szName)) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(szName, lpName, dwNameLen);
    szName[strnlen(szName, dwNameLen)] = '\0';
    return Utils_GetHeadValue(m_szRespHead, szName, (u32)strlen(szName), pOut, dwValueLen);
}

} // namespace Ostrix

#include "lanyxglobal.h"
