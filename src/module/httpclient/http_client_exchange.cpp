// HTTP client exchange on the caller's thread: flow, request head and body
// sending (memory, file, multipart), choice of the body receive, the short
// form and the HTTP/2 seam.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/http_text_utils.h"
#include "httpclient/http2_client.h"
#include "httpclient/http_client_session.h"
#include "httpclient/httpclient_mgr.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "zem_error.h"
#include "zem_string.h"
#include "zem_time.h"

namespace Ostrix {

BOOL CHttpClientSession::ApplyCredentials(u32 dwIterCount, const char* pWho)
{
    if (m_byHttpAuthen == LANYX_HTTP_AUTHEN_BASIC) return ProcessBasicAuthen();
    if (m_byHttpAuthen >= LANYX_HTTP_AUTHEN_DIGEST) {
        if (m_szRealm[0] && m_szNonce[0] && (m_bDegistEfficFirst == 1 || dwIterCount != 0)) {
            ProcessDigestAuthen(nullptr);
        } else {
            ModifyReqHead("Authorization", nullptr);
            Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::%s, Delete Authorization, m_bDegistEfficFirst[%d], dwIterCount[%d]",
                      GetIndex(), pWho, m_bDegistEfficFirst, dwIterCount);
        }
    }
    return TRUE;
}

BOOL CHttpClientSession::ShortLinkExchangeEx(LANYX_HTTP_SHORT_EXCHANGE_EX* pRecord, u32 dwIterCount)
{
    i32 id = GetIndex();
    m_bReadToClose = 0;
    m_bHeadCompleted = 0;
    m_bFirst = 1;
    m_fnCB = pRecord->fnCB;
    m_pUserData = pRecord->pUserData;
    m_bPlainCallback = pRecord->byPlainCallback;
    if (pRecord->dwReqUrlLen > HTTP_CLIENT_URL_LEN) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchangeEx, Invalid dwReqUrlLen[%d]", id, pRecord->dwReqUrlLen);
        return FALSE;
    }
    m_byHttpMothod = pRecord->byHttpMethod;
    if (!ParseUrl(pRecord->lpReqUrl, pRecord->byNeedUrlEncode)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchangeEx, ParseUrl, Failed", id);
        return FALSE;
    }
    ApplyCredentials(dwIterCount, "ShortLinkExchangeEx");
    BOOL bRet = HttpShortLinkEx();
    SettleReplyBody();
    if (bRet && GetStatusCode() == 401 && dwIterCount == 0 && m_szUserName[0] && m_szPassword[0]
        && ParseAuthenticate(m_szRespHead)) {
        if (m_bCloseLink) {
            DestroyClientLink();
            m_bCloseLink = 0;
        }
        ResetMimeParts();
        m_dwFileState = 0;
        Log_Write(LOG_LEVEL_INF, "[%d]CHttpClientSession::ShortLinkExchangeEx, Exchange Again", id);
        bRet = ShortLinkExchangeEx(pRecord, dwIterCount + 1);
        if (m_bBasicThisExchange && m_byHttpAuthen != LANYX_HTTP_AUTHEN_BASIC) ModifyReqHead("Authorization", nullptr);
        m_bBasicThisExchange = 0;
    }
    if (bRet && dwIterCount == 0) {
        pRecord->dwHttpStatus = GetStatusCode();
        if (ProcessOutBuffer(pRecord)) {
            Pellum_SetLastError(OSTRIX_ERR_SUCC);
        } else {
            bRet = FALSE;
        }
    }
    if (m_bCloseLink && !(m_bRecvStarted.load() && !m_bRecvFinished.load())) {
        DestroyClientLink();
        m_bCloseLink = 0;
    }
    return bRet;
}

