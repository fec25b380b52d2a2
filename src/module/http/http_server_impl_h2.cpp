// HTTP server protocol handler, HTTP/2 branches: upgrade and preface, control frames, flow control, replies.
#include <strings.h>

#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "http/http_server_impl.h"

#include "base_protocol.h"
#include "http/http2_body_pool.h"
#include "link_cond.h"
#include "log_write.h"
#include "long_link.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_error.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

// PickModeOnFirstData compares just the bytes that have arrived, at most H2_PREFACE_LEN, so the
// terminating zero of the array takes no part.
const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

#define H2_SETTINGS_HEADER_TABLE_SIZE       0x1
#define H2_SETTINGS_ENABLE_PUSH             0x2
#define H2_SETTINGS_MAX_CONCURRENT_STREAMS  0x3
#define H2_SETTINGS_INITIAL_WINDOW_SIZE     0x4
#define H2_SETTINGS_MAX_FRAME_SIZE          0x5

// DATA frames of one reply gathered into one send: 1 MiB of body on a plain link (the last run is
// handed over to the link, so fewer runs copy less); 128 KiB on TLS, where each send is encrypted
// into a buffer of its own.
const u32 kRunFrames = 64;
// At 16384 body bytes a frame, 8 frames make the 128 KiB; PumpStreamLocked picks this limit when
// m_bSettingsOnPreface tells a TLS link.
const u32 kRunFramesTls = 8;

// A receive window is topped up once it falls below half its size.
const i64 kRecvRefill = H2_DEFAULT_WINDOW / 2;

// Network byte order. The casts to u32 come before the shifts because a first byte of 0x80 or more
// would otherwise be shifted into the sign bit of an int. The bytes 00 01 00 00 give 65536.
u32 ReadU32(const u8* p)
{
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

void PutU32(u8* p, u32 dwValue)
{
    p[0] = (u8)(dwValue >> 24);
    p[1] = (u8)(dwValue >> 16);
    p[2] = (u8)(dwValue >> 8);
    p[3] = (u8)dwValue;
}

// The nine bytes are a 24-bit length, type, flags and a 31-bit stream id whose reserved top bit is
// cleared. A length of 16384 is written as 00 40 00; bits above the 24th would be lost, so the
// caller bounds dwLen first.
void PutH2FrameHeader(u8* pOut, u32 dwLen, u8 byType, u8 byFlags, u32 dwStreamID)
{
    u8 byHead[H2_FRAME_HEADER_LEN] = {(u8)(dwLen >> 16), (u8)(dwLen >> 8), (u8)dwLen, byType, byFlags,
                                      (u8)((dwStreamID >> 24) & 0x7F), (u8)(dwStreamID >> 16), (u8)(dwStreamID >> 8),
                                      (u8)dwStreamID};
    memcpy(pOut, byHead, sizeof(byHead));
}

// Release callback of a LINK_SEND_HANDOVER. pOwner must be the start of the body buffer as the
// framing state gave it out, not the address of the run inside it that is being sent.
void FreeBodyBuffer(void* pOwner)
{
    CHTTP2DataFormat::FreeBuffer((u8*)pOwner);
}

// A comma-separated header value holds the token (any case).
BOOL HasToken(const char* pValue, const char* pToken)
{
    // Whole list items are compared, not substrings: "keep-alive, Upgrade" holds "upgrade", while
    // "Upgraded" does not.
    size_t n = strlen(pToken);
    const char* p = pValue;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ',') p++;
        const char* pEnd = p;
        while (*pEnd && *pEnd != ',') pEnd++;
        const char* pTrim = pEnd;
        while (pTrim > p && (pTrim[-1] == ' ' || pTrim[-1] == '\t')) pTrim--;
        if ((size_t)(pTrim - p) == n && strncasecmp(p, pToken, n) == 0) return TRUE;
        // Leaves p on the comma or on the final zero; the skip at the top of the loop takes the
        // comma, so empty items and a trailing comma do no harm.
        p = pEnd;
    }
    return FALSE;
}

}  // namespace

// Decides the connection's protocol from the request just parsed. TRUE means HTTP/2 with
// m_pH2Format made; FALSE settles the connection on HTTP/1.1, and the preface test in
// PickModeOnFirstData, which wants HTTP_MODE_H1_H2C, no longer matches.
BOOL CHttpServerImpl::CheckH2cUpgrade()
{
    if (m_dwHttpMode == HTTP_MODE_H2) {
        return TRUE;
    }
    char szConnection[64] = {0};
    char szUpgrade[64] = {0};
    char szSettings[8] = {0};
    // RFC 9113 3.2 (as RFC 7540 defined it): Connection names Upgrade and HTTP2-Settings, Upgrade is h2c,
    // exactly one HTTP2-Settings field is present.
    // Called from the claimed parse: its parser exists.
    CHTTPClientReqParse* pParser = ClaimedParser();
    // The order of the tests matters: the last error is read directly after the HTTP2-Settings
    // lookup that failed. That field is tested for presence alone, so a value too long for the
    // eight-byte buffer counts as found.
    BOOL bAsked = pParser != nullptr &&
                  pParser->GetValueByContentName("Connection", 10, szConnection, sizeof(szConnection)) &&
                  pParser->GetValueByContentName("Upgrade", 7, szUpgrade, sizeof(szUpgrade)) &&
                  (pParser->GetValueByContentName("HTTP2-Settings", 14, szSettings, sizeof(szSettings)) ||
                   Pellum_GetLastError() == OSTRIX_ERR_BUFFER_SMALL) &&
                  HasToken(szConnection, "Upgrade") && HasToken(szConnection, "HTTP2-Settings") &&
                  strcasecmp(szUpgrade, "h2c") == 0;
    // When there is no memory for the framing state the upgrade is simply not taken, and the
    // request goes on as HTTP/1.1.
    if (bAsked && EnterH2()) return TRUE;
    m_dwHttpMode = HTTP_MODE_H1_ONLY;
    return FALSE;
}

