// The server side of one WebSocket connection.
#include "common/websocket_server_conn.h"

#include <cstring>

#include "core_errors.h"
#include "common/http_text_utils.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "qzlanyx_websocket.h"
#include "common/websocket_msg_format.h"
#include "zem_string.h"

namespace {

// The owner whose host callback the calling thread is in (a host call made
// from there must not wait for that thread).
thread_local const void* t_pCallbackOwner = nullptr;

// Status of a silence report: the stored status where it names the cause.
u32 SilenceStatus(u32 dwLastStats)
{
    // These causes are passed on as they are. Any other stored value, 0 included, ends up as a
    // plain time-out unless it is the socket error.
    if (dwLastStats == OSTRIX_ERR_SEND_FAILED || dwLastStats == OSTRIX_ERR_RESOURCE || dwLastStats == OSTRIX_ERR_BUFFER_SMALL) {
        return dwLastStats;
    }
    return dwLastStats == OSTRIX_ERR_SOCKET ? OSTRIX_ERR_SOCKET : OSTRIX_ERR_TIMEOUT;
}

// Close codes a peer may send (RFC 6455 7.4.1 and 7.4.2, with the later IANA entries 1012-1014): 1005,
// 1006 and 1015 are never on the wire, 1004 and 1016-2999 are not assigned, 3000-4999 are registered or
// private.
BOOL IsCloseCodeSendable(u32 dwCode)
{
    if (dwCode >= 3000 && dwCode <= 4999) return TRUE;
    if (dwCode < 1000 || dwCode > 1014) return FALSE;
    // Only 1000 to 1014 get this far: 1007 passes, 1005 does not.
    return dwCode != 1004 && dwCode != 1005 && dwCode != 1006;
}

} // namespace

// The owner name is kept as a pointer, so its text must outlive the object. A mutex that cannot be
// made shows only in m_bResource, which Init returns. The close semaphore is left to MakeCloseAck,
// as only a connection that waits for a close answer needs it.
CWebsocketServerConn::CWebsocketServerConn(const char* pOwnerName)
    : m_pOwnerName(pOwnerName), m_pOwner(nullptr), m_fnSend(nullptr), m_fnDeliver(nullptr), m_fnOnRequest(nullptr),
      m_iHandle(-1), m_pPath(nullptr), m_Reader(TRUE), m_dwLastStats(0), m_dwRecvTimeOutCnt(0), m_bHandshakeComplete(0),
      m_pRequest(nullptr), m_dwRecvLen(0), m_bResource(FALSE), m_hCloseAck(0), m_bSemMade(0), m_bNeedSendClose(0),
      m_bSendHandShake(0), m_bCloseCallBack(0), m_bStandardAnswer(1), m_bAnswerRefused(0), m_pAnswer(nullptr)
{
    m_Reader.SetMaxPackLen(WEBSOCKET_MAX_PACK_LEN);
    if (ZEM_MutexCreate(&m_stMutex) == 0) {
        m_bResource = TRUE;
    }
}

// Makes the semaphore once, with a count of 0, and returns TRUE at once on later calls. The flag
// is set only after the creation succeeded, so FrameCB and the destructor never touch a semaphore
// that does not exist.
BOOL CWebsocketServerConn::MakeCloseAck()
{
    zem::zem_guard oLock(&m_stMutex);
    if (m_bSemMade.load() == 0 && ZEM_SemCreate(&m_hCloseAck, 0) == 0) {
        m_bSemMade = 1;
    }
    return m_bSemMade.load() != 0;
}

CWebsocketServerConn::~CWebsocketServerConn()
{
    FreeRequest();
    if (m_pPath) Pellum_DelArray(m_pPath);
    if (m_pAnswer) Pellum_DelArray(m_pAnswer);
    if (m_bSemMade.load() != 0) ZEM_SemDestroy(&m_hCloseAck);
    if (m_bResource) ZEM_MutexDestroy(&m_stMutex);
}

void CWebsocketServerConn::FreeRequest()
{
    if (m_pRequest) Pellum_DelArray(m_pRequest);
    // Null is also what RecvData takes as the sign to allocate a new buffer, and it makes a
    // repeated call harmless.
    m_pRequest = nullptr;
    m_dwRecvLen = 0;
}