BOOL CHttpClientSession::SendHead(CLinkBase* pLink)
{
    u32 dwLen = (u32)strlen(m_szReqLine) + 2;
    for (u32 i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) dwLen += (u32)strlen(m_szReqHead[i]);
    char* pBuf = (char*)Pellum_NewArray(dwLen + 1);
    if (pBuf == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::SendHead, New pSendBuf Failed, dwSendLen[%d]", GetIndex(), dwLen);
        return FALSE;
    }
    u32 o = 0;
    auto Put = [&](const char* p) {
        size_t n = strlen(p);
        memcpy(pBuf + o, p, n);
        o += (u32)n;
    };
    Put(m_szReqLine);
    for (u32 i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) Put(m_szReqHead[i]);
    Put("\r\n");
    BOOL bRet = TRUE;
    if (m_byAsync) {
        LINK_SEND_BUF stSend;
        memset(&stSend, 0, sizeof(stSend));
        stSend.pBuf = pBuf;
        stSend.dwBufLen = stSend.dwSendLen = o;
        i32 iSent = m_pLongLink ? m_pLongLink->SendData(&stSend, 0) : -1;
        if (iSent != (i32)o) {
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::Start, SendNakeData Failed, Error[%d]", GetIndex(), Pellum_GetLastError());
            bRet = FALSE;
        }
    } else if (Pellum_SendDataByLink(pLink, (const u8*)pBuf, (i32)o, 0) != (i32)o) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::SendHead, Pellum_SendDataByLink Failed, dwSendLen[%d], Error[%d]", GetIndex(),
                  o, Pellum_GetLastError());
        bRet = FALSE;
    }
    Pellum_DelArray(pBuf);
    return bRet;
}

BOOL CHttpClientSession::AdjustBuf(u32 dwNeed, u8** ppBuf, u32* pdwSize, BOOL bGrow)
{
    u32 dwSize = *pdwSize;
    if (dwSize != 0 && *ppBuf != nullptr && (bGrow ? dwNeed < dwSize : dwNeed <= dwSize)) return TRUE;
    if (dwNeed >= HTTP_CLIENT_ADJUST_LIMIT) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::AdjustBuf, Invalid dwAdjustSize[%d], ZIRBO_NOENOUGH_BUF", GetIndex(), dwNeed);
        return FALSE;
    }
    u32 dwNew;
    if (bGrow) {
        dwNew = dwSize >= 4096 ? (dwSize * 2) & ~4095u : 4096;
        if (dwNew <= dwNeed) dwNew = (dwNeed + 4096) & ~4095u;
    } else {
        dwNew = dwNeed == 0 ? 4096 : (dwNeed + 4095) & ~4095u;
    }
    if (dwNew > HTTP_CLIENT_ADJUST_LIMIT) dwNew = HTTP_CLIENT_ADJUST_LIMIT;
    u8* pNew = (u8*)Pellum_NewArray(dwNew + 1);
    if (pNew == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::AdjustReplyBuff, New pTemp Failed, dwAdjustSize[%d]", GetIndex(), dwNew);
        return FALSE;
    }
    memset(pNew, 0, dwNew + 1);
    if (*ppBuf) {
        memcpy(pNew, *ppBuf, dwSize < dwNew ? dwSize : dwNew);
        Pellum_DelArray(*ppBuf);
    }
    *ppBuf = pNew;
    *pdwSize = dwNew;
    return TRUE;
}

void CHttpClientSession::PackMimePartHead(char** ppCursor, const HTTP_CLIENT_MIME_PART* pPart)
{
    char* p = *ppCursor;
    if (pPart->szFileName[0] == '\0')
        p += sprintf(p, "Content-Disposition: form-data; name=\"%s\"\r\n", pPart->szName);
    else
        p += sprintf(p, "Content-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n", pPart->szName, pPart->szFileName);
    if (!m_bMimeNoContentType) p += sprintf(p, "Content-Type: %s\r\n", pPart->szContentType);
    if (!m_bMimeNoContentLength) p += sprintf(p, "Content-Length: %u\r\n", pPart->byIsFile ? pPart->dwPartLen : pPart->dwDataLen);
    p += sprintf(p, "\r\n");
    *ppCursor = p;
}

BOOL CHttpClientSession::IsUseContenLen(const u8* pBuf, u32 dwLen)
{
    const u8* pBlank = Utils_FindBin(pBuf, DOUBLE_UTILS_CRLF, dwLen);
    if (pBlank == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::IsUseContenLen, No DOUBLE_UTILS_CRLF, dwBuffLen[%d]", GetIndex(), dwLen);
        return FALSE;
    }
    u32 dwHead = (u32)(pBlank - pBuf) + 4;
    const u8* pField = Utils_FindBin(pBuf, "Content-Length:", dwHead);
    if (pField == nullptr) return FALSE;
    const u8* pStop = Utils_FindBin(pField, UTILS_CRLF, dwHead - (u32)(pField - pBuf));
    if (pStop == nullptr || pStop - pField - 15 > 15) return FALSE;
    char szNum[16] = {0};
    memcpy(szNum, pField + 15, (size_t)(pStop - pField - 15));
    u64 n = strtoull(szNum, nullptr, 10);
    u64 have = dwLen - dwHead;
    return have == n || have == n + 2;
}