// Needs the framing state that EnterH2 made. The request is first entered as stream 1, then the
// 101 and the SETTINGS frame go out, and the host is called last, because its reply may come from
// inside the callback and must follow both on the wire.
BOOL CHttpServerImpl::UpgradeToH2(u8* pData, u32 dwDataLen)
{
    static const char s_szSwitch[] = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
    NET_HTTPSERVER_GENERAL_INFO stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    // Called from the claimed parse: its parser exists.
    CHTTPClientReqParse* pParser = ClaimedParser();
    if (pParser == nullptr) {
        return FALSE;
    }
    pParser->GetGeneralInfo(&stInfo);
    static const char* const kMethods[] = {"GET", "PUT", "POST", "DELETE", "HEAD"};
    // The bound keeps the table lookup inside its five entries.
    const char* pMethod = stInfo.byMethod < 5 ? kMethods[stInfo.byMethod] : "GET";
    BOOL bOpened = m_pH2Format->OpenUpgradeStream(pMethod, stInfo.szURL[0] ? stInfo.szURL : "/", pParser->GetHead(),
                                                pParser->GetHeadLen(), pData, dwDataLen);
    if (bOpened) {
        zem::zem_guard oLock(&m_stH2Lock);
        // The request's body came in HTTP/1.1 form, so no DATA is due on stream 1 and its receive
        // window starts at 0: a single byte would take it to -1, which OnDataTaken answers with a
        // flow-control error. The send window still comes from the peer's initial setting.
        bOpened = AddFlowLocked(1, 0);
        oLock.release();
        // Undoes OpenUpgradeStream, so that no stream stays in the framing state without a flow
        // entry. The lock is let go first because the framing state was built on the same one.
        if (!bOpened) m_pH2Format->ReleaseStream(1);
    }
    if (SendNakeData((const u8*)s_szSwitch, sizeof(s_szSwitch) - 1) != (i32)sizeof(s_szSwitch) - 1 || !SendH2Settings()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::HTTPClientReqParseCB, h2c switch not sent, syserror[%d]", m_iSessionHandle,
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerImpl::HTTPClientReqParseCB, h2c upgrade, Url[%s]", m_iSessionHandle, stInfo.szURL);
    // The upgrading request is stream 1, answered in HTTP/2 (RFC 9113 3.2 as RFC 7540 defined it).
    if (bOpened) {
        // A reply made during this call can send its HEADERS at once, but its body waits in
        // PumpStreamLocked until m_bClientPreface is set.
        CallBackDataToUser(dwDataLen ? pData : nullptr, dwDataLen, HTTP_DATA_COMPLETE, 1);
    }
    return TRUE;
}

// Either path changes the mode through EnterH2, so a failure there leaves the connection in the
// mode it had. The caller must pass at least one byte, since a compare of zero bytes would match.
void CHttpServerImpl::PickModeOnFirstData(const u8* pData, u32 dwDataLen)
{
    if (!m_bH2Ready) return;
    if (m_bAlpnH2Offered) {
        u32 dwSelected = 0;
        if (m_pLink->GetLinkParam(GET_LINK_PARAM_ALPN_SELECTED, nullptr, 0, &dwSelected, sizeof(dwSelected)) && dwSelected == 1
            && EnterH2()) {
            Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerImpl::ProHttpDataCB, ALPN h2", m_iSessionHandle);
        }
        // Once ALPN was offered the TLS handshake decides, and the bytes themselves are not looked
        // at.
        return;
    }
    // HTTP/2 with prior knowledge: the connection opens with (the start of) the client preface.
    u32 dwCmp = dwDataLen < H2_PREFACE_LEN ? dwDataLen : H2_PREFACE_LEN;
    // A first read may carry just part of the preface: with "PRI" three bytes are compared, and
    // checking the rest is left to the framing state that gets the data.
    if (m_dwHttpMode == HTTP_MODE_H1_H2C && memcmp(pData, kPreface, dwCmp) == 0 && EnterH2()) {
        Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerImpl::ProHttpDataCB, HTTP/2 preface", m_iSessionHandle);
    }
}

// Feeds received bytes to the framing state, which calls back into H2ParseCB, and turns failures
// and link closes into an end of the connection. TRUE keeps the connection receiving; FALSE means
// it is over or already was. iSysError is used for the log alone.
BOOL CHttpServerImpl::ProH2DataCB(u8* pData, u32 dwDataLen, u32 dwStatus, i32 iSysError)
{
    u8 byState = m_byExceptionCallState.load();
    if (byState != EXCEPTION_STATE_NORMAL) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ProHttpDataCB, Invalid m_byExceptionCallState[%d], dwStatus[%d], dwDatalen[%d]",
                  m_iSessionHandle, byState, dwStatus, dwDataLen);
        return FALSE;
    }
    if (dwStatus == LINK_RECV_STATUS_DATA && dwDataLen > 0 && pData != nullptr) {
        // Bytes alone do not put the receive time-out off (complete frames
        // do), and the preface with the first SETTINGS must be complete
        // within the receive time-out of its first byte.
        if (!m_bPeerSettings && m_dwHeadStart.load() == 0) m_dwHeadStart = ZEM_GetTimeTick() | 1;
        // Bytes that followed the upgrading request are the start of the client's preface.
        BOOL bRet = TRUE;
        // From here until the reset below, this thread's small sends for this connection may wait
        // in s_H2Held. The marker is thread-local, so sends made for it by other threads are not
        // held.
        s_pH2Holder = this;
        // An HTTP/2 connection's parser is never given back: it only holds
        // the bytes that followed an upgrading request.
        CHTTPClientReqParse* pParser = m_pParser.load();
        // Kept bytes came off the wire before pData and have to be parsed first, or the preface
        // would be read out of order. TakePending passes the array to this function, which frees
        // it after the write.
        if (pParser != nullptr && pParser->HasPending()) {
            u32 dwKept = 0;
            u8* pKept = pParser->TakePending(&dwKept);
            bRet = m_pH2Format->WriteData(pKept, dwKept, 0);
            Pellum_DelArray(pKept);
        }
        // Skipped when the kept bytes already failed: nothing is parsed behind a connection error.
        bRet = bRet && m_pH2Format->WriteData(pData, dwDataLen, 0);
        // The marker goes before the flush, and the flush runs for a failed read too, so replies
        // already made leave ahead of the GOAWAY below.
        s_pH2Holder = nullptr;
        FlushH2Held();
        // The thread keeps no hold buffer between reads (the next read that sends makes it again).
        std::vector<u8>& held = s_H2Held;
        // The swap with an empty vector gives the capacity back, which clear() would not do.
        if (held.capacity() != 0) std::vector<u8>().swap(held);
        if (bRet) {
            return TRUE;
        }
        m_dwLastStats = Pellum_GetLastError();
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ProHttpDataCB, WriteData Failed, m_byExceptionCallState[%d], dwStatus[%d], dwDatalen[%d], m_dwLastStats[%d]",
                  m_iSessionHandle, m_byExceptionCallState.load(), dwStatus, dwDataLen, m_dwLastStats.load());
        // A connection error: GOAWAY with its code (RFC 9113 5.4.1), then the connection ends.
        SendGoaway(m_pH2Format->GetConnError() != H2_NO_ERROR ? m_pH2Format->GetConnError() : H2_PROTOCOL_ERROR);
        // Comes after the GOAWAY because no frame can follow the end of the sending side.
        EndSending();
        m_dwRecvTimeOutCnt = m_dwLimitCnt;
        u8 byOld = EXCEPTION_STATE_NORMAL;
        // The exchange succeeds from the normal state alone, so a state that another thread has
        // set meanwhile is kept.
        m_byExceptionCallState.compare_exchange_strong(byOld, EXCEPTION_STATE_CUSTOM_CLOSE);
        return FALSE;
    }
    // A quiet period is no failure here: the connection stays open and no counter is changed.
    if (dwStatus == OSTRIX_ERR_TIMEOUT) {
        return TRUE;
    }
    if (dwStatus != LINK_RECV_STATUS_DATA) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpServerImpl::ProHttpDataCB, Invalid dwStatus[%d], dwDatalen[%d]", m_iSessionHandle,
                  dwStatus, dwDataLen);
    }
    // A close with no stream open is the ordinary end of a connection. With streams still open,
    // requests or replies were cut short, so the branch further down logs an error and puts the
    // time-out count at its limit; both report the same state.
    if (m_pH2Format->HasNoStream() && dwDataLen == 0) {
        Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerImpl::ProHttpDataCB, EXCEPTION_STATE_CUSTOM_CLOSE, m_byExceptionCallState[%d], dwStatus[%d], dwDatalen[%d]",
                  m_iSessionHandle, m_byExceptionCallState.load(), dwStatus, dwDataLen);
        ReportPeerClose(EXCEPTION_STATE_CUSTOM_CLOSE);
        return FALSE;
    }
    m_dwRecvTimeOutCnt = m_dwLimitCnt;
    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ProHttpDataCB, Failed, m_byExceptionCallState[%d], m_dwLastStats[%d], dwDatalen[%d], m_dwRecvTimeOutCnt[%d], iSysError[%d]",
              m_iSessionHandle, m_byExceptionCallState.load(), m_dwLastStats.load(), dwDataLen, m_dwRecvTimeOutCnt.load(), iSysError);
    ReportPeerClose(EXCEPTION_STATE_CUSTOM_CLOSE);
    return FALSE;
}

