// One HTTP/2 client connection: h2 test (ALPN or h2c upgrade), request streams, the receive path and flow control.
#include "httpclient/http2_client.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/http_text_utils.h"
#include "httpclient/httpclient_mgr.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "timer_proxy.h"
#include "zem_error.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

// The upgrade request after its request line and Host field.
const char kUpgradeFields[] = "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAAFBAAAAAAAAAAFBAAAAAAA\r\n\r\n";
// The closing NUL of the array is not part of the preface, so SendSM sends sizeof - 1 = 24 bytes.
const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// SETTINGS identifiers.
const u16 kSettingsHeaderTableSize = 0x1;
const u16 kSettingsEnablePush = 0x2;
const u16 kSettingsInitialWindowSize = 0x4;
const u16 kSettingsMaxFrameSize = 0x5;

// Sent by PushToContainer for a frame on a stream that has already left m_StreamStates.
const u32 kStreamClosedError = 0x5;
// Sent when this side gives a stream up: the body could not be sent, Recv timed out, or the
// response head could not be stored.
const u32 kCancelError = 0x8;

// Network byte order, as HTTP/2 frames want it: 16384 (0x4000) is written as 00 00 40 00.
void PutU32(u8* p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

// The reverse of PutU32. It reads four bytes without a length of its own, so the caller must know
// that they are there.
u32 GetU32(const u8* p)
{
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

BOOL PutBytes(u8* pBuf, u32 dwSize, u32* pdwPos, const void* pData, u32 dwLen)
{
    // The sum is made in 64 bits so that a large dwLen cannot wrap round and pass the test. On
    // failure nothing is written and *pdwPos keeps its value.
    if ((u64)*pdwPos + dwLen > dwSize) return FALSE;
    memcpy(pBuf + *pdwPos, pData, dwLen);
    *pdwPos += dwLen;
    return TRUE;
}

// A literal field "never indexed" with a static name index, then the raw value.
BOOL PutNeverIndexed(u32 dwNameIndex, const char* pValue, u32 dwLen, u8* pBuf, u32 dwSize, u32* pdwPos)
{
    u32 dwWritten = 0;
    // The index goes into the low 4 bits under the pattern 0x10: name index 2 (:method) gives the
    // byte 0x12, index 4 (:path) gives 0x14. If the value then does not fit, *pdwPos has already
    // moved past the index, so the caller has to drop the whole block.
    if (!EncodeHPACKLen(dwNameIndex, 4, 0x10, pBuf + *pdwPos, dwSize - *pdwPos, &dwWritten)) return FALSE;
    *pdwPos += dwWritten;
    dwWritten = 0;
    if (!EncodeHPACKString((const u8*)pValue, dwLen, 1, 0x00, pBuf + *pdwPos, dwSize - *pdwPos, &dwWritten)) return FALSE;
    *pdwPos += dwWritten;
    return TRUE;
}

// Caps the text collected for one header block at H2_MAX_HEAD_TEXT. FieldCB turns a FALSE from
// here into m_bBlockFailed, which costs the stream but not the connection.
BOOL AppendText(CH2BuffStorage* pOut, const u8* p, u32 dwLen)
{
    if (pOut->m_dwHeadLen + dwLen > H2_MAX_HEAD_TEXT) return FALSE;
    return pOut->GetHeadBuff(p, dwLen);
}

}  // namespace

// The start value -1 of m_iLastStreamId makes the first request stream -1 + 2 = 1.
// m_dwGoAwayLastId starts at the highest possible stream id, so no stream counts as refused by the
// server until a GOAWAY has set it.
CH2Session::CH2Session()
    : m_pLongLink(nullptr), m_dwSendTimeOut(5000), m_dwRecvTimeOut(5000), m_dwMaxFrameLen(H2_DEFAULT_FRAME_SIZE),
      m_bInit(FALSE), m_Reader(H2_DEFAULT_FRAME_SIZE, H2_DEFAULT_BLOCK_LIMIT), m_dwUseCount(0), m_wPort(0), m_byTls(0),
      m_bClosing(0), m_dwLastUse(0), m_iHeartbeatProxy(-1), m_iLastStreamId(-1), m_bBroken(0), m_bLinkDown(0),
      m_Streams(H2_STREAM_TABLE_SIZE, 1), m_qwConnSendWindow(H2_DEFAULT_WINDOW), m_dwPeerInitWindow(H2_DEFAULT_WINDOW),
      m_dwPeerMaxFrame(H2_DEFAULT_FRAME_SIZE), m_dwConnRecvUnacked(0), m_dwGoAwayLastId(0x7FFFFFFF),
      m_pBlockOut(nullptr), m_bBlockInformational(0), m_bBlockFailed(0), m_bNoLinkSink(0)
{
    memset(&m_stMutex, 0, sizeof(m_stMutex));
    memset(&m_stCond, 0, sizeof(m_stCond));
    m_szAddr[0] = '\0';
    // The ALPN wire format puts a length byte before each name: 1 + 2 bytes for h2 and 1 + 8 for
    // http/1.1 make 12, the size of the array. The NUL of the literal is left out.
    memcpy(m_byAlpnH2, "\x02h2\x08http/1.1", sizeof(m_byAlpnH2));
    m_bInit = ZEM_MutexCreate(&m_stMutex) == 0;
}

CH2Session::~CH2Session()
{
    // Stop comes first because it ends the receive thread and the timer callback, which both work
    // on this object. The mutex they lock is destroyed last.
    Stop();
    if (m_pLongLink != nullptr) {
        delete m_pLongLink;
        m_pLongLink = nullptr;
    }
    m_Streams.Clear();
    if (m_bInit) ZEM_MutexDestroy(&m_stMutex);
    m_bInit = FALSE;
}

BOOL CH2Session::Start(void* pParams)
{
    i32 id = GetIndex();
    if (!m_bInit || pParams == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Start, Invalid Param, m_bInit[%d], pParams[0x%lX]", id, m_bInit, LogPtr(pParams));
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    LINK_COND_EX stCond;
    // A copy is changed below, so the caller's structure keeps its own ALPN settings.
    memcpy(&stCond, pParams, sizeof(stCond));
    const char* pIP = stCond.struCond.pServerIP;
    // The address must leave room for its NUL in m_szAddr: 47 characters pass, 48 are refused.
    if (pIP == nullptr || strnlen(pIP, H2_ADDR_TEXT_LEN) >= H2_ADDR_TEXT_LEN) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CH2Session::Start, Invalid pDevIP[%.47s]", id, pIP ? pIP : "");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_Strscpy(m_szAddr, pIP, sizeof(m_szAddr));
    m_wPort = stCond.struCond.wServerPort;
    m_byTls = stCond.struCond.enumLinkType == ENUM_LINK_TCP_SSL;
    if (m_byTls) {
        stCond.struExParam.pAlpnList = (char*)m_byAlpnH2;
        stCond.struExParam.dwAlpnListLen = sizeof(m_byAlpnH2);
        stCond.struExParam.bySSLBioReadWrite = 1;   // memory-buffer TLS once the handshake is done
    }
    if (!CreateLink(&stCond)) return FALSE;
    // A time-out of 0 means "not given" and leaves the constructor's 5000 in place.
    if (stCond.struCond.dwSendTimeout != 0) m_dwSendTimeOut = stCond.struCond.dwSendTimeout;
    if (stCond.struCond.dwRecvTimeout != 0) m_dwRecvTimeOut = stCond.struCond.dwRecvTimeout;
    memcpy(&m_stCond, &stCond, sizeof(m_stCond));
    // The saved condition is used again when DoH2Test has to reconnect. Its address must point at
    // this object's own copy, as the caller's string need not outlive Start.
    m_stCond.struCond.pServerIP = m_szAddr;
    return TRUE;
}

BOOL CH2Session::CreateLink(LINK_COND_EX* pCond)
{
    // The link object is made once and used again, so the second connection DoH2Test may need goes
    // through the same object.
    if (m_pLongLink == nullptr) m_pLongLink = new (-1) CLongLinkPrivate();
    if (m_pLongLink == nullptr || !m_pLongLink->CreateGeneralLink(pCond, FALSE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::CreateLink, CreateGeneralLink failed, error[%d], syserror[%d]", GetIndex(),
                  Pellum_GetLastError(), ZEM_GetLastError());
        return FALSE;
    }
    return TRUE;
}

// Can be called more than once, and the destructor calls it again: the link is stopped only while
// it exists and the timer is unregistered only while m_iHeartbeatProxy is set. The final m_bBroken
// makes SendWithRecv and IsSameTarget turn the session down from then on.
BOOL CH2Session::Stop()
{
    if (m_pLongLink != nullptr) {
        // The receive thread ends before the link is closed, so ProHttpDataCB is not running on a
        // link that is being taken down.
        m_pLongLink->StopRecvThread();
        if (m_pLongLink->HasCreateLink()) m_pLongLink->Stop();
    }
    if (m_iHeartbeatProxy != -1) {
        Pellum_UnRigisterTimerProxy(m_iHeartbeatProxy, (u32)GetIndex());
        m_iHeartbeatProxy = -1;
    }
    m_bBroken.store(1);
    return TRUE;
}

// ---- sending ----

i32 CH2Session::SendNakeData(const u8* pData, u32 dwLen)
{
    // FeedWithoutLink sets this flag; reporting the full length lets the callers go on as if the
    // bytes had been sent.
    if (m_bNoLinkSink) return (i32)dwLen;
    if (m_pLongLink == nullptr || m_bLinkDown.load()) return -1;
    LINK_SEND_BUF stSend;
    stSend.pBuf = (char*)pData;
    stSend.dwBufLen = dwLen;
    stSend.dwSendLen = dwLen;
    i32 n = m_pLongLink->SendData(&stSend, m_dwSendTimeOut);
    // A short send leaves the peer in the middle of a frame, and nothing sent later could be told
    // apart from the rest of it. The link therefore counts as down, and later sends fail at once.
    if (n != (i32)dwLen) m_bLinkDown.store(1);
    return n;
}

BOOL CH2Session::SendWithHeader(const u8* pPayload, u32 dwLen, u8 byType, u8 byFlags, u32 dwStreamId)
{
    // 16384 bytes is the frame size every HTTP/2 peer has to accept, so this limit holds without
    // looking at the peer's SETTINGS.
    if (dwLen > H2_DEFAULT_FRAME_SIZE) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_DBG, "CH2Session::SendWithHeader, Invalid dwSendLen[%d], type[%d]", dwLen, byType);
        return FALSE;
    }
    u8 byHead[H2_FRAME_HEADER_LEN];
    // The length takes 24 bits, high byte first: 16384 gives 00 40 00. Type, flags and the 4-byte
    // stream id follow, 9 bytes in all.
    byHead[0] = (u8)(dwLen >> 16);
    byHead[1] = (u8)(dwLen >> 8);
    byHead[2] = (u8)dwLen;
    byHead[3] = byType;
    byHead[4] = byFlags;
    PutU32(byHead + 5, dwStreamId);
    BOOL bRet = TRUE;
    // Held over header and payload, since request threads and the receive thread both send and
    // their frames must not mix. Several callers, such as SendWithRecv and SendBody, already hold
    // this mutex here, so it has to let its owner lock it again.
    zem::zem_guard oLock(&m_stMutex);
    if (SendNakeData(byHead, sizeof(byHead)) != (i32)sizeof(byHead)) {
        Log_Write(LOG_LEVEL_ERR, "CH2Session::SendWithHeader, SendNakeData Failed, Error[%d], syserror[%d]", Pellum_GetLastError(),
                  ZEM_GetLastError());
        bRet = FALSE;
    } else if (dwLen > 0 && SendNakeData(pPayload, dwLen) != (i32)dwLen) {
        Log_Write(LOG_LEVEL_ERR, "CH2Session::SendWithHeader, SendNakeData failed, dwSendLen[%d], Error[%d], syserror[%d]", dwLen,
                  Pellum_GetLastError(), ZEM_GetLastError());
        bRet = FALSE;
    }
    // The type test keeps the GOAWAY, which itself goes out through this method, from asking for
    // another one.
    if (bRet && byType != H2_FRAME_GOAWAY && m_iLastStreamId.load() >= H2_GOAWAY_STREAM_LIMIT) SendGoAway(H2_NO_ERROR);
    oLock.release();
    if (!bRet) m_bBroken.store(1);
    return bRet;
}