// Must come before any data or send: fnSend and fnDeliver are called without a null check, while
// fnOnRequest may be null. FALSE means the mutex could not be made and the object must not be
// used.
BOOL CWebsocketServerConn::Init(void* pOwner, WEBSOCKET_SEND_RAW fnSend, WEBSOCKET_DELIVER fnDeliver,
                                WEBSOCKET_ON_REQUEST fnOnRequest)
{
    m_pOwner = pOwner;
    m_fnSend = fnSend;
    m_fnDeliver = fnDeliver;
    m_fnOnRequest = fnOnRequest;
    return m_bResource;
}

void CWebsocketServerConn::SetHandle(i32 iHandle)
{
    m_iHandle = iHandle;
    m_Handshake.SetHandle(iHandle);
    m_Reader.SetHandle(iHandle);
}

// Readies the object for another opening request. The path, the host's own answer text and its
// mode, the last status and the mark of a delivered close all stay. m_Handshake loses its handle
// here, so SetHandle has to follow if it is to have one.
void CWebsocketServerConn::Reset()
{
    {
        zem::zem_guard oLock(&m_stMutex);
        m_Handshake.Reset();
    }
    m_bHandshakeComplete = 0;
    m_bNeedSendClose = 0;
    m_bSendHandShake = 0;
    FreeRequest();
    m_Reader.Reset();
}

BOOL CWebsocketServerConn::InOwnCallback(const void* pOwner)
{
    // Outside a callback the thread's value is null, so a null owner is ruled out first or it
    // would match.
    return pOwner != nullptr && t_pCallbackOwner == pOwner;
}

// The single way to the host. Once a close (type 8) has been delivered, everything after it is
// dropped, status messages included, so the close is the last thing the host hears.
void CWebsocketServerConn::Deliver(u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus)
{
    if (m_bCloseCallBack.load()) {
        Log_Write(LOG_LEVEL_DBG, "[%d]%s::CallBackDataToUser, m_bCloseCallBack is False, type[%d], bFin[%d], dwDataLen[%d], dwStats[%d]",
                  m_iHandle, m_pOwnerName, dwMsgType, bFin, dwLen, dwStatus);
        return;
    }
    // The exchange settles a race: when a receive error and a time-out report the close at the
    // same moment from two threads, only the first one reaches the host.
    if (dwMsgType == 8 && m_bCloseCallBack.exchange(1) != 0) {
        return;
    }
    // The previous owner is put back rather than null, so that a callback nested in another
    // connection's callback does not wipe the outer mark.
    const void* pPrev = t_pCallbackOwner;
    t_pCallbackOwner = m_pOwner;
    m_fnDeliver(m_pOwner, dwMsgType, bFin, pData, dwLen, dwStatus);
    t_pCallbackOwner = pPrev;
}

// Needs the NUL-terminated header block in m_pRequest. From "GET /live?id=1 HTTP/1.1" it takes
// "/live?id=1", decodes it and stores it. A failure does not refuse the connection: a missing or
// overlong target leaves the old path, while a failed decoding or allocation leaves none.
void CWebsocketServerConn::ParseUrl()
{
    // The request target: between the first two blanks.
    const char* pStart = strchr(m_pRequest, ' ');
    const char* pEnd = pStart ? strchr(pStart + 1, ' ') : nullptr;
    if (pStart == nullptr || pEnd == nullptr || pEnd - pStart - 1 >= WEBSOCKET_PATH_LEN) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::ParseUrl, GetMiddleString Failed", m_iHandle, m_pOwnerName);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return;
    }
    char szTarget[WEBSOCKET_PATH_LEN];
    u32 dwLen = (u32)(pEnd - pStart - 1);
    memcpy(szTarget, pStart + 1, dwLen);
    szTarget[dwLen] = '\0';
    char szPath[WEBSOCKET_PATH_LEN];
    // Zeroed, and one byte kept from the decoder, so that strlen below finds an end whatever
    // UrlDecode wrote.
    memset(szPath, 0, sizeof(szPath));
    if (!UrlDecode(szPath, sizeof(szPath) - 1, szTarget, dwLen)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::ParseUrl, UrlDecode Failed", m_iHandle, m_pOwnerName);
        szPath[0] = '\0';
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
    }
    u32 dwPathLen = (u32)strlen(szPath);
    char* pPath = nullptr;
    if (dwPathLen > 0) {
        pPath = (char*)Pellum_NewArray(dwPathLen + 1);
        if (pPath == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]%s::ParseUrl, no memory for the path[%d]", m_iHandle, m_pOwnerName, dwPathLen);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        } else {
            memcpy(pPath, szPath, dwPathLen + 1);
        }
    }
    // The new text is complete before the lock is taken. GetReqUrl and CopyPath read m_pPath under
    // the same mutex, so they see the old path or the new one, never a freed one.
    zem::zem_guard oLock(&m_stMutex);
    if (m_pPath) Pellum_DelArray(m_pPath);
    m_pPath = pPath;
}

