// HTTP client response reception: head, body by length or to the close,
// chunked body, reply buffers and the hand-over (gzip decoded).
#include <cstring>
#include <strings.h>

#include "common/http_text_utils.h"
#include "httpclient/http_client_response.h"
#include "httpclient/http_client_session.h"
#include "log_write.h"
#include "pellum_crypto.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

// One receive of at most a slice, cut to what is left of the response's time.
BOOL RecvSlice(CLinkBase* pLink, u8* pBuf, u32 dwLen, u32* pdwGot, u32 dwBegin, u32 dwTimeOut)
{
    LINK_RECV_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwRecvType = 1;
    u32 dwUsed = ZEM_GetTimeTick() - dwBegin;
    u32 dwLeft = dwUsed < dwTimeOut ? dwTimeOut - dwUsed : 1;
    stParam.dwTimeOut = dwLeft < HTTP_CLIENT_RECV_SLICE ? (dwLeft < 10 ? 10 : dwLeft) : HTTP_CLIENT_RECV_SLICE;
    *pdwGot = 0;
    return Pellum_RecvDataByLinkWithTimeout(pLink, pBuf, dwLen, pdwGot, &stParam);
}

} // namespace

BOOL CHttpClientSession::RecvHttpHeader(CLinkBase* pLink, u32* pdwRecvLen, u32* pdwHeadLen, i64* piContentLen, u32* pbChunked)
{
    i32 id = GetIndex();
    if (pLink == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpHeader, NULL == pLink", id);
        return FALSE;
    }
    u32 dwStart = ZEM_GetTimeTick();
    HTTP_CLIENT_HEAD_INFO stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    u32 dwSearched = 0;   // bytes already searched for the blank line
    u32 dwInterim = 0;
    while (!m_bHeadCompleted && !m_bStop.load()) {
        // A head already in (behind an interim reply, or with its blank line in the last receive) is read
        // before anything else is received; the head is parsed once, when its blank line is in.
        u32 dwEnd = HttpClient_FindHeadEnd(m_szRespHead, *pdwRecvLen, dwSearched);
        dwSearched = *pdwRecvLen;
        if (dwEnd != 0) {
            HttpClient_ParseHead(m_szRespHead, dwEnd, &stInfo);
            if (!stInfo.bComplete) {
                // A NUL byte ends the text before the blank line: no HTTP head.
                Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpHeader, NUL in the head, ZIRBO_NETWORK_ERRORDATA", id);
                return FALSE;
            }
            if (stInfo.bInterim) {
                if (++dwInterim > HTTP_CLIENT_MAX_INTERIM) {
                    Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
                    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpHeader, more than %d interim replies, ZIRBO_NETWORK_ERRORDATA", id,
                              HTTP_CLIENT_MAX_INTERIM);
                    return FALSE;
                }
                Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::RecvHttpHeader, interim reply %d skipped", id, stInfo.dwStatus);
                u32 dwRest = *pdwRecvLen - dwEnd;
                memmove(m_szRespHead, m_szRespHead + dwEnd, dwRest);
                memset(m_szRespHead + dwRest, 0, *pdwRecvLen - dwRest);
                *pdwRecvLen = dwRest;
                dwSearched = 0;
                continue;
            }
            *pdwHeadLen = dwEnd;
            m_bHeadCompleted = 1;
            m_dwEncodingAt = stInfo.dwEncodingAt;
            *piContentLen = stInfo.iContentLen;
            *pbChunked = stInfo.bChunked;
            m_bReadToClose = stInfo.bReadToClose;
            m_bMultipartReply = stInfo.bMultipart;
            m_bCloseLink = stInfo.bCloseLink;
            break;
        }
        u32 dwNow = ZEM_GetTimeTick();
        if (dwNow - dwStart >= m_dwRecvTimeOut) {
            Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CHttpClientSession::RecvHttpHeader, ZIRBO_NETWORK_RECV_TIMEOUT, dwNow[%d], dwBeginTime[%d], m_dwRecvTimeOut[%d]", id,
                      dwNow, dwStart, m_dwRecvTimeOut);
            break;
        }
        if (*pdwRecvLen >= HTTP_CLIENT_RESP_HEAD_LEN - 1) {
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpHeader, Invalid dwRecvLen[%d], ZIRBO_NOENOUGH_BUF", id, *pdwRecvLen);
            break;
        }
        u32 dwGot = 0;
        if (!RecvSlice(pLink, (u8*)m_szRespHead + *pdwRecvLen, HTTP_CLIENT_RESP_HEAD_LEN - 1 - *pdwRecvLen, &dwGot, dwStart, m_dwRecvTimeOut)) {
            const char* pAuth = strstr(m_szRespHead, "WWW-Authenticate");
            if (pAuth != nullptr && strstr(pAuth, "\r\n") != nullptr) {
                *pdwHeadLen = (u32)strlen(m_szRespHead);
                *pbChunked = 0;
                m_bHeadCompleted = 1;
                HttpClient_ParseHead(m_szRespHead, *pdwRecvLen, &stInfo);
                m_bReadToClose = stInfo.bReadToClose;
                m_bMultipartReply = stInfo.bMultipart;
                m_bCloseLink = 1;
                break;
            }
            break;
        }
        *pdwRecvLen += dwGot;
    }
    if (!m_bHeadCompleted) return FALSE;
    if (stInfo.bComplete && !stInfo.bStatusLineOk) {
        m_bHeadCompleted = 0;
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpHeader, not an HTTP/1.x status line, ZIRBO_NETWORK_ERRORDATA", id);
        return FALSE;
    }
    if (stInfo.bComplete && (stInfo.bNoBody || m_byHttpMothod == LANYX_HTTP_METHOD_HEAD)) {
        // 1xx, 204, 304 and any reply to HEAD end at their head, whatever their framing fields say.
        *piContentLen = 0;
        *pbChunked = 0;
        m_bReadToClose = 0;
        // Bytes beyond the head are no reply of ours; after 101 the link speaks another protocol.
        if (*pdwRecvLen > *pdwHeadLen || stInfo.dwStatus == 101) m_bCloseLink = 1;
        if (*pdwRecvLen > *pdwHeadLen) memset(m_szRespHead + *pdwHeadLen, 0, *pdwRecvLen - *pdwHeadLen);
        *pdwRecvLen = *pdwHeadLen;
        return TRUE;
    }
    if (*piContentLen == HTTP_CLIENT_LEN_INVALID) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpHeader, Invalid Content-Length, ZIRBO_NETWORK_ERRORDATA", id);
        return FALSE;
    }
    if (*piContentLen == HTTP_CLIENT_LEN_OVERFLOW) *piContentLen = 0x7FFFFFFFFFFFFFFFll;
    return TRUE;
}

