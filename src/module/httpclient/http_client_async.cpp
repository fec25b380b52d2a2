// HTTP client asynchronous exchange: the request goes out on the caller's
// thread, the response is gathered on the long link's receive thread.
#include <cstring>

#include "httpclient/http_client_response.h"
#include "httpclient/http_client_session.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"

namespace Ostrix {

BOOL CHttpClientSession::AsyncRecvCB(void* pUser, char* pData, u32 dwDataLen, u32 dwStatus)
{
    if (dwStatus == LONG_LINK_STATUS_TIMEOUT) return TRUE;
    return ((CHttpClientSession*)pUser)->ProcessRecvDataAsync((const u8*)pData, dwDataLen, dwStatus);
}

BOOL CHttpClientSession::ProcessRecvDataAsync(const u8* pData, u32 dwLen, u32 dwStatus)
{
    i32 id = GetIndex();
    if (dwStatus != 0) {
        if (AsyncOver()) return FALSE;   // finished: the waiting thread owns the state
        m_bCloseLink = 1;
        BOOL bWhole = m_bHeadCompleted == 1 && !m_bAsyncChunked && m_iContentLen < 0;
        if (m_bHeadCompleted == 1 && !bWhole && !AsyncOver()) m_bHeadCompleted = 2;   // cut before its end
        if (bWhole) m_dwReplyBodyLen = m_dwAsyncRecved;
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessRecvDataAsync Failed, dwStatus[%d]", id, dwStatus);
        FinishAsync();
        return FALSE;
    }
    if (AsyncOver()) return TRUE;
    if (!m_bHeadCompleted) {
        // Whatever fits is kept; a head that does not end there is refused. Interim replies are dropped
        // and the head buffer takes the rest of the block.
        HTTP_CLIENT_HEAD_INFO st;
        while (true) {
            u32 dwRoom = HTTP_CLIENT_RESP_HEAD_LEN - 1 - m_dwAsyncRecved;
            u32 dwTake = dwLen < dwRoom ? dwLen : dwRoom;
            if (dwTake) memcpy(m_szRespHead + m_dwAsyncRecved, pData, dwTake);
            m_dwAsyncRecved += dwTake;
            pData += dwTake;
            dwLen -= dwTake;
            HttpClient_ParseHead(m_szRespHead, m_dwAsyncRecved, &st);
            if (!st.bComplete) {
                if (m_dwAsyncRecved >= HTTP_CLIENT_RESP_HEAD_LEN - 1) {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessRecvDataAsync, head too long, ZIRBO_NOENOUGH_BUF", id);
                    m_bCloseLink = 1;
                    m_bHeadCompleted = 3;
                    FinishAsync();
                    return FALSE;
                }
                return TRUE;
            }
            if (!st.bInterim) break;
            if (++m_dwInterimSeen > HTTP_CLIENT_MAX_INTERIM) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessRecvDataAsync, more than %d interim replies", id, HTTP_CLIENT_MAX_INTERIM);
                m_bCloseLink = 1;
                m_bHeadCompleted = 4;
                FinishAsync();
                return FALSE;
            }
            u32 dwRest = m_dwAsyncRecved - st.dwHeadLen;
            memmove(m_szRespHead, m_szRespHead + st.dwHeadLen, dwRest);
            memset(m_szRespHead + dwRest, 0, m_dwAsyncRecved - dwRest);
            m_dwAsyncRecved = dwRest;
        }
        // 1xx, 204, 304 and any reply to HEAD end at their head, whatever their framing fields say.
        BOOL bNoBody = st.bNoBody || m_byHttpMothod == LANYX_HTTP_METHOD_HEAD;
        if (!st.bStatusLineOk || (!bNoBody && st.iContentLen == HTTP_CLIENT_LEN_INVALID)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessRecvDataAsync, bad head, ZIRBO_NETWORK_ERRORDATA", id);
            m_bCloseLink = 1;
            m_bHeadCompleted = 4;
            FinishAsync();
            return FALSE;
        }
        if (bNoBody) {
            st.iContentLen = 0;
            st.bChunked = 0;
            st.bReadToClose = 0;
            if (st.dwStatus == 101) m_bCloseLink = 1;   // the link speaks another protocol now
        }
        m_bHeadCompleted = 1;
        m_bReadToClose = st.bReadToClose;
        m_iContentLen = st.iContentLen == HTTP_CLIENT_LEN_OVERFLOW ? 0x7FFFFFFFFFFFFFFFll : st.iContentLen;
        m_bAsyncChunked = st.bChunked;
        if (!GetReplyBuff(m_bAsyncChunked ? 0 : (m_iContentLen < 0 ? 0 : m_iContentLen))) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessRecvDataAsync, GetReplyBuff Failed, m_iContentLen[%lld]", id,
                      (long long)m_iContentLen);
            m_bCloseLink = 1;
            m_bHeadCompleted = 5;
            FinishAsync();
            return FALSE;
        }
        m_dwReplyDirty = ~0u;
        m_bMultipartReply = st.bMultipart;
        if (st.bCloseLink) m_bCloseLink = 1;
        u32 dwBody = m_dwAsyncRecved - st.dwHeadLen;
        if (m_iContentLen == 0 || (!m_bAsyncChunked && m_iContentLen == -1 && !m_bReadToClose && !m_bCloseLink)) {
            if (m_pReplyBody) memset(m_pReplyBody, 0, m_dwReplyBufSize);
            m_dwReplyBodyLen = 0;
            if (dwBody > 0 || dwLen > 0) m_bCloseLink = 1;   // bytes beyond the response: the link is not reused
            if (dwBody > 0) memset(m_szRespHead + st.dwHeadLen, 0, dwBody);
            BOOL bKeep = !m_bCloseLink;   // read before the post: the woken caller resets it
            FinishAsync();
            return bKeep;
        }
        // Body bytes that came with the head go first.
        m_dwAsyncRecved = 0;
        m_dwReplyBodyLen = 0;
        // The head buffer is left holding the head alone before the body can
        // finish the response and wake the caller, who then owns that buffer.
        u8 byBody[HTTP_CLIENT_RESP_HEAD_LEN];
        memcpy(byBody, m_szRespHead + st.dwHeadLen, dwBody);
        memset(m_szRespHead + st.dwHeadLen, 0, dwBody);
        BOOL bDone = FALSE;   // this response, not the flag, which the next exchange clears
        BOOL bGoOn = AppendAsyncBody(byBody, dwBody, &bDone);
        if (!bGoOn || bDone || AsyncOver() || dwLen == 0) return bGoOn;
    }
    return AppendAsyncBody(pData, dwLen);
}