BOOL CHttpServerImpl::SendH2Settings()
{
    // Both the upgrade and the preface event call this. After an upgrade the frame went out behind
    // the 101, so the later call from H2_EVENT_PREFACE finds the flag set and sends nothing.
    if (m_bH2SettingsSent) return TRUE;
    m_bH2SettingsSent = 1;
    // The server's preface: the stream limit the tables hold.
    u8 bySettings[6] = {0, H2_SETTINGS_MAX_CONCURRENT_STREAMS, 0, 0, 0, 0};
    // One settings entry is a two-byte id followed by a four-byte value, hence offset 2. The
    // result below is compared with these six payload bytes, without the frame header.
    PutU32(bySettings + 2, H2_SERVER_MAX_STREAMS);
    return SendDataWithH2Header(bySettings, sizeof(bySettings), H2_FRAME_SETTINGS, 0, 0) == (i32)sizeof(bySettings);
}

// The first call wins: after a GOAWAY with an error code, the one from EndBeforeClose is not sent.
// The last stream id is read from the framing state at this moment, so it covers the streams taken
// so far.
void CHttpServerImpl::SendGoaway(u32 dwError)
{
    if (m_bGoawaySent) return;
    m_bGoawaySent = 1;
    if (m_pH2Format) m_dwLastStreamID = m_pH2Format->GetLastStreamID();
    u8 byGoaway[8];
    PutU32(byGoaway, m_dwLastStreamID);
    PutU32(byGoaway + 4, dwError);
    Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerImpl::SendGoaway, LastStreamID[%d], Error[%d]", m_iSessionHandle, m_dwLastStreamID,
              dwError);
    SendDataWithH2Header(byGoaway, sizeof(byGoaway), H2_FRAME_GOAWAY, 0, 0);
}

void CHttpServerImpl::EndBeforeClose()
{
    // A GOAWAY may not come ahead of the server's SETTINGS, which has to be its first frame, nor
    // after the sending side has ended.
    if (m_dwHttpMode == HTTP_MODE_H2 && m_bH2SettingsSent && !m_bSendClosed.load()) SendGoaway(H2_NO_ERROR);
}