i32 CHttpClientSession::GetNextNonMimeData(u32* pdwLen, ZEM_FILE* phFile)
{
    i32 id = GetIndex();
    *pdwLen = 0;
    if (m_pReqBody == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextNonMimeData, m_pReqBody == NULL", id);
        return 0;
    }
    if (m_dwFileState == 0) {
        m_hBodyFile = ZEM_OpenFile(m_szBodyFilePath, ZEM_FOPEN_READ, 0);
        if (m_hBodyFile == ZEM_INVALID_FILE) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextNonMimeData, ZEM_OpenFile Failed, syserror[%d]", id, ZEM_GetLastError());
            *phFile = ZEM_INVALID_FILE;
            Pellum_SetLastError(OSTRIX_ERR_FILE);
            return 0;
        }
        ZEM_FILESTAT_T st;
        if (ZEM_FileStat(m_hBodyFile, &st) != 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextNonMimeData, ZEM_FileStat Failed, syserror[%d]", id, ZEM_GetLastError());
            ZEM_CloseFile(m_hBodyFile);
            m_hBodyFile = *phFile = ZEM_INVALID_FILE;
            Pellum_SetLastError(OSTRIX_ERR_FILE);
            return 0;
        }
        m_dwFileSize = (u32)st.qwSize;
        m_dwFileRead = 0;
        m_dwFileState = 1;
        *phFile = m_hBodyFile;
    }
    if (m_dwFileState == 2 || m_hBodyFile == ZEM_INVALID_FILE) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextNonMimeData, ZEM_ReadFile Failed, syserror[%d]", id, 6);
        Pellum_SetLastError(OSTRIX_ERR_FILE);
        return 0;
    }
    u32 dwWant = m_dwFileSize - m_dwFileRead;
    if (dwWant > m_dwReqBodyBufLen) dwWant = m_dwReqBodyBufLen;
    u32 dwGot = 0;
    if (dwWant > 0 && ZEM_ReadFile(m_hBodyFile, m_pReqBody, dwWant, &dwGot) != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextNonMimeData, ZEM_ReadFile Failed, syserror[%d]", id, ZEM_GetLastError());
        dwGot = (u32)-1;
    } else if (dwGot != dwWant) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextNonMimeData, dwOnceReadLen[%d] != NumberOfBytesRead[%d]", id, dwWant, dwGot);
        dwGot = (u32)-1;
    }
    if (dwGot == (u32)-1) {
        ZEM_CloseFile(m_hBodyFile);
        m_hBodyFile = *phFile = ZEM_INVALID_FILE;
        Pellum_SetLastError(OSTRIX_ERR_FILE);
        return 0;
    }
    m_dwFileRead += dwGot;
    *pdwLen = dwGot;
    if (m_dwFileRead >= m_dwFileSize) {
        m_dwFileState = 2;
        ZEM_CloseFile(m_hBodyFile);
        m_hBodyFile = *phFile = ZEM_INVALID_FILE;
        return 2;
    }
    return 1;
}

// One piece through the client link or the long link; the bytes sent, -1 on failure.
i32 CHttpClientSession::SendPiece(const u8* pBuf, u32 dwLen, u32 dwTimeout)
{
    if (m_byAsync) {
        if (m_pLongLink == nullptr) return -1;
        LINK_SEND_BUF stSend;
        memset(&stSend, 0, sizeof(stSend));
        stSend.pBuf = (char*)pBuf;
        stSend.dwBufLen = stSend.dwSendLen = dwLen;
        return m_pLongLink->SendData(&stSend, dwTimeout);
    }
    return Pellum_SendDataByLink(m_pLink, pBuf, (i32)dwLen, dwTimeout);
}