void CHttpClientSession::ClearReplyBody()
{
    u32 dwEnd = m_dwReplyDirty > m_dwReplyStale ? m_dwReplyDirty : m_dwReplyStale;
    if (dwEnd > m_dwReplyBufSize) dwEnd = m_dwReplyBufSize;
    if (m_pReplyBody != nullptr && dwEnd > 0) memset(m_pReplyBody, 0, dwEnd);
    m_dwReplyDirty = m_dwReplyStale = 0;
}

void CHttpClientSession::BeginReplyDefer()
{
    if (m_dwReplyDirty > m_dwReplyStale) m_dwReplyStale = m_dwReplyDirty;
    m_dwReplyDirty = 0;
    m_bReplyDefer = 1;
}

void CHttpClientSession::SettleReplyBody()
{
    if (!m_bReplyDefer) return;
    u32 dwEnd = m_dwReplyStale > m_dwReplyBufSize ? m_dwReplyBufSize : m_dwReplyStale;
    if (m_pReplyBody != nullptr && dwEnd > m_dwReplyDirty) memset(m_pReplyBody + m_dwReplyDirty, 0, dwEnd - m_dwReplyDirty);
    m_dwReplyStale = 0;
    m_bReplyDefer = 0;
}

BOOL CHttpClientSession::GetReplyBuff(i64 iContentLen)
{
    i32 id = GetIndex();
    if (iContentLen > (i64)m_dwMaxBodyLen) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetReplyBuff, Invalid Param, iContentLen[%lld], m_dwMaxBodyLen[%d]", id,
                  (long long)iContentLen, m_dwMaxBodyLen);
        return FALSE;
    }
    if (iContentLen < 0) iContentLen = HTTP_CLIENT_UNKNOWN_LEN_BUF;
    if (iContentLen == 0) {
        m_dwReplyBodyLen = 0;
        return TRUE;
    }
    u32 dwLen = (u32)iContentLen;
    m_dwReplyBodyLen = dwLen;
    if (m_pReplyBody && m_dwReplyBufSize < dwLen) {
        Pellum_DelArray(m_pReplyBody);
        m_pReplyBody = nullptr;
        m_dwReplyBufSize = 0;
    }
    if (m_pReplyBody == nullptr) {
        m_pReplyBody = (u8*)Pellum_NewArray(dwLen + 1);
        if (m_pReplyBody == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetReplyBuff, new m_pReplyBody Failed, m_dwReplyBodyLen[%d]", id, dwLen);
            m_dwReplyBodyLen = m_dwReplyBufSize = 0;
            return FALSE;
        }
        m_dwReplyBufSize = dwLen;
        memset(m_pReplyBody, 0, m_dwReplyBufSize + 1);
        m_dwReplyDirty = m_dwReplyStale = 0;
    } else if (!m_bReplyDefer) {
        ClearReplyBody();
    }
    return TRUE;
}