// Sends the frame and nothing more. The flow entry and the framing state's stream are the caller's
// to drop, and the callers here let m_stH2Lock go before they call.
void CHttpServerImpl::SendRstStream(u32 dwStreamID, u32 dwError)
{
    u8 byCode[4];
    PutU32(byCode, dwError);
    Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerImpl::SendRstStream, dwStreamID[%d], Error[%d]", m_iSessionHandle, dwStreamID, dwError);
    SendDataWithH2Header(byCode, sizeof(byCode), H2_FRAME_RST_STREAM, 0, dwStreamID);
}

void CHttpServerImpl::SendWindowUpdate(u32 dwStreamID, u32 dwIncrement)
{
    u8 byInc[4];
    // The top bit of the field is reserved. An increment of 0 is a protocol error for the
    // receiver, so OnDataTaken calls this for nonzero refills alone; stream 0 means the
    // connection's window.
    PutU32(byInc, dwIncrement & 0x7FFFFFFF);
    SendDataWithH2Header(byInc, sizeof(byInc), H2_FRAME_WINDOW_UPDATE, 0, dwStreamID);
}

// pUser is the handler that EnterH2 passed to Init.
u32 CHttpServerImpl::H1ParseCBStatic(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen, void* pUser)
{
    auto* pThis = (CHttpServerImpl*)pUser;
    return pThis ? pThis->H2ParseCB(dwType, dwStreamID, pPayload, dwLen) : H2_INTERNAL_ERROR;
}

// Runs inside WriteData on the receiving thread. A code other than H2_NO_ERROR goes back to the
// framing state as the result of the frame; errors that concern one stream are answered here with
// RST_STREAM and return H2_NO_ERROR, so the other streams go on.
u32 CHttpServerImpl::H2ParseCB(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen)
{
    // A peer that trickles bytes without completing anything never gets here, so its time-out
    // count keeps running.
    m_dwRecvTimeOutCnt = 0;
    switch (dwType) {
        case H2_FRAME_DATA: {
            CH2BuffStorage stReq;
            if (!m_pH2Format->GetBodyByStreamID(&stReq, dwStreamID)) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::H2ParseCB, GetDataByStreamID Failed, dwStreamID[%d]", m_iSessionHandle,
                          dwStreamID);
                return H2_NO_ERROR;
            }
            // Tested before the callback, so the host does not see a request the client was told
            // to repeat.
            if (RefuseWhileRepliesHeld(dwStreamID)) return H2_NO_ERROR;
            CallBackDataToUser(stReq.m_pBody, stReq.m_dwBodyLen, HTTP_DATA_COMPLETE, dwStreamID);
            return H2_NO_ERROR;
        }
        case H2_FRAME_HEADERS: {
            // A request ended by its head, or by trailers after a body.
            if (RefuseWhileRepliesHeld(dwStreamID)) return H2_NO_ERROR;
            CH2BuffStorage stReq;
            BOOL bBody = m_pH2Format->GetBodyByStreamID(&stReq, dwStreamID) && stReq.m_dwBodyLen != 0;
            CallBackDataToUser(bBody ? stReq.m_pBody : nullptr, bBody ? stReq.m_dwBodyLen : 0, HTTP_DATA_COMPLETE, dwStreamID);
            return H2_NO_ERROR;
        }
        case H2_FRAME_PRIORITY:
            return H2_NO_ERROR;
        case H2_FRAME_RST_STREAM: {
            zem::zem_guard oLock(&m_stH2Lock);
            // Unsent reply bytes are freed with the entry. If the host replies later,
            // H2ShortExchange finds no flow entry, frees that body and returns -1.
            DropStreamLocked(dwStreamID);
            return H2_NO_ERROR;
        }
        case H2_FRAME_SETTINGS: {
            // Stops the preface timer that ProH2DataCB started in m_dwHeadStart; later SETTINGS
            // frames leave it alone.
            if (!m_bPeerSettings) {
                m_bPeerSettings = 1;
                m_dwHeadStart = 0;
            }
            u32 dwErr = ApplyPeerSettings(pPayload, dwLen);
            // The acknowledgement says the values are in force, so it follows ApplyPeerSettings
            // and is left out when a value was refused.
            if (dwErr == H2_NO_ERROR) SendDataWithH2Header(nullptr, 0, H2_FRAME_SETTINGS, H2_FLAG_ACK, 0);
            return dwErr;
        }
        case H2_FRAME_PING:
            // The answer must carry the same eight bytes. They are read whatever dwLen says, so
            // pPayload has to hold a full PING payload.
            SendDataWithH2Header(pPayload, 8, H2_FRAME_PING, H2_FLAG_ACK, 0);
            return H2_NO_ERROR;
        case H2_FRAME_GOAWAY: {
            SendGoaway(H2_NO_ERROR);
            u8 byState = EXCEPTION_STATE_NORMAL;
            // After this, ProH2DataCB turns further received data away, because the state is no
            // longer normal.
            m_byExceptionCallState.compare_exchange_strong(byState, EXCEPTION_STATE_IDLE_CLOSE);
            return H2_NO_ERROR;
        }
        case H2_FRAME_WINDOW_UPDATE:
            return OnWindowUpdate(dwStreamID, pPayload, dwLen);
        case H2_EVENT_PREFACE: {
            // SETTINGS has to go out before any other frame, so it precedes the pump that releases
            // reply bodies held back for the preface.
            if (!SendH2Settings()) return H2_INTERNAL_ERROR;
            zem::zem_guard oLock(&m_stH2Lock);
            m_bClientPreface = 1;
            PumpAllLocked();
            return H2_NO_ERROR;
        }
        case H2_EVENT_STREAM_OPEN: {
            zem::zem_guard oLock(&m_stH2Lock);
            return AddFlowLocked(dwStreamID, H2_DEFAULT_WINDOW) ? H2_NO_ERROR : H2_INTERNAL_ERROR;
        }
        case H2_EVENT_DATA_TAKEN:
        case H2_EVENT_DATA_TAKEN_END:
            // The END event marks the stream's last data, for which no stream window needs
            // refilling.
            return OnDataTaken(dwStreamID, dwType == H2_EVENT_DATA_TAKEN, dwLen);
        case H2_EVENT_STREAM_ERROR: {
            zem::zem_guard oLock(&m_stH2Lock);
            DropStreamLocked(dwStreamID);
            oLock.release();
            // The payload, when four bytes long, is the error code in network order. The frame is
            // sent after the guard is released.
            SendRstStream(dwStreamID, pPayload != nullptr && dwLen == 4 ? ReadU32(pPayload) : H2_INTERNAL_ERROR);
            return H2_NO_ERROR;
        }
        default:
            Log_Write(LOG_LEVEL_DBG, "[%d]CHttpServerImpl::H2ParseCB, Invalid dwType[%d]", m_iSessionHandle, dwType);
            return H2_NO_ERROR;
    }
}