// The streamed body; *pbRetry is set when a failed send may be repeated.
BOOL CHttpClientSession::StreamedSend(CLinkBase* pLink, BOOL* pbRetry)
{
    (void)pLink;
    i32 id = GetIndex();
    *pbRetry = FALSE;
    i64 iBudget = m_dwSendTimeOut;
    i32 iRet = 1;
    while (iRet != 2 && !m_bStop.load()) {
        u32 dwLen = 0;
        ZEM_FILE hFile = ZEM_INVALID_FILE;
        iRet = m_bFileBody ? GetNextNonMimeData(&dwLen, &hFile) : GetNextMimeData(&dwLen, &hFile);
        m_dwReqBodyLen = dwLen;
        if (iRet == 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkEx, GetNextMimeData, Failed", id);
            return FALSE;
        }
        if ((iRet != 1 && iRet != 2) || dwLen == 0) continue;
        u32 dwSent = 0;
        if (m_dwSendTimeOut <= HTTP_CLIENT_SEND_SLICE) {
            i32 r = SendPiece(m_pReqBody, dwLen, 0);
            dwSent = r > 0 ? (u32)r : 0;
        } else {
            while (iBudget > 0 && dwSent < dwLen && !m_bStop.load()) {
                u32 dwSlice = iBudget < HTTP_CLIENT_SEND_SLICE ? (u32)iBudget : HTTP_CLIENT_SEND_SLICE;
                u32 t0 = ZEM_GetTimeTick();
                i32 r = SendPiece(m_pReqBody + dwSent, dwLen - dwSent, dwSlice);
                iBudget -= (i64)(ZEM_GetTimeTick() - t0);
                if (r <= 0) {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkEx, Pellum_SendDataByLink Failed, Error[%d] sysErr[%d]", id,
                              Pellum_GetLastError(), 0);
                    break;
                }
                dwSent += (u32)r;
            }
        }
        if (m_bStop.load()) return FALSE;
        if (dwSent != dwLen) {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CHttpClientSession::HttpShortLinkEx, Pellum_SendDataByLink Failed, m_dwReqBodyLen[%d], nHaveSendLen[%d], Error[%d]",
                      id, dwLen, dwSent, Pellum_GetLastError());
            *pbRetry = Pellum_GetLastError() != OSTRIX_ERR_TIMEOUT;
            return FALSE;
        }
    }
    return !m_bStop.load();
}