BOOL CHttpClientSession::RecvHttpBody(CLinkBase* pLink, u32 dwRecvLen, u32 dwHeadLen, i64 iContentLen, u32 dwBeginTime)
{
    i32 id = GetIndex();
    if (pLink == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpBody, NULL == pLink", id);
        return FALSE;
    }
    if (!GetReplyBuff(iContentLen)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpBody, GetReplyBuff Failed, iContentLen[%lld]", id, (long long)iContentLen);
        return FALSE;
    }
    BOOL bToClose = iContentLen < 0;
    u32 have = dwRecvLen > dwHeadLen ? dwRecvLen - dwHeadLen : 0;
    if (bToClose && have > m_dwReplyBufSize && !AdjustBuf(have, &m_pReplyBody, &m_dwReplyBufSize, FALSE)) return FALSE;
    if (!bToClose && have > m_dwReplyBodyLen) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpBody, Invalid Param, dwRecvLen[%d], m_dwReplyRecvLen[%d]", id, have,
                  m_dwReplyBodyLen);
        return FALSE;
    }
    if (have > 0) {
        memcpy(m_pReplyBody, m_szRespHead + dwHeadLen, have);
        memset(m_szRespHead + dwHeadLen, 0, have);
        NoteReplyWritten(have);
    }
    BOOL bFirstRound = TRUE;
    while (!m_bStop.load()) {
        if (!bToClose && have >= m_dwReplyBodyLen) return TRUE;
        u32 dwNow = ZEM_GetTimeTick();
        if (dwNow - dwBeginTime >= m_dwRecvTimeOut) {
            Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CHttpClientSession::RecvHttpBody, ZIRBO_NETWORK_RECV_TIMEOUT, dwNow[%d], dwBeginTime[%d], m_dwRecvTimeOut[%d]", id, dwNow,
                      dwBeginTime, m_dwRecvTimeOut);
            return FALSE;
        }
        if (bFirstRound && m_fnCB) m_fnCB(m_pReplyBody, have, 0, m_pUserData);
        bFirstRound = FALSE;
        if (bToClose && have >= m_dwReplyBufSize) {
            // A close-delimited body grows its buffer up to the configured maximum.
            if (have >= m_dwMaxBodyLen) {
                Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpBody, body over m_dwMaxBodyLen[%d]", id, m_dwMaxBodyLen);
                return FALSE;
            }
            u64 qwNew = (u64)m_dwReplyBufSize * 2;
            if (qwNew > m_dwMaxBodyLen) qwNew = m_dwMaxBodyLen;
            u8* pNew = (u8*)Pellum_NewArray((u32)qwNew + 1);
            if (pNew == nullptr) {
                Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
                return FALSE;
            }
            memset(pNew, 0, (size_t)qwNew + 1);
            memcpy(pNew, m_pReplyBody, have);
            Pellum_DelArray(m_pReplyBody);
            m_pReplyBody = pNew;
            m_dwReplyBufSize = (u32)qwNew;
        }
        u32 dwRoom = (bToClose ? m_dwReplyBufSize : m_dwReplyBodyLen) - have;
        u32 dwGot = 0;
        BOOL bGot = RecvSlice(pLink, m_pReplyBody + have, dwRoom, &dwGot, dwBeginTime, m_dwRecvTimeOut);
        NoteReplyWritten(have + dwGot);
        if (!bGot) {
            if (bToClose && Pellum_GetLastError() == OSTRIX_ERR_PEER_CLOSED) {
                m_dwReplyBodyLen = have;
                return TRUE;
            }
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpBody, receive Failed, Error[%d], have[%d]", id, Pellum_GetLastError(), have);
            return FALSE;
        }
        if (dwGot > 0 && m_fnCB) m_fnCB(m_pReplyBody + have, dwGot, 0, m_pUserData);
        have += dwGot;
    }
    return FALSE;
}