// Adds up three places where reply bytes wait: the link's queue, this thread's held sends and the
// unsent rest of each stream's body. With 10 MiB queued and 7 MiB unsent the sum of 17 MiB is over
// the 16 MiB bound and the request is refused; exactly 16 MiB still passes.
BOOL CHttpServerImpl::RefuseWhileRepliesHeld(u32 dwStreamID)
{
    u64 qwHeld = Interim_LinkQueuedSendBytes(QueueLink()) + (s_pH2Holder == this ? s_H2Held.size() : 0);
    zem::zem_guard oLock(&m_stH2Lock);
    if (m_pH2Flow != nullptr) {
        for (const auto& it : *m_pH2Flow) {
            if (it.second.pBody != nullptr && it.second.dwBodyLen > it.second.dwSent) {
                qwHeld += it.second.dwBodyLen - it.second.dwSent;
            }
        }
    }
    BOOL bRefuse = qwHeld > H2_REPLY_HELD_MAX;
    // The flow entry goes under the same lock as the count; the frame and the framing state's
    // release follow once the lock is free.
    if (bRefuse) DropStreamLocked(dwStreamID);
    oLock.release();
    if (!bRefuse) return FALSE;
    // Not processed: the client may send the request again (RFC 9113 8.7).
    SendRstStream(dwStreamID, H2_REFUSED_STREAM);
    m_pH2Format->ReleaseStream(dwStreamID);
    return TRUE;
}

u32 CHttpServerImpl::ApplyPeerSettings(const u8* pPayload, u32 dwLen)
{
    zem::zem_guard oLock(&m_stH2Lock);
    u32 dwErr = H2_NO_ERROR;
    // Takes whole six-byte entries in order and stops at the first bad one. An empty payload
    // changes nothing, and unknown ids are ignored, as the protocol asks.
    for (u32 i = 0; i + 6 <= dwLen && dwErr == H2_NO_ERROR; i += 6) {
        u32 dwId = ((u32)pPayload[i] << 8) | pPayload[i + 1];
        u32 dwValue = ReadU32(pPayload + i + 2);
        switch (dwId) {
            case H2_SETTINGS_ENABLE_PUSH:
                if (dwValue > 1) dwErr = H2_PROTOCOL_ERROR;
                break;
            case H2_SETTINGS_INITIAL_WINDOW_SIZE: {
                if (dwValue > H2_MAX_WINDOW) {
                    dwErr = H2_FLOW_CONTROL_ERROR;
                    break;
                }
                // Open streams' windows move by the change (RFC 9113 6.9.2).
                i64 qwDelta = (i64)dwValue - (i64)m_dwPeerInitialWindow;
                if (m_pH2Flow != nullptr) {
                    for (auto& it : *m_pH2Flow) {
                        // The change can be negative: from 65535 to 16384 it is -49151, and a
                        // stream with 10000 left goes to -39151. It then sends nothing until
                        // updates lift it above 0, which is why the windows are signed 64-bit
                        // values.
                        it.second.qwSendWindow += qwDelta;
                        if (it.second.qwSendWindow > H2_MAX_WINDOW) dwErr = H2_FLOW_CONTROL_ERROR;
                    }
                }
                // Streams opened later start from this value in AddFlowLocked. The connection's
                // own window is not touched by this setting.
                m_dwPeerInitialWindow = dwValue;
                break;
            }
            case H2_SETTINGS_MAX_FRAME_SIZE:
                // Frames sent stay at the default size, which every peer accepts.
                if (dwValue < H2_DEFAULT_FRAME_SIZE || dwValue > 0xFFFFFF) dwErr = H2_PROTOCOL_ERROR;
                break;
            default:
                break;
        }
    }
    // Pumping waits until the whole frame is applied, so no DATA leaves under a window that a
    // later entry of the frame changes.
    if (dwErr == H2_NO_ERROR) PumpAllLocked();
    return dwErr;
}

u32 CHttpServerImpl::OnWindowUpdate(u32 dwStreamID, const u8* pPayload, u32 dwLen)
{
    if (pPayload == nullptr || dwLen != 4) return H2_FRAME_SIZE_ERROR;
    u32 dwIncrement = ReadU32(pPayload);
    zem::zem_guard oLock(&m_stH2Lock);
    u32 dwErr = H2_NO_ERROR;
    if (dwStreamID == 0) {
        // An overflow of the connection's window is returned and concerns the whole connection,
        // while one on a stream is dealt with below. Every waiting stream may profit from this
        // update, hence the pump of all.
        dwErr = H2WindowAdd(&m_qwConnSendWindow, dwIncrement);
        if (dwErr == H2_NO_ERROR) PumpAllLocked();
        return dwErr;
    }
    H2_STREAM_FLOW* pFlow = FlowLocked(dwStreamID);
    u32 dwStreamErr = H2_NO_ERROR;
    // An update for a stream without an entry is ignored: it can arrive after the reply was
    // finished and the stream dropped.
    if (pFlow != nullptr) {
        dwStreamErr = H2WindowAdd(&pFlow->qwSendWindow, dwIncrement);
        if (dwStreamErr == H2_NO_ERROR) {
            // The pump may erase the entry, so pFlow must not be used after this call; the same
            // holds for the drop below.
            if (pFlow->pBody != nullptr) PumpStreamLocked(dwStreamID, pFlow);
        } else {
            DropStreamLocked(dwStreamID);
        }
    }
    oLock.release();
    // A bad stream window is a stream error (RFC 9113 6.9 and 6.9.1).
    if (dwStreamErr != H2_NO_ERROR) {
        SendRstStream(dwStreamID, dwStreamErr);
        m_pH2Format->ReleaseStream(dwStreamID);
    }
    return H2_NO_ERROR;
}