BOOL CH2Session::SendGoAway(u32 dwErrorCode)
{
    zem::zem_guard oLock(&m_stMutex);
    // The exchange lets one caller through: a session sends at most one GOAWAY, and none if it was
    // already marked broken for another reason. In that case the method still returns TRUE, as
    // there is nothing left to send.
    u32 dwWas = m_bBroken.exchange(1);
    BOOL bRet = TRUE;
    if (!dwWas) {
        u8 byPayload[8];
        PutU32(byPayload, 0);   // last stream of the server's that was taken: the client takes none
        PutU32(byPayload + 4, dwErrorCode);
        bRet = SendWithHeader(byPayload, sizeof(byPayload), H2_FRAME_GOAWAY, 0, 0);
    }
    return bRet;
}

BOOL CH2Session::SendWindowUpdate(u32 dwStreamId, u32 dwIncrement)
{
    u8 byPayload[4];
    // The mask clears the top bit, which HTTP/2 reserves; the increment itself has 31 bits.
    PutU32(byPayload, dwIncrement & H2_MAX_WINDOW);
    return SendWithHeader(byPayload, sizeof(byPayload), H2_FRAME_WINDOW_UPDATE, 0, dwStreamId);
}

BOOL CH2Session::SendRstStream(u32 dwStreamId, u32 dwErrorCode)
{
    u8 byPayload[4];
    PutU32(byPayload, dwErrorCode);
    return SendWithHeader(byPayload, sizeof(byPayload), H2_FRAME_RST_STREAM, 0, dwStreamId);
}

// The client's preface: the magic line and its SETTINGS (server push off, so every received header
// block belongs to a stream the client opened).
BOOL CH2Session::SendSM()
{
    // The magic line has no frame header, so it goes out raw. It must be the first thing the
    // server reads from the client in HTTP/2, before any frame.
    if (SendNakeData((const u8*)kPreface, sizeof(kPreface) - 1) != (i32)(sizeof(kPreface) - 1)) {
        Log_Write(LOG_LEVEL_ERR, "CH2Session::SendSM, SendNakeData Failed, UTILS_HTTP_VERTWO_SM");
        return FALSE;
    }
    // One setting of six bytes: the identifier 0x0002 in two, the value 0 in four.
    u8 bySettings[6] = {0, (u8)kSettingsEnablePush, 0, 0, 0, 0};
    if (!SendWithHeader(bySettings, sizeof(bySettings), H2_FRAME_SETTINGS, 0, 0)) {
        Log_Write(LOG_LEVEL_ERR, "CH2Session::SendSM, SendNakeData Failed, UTILS_HTTP_VERTWO_FRAME");
        return FALSE;
    }
    return TRUE;
}

BOOL CH2Session::ReplyControlFrame(u8 byType, u8 byFlags, u32 dwStreamId, const u8* pPayload, u32 dwLen)
{
    if (byType == H2_FRAME_GOAWAY) return SendGoAway(H2_NO_ERROR);
    // An acknowledgement is not answered; otherwise two peers would go on acknowledging each
    // other's PING without end.
    if (byFlags & H2_FLAG_ACK) return TRUE;
    if (byType == H2_FRAME_SETTINGS) return SendWithHeader(nullptr, 0, H2_FRAME_SETTINGS, H2_FLAG_ACK, dwStreamId);
    // The payload goes back unchanged, as the sender matches the answer to its PING by those
    // bytes.
    if (byType == H2_FRAME_PING) return SendWithHeader(pPayload, dwLen, H2_FRAME_PING, H2_FLAG_ACK, dwStreamId);
    return TRUE;
}

BOOL CH2Session::PackScheme(u8* pBuf, u32 dwSize, u32* pdwPos)
{
    // The top bit marks a fully indexed field and the rest is its number in HPACK's static table:
    // 0x87 is entry 7, ":scheme: https", and 0x86 is entry 6, ":scheme: http".
    u8 b = m_byTls ? 0x87 : 0x86;
    return PutBytes(pBuf, dwSize, pdwPos, &b, 1);
}

BOOL CH2Session::PackMethod(u8 byMethod, u8* pBuf, u32 dwSize, u32* pdwPos)
{
    u8 b = 0;
    switch (byMethod) {
        // GET and POST are entries 2 and 3 of the static table and fit in one byte. The other
        // methods have no entry, so they borrow the name of entry 2 and spell out the value.
        case H2_METHOD_GET: b = 0x82; return PutBytes(pBuf, dwSize, pdwPos, &b, 1);
        case H2_METHOD_POST: b = 0x83; return PutBytes(pBuf, dwSize, pdwPos, &b, 1);
        // Methods are case-sensitive: PUT and DELETE go as sent on the wire (upper case).
        case H2_METHOD_PUT: return PutNeverIndexed(2, "PUT", 3, pBuf, dwSize, pdwPos);
        case H2_METHOD_HEAD: return PutNeverIndexed(2, "HEAD", 4, pBuf, dwSize, pdwPos);
        // Any method value without a case of its own, H2_METHOD_DELETE included, goes out as
        // DELETE.
        default: return PutNeverIndexed(2, "DELETE", 6, pBuf, dwSize, pdwPos);
    }
}