// Works in two phases. Until the opening request is whole, bytes are gathered in m_pRequest; after
// that they go straight to the frame reader. FALSE means that the connection was refused or
// failed, or that its closing is done.
BOOL CWebsocketServerConn::RecvData(u8* pData, u32 dwLen)
{
    // While the host answers with its own text, m_bStandardAnswer is 0 and the bytes are still
    // gathered as a request.
    if (m_bHandshakeComplete.load() && m_bStandardAnswer) {
        return AnalysisRecvData(pData, dwLen);
    }
    if (m_pRequest == nullptr) {
        m_pRequest = (char*)Pellum_NewArray(WEBSOCKET_REQ_BUFF_LEN);
        if (m_pRequest == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]%s::RecvData, no memory for the opening request", m_iHandle, m_pOwnerName);
            m_bNeedSendClose = 0;
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        m_dwRecvLen = 0;
    }
    // One byte is held back for the NUL. m_dwRecvLen never passes WEBSOCKET_REQ_BUFF_LEN - 1, so
    // the subtraction cannot wrap.
    u32 dwRoom = WEBSOCKET_REQ_BUFF_LEN - 1 - m_dwRecvLen;
    u32 dwTake = dwLen < dwRoom ? dwLen : dwRoom;
    memcpy(m_pRequest + m_dwRecvLen, pData, dwTake);
    m_dwRecvLen += dwTake;
    m_pRequest[m_dwRecvLen] = '\0';
    // Only a whole header block is judged: its lines may come in pieces.
    const char* pBlockEnd = strstr(m_pRequest, "\r\n\r\n");
    // The search runs over all that was gathered, so an end mark split between two reads is found
    // too. A block that is not finished yet is no error until the buffer is full.
    if (pBlockEnd == nullptr) {
        if (m_dwRecvLen >= WEBSOCKET_REQ_BUFF_LEN - 1) {
            Log_Write(LOG_LEVEL_ERR, "[%d]%s::RecvData, opening request over %d bytes", m_iHandle, m_pOwnerName,
                      WEBSOCKET_REQ_BUFF_LEN - 1);
            RefuseRequest(431);
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            return FALSE;
        }
        return TRUE;
    }
    // The 4 takes in the blank line's CR LF CR LF.
    u32 dwBlockLen = (u32)(pBlockEnd + 4 - m_pRequest);
    // Bytes behind the header block belong to the frames.
    u32 dwExtraInRead = m_dwRecvLen - dwBlockLen;
    // Turns the surplus into a position in pData. With 100 bytes held, 60 taken now and a block of
    // 140, 20 bytes are surplus and start at pData + 40.
    u32 dwExtraFrom = dwTake - dwExtraInRead;
    // This overwrites the first surplus byte, but only in the copy: the frames are read from pData
    // below.
    m_pRequest[dwBlockLen] = '\0';
    m_dwRecvLen = dwBlockLen;
    const char* pLast = nullptr;
    BOOL bComplete;
    {
        // SetCustom and GetCustom use m_Handshake from the host's threads under this mutex.
        zem::zem_guard oLock(&m_stMutex);
        bComplete = m_Handshake.CompleteHandshake(m_pRequest, m_dwRecvLen, FALSE, &pLast);
    }
    if (!bComplete) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::RecvData, not a WebSocket opening request", m_iHandle, m_pOwnerName);
        RefuseRequest(m_Handshake.IsVersionRefused() ? 426 : 400);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    // Set before the host is told, because SendHandShake refuses to run without it and the host
    // may answer from inside the callbacks below.
    m_bHandshakeComplete = 1;
    // The opening request is the first complete unit: until it, the time-out
    // runs from the connection's start.
    ResetSilence();
    ParseUrl();
    if (m_fnOnRequest) m_fnOnRequest(m_pOwner, m_pRequest, m_dwRecvLen);
    // From here on a close frame is owed to the client. Whoever swaps this flag back to 0 is the
    // one that sends it.
    m_bNeedSendClose = 1;
    Deliver(NET_WEBSOCKET_MSG_REQUEST, 1, (const u8*)m_pRequest, m_dwRecvLen, 0);
    // The host was given a pointer into this buffer, so it is freed only after Deliver returns,
    // and the host must copy what it wants to keep.
    FreeRequest();
    BOOL bRet = TRUE;
    // These frames are accepted only if the 101 answer has gone out by now, which means from
    // within the callbacks above; otherwise AnalysisRecvData fails the connection.
    if (dwExtraInRead > 0) {
        bRet = AnalysisRecvData(pData + dwExtraFrom, dwExtraInRead);
    }
    // The part of the read that did not fit into the request buffer. It comes after the surplus,
    // which keeps the bytes in stream order.
    if (bRet && dwTake < dwLen) {
        bRet = AnalysisRecvData(pData + dwTake, dwLen - dwTake);
    }
    return bRet;
}