// Adds body bytes; FALSE once the response failed, *pbDone TRUE once it is finished.
BOOL CHttpClientSession::AppendAsyncBody(const u8* pData, u32 dwLen, BOOL* pbDone)
{
    BOOL bGrowing = m_bAsyncChunked || m_iContentLen < 0;
    if (bGrowing && (u64)m_dwAsyncRecved + dwLen > m_dwReplyBufSize) {
        u64 qwNeed = (u64)m_dwAsyncRecved + dwLen;
        u64 qwNew = m_dwReplyBufSize ? m_dwReplyBufSize : 4096;
        while (qwNew < qwNeed) qwNew *= 2;
        if (qwNeed > m_dwMaxBodyLen) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessRecvDataAsync, body over m_dwMaxBodyLen[%d]", GetIndex(), m_dwMaxBodyLen);
            m_bCloseLink = 1;
            m_bHeadCompleted = 5;
            FinishAsync();
            return FALSE;
        }
        if (qwNew > m_dwMaxBodyLen) qwNew = m_dwMaxBodyLen;
        u8* pNew = (u8*)Pellum_NewArray((u32)qwNew + 1);
        if (pNew == nullptr) {
            m_bCloseLink = 1;
            m_bHeadCompleted = 5;
            FinishAsync();
            return FALSE;
        }
        memset(pNew, 0, (size_t)qwNew + 1);
        if (m_pReplyBody) {
            memcpy(pNew, m_pReplyBody, m_dwAsyncRecved);
            Pellum_DelArray(m_pReplyBody);
        }
        m_pReplyBody = pNew;
        m_dwReplyBufSize = (u32)qwNew;
    }
    u32 dwCap = bGrowing ? m_dwReplyBufSize : (u32)m_iContentLen;
    u32 dwTake = dwCap - m_dwAsyncRecved;
    if (dwTake > dwLen) dwTake = dwLen;
    if (dwTake) memcpy(m_pReplyBody + m_dwAsyncRecved, pData, dwTake);
    m_dwAsyncRecved += dwTake;
    if (!m_bAsyncChunked) m_dwReplyBodyLen = m_dwAsyncRecved;
    if (m_bAsyncChunked) {
        i32 iState = HttpClient_ScanChunked(m_pReplyBody, m_dwAsyncRecved);
        if (iState == HTTP_CHUNK_NEED_MORE) return TRUE;
        BOOL bBad = iState == HTTP_CHUNK_MALFORMED || !ParseChunkedData(m_pReplyBody, m_dwAsyncRecved);
        if (bBad) {
            m_bCloseLink = 1;
            m_bHeadCompleted = 4;
        }
        if (pbDone) *pbDone = TRUE;
        FinishAsync();
        return !bBad;
    }
    if (!bGrowing && m_dwAsyncRecved >= dwCap) {
        // Done; the receive thread stays for the next exchange on the link.
        if (dwTake < dwLen) m_bCloseLink = 1;
        BOOL bKeep = !m_bCloseLink;   // read before the post: the woken caller resets it
        if (pbDone) *pbDone = TRUE;
        FinishAsync();
        return bKeep;
    }
    return TRUE;
}