BOOL CH2Session::PackH2Uri(const char* pPath, u8* pBuf, u32 dwSize, u32* pdwPos)
{
    u8 b = 0;
    // "/" and "/index.html" are static entries 4 and 5, one byte each. Other paths are written out
    // under the name of entry 4.
    if (strcmp(pPath, "/") == 0) {
        b = 0x84;
        return PutBytes(pBuf, dwSize, pdwPos, &b, 1);
    }
    if (strcmp(pPath, "/index.html") == 0) {
        b = 0x85;
        return PutBytes(pBuf, dwSize, pdwPos, &b, 1);
    }
    return PutNeverIndexed(4, pPath, (u32)strnlen(pPath, H2_REQ_PATH_LEN), pBuf, dwSize, pdwPos);
}

// Head lines as fields: names lower-cased (HTTP/2 refuses upper case), the connection-specific
// lines of HTTP/1.1 left out; Host becomes :authority, sent first (pseudo-fields lead the block).
BOOL CH2Session::PackH2Head(H2_REQUEST* pReq, u8* pBuf, u32 dwSize, u32* pdwPos)
{
    u32 dwLines = pReq->dwLineCount < H2_REQ_HEAD_SLOTS ? pReq->dwLineCount : H2_REQ_HEAD_SLOTS;
    // The first pass writes just the Host line and the second the remaining ones, so :authority is
    // in front wherever the caller put Host in the list.
    for (u32 dwPass = 0; dwPass < 2; ++dwPass) {
        for (u32 i = 0; i < dwLines; ++i) {
            const char* pLine = pReq->szHead[i];
            u32 dwLine = (u32)strnlen(pLine, H2_REQ_HEAD_LINE_LEN);
            if (dwLine == 0) break;
            const char* pSep = strstr(pLine, ": ");
            // A line without ": " or with an empty name is skipped; the request still goes out
            // without it.
            if (pSep == nullptr || pSep == pLine) continue;
            u32 dwName = (u32)(pSep - pLine);
            const char* pValue = pSep + 2;
            // For "Content-Type: text/xml\r\n", 24 characters long, the name takes 12 and the
            // value starts at 14. That leaves 10 characters, and the cut at the line end below
            // brings them to the 8 of "text/xml".
            u32 dwValue = (u32)(pLine + dwLine - pValue);
            const char* pCrLf = strstr(pValue, "\r\n");
            if (pCrLf != nullptr) dwValue = (u32)(pCrLf - pValue);
            char szName[256];
            // A name of 256 characters or more does not fit szName with its NUL, so that line is
            // left out.
            if (dwName >= sizeof(szName)) continue;
            for (u32 k = 0; k < dwName; ++k) {
                char c = pLine[k];
                szName[k] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
            }
            szName[dwName] = '\0';
            BOOL bHost = strcmp(szName, "host") == 0;
            if (bHost != (dwPass == 0)) continue;
            // szName is already in lower case here, so these comparisons catch any spelling the
            // caller used.
            if (strcmp(szName, "connection") == 0 || strcmp(szName, "keep-alive") == 0 ||
                strcmp(szName, "proxy-connection") == 0 || strcmp(szName, "transfer-encoding") == 0 ||
                strcmp(szName, "upgrade") == 0) {
                continue;
            }
            BOOL bOk = FALSE;
            u32 dwWritten = 0;
            if (bHost) {
                bOk = PutNeverIndexed(1, pValue, dwValue, pBuf, dwSize, pdwPos);
            } else {
                bOk = HpackEncodeField(szName, dwName, pValue, dwValue, pBuf + *pdwPos, dwSize - *pdwPos, &dwWritten);
                *pdwPos += bOk ? dwWritten : 0;
            }
            if (!bOk) {
                Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
                return FALSE;
            }
        }
    }
    return TRUE;
}

// Builds the block in the order scheme, method, path, :authority, other fields, and sends it as
// one HEADERS frame. The whole block has to fit in 16384 bytes, because END_HEADERS is set and no
// CONTINUATION follows; a longer head makes a pack method fail before anything is sent.
// SendWithRecv calls this with m_stMutex held and sends the body afterwards.
BOOL CH2Session::Send(H2_REQUEST* pReq, u32 dwStreamId)
{
    i32 id = GetIndex();
    u8 byBlock[H2_DEFAULT_FRAME_SIZE];
    u32 dwPos = 0;
    if (!PackScheme(byBlock, sizeof(byBlock), &dwPos) || !PackMethod(pReq->byMethod, byBlock, sizeof(byBlock), &dwPos)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Send, PackScheme Failed, dwStreamID[%d]", id, dwStreamId);
        return FALSE;
    }
    if (!PackH2Uri(pReq->szPath, byBlock, sizeof(byBlock), &dwPos)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Send, PackH2Uri Failed, dwStreamID[%d]", id, dwStreamId);
        return FALSE;
    }
    if (!PackH2Head(pReq, byBlock, sizeof(byBlock), &dwPos)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Send, PackH2Head Failed, dwStreamID[%d]", id, dwStreamId);
        return FALSE;
    }
    BOOL bNoBody = pReq->pBody == nullptr || pReq->dwBodyLen == 0;
    // Without a body the HEADERS frame also ends the request; otherwise END_STREAM goes on the
    // last DATA frame in SendBody.
    u8 byFlags = (u8)(H2_FLAG_END_HEADERS | (bNoBody ? H2_FLAG_END_STREAM : 0));
    if (!SendWithHeader(byBlock, dwPos, H2_FRAME_HEADERS, byFlags, dwStreamId)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Send, SendWithHeader Failed, UTILS_HTTP_FRAME_TYPE_HEADERS, dwStreamID[%d]", id,
                  dwStreamId);
        return FALSE;
    }
    return TRUE;
}

// DATA frames within the peer's connection and stream windows; waits (without the session lock,
// so the receive thread can take WINDOW_UPDATEs) up to the send time-out for room.
BOOL CH2Session::SendBody(const u8* pBody, u32 dwLen, u32 dwStreamId)
{
    u32 dwSent = 0;
    u32 dwBegin = ZEM_GetTimeTick();
    while (dwSent < dwLen) {
        // The caller must not hold the mutex: while this method waits for room, the receive thread
        // needs it to add to the windows. The stream is looked up again in each round, since its
        // entry may have changed or gone in between.
        zem::zem_guard oLock(&m_stMutex);
        auto it = m_StreamStates.find(dwStreamId);
        if (it == m_StreamStates.end() || it->second.bReset || m_bBroken.load()) {
            return FALSE;
        }
        // A piece is the smallest of what is left, the frame limit and both windows. With open
        // windows, 40000 bytes go out as 16384, 16384 and 7232, the last with END_STREAM.
        i64 qwRoom = m_qwConnSendWindow < it->second.qwSendWindow ? m_qwConnSendWindow : it->second.qwSendWindow;
        u32 dwMax = m_dwPeerMaxFrame < H2_DEFAULT_FRAME_SIZE ? m_dwPeerMaxFrame : H2_DEFAULT_FRAME_SIZE;
        u32 dwPiece = dwLen - dwSent < dwMax ? dwLen - dwSent : dwMax;
        // A window can be below zero after the peer lowered its initial window size. That counts
        // as no room and not as a huge unsigned number.
        if (qwRoom < (i64)dwPiece) dwPiece = qwRoom > 0 ? (u32)qwRoom : 0;
        if (dwPiece > 0) {
            BOOL bLast = dwSent + dwPiece == dwLen;
            // Both windows are charged under the same lock that measured them, so two streams
            // sending at once cannot spend the same room of the connection.
            m_qwConnSendWindow -= dwPiece;
            it->second.qwSendWindow -= dwPiece;
            BOOL bOk = SendWithHeader(pBody + dwSent, dwPiece, H2_FRAME_DATA, bLast ? H2_FLAG_END_STREAM : 0, dwStreamId);
            oLock.release();
            if (!bOk) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Send, SendWithHeader Failed, UTILS_HTTP_FRAME_TYPE_DATA, dwStreamID[%d]",
                          GetIndex(), dwStreamId);
                return FALSE;
            }
            dwSent += dwPiece;
            // The clock starts again after each piece, so the time-out limits a wait without
            // progress and not the whole transfer.
            dwBegin = ZEM_GetTimeTick();
            continue;
        }
        oLock.release();
        if (ZEM_GetTimeTick() - dwBegin >= m_dwSendTimeOut) {
            Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
            Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Send, no flow-control window, dwStreamID[%d], dwSent[%d]", GetIndex(),
                      dwStreamId, dwSent);
            return FALSE;
        }
        ZEM_Sleep(1);
    }
    return TRUE;
}