// The answer to a request that opens no WebSocket is HTTP (RFC 6455 4.2.2); no close frame follows it.
void CWebsocketServerConn::RefuseRequest(u32 dwStatus)
{
    m_bNeedSendClose = 0;
    // Answering is off after construction; then the request is dropped without a word to the
    // client.
    if (!m_bAnswerRefused) return;
    static const char s_sz400[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    static const char s_sz426[] = "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nConnection: close\r\n"
                                  "Content-Length: 0\r\n\r\n";
    static const char s_sz431[] = "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    const char* pText = dwStatus == 426 ? s_sz426 : dwStatus == 431 ? s_sz431 : s_sz400;
    u32 dwLen = (u32)strlen(pText);
    zem::zem_guard oLock(&m_stMutex);
    i32 iSent = m_fnSend(m_pOwner, (const u8*)pText, dwLen);
    oLock.release();
    if (iSent != (i32)dwLen) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::RecvData, refusal not sent, Status[%d], Error[%d]", m_iHandle, m_pOwnerName, dwStatus,
                  Pellum_GetLastError());
    }
}

BOOL CWebsocketServerConn::AnalysisRecvData(u8* pData, u32 dwLen)
{
    if (!m_bStandardAnswer || !m_bSendHandShake.load()) {
        // Frames before the standard answer: the client broke the order.
        FailConnection(WEBSOCKET_CLOSE_PROTOCOL);
        return FALSE;
    }
    u32 dwRet = m_Reader.Feed(pData, dwLen, &CWebsocketServerConn::FrameCBStatic, this);
    if (dwRet != WEBSOCKET_READ_OK) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::AnalysisRecvData, GetMsgLenFromHead Failed, Close[%d], m_dwMaxPackLen[%d]", m_iHandle,
                  m_pOwnerName, dwRet, m_Reader.GetMaxPackLen());
        FailConnection(dwRet);
        return FALSE;
    }
    // FALSE needs both: no close frame owed any more and the close delivered to the host. After
    // the host's own close was sent, reading therefore goes on until the client's answer or an
    // error.
    return m_bNeedSendClose.load() || !m_bCloseCallBack.load();
}

// Ends the connection from this side for a fault in the client's data: close frame first, then the
// report to the host, which may tear things down in its callback.
void CWebsocketServerConn::FailConnection(u32 dwCloseCode)
{
    u32 dwStatus = dwCloseCode == WEBSOCKET_CLOSE_TOO_BIG ? OSTRIX_ERR_BUFFER_SMALL : OSTRIX_ERR_BAD_DATA;
    // The exchange makes sure that only one close frame goes out, even if SendCloseAndWait runs on
    // another thread.
    if (m_bNeedSendClose.exchange(0) != 0) {
        SendClose(dwCloseCode, nullptr, 0);
    }
    // Stored after the send, because a failing SendClose sets the last error and possibly this
    // status itself, and the cause to report is the bad data.
    m_dwLastStats = dwStatus;
    Pellum_SetLastError(dwStatus);
    Deliver(8, 1, nullptr, 0, dwStatus);
}

// pUser is the object that AnalysisRecvData handed to Feed.
BOOL CWebsocketServerConn::FrameCBStatic(void* pUser, u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen)
{
    return ((CWebsocketServerConn*)pUser)->FrameCB(dwOpcode, bFin, pPayload, dwLen);
}