// Books received data against both windows and refills them. With a 65535-byte window and frames
// of 16384 the rest is 49151, then 32767, which is not below the mark of 32767, then 16383; the
// third frame thus sends an update of 49152.
u32 CHttpServerImpl::OnDataTaken(u32 dwStreamID, BOOL bGoesOn, u32 dwLen)
{
    if (dwLen == 0) return H2_NO_ERROR;
    u32 dwConnRefill = 0;
    u32 dwStreamRefill = 0;
    BOOL bStreamOver = FALSE;
    zem::zem_guard oLock(&m_stH2Lock);
    // The connection's window is charged even when the stream has no entry any more, because the
    // peer has counted those bytes too.
    m_qwConnRecvWindow -= dwLen;
    BOOL bConnOver = m_qwConnRecvWindow < 0;
    if (!bConnOver && m_qwConnRecvWindow < kRecvRefill) {
        dwConnRefill = (u32)(H2_DEFAULT_WINDOW - m_qwConnRecvWindow);
        m_qwConnRecvWindow = H2_DEFAULT_WINDOW;
    }
    H2_STREAM_FLOW* pFlow = FlowLocked(dwStreamID);
    if (pFlow != nullptr) {
        pFlow->qwRecvWindow -= dwLen;
        bStreamOver = pFlow->qwRecvWindow < 0;
        // A stream whose data has ended gets no refill, as the peer will not send on it again.
        if (bGoesOn && !bStreamOver && pFlow->qwRecvWindow < kRecvRefill) {
            dwStreamRefill = (u32)(H2_DEFAULT_WINDOW - pFlow->qwRecvWindow);
            pFlow->qwRecvWindow = H2_DEFAULT_WINDOW;
        }
    }
    oLock.release();
    // More than the window allowed (RFC 9113 6.9.1).
    if (bConnOver) return H2_FLOW_CONTROL_ERROR;
    // Window updates are sent with the lock released, from amounts fixed while it was held.
    if (dwConnRefill) SendWindowUpdate(0, dwConnRefill);
    if (bStreamOver) return H2_FLOW_CONTROL_ERROR;
    if (dwStreamRefill) SendWindowUpdate(dwStreamID, dwStreamRefill);
    return H2_NO_ERROR;
}