BOOL CHttpClientSession::DoH2Exchange()
{
    i32 id = GetIndex();
    m_bNeedH1 = 1;
    if (m_dwHttpVersion != 1) return FALSE;
    CH2ClientMgr* pMgr = GetH2ClientMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::DoH2Exchange, Create Failed, Error[%d]", id, Pellum_GetLastError());
        return FALSE;
    }
    H2_CONNECT_PARAM stTarget;
    memset(&stTarget, 0, sizeof(stTarget));
    ZEM_Strscpy(stTarget.szAddr, m_szIPAddr, sizeof(stTarget.szAddr));
    stTarget.wPort = (u16)m_wHttpPort;
    stTarget.byTls = m_byHttps;
    stTarget.dwSendTimeOut = m_dwSendTimeOut;
    stTarget.dwRecvTimeOut = m_dwRecvTimeOut;
    stTarget.dwConnectTimeOut = m_dwConnectTimeOut;
    stTarget.byVerifyMode = m_byVerifyMode;
    stTarget.byCertFileType = m_byCertFileType;
    stTarget.byKeyFileType = m_byKeyFileType;
    stTarget.pAlpnList = (char*)m_byAlpn;
    stTarget.dwAlpnListLen = m_dwAlpnLen;
    stTarget.pUserCertFile = m_szCertFile;
    stTarget.pUserKeyFile = m_szKeyFile;
    stTarget.pCAFile = m_szCAFile;
    // A clear-text upgrade asks for this exchange's target with its Host field.
    char szHost[HTTP_CLIENT_HEAD_LINE_LEN] = {0};
    for (u32 i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) {
        if (strncasecmp(m_szReqHead[i], "Host:", 5) != 0) continue;
        const char* v = m_szReqHead[i] + 5;
        while (*v == ' ' || *v == '\t') ++v;
        size_t n = strcspn(v, "\r\n");
        memcpy(szHost, v, n < sizeof(szHost) ? n : sizeof(szHost) - 1);
        break;
    }
    stTarget.pUpgradeHost = szHost;
    stTarget.pUpgradePath = m_szUrlPath;
    u32 dwAnswer = H2_CREATE_FAILED;
    i32 iHandle = pMgr->Create(&stTarget, &dwAnswer);
    m_bNeedH1 = dwAnswer == H2_CREATE_NOT_H2;
    if (iHandle == -1) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::DoH2Exchange, Create Failed, Error[%d]", id, Pellum_GetLastError());
        return FALSE;
    }
    m_iH2Handle = iHandle;
    m_bNeedH1 = 0;
    H2_REQUEST* pReq = (H2_REQUEST*)Pellum_NewArray(sizeof(H2_REQUEST));
    if (pReq == nullptr) {
        pMgr->Destroy(iHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(pReq, 0, sizeof(*pReq));
    memcpy(pReq->szHead, m_szReqHead, sizeof(pReq->szHead));
    pReq->dwLineCount = H2_REQ_HEAD_SLOTS;
    pReq->pBody = m_pReqBody;
    pReq->dwBodyLen = m_dwReqBodyLen;
    pReq->byMethod = m_byHttpMothod;
    ZEM_Strscpy(pReq->szPath, m_szUrlPath, sizeof(pReq->szPath));
    pReq->dwRecvTimeOut = m_dwRecvTimeOut;
    m_struStorage.Reset();
    u32 dwStreamId = 0;
    BOOL bUnprocessed = FALSE;
    BOOL bRet = pMgr->SendWithRecv(iHandle, pReq, &m_struStorage, &dwStreamId, &bUnprocessed);
    m_dwH2StreamID = dwStreamId;
    if (!bRet && bUnprocessed) {
        // The server's GOAWAY left the request unprocessed: this handle goes on over HTTP/1.1.
        Log_Write(LOG_LEVEL_INF, "[%d]CHttpClientSession::DoH2Exchange, stream[%d] not processed by the server, HTTP/1.1", id, dwStreamId);
        m_bNeedH1 = 1;
    }
    // The use goes back after every exchange: the connection stays pooled for the next one.
    u32 dwKeep = Pellum_GetLastError();
    pMgr->Destroy(iHandle);
    Pellum_SetLastError(dwKeep);
    Pellum_DelArray(pReq);
    if (!bRet) return FALSE;
    // The decoded head becomes the response head text; the body the reply body.
    memset(m_szRespHead, 0, sizeof(m_szRespHead));
    if (m_struStorage.m_dwHeadLen + 2 >= sizeof(m_szRespHead)) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::DoH2Exchange, head too long, dwHeadLen[%d]", id, m_struStorage.m_dwHeadLen);
        return FALSE;
    }
    if (m_struStorage.m_dwHeadLen > 0) memcpy(m_szRespHead, m_struStorage.m_pHead, m_struStorage.m_dwHeadLen);
    memcpy(m_szRespHead + m_struStorage.m_dwHeadLen, "\r\n", 2);
    m_bHeadCompleted = 1;
    m_bCloseLink = 0;
    if (!GetReplyBuff(m_struStorage.m_dwBodyLen)) return FALSE;
    if (m_struStorage.m_dwBodyLen > 0) memcpy(m_pReplyBody, m_struStorage.m_pBody, m_struStorage.m_dwBodyLen);
    NoteReplyWritten(m_struStorage.m_dwBodyLen);
    m_struStorage.Reset();
    return TRUE;
}