BOOL CWebsocketServerConn::FrameCB(u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen)
{
    // Only complete frames put the receive time-out off, bytes alone do not.
    ResetSilence();
    switch (dwOpcode) {
    case WEBSOCKET_OP_CONTINUATION:
    case WEBSOCKET_OP_TEXT:
    case WEBSOCKET_OP_BINARY:
        // Fragments are passed on one by one with their own FIN flag; the host has to join them.
        Deliver(dwOpcode, bFin, pPayload, dwLen, 0);
        return TRUE;
    case WEBSOCKET_OP_PING:
        // The pong carries the ping's payload (RFC 6455 section 5.5.3).
        SendToClient(WEBSOCKET_OP_PONG, 1, pPayload, dwLen);
        return TRUE;
    case WEBSOCKET_OP_CLOSE:
        // While a close is still owed, the client is the one who started closing. Otherwise this
        // side's close has already gone and this frame is the answer that SendCloseAndWait may be
        // waiting for.
        if (m_bNeedSendClose.load()) {
            AnswerClose(pPayload, dwLen);
        } else {
            // A close waiting for this answer made the semaphore before it sent its own.
            zem::zem_guard oLock(&m_stMutex);
            if (m_bSemMade.load() != 0) ZEM_SemPost(&m_hCloseAck);
        }
        return FALSE;
    default:
        // A pong ends here. Its whole effect is the ResetSilence above, and that is how an idle
        // client that answers Tick's pings stays connected.
        return TRUE;
    }
}

void CWebsocketServerConn::AnswerClose(const u8* pPayload, u32 dwLen)
{
    // The payload starts with the code in network order: 03 E8 is 1000. Without two bytes the code
    // is 0, which SendClose turns into an empty payload.
    u32 dwCode = dwLen >= 2 ? CWebsocketMsgFormat::ReadBig16(pPayload) : 0;
    if (dwLen >= 2 && !IsCloseCodeSendable(dwCode)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::AnalysisRecvData, close code [%d] not allowed", m_iHandle, m_pOwnerName, dwCode);
        FailConnection(WEBSOCKET_CLOSE_PROTOCOL);
        return;
    }
    if (dwLen > 2 && !CWebsocketFrameReader::IsUtf8(pPayload + 2, dwLen - 2)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::AnalysisRecvData, close reason not UTF-8", m_iHandle, m_pOwnerName);
        FailConnection(WEBSOCKET_CLOSE_BAD_DATA);
        return;
    }
    // The client closed first: its code goes back to it; a close without code is answered without one.
    if (m_bNeedSendClose.exchange(0) != 0) {
        SendClose(dwCode, nullptr, 0);
        Deliver(8, 1, nullptr, 0, 0);
    }
}

// Code 0 sends an empty payload, and then the reason is ignored as well.
BOOL CWebsocketServerConn::SendClose(u32 dwCode, const u8* pReason, u32 dwReasonLen)
{
    u8 byPayload[125];
    u32 dwLen = 0;
    if (dwCode != 0) {
        CWebsocketMsgFormat::WriteBig16(byPayload, (u16)dwCode);
        dwLen = 2;
        // A control frame carries at most 125 bytes, so 123 are left behind the code. A longer
        // reason is left out whole, not cut, which could split a UTF-8 character.
        if (pReason && dwReasonLen <= 123) {
            memcpy(byPayload + 2, pReason, dwReasonLen);
            dwLen += dwReasonLen;
        }
    }
    return SendToClient(WEBSOCKET_OP_CLOSE, 1, byPayload, dwLen);
}

// The link is gone, so the owed close is cancelled before the host is told; a later
// SendCloseAndWait then returns at once. The host gets the socket error whatever dwStatus says.
void CWebsocketServerConn::OnLinkError(u32 dwStatus)
{
    (void)dwStatus;
    m_bNeedSendClose = 0;
    Deliver(8, 1, nullptr, 0, OSTRIX_ERR_SOCKET);
}