// Runs one exchange on the calling thread: it takes the next stream id, sends head and body, then
// waits in Recv for what the receive thread collects. Several threads may do this on one session
// at a time, each on its own stream.
BOOL CH2Session::SendWithRecv(H2_REQUEST* pReq, CH2BuffStorage* pOut, u32* pdwStreamId, BOOL* pbUnprocessed)
{
    i32 id = GetIndex();
    if (pbUnprocessed != nullptr) *pbUnprocessed = FALSE;
    if (pReq == nullptr || pOut == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // Held from the choice of the stream id until HEADERS are out. HTTP/2 wants new streams to
    // appear in rising order, so another request must not overtake this one with a higher id.
    zem::zem_guard oLock2(&m_stMutex);
    if (!oLock2.IsLocked()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::SendWithRecv, LockSelf Failed", id);
        return FALSE;
    }
    if (m_bBroken.load()) {
        oLock2.release();
        if (pbUnprocessed != nullptr) *pbUnprocessed = TRUE;   // nothing of it went out
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::SendWithRecv, connection broken", id);
        return FALSE;
    }
    // Client streams have odd numbers: the first one after TLS is 1, and after an h2c upgrade,
    // which used up stream 1, it is 3.
    u32 dwStreamId = (u32)(m_iLastStreamId.load() + 2);
    // The stream is registered in the table and in m_StreamStates before HEADERS go out, so the
    // answer finds its place however soon it comes.
    if (!m_Streams.SetCanWrite(dwStreamId)) {
        oLock2.release();
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::SendWithRecv, SetCanWrite Failed, dwStreamID[%d]", id, dwStreamId);
        return FALSE;
    }
    m_iLastStreamId.store((i32)dwStreamId);
    ZEM_SEM_T hWake;
    // The signal lives on this stack frame. If it cannot be made, pWake stays NULL and Recv polls
    // instead.
    BOOL bWake = ZEM_SemCreate(&hWake, 0) == 0;
    StreamState st;
    memset(&st, 0, sizeof(st));
    st.qwSendWindow = m_dwPeerInitWindow;
    st.pWake = bWake ? &hWake : nullptr;
    m_StreamStates[dwStreamId] = st;
    *pdwStreamId = dwStreamId;
    BOOL bHeadersSent = Send(pReq, dwStreamId);
    oLock2.release();
    BOOL bSent = bHeadersSent;
    if (bSent && pReq->pBody != nullptr && pReq->dwBodyLen > 0) bSent = SendBody(pReq->pBody, pReq->dwBodyLen, dwStreamId);
    if (!bSent) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::SendWithRecv, Send Failed, dwStreamID[%d]", id, dwStreamId);
        // A stream the server saw open is reset; one whose HEADERS never went out stays unknown to it.
        FailStream(dwStreamId, bHeadersSent ? kCancelError : 0);
        if (!bHeadersSent && pbUnprocessed != nullptr) *pbUnprocessed = TRUE;
        zem::zem_guard oLock(&m_stMutex);
        auto it = m_StreamStates.find(dwStreamId);
        // Cleared under the mutex before the signal is destroyed. WakeLocked posts under the same
        // mutex, so it cannot touch a signal that no longer exists.
        if (it != m_StreamStates.end()) it->second.pWake = nullptr;
        oLock.release();
        if (bWake) ZEM_SemDestroy(&hWake);
        return FALSE;
    }
    // The request's own time-out wins; 0 falls back to the session's.
    u32 dwTimeOut = pReq->dwRecvTimeOut != 0 ? pReq->dwRecvTimeOut : m_dwRecvTimeOut;
    BOOL bRecv = Recv(dwStreamId, dwTimeOut, pOut, bWake ? &hWake : nullptr, pbUnprocessed);
    zem::zem_guard oLock(&m_stMutex);
    auto it = m_StreamStates.find(dwStreamId);
    // The entry can still be there after a time-out, when FailStream keeps it to drop late frames,
    // so its pointer has to go before the signal does.
    if (it != m_StreamStates.end()) it->second.pWake = nullptr;
    oLock.release();
    if (bWake) ZEM_SemDestroy(&hWake);
    if (!bRecv) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::SendWithRecv, Recv Failed, dwStreamID[%d]", id, dwStreamId);
        return FALSE;
    }
    return TRUE;
}

// The mutex has to be held because pWake points into the waiting thread's stack. Nothing is posted
// for a stream without an entry or without a waiter.
void CH2Session::WakeLocked(u32 dwStreamId)
{
    auto it = m_StreamStates.find(dwStreamId);
    if (it != m_StreamStates.end() && it->second.pWake != nullptr) ZEM_SemPost(it->second.pWake);
}

void CH2Session::WakeAllLocked()
{
    for (auto& kv : m_StreamStates) {
        if (kv.second.pWake != nullptr) ZEM_SemPost(kv.second.pWake);
    }
}

// Forgets a stream of this side: a late response is dropped (and reset when the peer may still send).
void CH2Session::FailStream(u32 dwStreamId, u32 dwError)
{
    // The table entry goes, but the state stays with bDiscard set, so PushToContainer can drop
    // frames already on their way instead of taking them for frames on a closed stream.
    m_Streams.Remove(dwStreamId);
    zem::zem_guard oLock(&m_stMutex);
    auto it = m_StreamStates.find(dwStreamId);
    if (it != m_StreamStates.end()) it->second.bDiscard = 1;
    // An error of 0 means that the peer does not know the stream, and so there is nothing to
    // reset.
    if (dwError != 0 && !m_bBroken.load()) SendRstStream(dwStreamId, dwError);
}

// Waits for the stream's end on the caller's signal (posted by the receive thread), polling as a
// fall-back when no signal could be made.
BOOL CH2Session::Recv(u32 dwStreamId, u32 dwTimeOut, CH2BuffStorage* pOut, ZEM_SEM_T* pWake, BOOL* pbUnprocessed)
{
    u32 dwBegin = ZEM_GetTimeTick();
    for (;;) {
        // Asked before the failure checks, so a response that is already complete is still
        // delivered when the connection has ended in the meantime.
        if (m_Streams.Pull(dwStreamId, pOut, TRUE)) {
            zem::zem_guard oLock(&m_stMutex);
            m_StreamStates.erase(dwStreamId);
            oLock.release();
            Touch();
            ZEM_Sleep(H2_AFTER_PULL_PAUSE_MS);
            return TRUE;
        }
        u32 dwError = 0;
        BOOL bFailed = FALSE;
        zem::zem_guard oLock2(&m_stMutex);
        auto it = m_StreamStates.find(dwStreamId);
        if (it != m_StreamStates.end() && it->second.bReset) {
            bFailed = TRUE;
            dwError = it->second.dwError;
        }
        // With a GOAWAY naming stream 5, a caller waiting on 7 fails here and learns that its
        // request may be sent again, while one on 5 goes on waiting, as the server may still
        // answer it. A GOAWAY sent by this side leaves the last id at its maximum and so fails no
        // stream here.
        BOOL bAboveGoAway = m_bBroken.load() && dwStreamId > m_dwGoAwayLastId;
        if (m_bLinkDown.load() || bAboveGoAway) bFailed = TRUE;
        if (bAboveGoAway && !(it != m_StreamStates.end() && it->second.bReset) && pbUnprocessed != nullptr) *pbUnprocessed = TRUE;
        oLock2.release();
        if (bFailed) {
            m_Streams.Remove(dwStreamId);
            zem::zem_guard oLock(&m_stMutex);
            m_StreamStates.erase(dwStreamId);
            oLock.release();
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Recv Failed, stream reset or connection ended, Error[%d], dwStreamID[%d]",
                      GetIndex(), dwError, dwStreamId);
            return FALSE;
        }
        // Unsigned 32-bit arithmetic survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10
        // it gives 0x20, that is 32.
        u32 dwUsed = ZEM_GetTimeTick() - dwBegin;
        if (dwUsed >= dwTimeOut) break;
        if (pWake != nullptr) {
            // The result is not looked at: after a signal or a time-out alike, the loop checks the
            // table, the state and the clock again.
            ZEM_SemTimedWait(pWake, dwTimeOut - dwUsed);
        } else {
            ZEM_Sleep(1);
        }
    }
    // The server may still be sending, so the stream is reset and its late frames are dropped.
    FailStream(dwStreamId, kCancelError);
    Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
    Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::Recv Failed, dwRecvTimeOut[%d], Error[%d], dwStreamID[%d]", GetIndex(), dwTimeOut,
              OSTRIX_ERR_TIMEOUT, dwStreamId);
    return FALSE;
}