BOOL CHttpClientSession::RecvHttpChunkBody(CLinkBase* pLink, u32 dwRecvLen, u32 dwHeadLen, u32 dwBeginTime)
{
    i32 id = GetIndex();
    if (pLink == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpChunkBody, NULL == pLink", id);
        return FALSE;
    }
    u32 have = dwRecvLen > dwHeadLen ? dwRecvLen - dwHeadLen : 0;
    if (!AdjustBuf(have, &m_pReplyBody, &m_dwReplyBufSize, FALSE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpChunkBody, AdjustBuf Failed, dwRecvLen[%d], dwHeadLen[%d]", id, dwRecvLen,
                  dwHeadLen);
        return FALSE;
    }
    ClearReplyBody();
    if (have > 0) {
        memcpy(m_pReplyBody, m_szRespHead + dwHeadLen, have);
        memset(m_szRespHead + dwHeadLen, 0, have);
        NoteReplyWritten(have);
    }
    // The chunk data reach the host's callback as they arrive; the body is decoded in place once whole.
    HTTP_CHUNK_CURSOR stCursor;
    memset(&stCursor, 0, sizeof(stCursor));
    HTTP_CHUNK_DATA_FN fnData = nullptr;
    if (m_fnCB != nullptr) {
        fnData = [](const u8* pData, u32 dwLen, void* pUser) {
            CHttpClientSession* p = (CHttpClientSession*)pUser;
            p->m_fnCB((void*)pData, dwLen, 0, p->m_pUserData);
        };
    }
    while (true) {
        i32 iState = HttpClient_WalkChunked(m_pReplyBody, have, &stCursor, fnData, this);
        if (iState == HTTP_CHUNK_COMPLETE) break;
        if (iState == HTTP_CHUNK_MALFORMED) {
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpChunkBody, malformed chunk, ZIRBO_NETWORK_ERRORDATA, dwRecvLen[%d]", id, have);
            return FALSE;
        }
        if (m_bStop.load()) return FALSE;
        if (ZEM_GetTimeTick() - dwBeginTime > m_dwRecvTimeOut) {
            Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpChunkBody, ZIRBO_NETWORK_RECV_TIMEOUT", id);
            return FALSE;
        }
        if (have >= m_dwReplyBufSize && !AdjustBuf(have, &m_pReplyBody, &m_dwReplyBufSize, TRUE)) {
            Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::RecvHttpChunkBody, dwRecvLen[%d], m_dwReplyBodyLen[%d]", id, have, m_dwReplyBufSize);
            return FALSE;
        }
        u32 dwGot = 0;
        BOOL bGot = RecvSlice(pLink, m_pReplyBody + have, m_dwReplyBufSize - have, &dwGot, dwBeginTime, m_dwRecvTimeOut + 1);
        NoteReplyWritten(have + dwGot);
        if (!bGot) {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CHttpClientSession::RecvHttpChunkBody, Pellum_RecvDataByLink Failed, Error[%d], dwRecvLen[%d], m_dwReplyBodyLen[%d], "
                      "dwOneceRecved[%d]",
                      id, Pellum_GetLastError(), have, m_dwReplyBufSize, dwGot);
            return FALSE;
        }
        have += dwGot;
    }
    if (!ParseChunkedData(m_pReplyBody, have)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvHttpChunkBody, bCompleted == FALSE", id);
        return FALSE;
    }
    return TRUE;
}

BOOL CHttpClientSession::ParseChunkedData(u8* pBuf, u32 dwLen)
{
    i32 id = GetIndex();
    if (pBuf == nullptr || dwLen == 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseChunkedData, Invalid Param, pBuff[0x%lX], dwBuffLen[%d]", id, LogPtr(pBuf), dwLen);
        return FALSE;
    }
    u32 dwOut = 0;
    BOOL bOk = HttpClient_DecodeChunked(pBuf, dwLen, &dwOut);
    m_dwReplyBodyLen = dwOut;
    if (!bOk) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseChunkedData, ZIRBO_NETWORK_ERRORDATA, dwBuffLen[%d]", id, dwLen);
    }
    return bOk;
}