// Meant to be called at a steady interval. Each round pings and counts one up, and a complete
// frame from the client puts the count back. With dwLimitCnt 3, three silent rounds are counted
// and the fourth reports the close and returns FALSE. After a delivered close it does nothing and
// returns TRUE.
BOOL CWebsocketServerConn::Tick(u32 dwLimitCnt, BOOL bCountOnlyWhenPinged)
{
    if (m_bCloseCallBack.load()) return TRUE;
    if (m_dwRecvTimeOutCnt.load() >= dwLimitCnt) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::DoExchange, Failed, m_dwRecvTimeOutCnt[%d], m_dwLimitCnt[%d], m_dwLastStats[%d]", m_iHandle,
                  m_pOwnerName, m_dwRecvTimeOutCnt.load(), dwLimitCnt, m_dwLastStats.load());
        // A silent client gets no close frame. The count may also have been forced up by
        // SendToClient after a frame cut short, and SilenceStatus then gives the send error
        // instead of a time-out.
        m_bNeedSendClose = 0;
        Deliver(8, 1, nullptr, 0, SilenceStatus(m_dwLastStats.load()));
        return FALSE;
    }
    BOOL bPinged = FALSE;
    {
        // Only tried, so that this thread does not hang behind a send that is blocked; if the lock
        // is taken, the round goes without a ping. SendToClient locks the same mutex again, so
        // this depends on a mutex its owner may lock twice.
        zem::zem_guard oLock(&m_stMutex, zem::zem_try_lock);
        if (oLock.IsLocked() && m_bSendHandShake.load()) {
            SendToClient(WEBSOCKET_OP_PING, 1, nullptr, 0);
            // Set whatever the ping's result: a ping that failed must still bring the time-out
            // nearer.
            bPinged = TRUE;
        }
    }
    // With bCountOnlyWhenPinged, rounds without a ping do not count against the client: those
    // before the answer went out and those that found the lock taken.
    if (!bCountOnlyWhenPinged || bPinged) {
        u32 dwCount = ++m_dwRecvTimeOutCnt;
        if (dwCount >= 2) {
            Log_Write(LOG_LEVEL_INF, "[%d]%s::DoExchange, Timeout, m_dwRecvTimeOutCnt[%d], m_dwLimitCnt[%d]", m_iHandle, m_pOwnerName,
                      dwCount, dwLimitCnt);
        }
    }
    return TRUE;
}

// Sends the 101 answer, or the host's own text when SetHandshakeReply chose that. The text path
// lets a host turn a request down, for instance with a 401, and judge the client's next request on
// the same connection.
BOOL CWebsocketServerConn::SendHandShake(BOOL bMarkOnHostText)
{
    if (!m_bHandshakeComplete.load()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::SendHandShake Failed, m_bHandshakeComplete is False", m_iHandle, m_pOwnerName);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    char* pText = nullptr;
    u32 dwLen = 0;
    // The answer and the first frames the host sends go out in order.
    zem::zem_guard oLock(&m_stMutex);
    if (m_bStandardAnswer) {
        pText = m_Handshake.GetServerInitContent(&dwLen);
        if (pText == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]%s::SendHandShake, GetServerInitContent Failed, nLen[%d], strHandshake[0x%lX]", m_iHandle,
                      m_pOwnerName, dwLen, LogPtr(pText));
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
    } else {
        dwLen = m_pAnswer ? (u32)strlen(m_pAnswer) : 0;
    }
    i32 iSent = m_fnSend(m_pOwner, m_bStandardAnswer ? (const u8*)pText : (const u8*)m_pAnswer, dwLen);
    BOOL bOk = iSent == (i32)dwLen;
    // Set while the lock is held: Send and Tick go by this flag, so none of their frames can get
    // ahead of the answer. A host text counts as the answer only when bMarkOnHostText asks for it.
    if (bOk && (m_bStandardAnswer || bMarkOnHostText)) {
        m_bSendHandShake = 1;
    }
    if (bOk && !m_bStandardAnswer) {
        // The next request is awaited on top of the held state.
        m_bHandshakeComplete = 0;
    }
    oLock.release();
    if (pText) Pellum_DelArray(pText);
    if (!bOk) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::SendHandShake, SendNakeData Failed, nLen[%d], Error[%d]", m_iHandle, m_pOwnerName, dwLen,
                  Pellum_GetLastError());
        // Replaces the sender's own error, which the log line above has already recorded.
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    return TRUE;
}