u32 CH2Session::FeedWithoutLink(const u8* pData, u32 dwLen)
{
    if (!m_bNoLinkSink) {
        // Streams 1, 3, 5 and 7 open, as after four requests; what the session sends goes nowhere.
        m_bNoLinkSink = 1;
        m_iLastStreamId.store(7);
        // Set up on the first call only; later calls go on with the same reader, header table and
        // windows, so an input can be fed in pieces.
        for (u32 id = 1; id <= 7; id += 2) {
            m_Streams.SetCanWrite(id);
            StreamState st;
            memset(&st, 0, sizeof(st));
            st.qwSendWindow = m_dwPeerInitWindow;
            m_StreamStates[id] = st;
        }
    }
    if (!ProHttpDataCB(pData, dwLen, LONG_LINK_STATUS_DATA)) {
        // ProHttpDataCB can also refuse data without an error noted in the reader;
        // H2_INTERNAL_ERROR stands for that case.
        return m_Reader.GetError() != H2_NO_ERROR ? m_Reader.GetError() : H2_INTERNAL_ERROR;
    }
    // Only a completed stream has bytes to drop.
    if (m_Streams.GetCount() != 0) {
        CH2BuffStorage stOut;
        for (u32 id = 1; id <= 7; id += 2) m_Streams.Pull(id, &stOut, FALSE);
    }
    return H2_NO_ERROR;
}

u32 CH2Session::GetValueByName(const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize)
{
    // 0 also stands for unusable arguments. The search goes through the header table shared by all
    // streams of the connection, so a value found is not tied to one response.
    if (pName == nullptr || pOut == nullptr || dwOutSize == 0) return 0;
    return m_RecvTable.FindValueByName((const u8*)pName, dwNameLen, (u8*)pOut, dwOutSize);
}

// ---- h2 test ----

// The answer to the upgrade request so far (NUL-terminated, dwRecvLen bytes): 0 while the head is
// incomplete, H2_CREATE_OK for "101" with Connection: Upgrade and Upgrade: h2c (*pdwHead its length),
// H2_CREATE_NOT_H2 for any other head, H2_CREATE_PRIOR_KNOWLEDGE when HTTP/2 frames came instead.
u32 CH2Session::CheckUpgradeAnswer(const char* pBuf, u32 dwRecvLen, u32* pdwHead)
{
    // A SETTINGS frame instead of an HTTP/1.1 answer: the server speaks h2c by prior knowledge only.
    if (dwRecvLen >= H2_FRAME_HEADER_LEN && memcmp(pBuf, "HTTP/", 5) != 0 && pBuf[3] == H2_FRAME_SETTINGS &&
        GetU32((const u8*)pBuf + 5) == 0) {
        // The frame test has to come before the search for the blank line: a frame header contains
        // zero bytes, at which strstr would stop, and the answer would look incomplete until the
        // time-out. It needs 9 bytes, as the type is at offset 3 and the stream id, 0 for
        // SETTINGS, at 5 to 8.
        return H2_CREATE_PRIOR_KNOWLEDGE;
    }
    const char* pEnd = strstr(pBuf, "\r\n\r\n");
    if (pEnd == nullptr) return 0;
    u32 dwHead = (u32)(pEnd - pBuf) + 4;
    *pdwHead = dwHead;
    char szHead[H2_UPGRADE_HEAD_BUF] = {0};
    if (dwHead >= sizeof(szHead)) return H2_CREATE_NOT_H2;
    memcpy(szHead, pBuf, dwHead);
    // The last error is kept over the header lookups, so a field that is not there does not change
    // what the caller sees.
    u32 dwKeep = Pellum_GetLastError();
    char szValue[64] = {0};
    BOOL bChunked = Utils_GetHeadValue(szHead, "Transfer-Encoding", 17, szValue, sizeof(szValue)) &&
                    strcasecmp(szValue, "chunked") == 0;
    const char* p1 = strchr(szHead, ' ');
    // The first space ends the version, so "HTTP/1.1 101 Switching Protocols" leaves "101
    // Switching Protocols". The space in the pattern keeps a longer number from matching.
    BOOL b101 = p1 != nullptr && strncmp(p1 + 1, "101 ", 4) == 0;
    char szConn[13] = {0};
    char szUpgrade[16] = {0};
    BOOL bConn = Utils_GetHeadValue(szHead, "Connection", 10, szConn, sizeof(szConn)) && strcasecmp(szConn, "Upgrade") == 0;
    BOOL bUpgrade = Utils_GetHeadValue(szHead, "Upgrade", 7, szUpgrade, sizeof(szUpgrade)) && strcmp(szUpgrade, "h2c") == 0;
    Pellum_SetLastError(dwKeep);
    if (bChunked || !b101 || !bConn || !bUpgrade) {
        Log_Write(LOG_LEVEL_DBG, "CH2Session::RecvH1Header, no upgrade to h2c, 101[%d], Connection[%s], Upgrade[%s]", b101, szConn,
                  szUpgrade);
        return H2_CREATE_NOT_H2;
    }
    return H2_CREATE_OK;
}

// Reads until CheckUpgradeAnswer can decide, then hands on what came after the head, which is
// already HTTP/2. A return of 0 is H2_CREATE_FAILED; H2_CREATE_NOT_H2 tells the caller that the
// target answered but not with an upgrade, or that the connection ended or failed on the request.
u32 CH2Session::RecvH1Header(u8* pRest, u32* pdwRest, u32 dwRestSize)
{
    char szBuf[H2_UPGRADE_HEAD_BUF] = {0};
    u32 dwRecvLen = 0;
    u32 dwBegin = ZEM_GetTimeTick();
    CLinkBase* pLink = m_pLongLink->GetLink();
    u32 dwAnswer = 0;
    u32 dwHead = 0;
    while (dwAnswer == 0) {
        if (ZEM_GetTimeTick() - dwBegin >= m_dwRecvTimeOut) {
            Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
            Log_Write(LOG_LEVEL_ERR, "CH2Session::RecvH1Header, Timeout, m_dwRecvTimeOut[%d]", m_dwRecvTimeOut);
            return 0;
        }
        // One byte is reserved for the NUL that the string searches need, so a head that is not
        // complete within 5119 bytes is taken as no upgrade.
        if (dwRecvLen >= sizeof(szBuf) - 1) {
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            Log_Write(LOG_LEVEL_ERR, "CH2Session::RecvH1Header, Invalid dwRecvLen[%d]", dwRecvLen);
            return H2_CREATE_NOT_H2;
        }
        u32 dwGot = 0;
        if (!Pellum_RecvDataByLink(pLink, (u8*)szBuf + dwRecvLen, (u32)sizeof(szBuf) - 1 - dwRecvLen, &dwGot, 1)) {
            // A single read that times out is no failure; the clock at the top of the loop decides
            // when to give up.
            if (Pellum_GetLastError() == OSTRIX_ERR_TIMEOUT) continue;
            Log_Write(LOG_LEVEL_ERR, "CH2Session::RecvH1Header, Pellum_RecvDataByLink Failed, Error[%d], syserror[%d]",
                      Pellum_GetLastError(), ZEM_GetLastError());
            return H2_CREATE_NOT_H2;
        }
        dwRecvLen += dwGot;
        szBuf[dwRecvLen] = '\0';
        dwAnswer = CheckUpgradeAnswer(szBuf, dwRecvLen, &dwHead);
    }
    if (dwAnswer != H2_CREATE_OK) return dwAnswer;
    // If 150 bytes came and the head has 120, the other 30 are the start of the server's frames
    // and would be lost if they were not passed on.
    u32 dwRest = dwRecvLen - dwHead;
    if (dwRest > dwRestSize) return 0;
    memcpy(pRest, szBuf + dwHead, dwRest);
    *pdwRest = dwRest;
    return RecvSM(pRest, pdwRest, dwRestSize) ? H2_CREATE_OK : 0;
}

// Makes sure the server's first frame (its SETTINGS) is whole in pBuf; the frame itself is read by the
// frame reader with whatever followed it.
BOOL CH2Session::RecvSM(u8* pBuf, u32* pdwLen, u32 dwBufSize)
{
    CLinkBase* pLink = m_pLongLink->GetLink();
    u32 dwBegin = ZEM_GetTimeTick();
    u32 dwNeed = H2_FRAME_HEADER_LEN;
    BOOL bHeadChecked = FALSE;
    // Nine bytes alone satisfy the first condition, hence the second: the loop may not end before
    // the header has been looked at. A SETTINGS frame with three entries raises dwNeed from 9 to 9
    // + 18 = 27; an empty one leaves it at 9.
    while (*pdwLen < dwNeed || !bHeadChecked) {
        if (*pdwLen >= H2_FRAME_HEADER_LEN && !bHeadChecked) {
            u32 dwLen = ((u32)pBuf[0] << 16) | ((u32)pBuf[1] << 8) | pBuf[2];
            if (dwLen > m_dwMaxFrameLen) {
                Log_Write(LOG_LEVEL_ERR, "CH2Session::RecvSM, Invalid Length, Len[%d], m_dwMaxFrameLen[%d]", dwLen, m_dwMaxFrameLen);
                return FALSE;
            }
            // The server's preface is a SETTINGS frame, with entries of 6 bytes each. The size
            // test keeps dwNeed within the buffer, so the read below always has room left.
            if (pBuf[3] != H2_FRAME_SETTINGS || dwLen % 6 != 0 || H2_FRAME_HEADER_LEN + dwLen > dwBufSize) {
                Log_Write(LOG_LEVEL_ERR, "CH2Session::RecvSM, Invalid Data, Type[%d], Len[%d]", pBuf[3], dwLen);
                return FALSE;
            }
            dwNeed = H2_FRAME_HEADER_LEN + dwLen;
            bHeadChecked = TRUE;
            continue;
        }
        u32 dwUsed = ZEM_GetTimeTick() - dwBegin;
        if (dwUsed >= m_dwRecvTimeOut) {
            Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
            Log_Write(LOG_LEVEL_ERR, "CH2Session::RecvSM, Recv Frame value time out, m_dwRecvTimeOut[%d], bUsedTime[%d]",
                      m_dwRecvTimeOut, dwUsed);
            return FALSE;
        }
        LINK_RECV_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.dwRecvType = 1;
        // Each read gets just the time that is left, so a server sending byte by byte cannot
        // stretch the total.
        stParam.dwTimeOut = m_dwRecvTimeOut - dwUsed;
        u32 dwGot = 0;
        if (!Pellum_RecvDataByLinkWithTimeout(pLink, pBuf + *pdwLen, dwBufSize - *pdwLen, &dwGot, &stParam)) {
            Log_Write(LOG_LEVEL_ERR, "CH2Session::RecvSM, Pellum_RecvDataByLinkWithTimeout Failed, Error[%d], syserror[%d]",
                      Pellum_GetLastError(), ZEM_GetLastError());
            return FALSE;
        }
        *pdwLen += dwGot;
    }
    return TRUE;
}