// The body lies in blocks of 16384 bytes with room for a frame header before each, so a run of
// frames can be sent without copying. A body of 20000 with 10000 of window sends 10000 first; once
// the window opens it sends 6384, up to the block's end, and then 3616 with END_STREAM. On return
// the entry may be gone, and pFlow with it.
BOOL CHttpServerImpl::PumpStreamLocked(u32 dwStreamID, H2_STREAM_FLOW* pFlow, const u8* pPrefix, u32 dwPrefixLen)
{
    BOOL bDone = pFlow->pBody == nullptr || pFlow->dwSent >= pFlow->dwBodyLen;
    BOOL bOk = TRUE;
    // DATA frames back to back in the body's frame layout, sent together (behind the reply's HEADERS frame).
    u8* pRun = nullptr;
    u32 dwRunLen = 0;
    u32 dwRunFrames = 0;
    // Sends the prefix, if it is still unsent, and the gathered run, then starts both afresh. With
    // neither present it sends nothing and leaves bOk as it was.
    auto flushRun = [&](BOOL bLastRun) {
        LINK_SEND_PIECE aPiece[2];
        u32 dwCount = 0;
        u32 dwWant = 0;
        if (dwPrefixLen != 0) aPiece[dwCount++] = {(const char*)pPrefix, dwPrefixLen};
        if (dwRunLen != 0) aPiece[dwCount++] = {(const char*)pRun, dwRunLen};
        for (u32 i = 0; i < dwCount; i++) dwWant += aPiece[i].dwLen;
        // The body's last run: the link takes the buffer over and sends what the socket does not take from it.
        LINK_SEND_HANDOVER stHandOver = {dwCount - 1, FreeBodyBuffer, pFlow->pBody};
        // A handover needs a run, so the last piece, which stHandOver names by index, is then the
        // run and not the prefix.
        BOOL bHandOver = bLastRun && dwRunLen != 0;
        // Cleared before the send because the link frees the buffer even when the send fails;
        // DropStreamLocked would otherwise free it a second time.
        if (bHandOver) pFlow->pBody = nullptr;
        if (dwCount != 0) bOk = SendNakePieces(aPiece, dwCount, bHandOver ? &stHandOver : nullptr) == (i32)dwWant;
        dwPrefixLen = 0;
        pRun = nullptr;
        dwRunLen = 0;
        dwRunFrames = 0;
        return bOk;
    };
    while (!bDone && m_bClientPreface) {
        // The smaller window rules, and either may be zero or negative. The body then stays in the
        // entry until a WINDOW_UPDATE or SETTINGS frame pumps it again.
        i64 qwRoom = m_qwConnSendWindow < pFlow->qwSendWindow ? m_qwConnSendWindow : pFlow->qwSendWindow;
        if (qwRoom <= 0) break;
        // A frame ends where the layout leaves room for the next header.
        u32 dwChunk = pFlow->dwBodyLen - pFlow->dwSent;
        u32 dwSlot = H2_DEFAULT_FRAME_SIZE - pFlow->dwSent % H2_DEFAULT_FRAME_SIZE;
        if (dwChunk > dwSlot) dwChunk = dwSlot;
        if ((i64)dwChunk > qwRoom) dwChunk = (u32)qwRoom;
        BOOL bLast = pFlow->dwSent + dwChunk == pFlow->dwBodyLen;
        u8 byFlags = bLast ? H2_FLAG_END_STREAM : 0;
        u8* pData = pFlow->pBody + H2FramedOffset(pFlow->dwSent);
        // The header goes in the room before the chunk (or over body bytes already sent).
        u8* pFrame = pData - H2_FRAME_HEADER_LEN;
        // A run has to be one unbroken stretch of memory. A frame starting elsewhere is put in a
        // new run, and the old one is sent before the header is written, since that header could
        // cover body bytes still waiting in it.
        if (pRun != nullptr && pRun + dwRunLen != pFrame && !flushRun(FALSE)) break;
        u8 byHead[H2_FRAME_HEADER_LEN] = {(u8)(dwChunk >> 16), (u8)(dwChunk >> 8), (u8)dwChunk, H2_FRAME_DATA, byFlags,
                                          (u8)((dwStreamID >> 24) & 0x7F), (u8)(dwStreamID >> 16),
                                          (u8)(dwStreamID >> 8), (u8)dwStreamID};
        memcpy(pFrame, byHead, sizeof(byHead));
        if (pRun == nullptr) pRun = pFrame;
        dwRunLen += H2_FRAME_HEADER_LEN + dwChunk;
        // The last frame is left for the flush after the loop, because that is the one that can
        // hand the buffer to the link.
        if (++dwRunFrames == (m_bSettingsOnPreface ? kRunFramesTls : kRunFrames) && !bLast) flushRun(FALSE);
        if (!bOk) break;
        pFlow->dwSent += dwChunk;
        pFlow->qwSendWindow -= dwChunk;
        m_qwConnSendWindow -= dwChunk;
        bDone = bLast;
    }
    // Also sends the HEADERS prefix alone when the windows are shut or the preface is missing. The
    // buffer is handed over just when the body is done; otherwise the entry keeps it for the next
    // pump.
    if (bOk) flushRun(bDone);
    if (!bOk) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::H2ShortExchange, SendDataWithH2Header UTILS_HTTP_FRAME_TYPE_DATA Failed, Error[%d], syserror[%d], dwHeadLen[%d], dwStreamID[%d]",
                  m_iSessionHandle, Pellum_GetLastError(), ZEM_GetSystemLastError(), 0, dwStreamID);
        DropStreamLocked(dwStreamID);
        return FALSE;
    }
    if (bDone) DropStreamLocked(dwStreamID);
    return TRUE;
}

void CHttpServerImpl::PumpAllLocked()
{
    if (m_pH2Flow == nullptr) return;
    // Streams are served in ascending id order, so lower ids get the connection's window first,
    // and the walk ends when it is used up.
    for (auto it = m_pH2Flow->begin(); it != m_pH2Flow->end() && m_qwConnSendWindow > 0;) {
        // Taken before the pump, which may erase the current entry; erasing from a std::map leaves
        // iterators to other entries valid.
        auto next = std::next(it);
        if (it->second.pBody != nullptr) PumpStreamLocked(it->first, &it->second);
        // A pump drops only its own stream: the table went with the last one, and next was its end.
        if (m_pH2Flow == nullptr) return;
        it = next;
    }
}

// The pointer holds until the entry is dropped, even if other streams are added, because a
// std::map does not move its entries. It must not be used once the lock is released.
CHttpServerImpl::H2_STREAM_FLOW* CHttpServerImpl::FlowLocked(u32 dwStreamID)
{
    if (m_pH2Flow == nullptr) return nullptr;
    auto it = m_pH2Flow->find(dwStreamID);
    return it != m_pH2Flow->end() ? &it->second : nullptr;
}

BOOL CHttpServerImpl::AddFlowLocked(u32 dwStreamID, i64 qwRecvWindow)
{
    try {
        if (m_pH2Flow == nullptr) m_pH2Flow = new H2_FLOW_MAP();
        (*m_pH2Flow)[dwStreamID] = H2_STREAM_FLOW{(i64)m_dwPeerInitialWindow, qwRecvWindow, nullptr, 0, 0};
    } catch (const std::bad_alloc&) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::AddFlowLocked, no memory for the stream, dwStreamID[%d]", m_iSessionHandle,
                  dwStreamID);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        // An empty table here means that no stream is left to free it later through
        // DropStreamLocked, so it is deleted at once.
        if (m_pH2Flow != nullptr && m_pH2Flow->empty()) {
            delete m_pH2Flow;
            m_pH2Flow = nullptr;
        }
        return FALSE;
    }
    return TRUE;
}

// An unknown id is no error, so callers may drop a stream that is already gone. Any pointer or
// iterator to the entry is dead afterwards.
void CHttpServerImpl::DropStreamLocked(u32 dwStreamID)
{
    if (m_pH2Flow == nullptr) return;
    auto it = m_pH2Flow->find(dwStreamID);
    if (it == m_pH2Flow->end()) return;
    CHTTP2DataFormat::FreeBuffer(it->second.pBody);
    m_pH2Flow->erase(it);
    if (m_pH2Flow->empty()) {
        delete m_pH2Flow;
        m_pH2Flow = nullptr;
    }
}

void CHttpServerImpl::DropAllStreams()
{
    if (!m_bH2LockCreated) return;
    zem::zem_guard oLock(&m_stH2Lock);
    if (m_pH2Flow != nullptr) {
        for (auto& it : *m_pH2Flow) CHTTP2DataFormat::FreeBuffer(it.second.pBody);
        delete m_pH2Flow;
        m_pH2Flow = nullptr;
    }
    oLock.release();
    // The exchange pairs one leave with one join, however often this is called.
    if (m_bBodyPoolJoined.exchange(0) != 0) H2BodyPoolLeave();
}