BOOL CHttpClientSession::HttpShortLinkEx()
{
    i32 id = GetIndex();
    m_dwEncodingAt = ~0u;
    if (!m_bNeedH1 && DoH2Exchange()) return TRUE;
    if (!m_bNeedH1) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkEx, m_bNeedH1 == FALSE", id);
        return FALSE;
    }
    // An asynchronous exchange's long link is not this form's.
    if (m_pLongLink != nullptr && m_byAsync) {
        DestroyClientLink();
        m_byAsync = 0;
    }
    if (m_pLongLink != nullptr && (m_bRecvFinished.load() || !m_bRecvStarted.load())) DestroyClientLink();
    memset(m_szRespHead, 0, sizeof(m_szRespHead));
    m_bHeadCompleted = 0;
    m_bCloseLink = 0;
    m_bMultipartReply = 0;
    BeginReplyDefer();
    m_dwReplyBodyLen = 0;
    if (m_pLink == nullptr) {
        m_pLink = CreateLink();
        if (m_pLink == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkEx, CreateLink, Failed, Error[%d]", id, Pellum_GetLastError());
            return FALSE;
        }
    }
    BOOL bStreamed = m_bFileBody || m_dwMimeCount > 0;
    BOOL bHoldBody = bStreamed && NeedDigestChallenge();
    if (bHoldBody) ModifyReqHead("Content-Length", nullptr);
    if (m_byHttpMothod == LANYX_HTTP_METHOD_POST && !HasReqHead("Content-Length")) ModifyReqHead("Content-Length", "0");
    // A stopped exchange fails with the code of a session that refuses the call.
    auto Stopped = [&](const char* pText) -> BOOL {
        Log_Write(LOG_LEVEL_ERR, pText, id);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    };
    auto Retry = [&](const char* pText) -> BOOL {
        DestroyClientLink();
        if (m_bFirst && Pellum_GetLastError() != OSTRIX_ERR_TIMEOUT && !m_bStop.load()) {
            Log_Write(LOG_LEVEL_DBG, pText, id);
            m_bFirst = 0;
            ResetMimeParts();
            m_dwFileState = 0;
            return HttpShortLinkEx();
        }
        return FALSE;
    };
    if (!SendHead(m_pLink)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkEx, SendHead Failed, DestroyLink, Error[%d]", id, Pellum_GetLastError());
        DestroyClientLink();
        if (m_bFirst) {
            Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::HttpShortLinkEx, m_bFirst is TRUE, Recall HttpShortLinkEx", id);
            m_bFirst = 0;
            if (bHoldBody) ModifyReqHead("Content-Length", m_szContentLength);
            return HttpShortLinkEx();
        }
        return FALSE;
    }
    if (bHoldBody) ModifyReqHead("Content-Length", m_szContentLength);
    if (bStreamed && !bHoldBody) {
        BOOL bRetry = FALSE;
        if (!StreamedSend(m_pLink, &bRetry)) {
            CloseBodyFiles();
            if (m_bStop.load()) return Stopped("[%d]CHttpClientSession::HttpShortLinkEx, m_bStop is TRUE, Exit");
            if (!bRetry) {
                DestroyClientLink();
                return FALSE;
            }
            if (m_pReqBody) memset(m_pReqBody, 0, m_dwReqBodyBufLen);
            m_dwReqBodyLen = 0;
            return Retry("[%d]CHttpClientSession::HttpShortLinkEx, m_bFirst = TRUE, Call HttpShortLinkEx Again");
        }
    } else if (!bStreamed) {
        u32 dwDone = 0;
        while (dwDone < m_dwReqBodyLen && !m_bStop.load()) {
            u32 dwPiece = m_dwReqBodyLen - dwDone;
            if (dwPiece > HTTP_CLIENT_MEM_PIECE) dwPiece = HTTP_CLIENT_MEM_PIECE;
            i32 r = Pellum_SendDataByLink(m_pLink, m_pReqBody + dwDone, (i32)dwPiece, 0);
            if (r != (i32)dwPiece) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkEx, Pellum_SendDataByLink Failed, Error[%d], dwOnceSendLen[%d]", id,
                          Pellum_GetLastError(), dwPiece);
                return Retry("[%d]CHttpClientSession::HttpShortLinkEx, m_bFirst = TRUE, Call HttpShortLinkEx Again");
            }
            dwDone += dwPiece;
            if (dwPiece >= 0x10000)
                Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::HttpShortLinkEx, %dKB Alreay Send, Rest %dKB", id, dwDone / 1024,
                          (m_dwReqBodyLen - dwDone) / 1024);
        }
    }
    if (m_bStop.load()) return Stopped("[%d]CHttpClientSession::HttpShortLinkEx, m_bStop is TRUE, Exit");
    u32 dwRecvLen = 0, dwHeadLen = 0, bChunked = 0;
    i64 iContentLen = -1;
    u32 dwBegin = ZEM_GetTimeTick();
    if (!RecvHttpHeader(m_pLink, &dwRecvLen, &dwHeadLen, &iContentLen, &bChunked)) {
        u32 dwErr = Pellum_GetLastError();
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkEx, RecvHttpHeader Failed, dwRecvLen[%d], Error[%d]", id, dwRecvLen, dwErr);
        DestroyClientLink();
        // A head that arrived but is refused is not asked for again.
        if (m_bStop.load()) {
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return FALSE;
        }
        if (dwErr == OSTRIX_ERR_TIMEOUT || dwErr == OSTRIX_ERR_BAD_DATA || dwErr == OSTRIX_ERR_BUFFER_SMALL || !m_bFirst)
            return FALSE;
        m_bFirst = 0;
        ResetMimeParts();
        m_dwFileState = 0;
        BOOL bRet = HttpShortLinkEx();
        if (!bRet && Pellum_GetLastError() == OSTRIX_ERR_SUCC) Pellum_SetLastError(dwErr);
        return bRet;
    }
    Log_Write(LOG_LEVEL_DBG,
              "[%d]CHttpClientSession::HttpShortLinkEx, RecvHttpHeader SUCC, m_fnCB[0x%lX], m_pLink[0x%lX], dwRecvedLen[%d], dwHeadLen[%d], "
              "iContentLen[%d], bChunked[%d]",
              id, LogPtr(m_fnCB), LogPtr(m_pLink), dwRecvLen, dwHeadLen, (i32)iContentLen, bChunked);
    if (m_bStop.load()) return Stopped("[%d]CHttpClientSession::HttpShortLinkEx, m_bStop is TRUE, Exit2");
    BOOL bRet;
    if (m_fnCB != nullptr && m_bPlainCallback == 0) {
        if (m_bRecvStarted.load() && !m_bRecvFinished.load()) return FALSE;
        if (m_bFirst && GetStatusCode() == 401) {
            m_bFirst = 0;
            m_bCloseLink = 1;
            return TRUE;
        }
        // A reply without a body (by its status, the HEAD request or a length of 0) starts no receiver.
        if (iContentLen == 0 && !bChunked) {
            ClearReplyBody();
            m_dwReplyBodyLen = 0;
            return TRUE;
        }
        m_dwRecvedLen = dwRecvLen;
        m_dwHeadLen = dwHeadLen;
        return StartMimeReceiver();
    }
    if (bChunked) {
        bRet = RecvHttpChunkBody(m_pLink, dwRecvLen, dwHeadLen, dwBegin);
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::HttpShortLinkEx, RecvHttpChunkBody, bRet[%d], dwRecvedLen[%d], dwHeadLen[%d]", id, bRet,
                  dwRecvLen, dwHeadLen);
    } else if (iContentLen > 0) {
        bRet = RecvHttpBody(m_pLink, dwRecvLen, dwHeadLen, iContentLen, dwBegin);
    } else if (iContentLen == -1 && (m_bReadToClose || m_bCloseLink)) {
        // A body that ends with the connection is read to its end; the link goes with it.
        bRet = RecvHttpBody(m_pLink, dwRecvLen, dwHeadLen, -1, dwBegin);
        m_bCloseLink = 1;
    } else {
        ClearReplyBody();
        m_dwReplyBodyLen = 0;
        bRet = TRUE;
    }
    if (!bRet) DestroyClientLink();
    // A body receive that a stop ended fails as a stopped exchange.
    if (!bRet && m_bStop.load()) Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    CloseBodyFiles();
    return bRet;
}