// Settles whether the server speaks HTTP/2 and, if so, leaves the session ready for requests. It
// needs the link made by Start. Over TLS the handshake has already decided; in clear text an
// upgrade request is sent and its answer read on this thread, since the receive thread starts at
// the very end.
u32 CH2Session::DoH2Test(const char* pHost, const char* pPath)
{
    i32 id = GetIndex();
    if (m_pLongLink == nullptr || !m_pLongLink->HasCreateLink()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::DoH2Test, HasCreateLink Failed", id);
        return H2_CREATE_FAILED;
    }
    u8 byRest[H2_UPGRADE_HEAD_BUF + H2_DEFAULT_FRAME_SIZE];
    u32 dwRest = 0;
    if (m_byTls) {
        u32 dwAlpnSelected = 0;
        m_pLongLink->GetLinkParam(GET_LINK_PARAM_ALPN_SELECTED, nullptr, 0, &dwAlpnSelected, sizeof(dwAlpnSelected));
        Log_Write(LOG_LEVEL_DBG, "CH2Session::IsALPNContainH2, GET_LINK_PARAM_ALPN_SELECTED, dwAlpnSelected[%d]", dwAlpnSelected);
        if (dwAlpnSelected != 1) return H2_CREATE_NOT_H2;
        if (!SendSM()) return H2_CREATE_FAILED;
    } else {
        // The upgrade is asked for with the exchange's own target and Host field (RFC 9112 §3.2: no
        // HTTP/1.1 request without Host); its answer on stream 1 is dropped below.
        char szHost[H2_ADDR_TEXT_LEN + 16] = {0};
        if (pHost == nullptr || pHost[0] == '\0') {
            // An address with a colon in it is IPv6 and gets brackets, so that the port can be
            // told apart. 47 characters, two brackets, a colon, five digits and the NUL make 56,
            // within the 64 of szHost.
            snprintf(szHost, sizeof(szHost), strchr(m_szAddr, ':') ? "[%s]:%u" : "%s:%u", m_szAddr, (u32)m_wPort);
            pHost = szHost;
        }
        if (pPath == nullptr || pPath[0] == '\0') pPath = "/";
        char szReq[H2_REQ_PATH_LEN + H2_REQ_HEAD_LINE_LEN + sizeof(kUpgradeFields) + 32];
        i32 n = snprintf(szReq, sizeof(szReq), "GET %s HTTP/1.1\r\nHost: %s\r\n%s", pPath, pHost, kUpgradeFields);
        // snprintf returns the length it would have needed, so a request that was cut short is
        // noticed and not sent.
        if (n < 0 || (size_t)n >= sizeof(szReq)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::DoH2Test, upgrade request too long", id);
            return H2_CREATE_FAILED;
        }
        if (SendNakeData((const u8*)szReq, (u32)n) != n) return H2_CREATE_FAILED;
        u32 dwRet = RecvH1Header(byRest, &dwRest, sizeof(byRest));
        if (dwRet == H2_CREATE_PRIOR_KNOWLEDGE) {
            // That connection is spoilt by the upgrade request: a new one starts with the preface.
            Log_Write(LOG_LEVEL_DBG, "[%d]CH2Session::DoH2Test, server speaks h2c by prior knowledge, connecting again", id);
            m_pLongLink->Stop();
            // The preface opens the new connection and no upgrade request precedes it, so no
            // stream is used up and the first request gets stream 1.
            if (!CreateLink(&m_stCond) || !SendSM()) return H2_CREATE_FAILED;
            return StartAndRegister();
        }
        if (dwRet != H2_CREATE_OK) return dwRet;
        // Sent before the bytes read so far are fed to the reader, because feeding them
        // acknowledges the server's SETTINGS and that frame may not precede the preface.
        if (!SendSM()) return H2_CREATE_FAILED;
        // The upgrading request took stream 1; its answer is not wanted.
        m_iLastStreamId.store(1);
        StreamState st;
        memset(&st, 0, sizeof(st));
        st.bDiscard = 1;
        m_StreamStates[1] = st;
        // Done before the receive thread starts, so the frames are handled in order and the reader
        // is used by one thread at a time.
        if (m_Reader.Feed(byRest, dwRest, FrameCB, this) != H2_NO_ERROR) {
            SendGoAway(m_Reader.GetError());
            return H2_CREATE_FAILED;
        }
    }
    return StartAndRegister();
}

u32 CH2Session::StartAndRegister()
{
    if (!StartRecvThread()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::DoH2Test, StartRecvThread Failed, Error[%d], syserror[%d]", GetIndex(),
                  Pellum_GetLastError(), ZEM_GetLastError());
        return H2_CREATE_FAILED;
    }
    // m_dwLastUse starts at 0, which HeartbeatCB could take for a long idle time, so it is set
    // before the timer can call.
    Touch();
    RegisterToHeartbeatProxy();
    return H2_CREATE_OK;
}

BOOL CH2Session::StartRecvThread()
{
    // The steps build on one another, and the first that fails ends the chain.
    return m_pLongLink->StartRecvThread(ProHttpDataCBStatic, this, H2_RECV_BUF_LEN) && m_pLongLink->EnableRecvCallback(1) &&
           m_pLongLink->ResumeRecvThread();
}

void CH2Session::RegisterToHeartbeatProxy()
{
    if (m_iHeartbeatProxy != -1) return;
    i32 iProxy = GetH2ClientMgr() ? GetH2ClientMgr()->GetHeartbeatProxy() : -1;
    TIMER_PROXY_REGISTER stReg;
    memset(&stReg, 0, sizeof(stReg));
    stReg.dwSessionIndex = (u32)GetIndex();
    stReg.pUserData = this;
    stReg.fnDataCallBack = HeartbeatCB;
    // A failure here is only logged: the session still works, but no heartbeat will hand it over
    // for release when idle.
    if (iProxy < 0 || !Pellum_RigisterTimerProxy(iProxy, &stReg)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::RegisterToHeartbeatProxy, Pellum_RigisterTimerProxy FAILED", GetIndex());
        m_iHeartbeatProxy = -1;
        return;
    }
    m_iHeartbeatProxy = iProxy;
}

// Hands an unused session to the manager's release pool once it is broken or has been idle for
// more than 300000 ms. The session is not deleted here.
u32 CH2Session::HeartbeatCB(void* pUserData)
{
    CH2Session* p = (CH2Session*)pUserData;
    if (p == nullptr) return 0;
    // Does not wait for the mutex, which a sender may hold for as long as a send takes. A session
    // that is busy now is looked at again on a later beat.
    zem::zem_guard oLock(&p->m_stMutex, zem::zem_try_lock);
    if (!oLock.IsLocked()) return 0;
    BOOL bHand = FALSE;
    if (p->m_dwUseCount == 0 && !p->m_bClosing.load() &&
        (ZEM_GetTimeTick() - p->m_dwLastUse.load() > H2_IDLE_RELEASE_MS || p->m_bBroken.load())) {
        // Set under the mutex together with the look at the use count, so AddRef cannot hand the
        // session out afterwards, and later beats do not post it a second time.
        p->m_bClosing.store(1);
        bHand = TRUE;
    }
    oLock.release();
    if (bHand && GetH2ClientMgr() != nullptr) GetH2ClientMgr()->PostToReleasePool(p->GetIndex());
    return 0;
}