BOOL CHttpClientSession::ProcessOutBuffer(LANYX_HTTP_SHORT_EXCHANGE_EX* pRecord)
{
    i32 id = GetIndex();
    char szEnc[16] = {0};
    u32 dwKeep = Pellum_GetLastError();
    // The head reader found the field's line already: the value is read there.
    const char* pFrom = m_dwEncodingAt == ~0u ? m_szRespHead : m_szRespHead + m_dwEncodingAt;
    BOOL bGzip = m_bHeadCompleted && m_dwEncodingAt != 0 && Utils_GetHeadValue(pFrom, "Content-Encoding", 16, szEnc, sizeof(szEnc))
                 && strcasecmp(szEnc, "gzip") == 0;
    Pellum_SetLastError(dwKeep);
    if (m_dwReplyBodyLen == 0) return TRUE;
    if (!bGzip) {
        pRecord->lpOutBuf = m_pReplyBody;
        pRecord->dwOutBufLen = m_dwReplyBodyLen;
        return TRUE;
    }
    u64 qwNeed = (u64)m_dwReplyBodyLen * 20;
    if (qwNeed > HTTP_CLIENT_GZIP_MAX) qwNeed = HTTP_CLIENT_GZIP_MAX;
    if (m_pUnCompressBuf && (m_dwUnCompressSize < qwNeed || m_dwUnCompressSize == HTTP_CLIENT_GZIP_MAX)) {
        Pellum_DelArray(m_pUnCompressBuf);
        m_pUnCompressBuf = nullptr;
        m_dwUnCompressSize = 0;
    }
    if (m_pUnCompressBuf == nullptr) {
        m_pUnCompressBuf = (u8*)Pellum_NewArray((u32)qwNeed);
        if (m_pUnCompressBuf == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessOutBuffer, new m_pUnCompressBuf Failed, dwNeedBufSize[%d]", id, (u32)qwNeed);
            return FALSE;
        }
        m_dwUnCompressSize = (u32)qwNeed;
        memset(m_pUnCompressBuf, 0, m_dwUnCompressSize);
        m_dwUnCompressDirty = 0;
    }
    // The decoder writes its output bytes only: the previous output's tail is cleared after it.
    i32 n = Pellum_UnCompress(m_pReplyBody, m_dwReplyBodyLen, m_pUnCompressBuf, m_dwUnCompressSize);
    m_dwUnCompressDirty = n < 1 ? m_dwUnCompressSize : (m_dwUnCompressDirty > (u32)n ? m_dwUnCompressDirty : (u32)n);
    if (n < 1 && m_dwUnCompressSize < HTTP_CLIENT_GZIP_MAX) {
        Pellum_DelArray(m_pUnCompressBuf);
        m_pUnCompressBuf = (u8*)Pellum_NewArray(HTTP_CLIENT_GZIP_MAX);
        if (m_pUnCompressBuf == nullptr) {
            m_dwUnCompressSize = 0;
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessOutBuffer, new m_pUnCompressBuf Failed, m_dwUnCompressSize[%d]", id,
                      HTTP_CLIENT_GZIP_MAX);
            return FALSE;
        }
        m_dwUnCompressSize = HTTP_CLIENT_GZIP_MAX;
        memset(m_pUnCompressBuf, 0, m_dwUnCompressSize);
        n = Pellum_UnCompress(m_pReplyBody, m_dwReplyBodyLen, m_pUnCompressBuf, m_dwUnCompressSize);
        m_dwUnCompressDirty = n < 1 ? m_dwUnCompressSize : (u32)n;
        if (n < 1) {
            Pellum_SetLastError(OSTRIX_ERR_UNCOMPRESS);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessOutBuffer, Second Pellum_UnCompress Failed, m_dwReplyRecvLen[%d]", id,
                      m_dwReplyBodyLen);
            return FALSE;
        }
    } else if (n < 1) {
        Pellum_SetLastError(OSTRIX_ERR_UNCOMPRESS);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessOutBuffer, Pellum_UnCompress Failed, m_dwReplyRecvLen[%d]", id, m_dwReplyBodyLen);
        return FALSE;
    }
    m_dwUnCompressLen = (u32)n;
    if (m_dwUnCompressDirty > m_dwUnCompressLen) memset(m_pUnCompressBuf + n, 0, m_dwUnCompressDirty - m_dwUnCompressLen);
    m_dwUnCompressDirty = m_dwUnCompressLen;
    pRecord->lpOutBuf = m_pUnCompressBuf;
    pRecord->dwOutBufLen = m_dwUnCompressLen;
    return TRUE;
}

} // namespace Ostrix