BOOL CHttpServerImpl::EnterH2()
{
    if (m_pH2Format == nullptr) {
        // The framing state's streams and table are guarded by the connection's HTTP/2 lock.
        auto* pFormat = new (std::nothrow) CHTTP2DataFormat(m_bH2LockCreated ? &m_stH2Lock : nullptr);
        // Init gets this handler as the user pointer that H1ParseCBStatic casts back.
        if (pFormat == nullptr || !pFormat->Init(&CHttpServerImpl::H1ParseCBStatic, m_dwMaxContentLen, this)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::EnterH2, no HTTP/2 framing state, Error[%d]", m_iSessionHandle,
                      Pellum_GetLastError());
            delete pFormat;
            // Set after the log line and the delete, so the caller sees the resource error and the
            // log still shows the earlier one.
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        m_pH2Format = pFormat;
    }
    // The mode changes after the framing state exists, so code that finds HTTP_MODE_H2 may use
    // m_pH2Format.
    m_dwHttpMode = HTTP_MODE_H2;
    JoinBodyPool();
    return TRUE;
}

void CHttpServerImpl::JoinBodyPool()
{
    if (m_bBodyPoolJoined.exchange(1) == 0) H2BodyPoolJoin();
}

// Sends the reply built for a stream, or as much as the windows allow. TakeReply makes the body
// this function's own, so each path below frees it or gives it to the flow entry. The result is
// the full body length even if part of it still waits; -1 is a failure.
i32 CHttpServerImpl::H2ShortExchange(u32 dwStreamID)
{
    CHTTP2DataFormat::TakenReply stReply;
    if (!m_pH2Format->TakeReply(dwStreamID, &stReply)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::H2ShortExchange, GetSendHead Failed, dwStreamID[%d]", m_iSessionHandle,
                  dwStreamID);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    u32 dwHeadLen = stReply.HeadLen();
    u8* pBody = stReply.pBody;
    u32 dwBodyLen = stReply.dwBodyLen;
    // The head goes out as a single HEADERS frame with END_HEADERS, so it must fit one frame.
    if (dwHeadLen > H2_DEFAULT_FRAME_SIZE) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::H2ShortExchange, Invalid dwHeadLen[%d]", m_iSessionHandle, dwHeadLen);
        CHTTP2DataFormat::FreeBuffer(pBody);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    // Taken before the HEAD branch clears the length: a HEAD reply with a 5000-byte body returns
    // 5000 although no body is sent.
    i32 iResult = (i32)dwBodyLen;
    // A HEAD request gets the head alone (its content-length is the body's).
    if (stReply.bHeadRequest) {
        CHTTP2DataFormat::FreeBuffer(pBody);
        pBody = nullptr;
        dwBodyLen = 0;
    }
    zem::zem_guard oLock(&m_stH2Lock);
    H2_STREAM_FLOW* pFlow = FlowLocked(dwStreamID);
    if (pFlow == nullptr) {
        // The client reset the stream, or the connection failed.
        oLock.release();
        CHTTP2DataFormat::FreeBuffer(pBody);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::H2ShortExchange, stream closed, dwStreamID[%d]", m_iSessionHandle, dwStreamID);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    // HEADERS and the first DATA frames go out in one send; a usual head is framed on the stack.
    u8 byFrames[H2_FRAME_HEADER_LEN + 512];
    std::vector<u8> big;
    u32 dwFramesLen = H2_FRAME_HEADER_LEN + dwHeadLen;
    u8* pFrames = byFrames;
    // The stack buffer has room for a head of up to 512 bytes; one of 513 uses the vector.
    if (dwFramesLen > sizeof(byFrames)) {
        big.resize(dwFramesLen);
        pFrames = big.data();
    }
    // Without a body no DATA frame follows, so END_STREAM has to be on the HEADERS frame itself.
    PutH2FrameHeader(pFrames, dwHeadLen, H2_FRAME_HEADERS, (u8)(H2_FLAG_END_HEADERS | (dwBodyLen == 0 ? H2_FLAG_END_STREAM : 0)),
                     dwStreamID);
    stReply.PutHead(pFrames + H2_FRAME_HEADER_LEN);
    if (pBody == nullptr || dwBodyLen == 0) {
        i32 iSent = SendNakeData(pFrames, dwFramesLen);
        // The stream is over whether or not the send worked, so its entry goes before the result
        // is looked at.
        DropStreamLocked(dwStreamID);
        oLock.release();
        // A buffer can be present with a length of 0; it was not put into the flow entry, so it is
        // freed here.
        CHTTP2DataFormat::FreeBuffer(pBody);
        if (iSent != (i32)dwFramesLen) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::H2ShortExchange, SendDataWithH2Header UTILS_HTTP_FRAME_TYPE_HEADERS Failed, Error[%d], syserror[%d], dwHeadLen[%d], dwStreamID[%d]",
                      m_iSessionHandle, Pellum_GetLastError(), ZEM_GetSystemLastError(), dwHeadLen, dwStreamID);
            return -1;
        }
        return iResult;
    }
    // From here the flow entry owns the body, and PumpStreamLocked or a later drop disposes of it;
    // this function must not free it again.
    pFlow->pBody = pBody;
    pFlow->dwBodyLen = dwBodyLen;
    pFlow->dwSent = 0;
    // TRUE means no send failed, not that the body is out. The rest follows from later pumps,
    // after this call has returned its length to the host.
    BOOL bSent = PumpStreamLocked(dwStreamID, pFlow, pFrames, dwFramesLen);
    oLock.release();
    return bSent ? iResult : -1;
}

}  // namespace Ostrix