// ---- use count ----

void CH2Session::Touch()
{
    m_dwLastUse.store(ZEM_GetTimeTick());
}

BOOL CH2Session::AddRef()
{
    zem::zem_guard oLock(&m_stMutex);
    // A caller that gets FALSE holds no reference and must not call Release for it.
    BOOL bOk = !m_bClosing.load() && m_dwUseCount < H2_MAX_USERS;
    if (bOk) ++m_dwUseCount;
    return bOk;
}

void CH2Session::Release()
{
    zem::zem_guard oLock(&m_stMutex);
    if (m_dwUseCount > 0) --m_dwUseCount;
    // The idle time counts from the moment a user lets go.
    Touch();
}

u32 CH2Session::GetUseCount()
{
    zem::zem_guard oLock(&m_stMutex);
    u32 n = m_dwUseCount;
    return n;
}

BOOL CH2Session::IsIdle()
{
    return GetUseCount() == 0;
}

BOOL CH2Session::IsSameTarget(const H2_CONNECT_PARAM* pTarget, u16 wPort)
{
    // The lengths are compared first, so an address that is merely the beginning of the other does
    // not match.
    size_t n = strnlen(pTarget->szAddr, H2_ADDR_TEXT_LEN);
    if (n != strnlen(m_szAddr, H2_ADDR_TEXT_LEN) || memcmp(pTarget->szAddr, m_szAddr, n) != 0) return FALSE;
    if (wPort != m_wPort || pTarget->byTls != m_byTls) return FALSE;
    // A session whose last stream was 2045 is still given out and next opens 2047; at 2047 it is
    // passed over and the target needs another connection. This takes no reference, so the answer
    // can be outdated at once and AddRef has the last word.
    return GetUseCount() < H2_MAX_USERS && m_iLastStreamId.load() < H2_HANDOUT_STREAM_LIMIT && !m_bBroken.load() &&
           m_pLongLink != nullptr && m_pLongLink->HasCreateLink() &&
           ZEM_GetTimeTick() - m_dwLastUse.load() < H2_IDLE_RELEASE_MS;
}

// ---- receive path ----

BOOL CH2Session::ProHttpDataCBStatic(void* pUserData, char* pData, u32 dwDataLen, u32 dwStatus)
{
    if (pUserData == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CH2Session::ProHttpDataCBStatic, NULL == pUserdata");
        return FALSE;
    }
    return ((CH2Session*)pUserData)->ProHttpDataCB((const u8*)pData, dwDataLen, dwStatus);
}

BOOL CH2Session::ProHttpDataCB(const u8* pData, u32 dwLen, u32 dwStatus)
{
    // A quiet connection is not a broken one: receive time-outs go on.
    if (dwStatus == LONG_LINK_STATUS_TIMEOUT) return TRUE;
    // Any other status means that the link has ended. Both flags are set under the mutex and all
    // waiters are woken, so they fail now instead of at their time-outs.
    if (dwStatus != LONG_LINK_STATUS_DATA) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CH2Session::ProHttpDataCB, receive ended, dwStatus[%d]", GetIndex(), dwStatus);
        zem::zem_guard oLock(&m_stMutex);
        m_bLinkDown.store(1);
        m_bBroken.store(1);
        WakeAllLocked();
        return FALSE;
    }
    // After a protocol error the position in the frame stream is lost, so nothing more is read.
    if (m_Reader.GetError() != H2_NO_ERROR) return FALSE;
    u32 dwError = m_Reader.Feed(pData, dwLen, FrameCB, this);
    if (dwError != H2_NO_ERROR) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CH2Session::ProHttpDataCB, protocol error[%d], GOAWAY sent", GetIndex(), dwError);
        zem::zem_guard oLock(&m_stMutex);
        // Must come before m_bLinkDown is set, since SendNakeData refuses to send once the link
        // counts as down.
        SendGoAway(dwError);
        m_bLinkDown.store(1);
        WakeAllLocked();
        return FALSE;
    }
    return TRUE;
}

u32 CH2Session::FrameCB(const H2_FRAME* pFrame, void* pUser)
{
    return ((CH2Session*)pUser)->OnFrame(pFrame);
}

// Runs for each frame the reader delivers. Any value but H2_NO_ERROR is an error of the whole
// connection: Feed passes it on and ProHttpDataCB answers with GOAWAY. Trouble with a single
// stream is dealt with by a reset, and H2_NO_ERROR is returned.
u32 CH2Session::OnFrame(const H2_FRAME* pFrame)
{
    switch (pFrame->byType) {
        case H2_FRAME_DATA: return OnData(pFrame);
        case H2_FRAME_HEADERS: return OnHeaders(pFrame);
        case H2_FRAME_SETTINGS: return OnSettings(pFrame);
        case H2_FRAME_WINDOW_UPDATE: return OnWindowUpdate(pFrame);
        case H2_FRAME_PUSH_PROMISE: return H2_PROTOCOL_ERROR;   // push was turned off in the preface
        case H2_FRAME_RST_STREAM: {
            zem::zem_guard oLock(&m_stMutex);
            auto it = m_StreamStates.find(pFrame->dwStreamId);
            if (it != m_StreamStates.end()) {
                // The entry stays until Recv has seen bReset and the error, and is erased there.
                it->second.bReset = 1;
                it->second.dwError = GetU32(pFrame->pPayload);
            }
            WakeLocked(pFrame->dwStreamId);
            return H2_NO_ERROR;
        }
        case H2_FRAME_GOAWAY: {
            zem::zem_guard oLock(&m_stMutex);
            // Recorded in the same hold of the mutex that marks the session broken, so Recv sees
            // both or neither. m_bLinkDown is left alone, because streams up to this id may still
            // be answered.
            m_dwGoAwayLastId = GetU32(pFrame->pPayload) & H2_MAX_WINDOW;
            ReplyControlFrame(pFrame->byType, pFrame->byFlags, pFrame->dwStreamId, pFrame->pPayload, pFrame->dwLen);
            m_bBroken.store(1);
            WakeAllLocked();
            return H2_NO_ERROR;
        }
        case H2_FRAME_PING:
            if (!ReplyControlFrame(pFrame->byType, pFrame->byFlags, pFrame->dwStreamId, pFrame->pPayload, pFrame->dwLen)) {
                return H2_INTERNAL_ERROR;
            }
            return H2_NO_ERROR;
        default:
            // HTTP/2 requires frames of unknown types to be ignored.
            return H2_NO_ERROR;
    }
}

u32 CH2Session::OnSettings(const H2_FRAME* pFrame)
{
    if (pFrame->byFlags & H2_FLAG_ACK) return H2_NO_ERROR;
    zem::zem_guard oLock(&m_stMutex);
    u32 dwError = H2_NO_ERROR;
    for (u32 i = 0; i + 6 <= pFrame->dwLen && dwError == H2_NO_ERROR; i += 6) {
        const u8* p = pFrame->pPayload + i;
        u16 wId = (u16)((p[0] << 8) | p[1]);
        u32 dwValue = GetU32(p + 2);
        if (wId == kSettingsInitialWindowSize) {
            if (dwValue > H2_MAX_WINDOW) {
                dwError = H2_FLOW_CONTROL_ERROR;
                break;
            }
            // A new initial size also shifts streams already open, by the difference. Going from
            // 65535 to 16384 is -49151, so a stream with 10000 left stands at -39151 and must wait
            // for WINDOW_UPDATEs to lift it above zero. The connection's own window is not
            // affected.
            i64 qwDelta = (i64)dwValue - (i64)m_dwPeerInitWindow;
            for (auto& kv : m_StreamStates) {
                kv.second.qwSendWindow += qwDelta;
                if (kv.second.qwSendWindow > H2_MAX_WINDOW) dwError = H2_FLOW_CONTROL_ERROR;
            }
            m_dwPeerInitWindow = dwValue;
        } else if (wId == kSettingsMaxFrameSize) {
            if (dwValue < H2_DEFAULT_FRAME_SIZE || dwValue > 0xFFFFFF) dwError = H2_PROTOCOL_ERROR;
            else m_dwPeerMaxFrame = dwValue;
        } else if (wId == kSettingsEnablePush) {
            if (dwValue > 1) dwError = H2_PROTOCOL_ERROR;
        } else if (wId == kSettingsHeaderTableSize) {
            // The peer's decoder table: the encoder here never refers to dynamic entries.
        }
    }
    oLock.release();
    // Bad SETTINGS are not acknowledged; the acknowledgement tells the peer that all the values
    // are in use.
    if (dwError != H2_NO_ERROR) return dwError;
    return ReplyControlFrame(pFrame->byType, pFrame->byFlags, pFrame->dwStreamId, nullptr, 0) ? H2_NO_ERROR : H2_INTERNAL_ERROR;
}