// The host's way to send data. It works only after the standard 101 answer has gone out; before
// that, or in host text mode, it fails with OSTRIX_ERR_NO_MEMBER.
BOOL CWebsocketServerConn::Send(u32 dwMsgType, u32 bFin, const void* pData, u32 dwLen)
{
    if (!m_bHandshakeComplete.load() || !m_bSendHandShake.load() || !m_bStandardAnswer) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::Send, failed, m_bHandshakeComplete[%d], m_bSendHandShake[%d]", m_iHandle, m_pOwnerName,
                  m_bHandshakeComplete.load(), m_bSendHandShake.load());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    // No buffer is no data, whatever the length; an empty frame takes a buffer (the last piece of a
    // fragmented message often is one).
    if (pData == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::Send, Invalid Param, dwDataLen[%d], pBuff[0x%lX]", m_iHandle, m_pOwnerName, dwLen,
                  LogPtr(pData));
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    // Leaves continuation, text and binary. Ping, pong and close are sent by this class alone,
    // which keeps its close bookkeeping right.
    if (dwMsgType > 2) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::Send, Invalid Param, byMsgType[%d]", m_iHandle, m_pOwnerName, dwMsgType);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    // Brought to exactly 1 because FormatMessageSend compares with 1: a caller's 5 would otherwise
    // go out without the FIN bit.
    return SendToClient(dwMsgType, bFin ? 1 : 0, pData, dwLen);
}

BOOL CWebsocketServerConn::SendToClient(u32 dwOpcode, u32 bFin, const void* pData, u32 dwLen)
{
    u32 dwFrameLen = 0;
    // Not masked, since a server must not mask its frames (RFC 6455 section 5.1). The frame is
    // built before the lock is taken, so copying a large payload holds up no other sender.
    u8* pFrame = CWebsocketMsgFormat::FormatMessageSend(m_iHandle, bFin, FALSE, (i32)dwOpcode, dwLen, pData, &dwFrameLen);
    if (pFrame == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::SendToClient, FormatMessageSend Failed, pSendBuff[0x%lX], uLenSend[%d]", m_iHandle,
                  m_pOwnerName, LogPtr(pFrame), dwLen);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    // One frame is one call under the lock, so frames of different threads do not mix on the wire.
    zem::zem_guard oLock(&m_stMutex);
    i32 iSent = m_fnSend(m_pOwner, pFrame, dwFrameLen);
    oLock.release();
    Pellum_DelArray(pFrame);
    if (iSent == (i32)dwFrameLen) {
        return TRUE;
    }
    if (iSent > 0) {
        // A frame cut short: the stream can no longer be framed.
        m_bNeedSendClose = 0;
        m_dwLastStats = OSTRIX_ERR_SEND_FAILED;
        m_dwRecvTimeOutCnt = 0xFFFF;
    }
    Log_Write(LOG_LEVEL_ERR, "[%d]%s::SendToClient, SendNakeData Failed, uLenSend[%d], iActLen[%d], Error[%d]", m_iHandle,
              m_pOwnerName, dwFrameLen, iSent, Pellum_GetLastError());
    Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    return FALSE;
}