BOOL CHttpClientSession::HttpShortLinkAsyncRecv()
{
    i32 id = GetIndex();
    m_byAsync = 1;
    m_dwEncodingAt = ~0u;
    if (!m_bNeedH1 && DoH2Exchange()) {
        // The HTTP/2 exchange is complete already: the waiter is woken at once.
        u32 dwOld = 0;
        if (m_bSignalled.compare_exchange_strong(dwOld, 1) && m_hSignal) ZEM_SemPost(&m_hSignal);
        return TRUE;
    }
    if (!m_bNeedH1) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkAsyncRecv, m_bNeedH1 == FALSE", id);
        return FALSE;
    }
    memset(m_szRespHead, 0, sizeof(m_szRespHead));
    ClearReplyBody();
    m_dwReplyDirty = ~0u;   // the receive thread's writes are not noted
    m_dwReplyBodyLen = 0;
    if (m_pLink == nullptr) {
        m_pLink = CreateLink();
        if (m_pLink == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkAsyncRecv, CreateLink, Failed, Error[%d]", id, Pellum_GetLastError());
            return FALSE;
        }
    }
    if (m_pLongLink == nullptr) {
        if (!StartLongLink(AsyncRecvCB)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkAsyncRecv, new m_pLongLink, Failed, Error[%d]", id, Pellum_GetLastError());
            StopLongLink();
            return FALSE;
        }
    }
    BOOL bStreamed = m_bFileBody || m_dwMimeCount > 0;
    BOOL bHoldBody = bStreamed && NeedDigestChallenge();
    if (bHoldBody) ModifyReqHead("Content-Length", nullptr);
    if (m_byHttpMothod == LANYX_HTTP_METHOD_POST && !HasReqHead("Content-Length")) ModifyReqHead("Content-Length", "0");
    auto TearDownAndRetry = [&](const char* pText) -> BOOL {
        StopLongLink();
        if (m_hSignal) ZEM_SemDestroy(&m_hSignal);
        if (ZEM_SemCreate(&m_hSignal, 0) != 0) m_hSignal = 0;
        m_bSignalled.store(0);
        m_dwAsyncRecved = 0;
        if (m_bFirst && Pellum_GetLastError() != OSTRIX_ERR_TIMEOUT) {
            Log_Write(LOG_LEVEL_DBG, pText, id);
            m_bFirst = 0;
            ResetMimeParts();
            m_dwFileState = 0;
            return HttpShortLinkAsyncRecv();
        }
        return FALSE;
    };
    if (!SendHead(m_pLink)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkAsyncRecv, SendHead Failed, DestroyLink, Error[%d]", id, Pellum_GetLastError());
        if (bHoldBody) ModifyReqHead("Content-Length", m_szContentLength);
        return TearDownAndRetry("[%d]CHttpClientSession::HttpShortLinkAsyncRecv, m_bFirst is TRUE, Recall HttpShortLinkAsyncRecv");
    }
    if (bHoldBody) ModifyReqHead("Content-Length", m_szContentLength);
    if (bStreamed && !bHoldBody) {
        BOOL bRetry = FALSE;
        if (!StreamedSend(m_pLink, &bRetry)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::HttpShortLinkAsyncRecv, GetNextMimeData, Failed", id);
            CloseBodyFiles();
            if (!bRetry) {
                StopLongLink();
                return FALSE;
            }
            return TearDownAndRetry("[%d]CHttpClientSession::HttpShortLinkAsyncRecv, m_bFirst = TRUE, Call HttpShortLinkEx Again");
        }
    } else if (!bStreamed) {
        u32 dwDone = 0;
        while (dwDone < m_dwReqBodyLen) {
            u32 dwPiece = m_dwReqBodyLen - dwDone;
            if (dwPiece > HTTP_CLIENT_MEM_PIECE) dwPiece = HTTP_CLIENT_MEM_PIECE;
            if (SendPiece(m_pReqBody + dwDone, dwPiece, 0) != (i32)dwPiece) {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CHttpClientSession::HttpShortLinkAsyncRecv, Pellum_SendDataByLink Failed, m_dwReqBodyLen[%d], nHaveSendLen[%d], Error[%d]",
                          id, m_dwReqBodyLen, dwDone, Pellum_GetLastError());
                return TearDownAndRetry("[%d]CHttpClientSession::HttpShortLinkAsyncRecv, m_bFirst = TRUE, Call HttpShortLinkEx Again");
            }
            dwDone += dwPiece;
        }
    }
    return TRUE;
}