i32 CHttpClientSession::ShortLinkExchange(LANYX_HTTP_SHORT_EXCHANGE* pShort)
{
    i32 id = GetIndex();
    LANYX_HTTP_SHORT_EXCHANGE_EX stEx;
    memset(&stEx, 0, sizeof(stEx));
    stEx.lpReqUrl = pShort->lpReqUrl;
    stEx.dwReqUrlLen = pShort->dwReqUrlLen;
    stEx.byHttpMethod = pShort->byHttpMethod;
    if (!ShortLinkExchangeEx(&stEx, 0)) return -1;
    if (pShort->dwOutBufLen < stEx.dwOutBufLen) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchange, pShortParam->dwOutBufLen[%d] < struEx.dwOutBufLen[%d]", id,
                  pShort->dwOutBufLen, stEx.dwOutBufLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (stEx.dwOutBufLen != 0 && pShort->lpOutBuf == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchange, struEx.dwOutBufLen[%d] != 0 && NULL == pShortParam->lpOutBuf", id,
                  stEx.dwOutBufLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (stEx.dwOutBufLen != 0) memcpy(pShort->lpOutBuf, stEx.lpOutBuf, stEx.dwOutBufLen);
    if (pShort->lpHeadBuf != nullptr) {
        size_t n = strlen(m_szRespHead);
        if (pShort->dwHeadBufLen >= n) memcpy(pShort->lpHeadBuf, m_szRespHead, n);
    }
    pShort->dwRecvLen = stEx.dwOutBufLen;
    return (i32)stEx.dwHttpStatus;
}

} // namespace Ostrix