u32 CH2Session::OnWindowUpdate(const H2_FRAME* pFrame)
{
    u32 dwIncrement = GetU32(pFrame->pPayload) & H2_MAX_WINDOW;
    zem::zem_guard oLock(&m_stMutex);
    u32 dwError = H2_NO_ERROR;
    if (pFrame->dwStreamId == 0) {
        // An error on the connection window is returned and ends the connection. On a stream
        // window it costs that stream only, and an update for a stream no longer known is ignored.
        dwError = H2WindowAdd(&m_qwConnSendWindow, dwIncrement);
    } else {
        auto it = m_StreamStates.find(pFrame->dwStreamId);
        if (it != m_StreamStates.end() && H2WindowAdd(&it->second.qwSendWindow, dwIncrement) != H2_NO_ERROR) {
            it->second.bReset = 1;
            it->second.dwError = H2_FLOW_CONTROL_ERROR;
            WakeLocked(pFrame->dwStreamId);
            SendRstStream(pFrame->dwStreamId, dwIncrement == 0 ? H2_PROTOCOL_ERROR : H2_FLOW_CONTROL_ERROR);
        }
    }
    return dwError;
}

// Called by HpackDecodeBlock for each field. A status of 200 becomes "HTTP/2 200 \r\n", and
// content-type with text/xml becomes "content-type: text/xml\r\n". A block without :status, such
// as trailers, yields just its lines.
void CH2Session::FieldCB(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser)
{
    CH2Session* p = (CH2Session*)pUser;
    CH2BuffStorage* pOut = p->m_pBlockOut;
    // After a failure the remaining fields are still decoded, which the header table needs, but no
    // longer stored.
    if (pOut == nullptr || p->m_bBlockFailed) return;
    BOOL bOk = TRUE;
    if (dwNameLen == 7 && memcmp(pName, ":status", 7) == 0) {
        p->m_bBlockInformational = dwValueLen == 3 && pValue[0] == '1';
        // Pseudo-fields come first in a block, so the flag is set before the ordinary fields of a
        // 1xx head arrive, and these are dropped too.
        if (p->m_bBlockInformational) return;
        bOk = AppendText(pOut, (const u8*)"HTTP/2 ", 7) && AppendText(pOut, pValue, dwValueLen) &&
              AppendText(pOut, (const u8*)" \r\n", 3);
    } else if (p->m_bBlockInformational || (dwNameLen > 0 && pName[0] == ':')) {
        return;
    } else {
        bOk = AppendText(pOut, pName, dwNameLen) && AppendText(pOut, (const u8*)": ", 2) &&
              AppendText(pOut, pValue, dwValueLen) && AppendText(pOut, (const u8*)"\r\n", 2);
    }
    if (!bOk) p->m_bBlockFailed = 1;
}

// Every header block is decoded (the peer's table must stay in step); the fields become the
// stream's head text "HTTP/2 <status> " and "name: value" lines; 1xx heads are dropped.
u32 CH2Session::OnHeaders(const H2_FRAME* pFrame)
{
    u32 dwStreamId = pFrame->dwStreamId;
    // Even numbers belong to the server, which may open none here, and a number above the last one
    // was never used. The signed 64-bit comparison matters while the last id is -1: as an unsigned
    // 32-bit value it would be 4294967295 and let any stream pass.
    if ((dwStreamId & 1) == 0 || (i64)dwStreamId > (i64)m_iLastStreamId.load()) return H2_PROTOCOL_ERROR;
    CH2BuffStorage stBlock;
    m_pBlockOut = &stBlock;
    m_bBlockInformational = 0;
    m_bBlockFailed = 0;
    u32 dwError = HpackDecodeBlock(pFrame->pPayload, pFrame->dwLen, &m_RecvTable, FieldCB, this);
    // stBlock lives on this stack frame, so the pointer is valid for the decoding only.
    m_pBlockOut = nullptr;
    if (dwError != 0) return dwError;
    BOOL bEnd = (pFrame->byFlags & H2_FLAG_END_STREAM) != 0;
    stBlock.m_byWeight = pFrame->byWeight;
    if (m_bBlockFailed) {
        FailStream(dwStreamId, kCancelError);
        return H2_NO_ERROR;
    }
    return PushToContainer(dwStreamId, &stBlock, bEnd) ? H2_NO_ERROR : H2_PROTOCOL_ERROR;
}

u32 CH2Session::OnData(const H2_FRAME* pFrame)
{
    u32 dwStreamId = pFrame->dwStreamId;
    if ((dwStreamId & 1) == 0 || (i64)dwStreamId > (i64)m_iLastStreamId.load()) return H2_PROTOCOL_ERROR;
    BOOL bEnd = (pFrame->byFlags & H2_FLAG_END_STREAM) != 0;
    // The connection window is given back for every DATA frame, wanted or not.
    m_dwConnRecvUnacked += pFrame->dwWireLen;
    // Two full frames of 16384 bytes reach the mark of 32768. Giving room back in such portions
    // saves a WINDOW_UPDATE per frame, and the peer still has about half of its 65535 left by
    // then.
    if (m_dwConnRecvUnacked >= H2_WINDOW_UPDATE_AT) {
        if (!SendWindowUpdate(0, m_dwConnRecvUnacked)) return H2_INTERNAL_ERROR;
        m_dwConnRecvUnacked = 0;
    }
    CH2BuffStorage stData;
    stData.m_pBody = (u8*)pFrame->pPayload;
    stData.m_dwBodyLen = pFrame->dwLen;
    // The body is lent, not copied: it points into the frame reader's memory. It is therefore
    // marked as not owned and taken out again before stData is destroyed.
    stData.m_bBodyOwned = 0;
    BOOL bPushed = PushToContainer(dwStreamId, &stData, bEnd);
    stData.m_pBody = nullptr;
    stData.m_dwBodyLen = 0;
    if (!bPushed) return H2_PROTOCOL_ERROR;
    // The peer sends nothing more on an ended stream, so its window needs no refill.
    if (bEnd) return H2_NO_ERROR;
    zem::zem_guard oLock(&m_stMutex);
    u32 dwGiveBack = 0;
    auto it = m_StreamStates.find(dwStreamId);
    // A stream given up gets no room back, unlike the connection, whose window all the other
    // streams share.
    if (it != m_StreamStates.end() && !it->second.bDiscard) {
        it->second.dwRecvUnacked += pFrame->dwWireLen;
        if (it->second.dwRecvUnacked >= H2_WINDOW_UPDATE_AT) {
            dwGiveBack = it->second.dwRecvUnacked;
            it->second.dwRecvUnacked = 0;
        }
    }
    BOOL bOk = dwGiveBack == 0 || SendWindowUpdate(dwStreamId, dwGiveBack);
    oLock.release();
    return bOk ? H2_NO_ERROR : H2_INTERNAL_ERROR;
}

// Bytes of a stream into the stream table. A stream this side gave up (timed out, reset, the
// upgrade's stream) drops them; an opened stream that is no longer registered is a stream error.
BOOL CH2Session::PushToContainer(u32 dwStreamId, CH2BuffStorage* pStorage, BOOL bEnd)
{
    zem::zem_guard oLock2(&m_stMutex);
    auto it = m_StreamStates.find(dwStreamId);
    BOOL bKnown = it != m_StreamStates.end();
    BOOL bDiscard = bKnown && it->second.bDiscard;
    // The entry of an abandoned stream has served its purpose once the peer ends the stream; until
    // then it marks the frames as ones to drop.
    if (bKnown && bEnd && bDiscard) m_StreamStates.erase(it);
    oLock2.release();
    if (!bKnown) {
        // Closed earlier (answered and pulled): a frame on a closed stream.
        zem::zem_guard oLock(&m_stMutex);
        SendRstStream(dwStreamId, kStreamClosedError);
        return TRUE;
    }
    if (bDiscard) return TRUE;
    if (m_Streams.Push(dwStreamId, pStorage, bEnd)) {
        if (bEnd) {
            // Posted after Push, so the waiter woken by it finds the finished response in the
            // table.
            zem::zem_guard oLock(&m_stMutex);
            WakeLocked(dwStreamId);
        }
        return TRUE;
    }
    // Running out of memory keeps its own error code; any other cause is reported as bad data.
    if (Pellum_GetLastError() != OSTRIX_ERR_RESOURCE) Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
    Log_Write(LOG_LEVEL_ERR, "CH2Session::PushToContainer, push Failed, dwStreamID[%d]", dwStreamId);
    FailStream(dwStreamId, H2_INTERNAL_ERROR);
    zem::zem_guard oLock(&m_stMutex);
    auto it2 = m_StreamStates.find(dwStreamId);
    // bReset makes the waiting caller fail at once. The method still returns TRUE, so the
    // connection and its other streams carry on.
    if (it2 != m_StreamStates.end()) it2->second.bReset = 1;
    WakeLocked(dwStreamId);
    return TRUE;
}

} // namespace Ostrix