// TRUE when no close was owed or the client answered in time; FALSE when the close could not be
// sent or no answer was seen. The caller must not hold m_stMutex, because FrameCB needs it to post
// the semaphore and the wait would run to its end.
BOOL CWebsocketServerConn::SendCloseAndWait()
{
    // Made before the close goes out: the answer may come at once.
    BOOL bCanWait = m_bNeedSendClose.load() != 0 && MakeCloseAck();
    // Decides who closes: if AnswerClose or FailConnection was quicker, there is nothing left to
    // send or wait for.
    if (m_bNeedSendClose.exchange(0) == 0) {
        return TRUE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]%s::stop, m_bNeedSendClose is False", m_iHandle, m_pOwnerName);
    if (!SendClose(WEBSOCKET_CLOSE_NORMAL, nullptr, 0)) {
        Deliver(NET_WEBSOCKET_MSG_STATUS, 1, nullptr, 0, Pellum_GetLastError());
        return FALSE;
    }
    // Inside the connection's own callback the answer cannot arrive meanwhile.
    if (InOwnCallback(m_pOwner)) {
        // Waiting here would block the very thread that has to read the answer.
        return FALSE;
    }
    // The close has gone out, but without a semaphore its answer cannot be noticed.
    if (!bCanWait) {
        Deliver(NET_WEBSOCKET_MSG_STATUS, 1, nullptr, 0, OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (ZEM_SemTimedWait(&m_hCloseAck, WEBSOCKET_CLOSE_WAIT_MS) != 0) {
        Deliver(NET_WEBSOCKET_MSG_STATUS, 1, nullptr, 0, OSTRIX_ERR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

BOOL CWebsocketServerConn::SetPackLen(const void* lpValue, u32 dwValueLen)
{
    if (lpValue == nullptr || dwValueLen != 4) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u32 dwValue;
    // Copied because the host's pointer may not be aligned. Both limits below are allowed values,
    // the lower one being the longest possible frame header.
    memcpy(&dwValue, lpValue, 4);
    if (dwValue > WEBSOCKET_MAX_PACK_LEN || dwValue < WEBSOCKET_MAX_HEADER_LEN) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_Reader.SetMaxPackLen(dwValue);
    return TRUE;
}

// lpName carries a 4-byte flag, not a name: nonzero selects the standard 101 answer, 0 the text in
// lpValue. Only flag 0 insists on a text; with any other flag a text is optional and is kept for a
// later switch.
BOOL CWebsocketServerConn::SetHandshakeReply(const void* lpName, u32 dwNameLen, const void* lpValue, u32 dwValueLen)
{
    if (lpName == nullptr || dwNameLen != 4) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u32 dwFlag;
    memcpy(&dwFlag, lpName, 4);
    BOOL bText = lpValue != nullptr && dwValueLen > 0 && dwValueLen < WEBSOCKET_REQ_BUFF_LEN;
    if (dwFlag == 0 && !bText) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char* pAnswer = nullptr;
    if (bText) {
        // Held up to its first NUL, as the answer is sent.
        u32 dwTextLen = (u32)strnlen((const char*)lpValue, dwValueLen);
        // Allocated before anything is changed, so a failure leaves the earlier text and mode in
        // force.
        pAnswer = (char*)Pellum_NewArray(dwTextLen + 1);
        if (pAnswer == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        memcpy(pAnswer, lpValue, dwTextLen);
        pAnswer[dwTextLen] = '\0';
    }
    // Text and mode change under one lock, the one SendHandShake holds while it reads them, so it
    // never pairs a new mode with an old text. Without a new text the old one stays.
    zem::zem_guard oLock(&m_stMutex);
    if (bText) {
        if (m_pAnswer) Pellum_DelArray(m_pAnswer);
        m_pAnswer = pAnswer;
    }
    m_bStandardAnswer = dwFlag ? 1 : 0;
    return TRUE;
}

BOOL CWebsocketServerConn::SetCustom(const void* lpName, u32 dwNameLen, const void* lpValue, u32 dwValueLen)
{
    // RecvData parses into m_Handshake and SendHandShake builds the answer from it under this
    // mutex, so the header lines cannot change halfway through.
    zem::zem_guard oLock(&m_stMutex);
    return m_Handshake.SetWebSocketCustomParam(ENUM_UTILS_WEBSOCKET_CUSTOM, (const char*)lpName, dwNameLen, (const char*)lpValue,
                                               dwValueLen);
}

BOOL CWebsocketServerConn::GetCustom(const void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen)
{
    zem::zem_guard oLock(&m_stMutex);
    return m_Handshake.GetWebSocketCustomParam(ENUM_UTILS_WEBSOCKET_CUSTOM, (const char*)lpName, dwNameLen, (char*)lpValue,
                                               dwValueLen);
}

// Copies the path without a closing NUL and does not tell its length, so the caller should clear
// the buffer first. "/live" needs 5 bytes. A path that is not known yet counts as empty and
// succeeds with nothing written.
BOOL CWebsocketServerConn::GetReqUrl(void* lpValue, u32 dwValueLen)
{
    zem::zem_guard oLock(&m_stMutex);
    const char* pPath = m_pPath ? m_pPath : "";
    u32 dwLen = (u32)strlen(pPath);
    if (lpValue == nullptr || dwValueLen < dwLen) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s::GetWebSocketServerParam, ENUM_UTILS_WEBSOCKET_REQ_URL, Invalid Param, lpValue[0x%lX], dwValueLen[%d]",
                  m_iHandle, m_pOwnerName, LogPtr(lpValue), dwValueLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(lpValue, pPath, dwLen);
    return TRUE;
}

// Unlike GetReqUrl it reports no failure: a missing path gives an empty string, and dwOutLen is
// the whole size of pOut.
void CWebsocketServerConn::CopyPath(char* pOut, u32 dwOutLen)
{
    if (pOut == nullptr || dwOutLen == 0) return;
    zem::zem_guard oLock(&m_stMutex);
    ZEM_Strscpy(pOut, m_pPath ? m_pPath : "", dwOutLen);
}