BOOL CHttpClientSession::ShortLinkExchangeAsyncRecv(LANYX_HTTP_SHORT_EXCHANGE_EX* pRecord, u32 dwIterCount)
{
    i32 id = GetIndex();
    if (m_bStop.load()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchangeAsyncRecv, m_bStop is TRUE, Exit", id);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    m_bReadToClose = 0;
    m_bHeadCompleted = 0;
    m_bFirst = 1;
    m_bSignalled.store(0);
    // A signal left from an earlier exchange is taken away.
    while (m_hSignal && ZEM_SemTimedWait(&m_hSignal, 0) == 0) {
    }
    m_dwAsyncRecved = 0;
    m_dwInterimSeen = 0;
    m_bAsyncChunked = 0;
    m_iContentLen = -1;
    m_bCloseLink = 0;
    m_bMultipartReply = 0;
    // The receive thread leaves the state alone while the flag is up: it goes
    // down only once the state above is reset.
    m_bAsyncDone.store(0);
    if (pRecord->dwReqUrlLen > HTTP_CLIENT_URL_LEN) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchangeAsyncRecv, Invalid dwReqUrlLen[%d]", id, pRecord->dwReqUrlLen);
        return FALSE;
    }
    m_byHttpMothod = pRecord->byHttpMethod;
    if (!ParseUrl(pRecord->lpReqUrl, pRecord->byNeedUrlEncode)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchangeAsyncRecv, ParseUrl, Failed", id);
        return FALSE;
    }
    // A long link of the callback receiver is not this form's.
    if (m_pLongLink != nullptr && !m_byAsync) DestroyClientLink();
    ApplyCredentials(dwIterCount, "ShortLinkExchangeAsyncRecv");
    BOOL bRet = HttpShortLinkAsyncRecv();
    if (bRet) {
        if (m_hSignal == 0 || ZEM_SemTimedWait(&m_hSignal, m_dwRecvTimeOut) != 0) {
            Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchangeAsyncRecv, TimedWait Failed, m_dwRecvTimeOut[%d]", id, m_dwRecvTimeOut);
            // The late response must not land in the next exchange's buffers.
            StopLongLink();
            m_byAsync = 0;
            return FALSE;
        }
        if (m_bHeadCompleted != 1) {
            Pellum_SetLastError(m_bHeadCompleted == 3 ? OSTRIX_ERR_BUFFER_SMALL
                                : m_bHeadCompleted == 5 ? OSTRIX_ERR_BUFFER_SMALL
                                : m_bHeadCompleted == 0 || m_bHeadCompleted == 2 ? OSTRIX_ERR_PEER_CLOSED
                                                                                 : OSTRIX_ERR_BAD_DATA);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ShortLinkExchangeAsyncRecv, response incomplete, state[%d]", id, m_bHeadCompleted);
            m_bHeadCompleted = 0;
            bRet = FALSE;
        }
    }
    if (bRet && GetStatusCode() == 401 && dwIterCount == 0 && m_szUserName[0] && m_szPassword[0] && ParseAuthenticate(m_szRespHead)) {
        if (m_bCloseLink) {
            StopLongLink();
            if (m_hSignal) ZEM_SemDestroy(&m_hSignal);
            if (ZEM_SemCreate(&m_hSignal, 0) != 0) m_hSignal = 0;
            m_bCloseLink = 0;
            m_dwAsyncRecved = 0;
        }
        Log_Write(LOG_LEVEL_INF, "[%d]CHttpClientSession::ShortLinkExchangeAsyncRecv, Exchange Again", id);
        ResetMimeParts();
        m_dwFileState = 0;
        bRet = ShortLinkExchangeAsyncRecv(pRecord, dwIterCount + 1);
        if (m_bBasicThisExchange && m_byHttpAuthen != LANYX_HTTP_AUTHEN_BASIC) ModifyReqHead("Authorization", nullptr);
        m_bBasicThisExchange = 0;
    }
    if (bRet && dwIterCount == 0) {
        pRecord->dwHttpStatus = GetStatusCode();
        if (ProcessOutBuffer(pRecord)) Pellum_SetLastError(OSTRIX_ERR_SUCC);
        else bRet = FALSE;
    }
    if (m_bCloseLink) {
        StopLongLink();
        m_dwAsyncRecved = 0;
        m_bCloseLink = 0;
    }
    if (m_pLongLink == nullptr) m_byAsync = 0;
    return bRet;
}

} // namespace Ostrix
