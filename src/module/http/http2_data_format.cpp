// Server side of an HTTP/2 connection's framing: preface, per-stream requests, response header blocks.
#include "http/http2_data_format.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core_errors.h"
#include "http/http2_body_pool.h"
#include "http/http2_request_check.h"
#include "common/http2_field_walk.h"
#include "common/http_text_utils.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_error.h"

namespace Ostrix {

namespace {

// Compared piecewise in WriteData from offset m_byPrefaceLen, so the bytes must stay exactly as
// the protocol fixes them. The extra element only holds the terminating zero and is never
// compared.
const char kPreface[H2_PREFACE_LEN + 1] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Largest request body when the handler gives none.
const u64 kDefaultMaxContent = 64ull * 1024 * 1024;

// Stores the value in the machine's own byte order, not network order: these records stay inside
// the process. AppendLowerField writes its lengths the same way, so the two must change together.
void PutU32(std::vector<u8>* pOut, u32 dwValue)
{
    u8 by[4];
    memcpy(by, &dwValue, 4);
    pOut->insert(pOut->end(), by, by + 4);
}

// Builds one record of the flat field list: name length, value length, name bytes, value bytes,
// with no terminator or padding. ":path" with value "/a" takes 4 + 4 + 5 + 2 = 15 bytes. A value
// therefore starts at least 8 bytes into the list, which lets offset 0 stand for "not present" in
// the spans and pseudo fields below.
void AppendField(std::vector<u8>* pOut, const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen)
{
    PutU32(pOut, dwNameLen);
    PutU32(pOut, dwValueLen);
    pOut->insert(pOut->end(), pName, pName + dwNameLen);
    pOut->insert(pOut->end(), pValue, pValue + dwValueLen);
}

// One header line of an HTTP/1.1 head as a field: the name lower-cased as it is copied.
void AppendLowerField(std::vector<u8>* pOut, const char* pName, u32 dwNameLen, const char* pValue, u32 dwValueLen)
{
    const size_t nAt = pOut->size();
    // Grows the list once for the whole record and then writes in place. The pointer is taken
    // after the resize, because a resize may move the storage.
    pOut->resize(nAt + 8 + dwNameLen + dwValueLen);
    u8* p = pOut->data() + nAt;
    memcpy(p, &dwNameLen, 4);
    memcpy(p + 4, &dwValueLen, 4);
    p += 8;
    for (u32 i = 0; i < dwNameLen; ++i) {
        const u8 c = (u8)pName[i];
        p[i] = (c >= 'A' && c <= 'Z') ? (u8)(c + 32) : c;
    }
    if (dwValueLen != 0) memcpy(p + dwNameLen, pValue, dwValueLen);
}

// Callback for HpackDecodeBlock: pUser is the vector ParseH2Head passes along, and each decoded
// field is appended to it in the order it arrives.
void CollectField(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser)
{
    AppendField((std::vector<u8>*)pUser, pName, dwNameLen, pValue, dwValueLen);
}

// Compares whole names with ASCII letters folded on both sides, so "Host" equals "host". The
// lengths are compared first, so a prefix never matches and neither name needs a terminator.
BOOL NameIs(const u8* pName, u32 dwNameLen, const char* pWant, u32 dwWantLen)
{
    if (dwNameLen != dwWantLen) return FALSE;
    for (u32 i = 0; i < dwNameLen; ++i) {
        u8 a = pName[i];
        u8 b = (u8)pWant[i];
        if (a >= 'A' && a <= 'Z') a = (u8)(a + 32);
        if (b >= 'A' && b <= 'Z') b = (u8)(b + 32);
        if (a != b) return FALSE;
    }
    return TRUE;
}

// Connection-specific fields have no meaning in HTTP/2 and make a response malformed.
BOOL IsConnectionField(const char* pName, u32 dwLen)
{
    static const struct { const char* pName; u32 dwLen; } kNames[] = {
        {"connection", 10}, {"keep-alive", 10}, {"proxy-connection", 16}, {"transfer-encoding", 17}, {"upgrade", 7}};
    for (const auto& n : kNames) {
        if (NameIs((const u8*)pName, dwLen, n.pName, n.dwLen)) return TRUE;
    }
    return FALSE;
}

// :status as one indexed byte when the static table has it, else a never-indexed literal on name index 8.
u32 StatusBytes(u32 dwStatus, u8 byOut[5])
{
    if (dwStatus < 100 || dwStatus > 999) return 0;
    u8 byIndexed = GetStatusIndexByte(dwStatus);
    if (byIndexed != 0) {
        byOut[0] = byIndexed;
        return 1;
    }
    byOut[0] = 0x18;
    byOut[1] = 3;
    byOut[2] = (u8)('0' + dwStatus / 100);
    byOut[3] = (u8)('0' + dwStatus / 10 % 10);
    byOut[4] = (u8)('0' + dwStatus % 10);
    return 5;
}

// A storage that points at the caller's bytes: a table append copies them, nothing is freed.
void LendHead(CH2BuffStorage* pStore, const u8* pData, u32 dwLen)
{
    pStore->m_pHead = (u8*)pData;
    pStore->m_dwHeadLen = dwLen;
    pStore->m_bHeadOwned = 0;
}

void LendBody(CH2BuffStorage* pStore, const u8* pData, u32 dwLen)
{
    pStore->m_pBody = (u8*)pData;
    pStore->m_dwBodyLen = dwLen;
    pStore->m_bBodyOwned = 0;
}

// Methods as sent (RFC 9113 keeps their case); other methods read as GET.
u8 MethodCode(const u8* pValue, u32 dwLen)
{
    static const struct { const char* pName; u32 dwLen; u8 byCode; } kMethods[] = {
        {"PUT", 3, NET_HTTPSERVER_METHOD_PUT}, {"POST", 4, NET_HTTPSERVER_METHOD_POST},
        {"DELETE", 6, NET_HTTPSERVER_METHOD_DELETE}, {"HEAD", 4, NET_HTTPSERVER_METHOD_HEAD}};
    for (const auto& m : kMethods) {
        if (dwLen == m.dwLen && memcmp(pValue, m.pName, dwLen) == 0) return m.byCode;
    }
    return NET_HTTPSERVER_METHOD_GET;
}

}  // namespace

// The maps hold raw pointers that nothing else releases: every finished request and every reply
// body still waiting goes here. Bodies go back through FreeBuffer, since they came from
// H2BodyAlloc, and not through delete.
CHTTP2DataFormat::Work::~Work()
{
    m_RecvTable.Clear();
    for (auto& it : m_Ready) delete it.second;
    for (auto& it : m_Reply) FreeBuffer(it.second.pBody);
}

// The per-stream state in m_pWork is not made here but by the first read or an upgrade request,
// and it is dropped again once idle. Any method the host can call at any time must therefore
// expect m_pWork to be nullptr.
CHTTP2DataFormat::CHTTP2DataFormat(ZEM_MUTEX_T* pShared)
    : m_fnCB(nullptr), m_pUser(nullptr), m_dwMaxContentLen(0), m_dwLastStreamID(0), m_dwConnError(H2_NO_ERROR),
      m_byPrefaceLen(0), m_bPrefaceSeen(0), m_bInRead(0), m_RecvFields(pShared), m_pWork(nullptr)
{
}

CHTTP2DataFormat::~CHTTP2DataFormat()
{
    delete m_pWork;
}

// Belongs before the first WriteData, since events are reported through fnCB with pUser. A
// dwMaxContentLen of 0 selects kDefaultMaxContent when bodies are counted. The result tells
// whether the receive-side header table got its resources.
BOOL CHTTP2DataFormat::Init(H2_DATA_FORMAT_CB fnCB, u32 dwMaxContentLen, void* pUser)
{
    m_fnCB = fnCB;
    m_pUser = pUser;
    m_dwMaxContentLen = dwMaxContentLen;
    return m_RecvFields.CheckResource();
}

// The caller holds the mutex. Creates the working part on first use and returns nullptr, with the
// resource error set, when memory is short. The pointer stays valid after the mutex is released
// only while m_bInRead is set or a stream keeps the part from being idle.
CHTTP2DataFormat::Work* CHTTP2DataFormat::WorkLocked()
{
    if (m_pWork == nullptr) {
        m_pWork = new (std::nothrow) Work();
        if (m_pWork == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::WorkLocked, no memory for the streams, m_dwLastStreamID[%d]",
                      LogPtr(this), m_dwLastStreamID);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        }
    }
    return m_pWork;
}

// The caller holds the mutex and must not touch an earlier copy of m_pWork afterwards. The
// m_bInRead test matters because the host may release its last stream while a read is running:
// without it the reader and tables would be deleted under Feed. WriteDataPrivate calls this again
// when the read is over.
void CHTTP2DataFormat::DropIdleWorkLocked()
{
    if (m_pWork != nullptr && !m_bInRead && m_pWork->IsIdle()) {
        delete m_pWork;
        m_pWork = nullptr;
    }
}

// Entry point for received bytes, in pieces of any size. It matches the preface first and hands
// everything after it to the frame reader. FALSE means the connection is finished, with the reason
// in m_dwConnError.
BOOL CHTTP2DataFormat::WriteData(const u8* pData, u32 dwLen, u32 dwStatus)
{
    if (dwStatus != 0) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::WriteData, dwStatus[%d] != ZIRBO_NOERROR", LogPtr(this), dwStatus);
        return FALSE;
    }
    // The first connection error is final: later bytes are refused before they reach the reader,
    // whose position in the stream can no longer be relied on.
    if (m_dwConnError != H2_NO_ERROR) return FALSE;
    if (!m_bPrefaceSeen) {
        // Takes no more than the preface still lacks. With a 24-byte preface, a first read of 10
        // bytes is taken whole; a second read of 30 gives 14 to the preface and leaves 16 for the
        // frame reader.
        u32 dwTake = H2_PREFACE_LEN - m_byPrefaceLen;
        if (dwTake > dwLen) dwTake = dwLen;
        // A wrong byte ends the connection at once; a short preface waits for the rest.
        BOOL bGood = memcmp(pData, kPreface + m_byPrefaceLen, dwTake) == 0;
        m_byPrefaceLen = (u8)(m_byPrefaceLen + dwTake);
        if (!bGood) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::WriteData, Invalid dwSMLen[%d]", LogPtr(this), m_byPrefaceLen);
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            m_dwConnError = H2_PROTOCOL_ERROR;
            return FALSE;
        }
        if (m_byPrefaceLen < H2_PREFACE_LEN) return TRUE;
        m_bPrefaceSeen = 1;
        // The handler hears of the preface before any frame of the same read is parsed, and
        // exactly once, since m_bPrefaceSeen is already set. A code it returns ends the
        // connection.
        u32 dwErr = m_fnCB ? m_fnCB(H2_EVENT_PREFACE, 0, nullptr, 0, m_pUser) : H2_NO_ERROR;
        if (dwErr != H2_NO_ERROR) {
            m_dwConnError = dwErr;
            return FALSE;
        }
        pData += dwTake;
        dwLen -= dwTake;
        if (dwLen == 0) return TRUE;
    }
    return WriteDataPrivate(pData, dwLen);
}

// Runs one read through the frame reader. The mutex is held only to mark the read's start and end,
// not during Feed, because the frame callbacks take it themselves and the handler may call back
// into this object.
BOOL CHTTP2DataFormat::WriteDataPrivate(const u8* pData, u32 dwLen)
{
    zem::zem_guard oLock(Mutex());
    Work* pWork = WorkLocked();
    if (pWork == nullptr) {
        oLock.release();
        m_dwConnError = H2_INTERNAL_ERROR;
        return FALSE;
    }
    // Set under the mutex, so no ReleaseStream on another thread can delete the working part
    // between here and the end of the read.
    m_bInRead = 1;
    oLock.release();
    u32 dwErr = pWork->m_Reader.Feed(pData, dwLen, &CHTTP2DataFormat::FrameCBStatic, this);
    // The blocks of this read are done: an idle connection keeps no field buffer, nor the working
    // part once nothing is left in it.
    if (pWork->m_vecBlockFields.capacity() != 0) std::vector<u8>().swap(pWork->m_vecBlockFields);
    {
        zem::zem_guard oEnd(Mutex());
        m_bInRead = 0;
        DropIdleWorkLocked();
    }
    if (dwErr != H2_NO_ERROR) {
        // An error recorded earlier is kept, so the code the connection closes with names the
        // first cause.
        if (m_dwConnError == H2_NO_ERROR) m_dwConnError = dwErr;
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::WriteDataPrivate, ParseH2Body Failed, Error[%d], m_dwLastStreamID[%d]",
                  LogPtr(this), m_dwConnError, m_dwLastStreamID);
        // INTERNAL_ERROR: memory ran short for a stream; any other code is the peer's fault.
        Pellum_SetLastError(m_dwConnError == H2_INTERNAL_ERROR ? OSTRIX_ERR_RESOURCE : OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    return TRUE;
}

// pUser is the object WriteDataPrivate gave to Feed. The returned code travels back through Feed:
// anything but H2_NO_ERROR ends the whole connection, not just the stream.
u32 CHTTP2DataFormat::FrameCBStatic(const H2_FRAME* pFrame, void* pUser)
{
    return ((CHTTP2DataFormat*)pUser)->OnFrame(pFrame);
}

// Sorts one complete frame. HEADERS and DATA are turned into requests here; the other types go to
// the handler unless they are refused or are acknowledgements. It runs inside a read, so m_pWork
// exists throughout.
u32 CHTTP2DataFormat::OnFrame(const H2_FRAME* pFrame)
{
    switch (pFrame->byType) {
        case H2_FRAME_HEADERS:
            return ParseH2Head(pFrame);
        case H2_FRAME_DATA:
            return ParseH2Body(pFrame);
        case H2_FRAME_PUSH_PROMISE:
            // Clients never push.
            return H2_PROTOCOL_ERROR;
        case H2_FRAME_SETTINGS:
        case H2_FRAME_PING:
            // Acknowledgements of the server's own frames need no answer.
            if (pFrame->byFlags & H2_FLAG_ACK) return H2_NO_ERROR;
            break;
        case H2_FRAME_RST_STREAM:
        case H2_FRAME_WINDOW_UPDATE:
        case H2_FRAME_PRIORITY:
            // Ids above m_dwLastStreamID are idle streams. PRIORITY is the exception, since the
            // protocol allows it to name a stream not yet opened.
            if (pFrame->dwStreamId > m_dwLastStreamID && pFrame->byType != H2_FRAME_PRIORITY) {
                // Frames on a stream that was never opened.
                return H2_PROTOCOL_ERROR;
            }
            if (pFrame->byType == H2_FRAME_RST_STREAM) {
                // A stream reset before its end was never seen by the host: its reply goes with it.
                zem::zem_guard oLock(Mutex());
                // Only a request still being received is dropped. One already in m_Ready may be in
                // the host's hands, so it and its reply stay until ReleaseStream; the handler
                // still learns of the reset through the NotifyFrame below.
                if (m_pWork->m_Open.erase(pFrame->dwStreamId) != 0) DropReplyLocked(pFrame->dwStreamId);
                oLock.release();
                m_pWork->m_RecvTable.Remove(pFrame->dwStreamId);
            }
            break;
        default:
            break;
    }
    return NotifyFrame(pFrame->byType, pFrame->dwStreamId, pFrame->pPayload, pFrame->dwLen);
}

// Decodes a header block, decides whether it opens a stream or is the trailer of an open one,
// checks it and files it. Faults of a single stream go through RefuseStream or RefuseMalformed and
// the connection lives on; a code returned directly here ends the connection.
u32 CHTTP2DataFormat::ParseH2Head(const H2_FRAME* pFrame)
{
    u32 dwStreamID = pFrame->dwStreamId;
    // The fields of one block, copied into the receive table below: the buffer serves the next
    // block of the same read too (a large one is given back first).
    std::vector<u8>& fields = m_pWork->m_vecBlockFields;
    if (fields.capacity() > kBlockFieldsKeep) std::vector<u8>().swap(fields);
    fields.clear();
    fields.reserve(kBlockFieldsKeep);
    // Every block is decoded in arrival order, also for a stream that is refused: the table stays in step.
    if (HpackDecodeBlock(pFrame->pPayload, pFrame->dwLen, &m_RecvFields, &CollectField, &fields) != 0) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::ParseH2Head, HPACK block refused, StreamID[%d]", LogPtr(this),
                  dwStreamID);
        // A block that fails to decode leaves the shared compression table in an unknown state, so
        // later blocks on any stream could be misread. That is why this ends the connection
        // instead of one stream.
        return H2_COMPRESSION_ERROR;
    }
    BOOL bEnd = (pFrame->byFlags & H2_FLAG_END_STREAM) != 0;
    zem::zem_guard oLock(Mutex());
    auto op = m_pWork->m_Open.find(dwStreamID);
    // Everything needed from the entry is read into locals under the mutex. The iterator must not
    // be used after the release, since ReleaseStream may erase the entry.
    BOOL bOpen = op != m_pWork->m_Open.end();
    // A trailer block ends the body: it must have reached the content-length.
    BOOL bBodyShort = bOpen && op->second.bHasLength && op->second.qwLength != op->second.qwBody;
    // Requests that are complete but not yet released count too. A client therefore cannot get
    // past the limit by finishing requests faster than the host answers them.
    size_t nStreams = m_pWork->m_Open.size() + m_pWork->m_Ready.size();
    oLock.release();
    if (!bOpen) {
        // A new stream's id is odd and above every id the client used (RFC 9113 5.1.1); the last one
        // again is a stream already closed.
        if ((dwStreamID & 1) == 0 || dwStreamID <= m_dwLastStreamID) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::ParseH2Head, Invalid StreamID[%d], m_dwLastStreamID[%d]",
                      LogPtr(this), dwStreamID, m_dwLastStreamID);
            // With 5 as the last id, a block on 5 gives STREAM_CLOSED, while 3 (lower) and 8
            // (even) give PROTOCOL_ERROR.
            return dwStreamID == m_dwLastStreamID ? H2_STREAM_CLOSED_ERROR : H2_PROTOCOL_ERROR;
        }
        // Recorded before the fields are checked, so a stream refused below still uses up its id.
        // Later frames on it then count as frames on a closed stream, not on one never opened.
        m_dwLastStreamID = dwStreamID;
    }
    // The whole block is judged once it is decoded.
    H2_REQUEST_CHECK stCheck;
    if (!H2CheckRequestFields(fields.data(), (u32)fields.size(), bOpen, &stCheck)) {
        return RefuseMalformed(dwStreamID, bOpen ? "trailer fields" : "request fields");
    }
    if (bOpen && bEnd && bBodyShort) return RefuseMalformed(dwStreamID, "body shorter than content-length");
    // A head that ends the stream promises no body, so only an absent content-length or one of 0
    // agrees with it.
    if (!bOpen && bEnd && stCheck.bHasLength && stCheck.qwLength != 0) {
        return RefuseMalformed(dwStreamID, "content-length without body");
    }
    if (!bOpen) {
        if (nStreams >= H2_SERVER_MAX_STREAMS) {
            return RefuseStream(dwStreamID, H2_REFUSED_STREAM);
        }
        if (bEnd) {
            // The head ends the request: it is kept at once, the receive table is not needed.
            OpenReply(dwStreamID);
            // Stream-open is reported before the completed request, so the handler can set up its
            // own record first. The reply entry already exists by then, which lets the host fill
            // in a reply from within either event.
            u32 dwErr = NotifyFrame(H2_EVENT_STREAM_OPEN, dwStreamID, nullptr, 0);
            if (dwErr != H2_NO_ERROR) return dwErr;
            if (!KeepHeadOnly(dwStreamID, fields.data(), (u32)fields.size(), pFrame->byWeight, PseudoOf(fields.data(), stCheck))) {
                return H2_INTERNAL_ERROR;
            }
            return NotifyFrame(H2_FRAME_HEADERS, dwStreamID, nullptr, 0);
        }
        // Done before the reply and the m_Open entry are made, so a failure leaves nothing behind
        // for RefuseStream to undo.
        if (!m_pWork->m_RecvTable.SetCanWrite(dwStreamID)) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::ParseH2Head, SetCanWrite Failed, m_dwLastStreamID[%d]",
                      LogPtr(this), m_dwLastStreamID);
            return RefuseStream(dwStreamID, H2_REFUSED_STREAM);
        }
        OpenReply(dwStreamID);
        zem::zem_guard oLock2(Mutex());
        // The declared length and the pseudo fields come from the first block and wait here:
        // ParseH2Body counts against the length, and KeepRequest moves the pseudo fields to the
        // finished request.
        OpenStream& stOpen = m_pWork->m_Open[dwStreamID];
        stOpen.bHasLength = stCheck.bHasLength;
        stOpen.qwLength = stCheck.qwLength;
        stOpen.stPseudo = PseudoOf(fields.data(), stCheck);
        oLock2.release();
        u32 dwErr = NotifyFrame(H2_EVENT_STREAM_OPEN, dwStreamID, nullptr, 0);
        if (dwErr != H2_NO_ERROR) return dwErr;
    } else if (!bEnd) {
        // A second block on an open stream is a trailer and must end the stream.
        return RefuseStream(dwStreamID, H2_PROTOCOL_ERROR);
    }
    // Reached by a new request that still expects a body and by the trailer of an open one. The
    // part only borrows the block buffer, which the next block of the same read overwrites.
    CH2BuffStorage stPart;
    stPart.m_byWeight = pFrame->byWeight;
    LendHead(&stPart, fields.data(), (u32)fields.size());
    if (!m_pWork->m_RecvTable.Push(dwStreamID, &stPart, bEnd)) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::PushToRecvContainer, push Failed, dwStreamID[%d]", LogPtr(this),
                  dwStreamID);
        return H2_INTERNAL_ERROR;
    }
    // A new request without a body has returned earlier, so an end here is a trailer's: the
    // request is now complete and is handed over as in ParseH2Body.
    if (!bEnd) return H2_NO_ERROR;
    if (!KeepRequest(dwStreamID)) return H2_INTERNAL_ERROR;
    return NotifyFrame(H2_FRAME_HEADERS, dwStreamID, nullptr, 0);
}

// Counts a DATA frame against the size limit and the declared length, reports the used window,
// then stores the bytes. The window report comes before every refusal: skipping it for a dropped
// stream would slowly use up the window all streams share.
u32 CHTTP2DataFormat::ParseH2Body(const H2_FRAME* pFrame)
{
    u32 dwStreamID = pFrame->dwStreamId;
    BOOL bEnd = (pFrame->byFlags & H2_FLAG_END_STREAM) != 0;
    // DATA on an id never opened is a connection error. An id already used but no longer open gets
    // a stream error further down, because its frames may have been on the way when the stream was
    // closed.
    if (dwStreamID > m_dwLastStreamID) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::ParseH2Body, push Failed, StreamID[%d]", LogPtr(this), dwStreamID);
        return H2_PROTOCOL_ERROR;
    }
    u64 qwLimit = m_dwMaxContentLen ? m_dwMaxContentLen : kDefaultMaxContent;
    zem::zem_guard oLock(Mutex());
    auto it = m_pWork->m_Open.find(dwStreamID);
    BOOL bOpen = it != m_pWork->m_Open.end();
    BOOL bTooLong = FALSE;
    BOOL bLengthWrong = FALSE;
    if (bOpen) {
        OpenStream& st = it->second;
        // The sum is kept in 64 bits and includes the present frame, so the limit acts on the
        // frame that crosses it and that frame's bytes are never stored.
        st.qwBody += pFrame->dwLen;
        bTooLong = st.qwBody > qwLimit;
        // The DATA must add up to the content-length the request gave (RFC 9113 8.1.1).
        bLengthWrong = st.bHasLength && (st.qwBody > st.qwLength || (bEnd && st.qwBody != st.qwLength));
    }
    oLock.release();
    // The window the frame used is given back whatever becomes of the stream.
    BOOL bGoesOn = bOpen && !bEnd && !bTooLong && !bLengthWrong;
    // The wire length is reported, not the payload length, since flow control also counts padding.
    // The event type tells the handler whether more DATA is expected on this stream; a frame that
    // ends the stream or gets it refused uses the END form.
    u32 dwErr = NotifyFrame(bGoesOn ? H2_EVENT_DATA_TAKEN : H2_EVENT_DATA_TAKEN_END, dwStreamID, nullptr, pFrame->dwWireLen);
    if (dwErr != H2_NO_ERROR) return dwErr;
    if (!bOpen) return RefuseStream(dwStreamID, H2_STREAM_CLOSED_ERROR);
    if (bLengthWrong) return RefuseMalformed(dwStreamID, "body does not match content-length");
    if (bTooLong) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::ParseH2Body, body above [%llu] bytes, StreamID[%d]", LogPtr(this),
                  (unsigned long long)qwLimit, dwStreamID);
        return RefuseStream(dwStreamID, H2_CANCEL);
    }
    CH2BuffStorage stPart;
    LendBody(&stPart, pFrame->pPayload, pFrame->dwLen);
    if (!m_pWork->m_RecvTable.Push(dwStreamID, &stPart, bEnd)) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::ParseH2Body, push Failed, StreamID[%d]", LogPtr(this), dwStreamID);
        return RefuseStream(dwStreamID, H2_INTERNAL_ERROR);
    }
    if (!bEnd) return H2_NO_ERROR;
    if (!KeepRequest(dwStreamID)) return H2_INTERNAL_ERROR;
    return NotifyFrame(H2_FRAME_DATA, dwStreamID, nullptr, 0);
}

// Logs the reason and resets the stream with PROTOCOL_ERROR, the code HTTP/2 prescribes for a
// malformed request. Other streams are not affected.
u32 CHTTP2DataFormat::RefuseMalformed(u32 dwStreamID, const char* pWhy)
{
    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::RefuseMalformed, malformed request, %s, StreamID[%d]", LogPtr(this), pWhy,
              dwStreamID);
    return RefuseStream(dwStreamID, H2_PROTOCOL_ERROR);
}

// Forgets a stream still being received and asks the handler to reset it. The result is the
// handler's, normally H2_NO_ERROR, so the connection carries on. A stream not in m_Open, such as
// one refused for the stream limit, has nothing to drop and is only reported.
u32 CHTTP2DataFormat::RefuseStream(u32 dwStreamID, u32 dwError)
{
    zem::zem_guard oLock(Mutex());
    BOOL bKnown = m_pWork->m_Open.erase(dwStreamID) != 0;
    if (bKnown) DropReplyLocked(dwStreamID);
    oLock.release();
    if (bKnown) m_pWork->m_RecvTable.Remove(dwStreamID);
    // Most significant byte first, the layout an RST_STREAM payload uses: H2_CANCEL, code 8,
    // becomes 0, 0, 0, 8.
    u8 byCode[4] = {(u8)(dwError >> 24), (u8)(dwError >> 16), (u8)(dwError >> 8), (u8)dwError};
    return NotifyFrame(H2_EVENT_STREAM_ERROR, dwStreamID, byCode, 4);
}

// Turns a fully received stream into a finished request. The parts are pulled out of the receive
// table first; then the entry leaves m_Open and enters m_Ready under one lock, so another thread
// never finds the stream in both maps or in neither.
BOOL CHTTP2DataFormat::KeepRequest(u32 dwStreamID)
{
    auto* pReq = new (std::nothrow) Request();
    if (pReq == nullptr || !m_pWork->m_RecvTable.Pull(dwStreamID, &pReq->stStore, FALSE)) {
        delete pReq;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    zem::zem_guard oLock(Mutex());
    auto op = m_pWork->m_Open.find(dwStreamID);
    if (op != m_pWork->m_Open.end()) {
        // Offsets taken from the first block remain right after a trailer only because they count
        // from the start of the head, where that block lies.
        pReq->stPseudo = op->second.stPseudo;
        m_pWork->m_Open.erase(op);
    }
    Request*& pSlot = m_pWork->m_Ready[dwStreamID];
    // A slot that was just created holds nullptr, and deleting that does nothing. If the id
    // already had a request, it is released here instead of leaking.
    delete pSlot;
    pSlot = pReq;
    return TRUE;
}

// Short path for a request without a body, which skips m_Open and the receive table. On failure it
// also removes the reply entry that OpenReply made, since no request will ever use it.
BOOL CHTTP2DataFormat::KeepHeadOnly(u32 dwStreamID, const u8* pHead, u32 dwHeadLen, u8 byWeight, const PseudoFields& stPseudo)
{
    auto* pReq = new (std::nothrow) Request();
    if (pReq == nullptr || !pReq->stStore.GetHeadBuff(pHead, dwHeadLen)) {
        delete pReq;
        zem::zem_guard oLock(Mutex());
        DropReplyLocked(dwStreamID);
        oLock.release();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    pReq->stStore.m_byWeight = byWeight;
    pReq->stPseudo = stPseudo;
    zem::zem_guard oLock(Mutex());
    Request*& pSlot = m_pWork->m_Ready[dwStreamID];
    delete pSlot;
    pSlot = pReq;
    return TRUE;
}

// Stores positions instead of copies, so the look-ups need not walk the fields again. They count
// from the start of the field list and remain correct for any copy of it that keeps the same bytes
// at the front.
CHTTP2DataFormat::PseudoFields CHTTP2DataFormat::PseudoOf(const u8* pHead, const H2_REQUEST_CHECK& stCheck)
{
    PseudoFields st;
    st.dwPathOff = stCheck.stPath.dwOff;
    st.dwPathLen = stCheck.stPath.dwLen;
    st.dwAuthorityOff = stCheck.stAuthority.dwOff;
    st.dwAuthorityLen = stCheck.stAuthority.dwLen;
    // An offset of 0 means the field was missing. An :authority that is present but empty has a
    // non-zero offset and length 0, and still counts as present.
    st.bAuthority = stCheck.stAuthority.dwOff != 0;
    st.byMethod = MethodCode(pHead + stCheck.stMethod.dwOff, stCheck.stMethod.dwLen);
    return st;
}

// The one way to the handler once frames are being read. Callers release the mutex first, because
// the handler may call methods that take it. Without a handler every event counts as accepted.
u32 CHTTP2DataFormat::NotifyFrame(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen)
{
    return m_fnCB ? m_fnCB(dwType, dwStreamID, pPayload, dwLen, m_pUser) : H2_NO_ERROR;
}

// Makes stream 1 out of an HTTP/1.1 request that was upgraded to HTTP/2, in the same form a
// decoded header block would have. It works only while no stream has been opened; a second call
// fails with the invalid-parameter error.
BOOL CHTTP2DataFormat::OpenUpgradeStream(const char* pMethod, const char* pPath, const char* pHead, u32 dwHeadLen,
                                         const u8* pBody, u32 dwBodyLen)
{
    if (pMethod == nullptr || pPath == nullptr || m_dwLastStreamID != 0) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const u32 dwMethodLen = (u32)strlen(pMethod);
    const u32 dwPathLen = (u32)strlen(pPath);
    if (pHead == nullptr) dwHeadLen = 0;
    std::vector<u8> fields;
    // A field is about its line plus eight bytes of lengths: twice the head holds all but heads of tiny lines.
    fields.reserve(32 + dwMethodLen + dwPathLen + (size_t)dwHeadLen * 2);
    AppendField(&fields, (const u8*)":method", 7, (const u8*)pMethod, dwMethodLen);
    AppendField(&fields, (const u8*)":path", 5, (const u8*)pPath, dwPathLen);
    // Header lines after the request line; names lower-cased, connection fields left out, Host as :authority.
    const char* pEnd = pHead + dwHeadLen;
    // The first line feed ends the request line, whose method and path came in as parameters, so
    // reading starts after it. A head without any line feed adds no fields.
    const char* pLine = dwHeadLen != 0 ? (const char*)memchr(pHead, '\n', dwHeadLen) : nullptr;
    while (pLine != nullptr) {
        const char* pStart = pLine + 1;
        // Moves on to the next line before the current one is examined, so each continue below
        // goes forward and the loop ends after the last line, whether or not that one ends in a
        // line feed.
        pLine = (const char*)memchr(pStart, '\n', (size_t)(pEnd - pStart));
        const char* pLineEnd = pLine != nullptr ? pLine : pEnd;
        if (pLineEnd > pStart && pLineEnd[-1] == '\r') pLineEnd--;
        const char* pColon = (const char*)memchr(pStart, ':', (size_t)(pLineEnd - pStart));
        // Skips the blank line that closes the head as well as lines without a name.
        if (pColon == nullptr || pColon == pStart) continue;
        const u32 dwNameLen = (u32)(pColon - pStart);
        const char* pValue = pColon + 1;
        const char* pValueEnd = pLineEnd;
        while (pValue < pValueEnd && (*pValue == ' ' || *pValue == '\t')) pValue++;
        while (pValueEnd > pValue && (pValueEnd[-1] == ' ' || pValueEnd[-1] == '\t')) pValueEnd--;
        // http2-settings only serves the upgrade itself and is not part of the request the host
        // should see.
        if (IsConnectionField(pStart, dwNameLen) || NameIs((const u8*)pStart, dwNameLen, "http2-settings", 14)) {
            continue;
        }
        if (NameIs((const u8*)pStart, dwNameLen, "host", 4)) {
            AppendLowerField(&fields, ":authority", 10, pValue, (u32)(pValueEnd - pValue));
        } else {
            AppendLowerField(&fields, pStart, dwNameLen, pValue, (u32)(pValueEnd - pValue));
        }
    }
    auto* pReq = new (std::nothrow) Request();
    if (pReq == nullptr || !pReq->stStore.GetHeadBuff(fields.data(), (u32)fields.size()) ||
        !pReq->stStore.GetBodyBuff(pBody, dwBodyLen)) {
        delete pReq;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    {
        zem::zem_guard oWork(Mutex());
        if (WorkLocked() == nullptr) {
            delete pReq;
            return FALSE;
        }
    }
    // Needs the working part made just above. The new reply entry lets the host answer stream 1
    // like any other.
    OpenReply(1);
    H2_REQUEST_CHECK stSpans;
    memset(&stSpans, 0, sizeof(stSpans));
    // Finds where the values ended up in the list. For "GET" the :method value starts at 8 + 7 =
    // 15, the next record at 18, and the :path value at 18 + 8 + 5 = 31. Returning FALSE keeps the
    // walk going to the last field.
    H2WalkFields(fields.data(), (u32)fields.size(), [&](const u8* n, u32 nl, const u8*, u32 vl, u32 dwOff) {
        H2_FIELD_SPAN* pSpan = NameIs(n, nl, ":method", 7)      ? &stSpans.stMethod
                               : NameIs(n, nl, ":path", 5)      ? &stSpans.stPath
                               : NameIs(n, nl, ":authority", 10) ? &stSpans.stAuthority
                                                                 : nullptr;
        // The first field of a name wins: a span with an offset other than 0 is not overwritten,
        // so a second Host line does not replace the first.
        if (pSpan != nullptr && pSpan->dwOff == 0) *pSpan = H2_FIELD_SPAN{dwOff, vl};
        return FALSE;
    });
    pReq->stPseudo = PseudoOf(fields.data(), stSpans);
    // Stream 1 is now used, so the client's own first stream must be 3 or higher.
    m_dwLastStreamID = 1;
    zem::zem_guard oLock(Mutex());
    m_pWork->m_Ready[1] = pReq;
    return TRUE;
}


// Finds finished requests only; a stream still receiving its body gives nullptr. The caller holds
// the mutex and must not use the result after releasing it, since ReleaseStream deletes the
// request.
const CHTTP2DataFormat::Request* CHTTP2DataFormat::ReadyLocked(u32 dwStreamID) const
{
    if (m_pWork == nullptr) return nullptr;
    auto it = m_pWork->m_Ready.find(dwStreamID);
    return it != m_pWork->m_Ready.end() ? it->second : nullptr;
}

namespace {

// The result of a look-up into a caller's buffer: not found (invalid
// parameter) or found but not fitting (buffer too small) fail.
BOOL LookupResult(BOOL bFound, BOOL bFits)
{
    if (bFound && !bFits) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    if (!bFound) Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return bFound;
}

}  // namespace

// Copies the first field of that name, with a terminating zero. The strict comparison keeps room
// for the zero: a 5-byte value needs dwOutSize of at least 6. On failure neither pOut nor *pdwLen
// is written.
BOOL CHTTP2DataFormat::FindField(u32 dwStreamID, const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize, u32* pdwLen)
{
    BOOL bFound = FALSE;
    BOOL bFits = FALSE;
    zem::zem_guard oLock(Mutex());
    const Request* pReq = ReadyLocked(dwStreamID);
    if (pReq != nullptr) {
        const CH2BuffStorage& s = pReq->stStore;
        bFound = H2WalkFields(s.m_pHead, s.m_dwHeadLen, [&](const u8* n, u32 nl, const u8* v, u32 vl, u32) {
            if (!NameIs(n, nl, pName, dwNameLen)) return FALSE;
            bFits = vl < dwOutSize;
            if (bFits) {
                memcpy(pOut, v, vl);
                pOut[vl] = '\0';
                if (pdwLen) *pdwLen = vl;
            }
            // Ends the walk at the first match, also when the value does not fit, so a later field
            // of the same name is never returned in its place.
            return TRUE;
        });
    }
    oLock.release();
    return LookupResult(bFound, bFits);
}

BOOL CHTTP2DataFormat::GetGeneralInfo(u32 dwStreamID, NET_HTTPSERVER_GENERAL_INFO* pStru)
{
    if (dwStreamID == 0 || pStru == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::GetGeneralInfo, Invalid Param, dwStreamID[%d], pStru[0x%lX]",
                  LogPtr(this), dwStreamID, LogPtr(pStru));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u8 byMethod = NET_HTTPSERVER_METHOD_GET;
    u32 dwUrl = 0;   // 1: copied, 2: longer than the record holds
    // :path and :method as the check of the decoded head found them.
    zem::zem_guard oLock(Mutex());
    const Request* pReq = ReadyLocked(dwStreamID);
    BOOL bReady = pReq != nullptr;
    if (bReady) {
        const Request& r = *pReq;
        byMethod = r.stPseudo.byMethod;
        u32 dwLen = r.stPseudo.dwPathLen;
        // The path must be shorter than szURL to leave room for the terminating zero. A path that
        // is missing or too long does not fail the call: the method is still reported and the URL
        // comes back empty, with a log entry.
        dwUrl = r.stPseudo.dwPathOff == 0 ? 0 : dwLen < sizeof(pStru->szURL) ? 1 : 2;
        if (dwUrl == 1) {
            memcpy(pStru->szURL, r.stStore.m_pHead + r.stPseudo.dwPathOff, dwLen);
            // Bytes past the text are left as the caller gave them (the export clears the record).
            pStru->szURL[dwLen] = '\0';
        }
    }
    oLock.release();
    if (!bReady) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::GetGeneralInfo, pull Failed, dwStreamID[%d]", LogPtr(this), dwStreamID);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (dwUrl != 1) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::GetGeneralInfo, GetUrl Failed, dwStreamID[%d]", LogPtr(this), dwStreamID);
        pStru->szURL[0] = '\0';
    }
    pStru->byMethod = byMethod;
    // Clears an error left by an earlier call, so a host that reads the last error after success
    // does not see an old one.
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

// A stream without a finished request reads as GET, so IsHeadRequest gives FALSE for it.
u8 CHTTP2DataFormat::GetMethod(u32 dwStreamID)
{
    u8 byMethod = NET_HTTPSERVER_METHOD_GET;
    zem::zem_guard oLock(Mutex());
    const Request* pReq = ReadyLocked(dwStreamID);
    if (pReq != nullptr) byMethod = pReq->stPseudo.byMethod;
    return byMethod;
}

BOOL CHTTP2DataFormat::IsHeadRequest(u32 dwStreamID)
{
    return GetMethod(dwStreamID) == NET_HTTPSERVER_METHOD_HEAD;
}

// Uses the stored position instead of walking the fields. An empty :authority is found and copied
// as an empty string.
BOOL CHTTP2DataFormat::CopyAuthority(u32 dwStreamID, char* pOut, u32 dwOutSize)
{
    BOOL bFound = FALSE;
    BOOL bFits = FALSE;
    zem::zem_guard oLock(Mutex());
    const Request* pReq = ReadyLocked(dwStreamID);
    if (pReq != nullptr && pReq->stPseudo.bAuthority) {
        const Request& r = *pReq;
        u32 dwLen = r.stPseudo.dwAuthorityLen;
        bFound = TRUE;
        bFits = dwLen < dwOutSize;
        if (bFits) {
            memcpy(pOut, r.stStore.m_pHead + r.stPseudo.dwAuthorityOff, dwLen);
            pOut[dwLen] = '\0';
        }
    }
    oLock.release();
    return LookupResult(bFound, bFits);
}

BOOL CHTTP2DataFormat::GetValueByContentName(u32 dwStreamID, const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize)
{
    if (pName == nullptr || dwNameLen == 0 || pOut == nullptr || dwOutSize == 0) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // HTTP/2 names are lower case; the host may ask in any case. Host is the request's :authority.
    if (FindField(dwStreamID, pName, dwNameLen, pOut, dwOutSize, nullptr)) return TRUE;
    // The fallback depends on the error FindField has just set. If a host field exists but does
    // not fit, the host must hear "buffer too small", so :authority is not tried in that case.
    if (Pellum_GetLastError() != OSTRIX_ERR_BUFFER_SMALL && NameIs((const u8*)pName, dwNameLen, "host", 4) &&
        CopyAuthority(dwStreamID, pOut, dwOutSize)) {
        return TRUE;
    }
    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::GetValueByContentName, GetValueByName Failed, dwStreamID[%d], dwInLen[%d]",
              LogPtr(this), dwStreamID, dwNameLen);
    return FALSE;
}

// Fills the caller's storage while the mutex is held, because the request may be released as soon
// as it is free. Without bWithHead the head part of pOut is left alone.
BOOL CHTTP2DataFormat::CopyRequest(CH2BuffStorage* pOut, u32 dwStreamID, BOOL bWithHead)
{
    if (pOut == nullptr) return FALSE;
    BOOL bOk = FALSE;
    zem::zem_guard oLock(Mutex());
    const Request* pReq = ReadyLocked(dwStreamID);
    if (pReq != nullptr) {
        const CH2BuffStorage& s = pReq->stStore;
        bOk = (!bWithHead || pOut->GetHeadBuff(s.m_pHead, s.m_dwHeadLen)) && pOut->GetBodyBuff(s.m_pBody, s.m_dwBodyLen);
    }
    oLock.release();
    if (!bOk) Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return bOk;
}

BOOL CHTTP2DataFormat::GetDataByStreamID(CH2BuffStorage* pOut, u32 dwStreamID)
{
    return CopyRequest(pOut, dwStreamID, TRUE);
}

BOOL CHTTP2DataFormat::GetBodyByStreamID(CH2BuffStorage* pOut, u32 dwStreamID)
{
    return CopyRequest(pOut, dwStreamID, FALSE);
}

// Gives the reply only while the host may still add to it: an unknown stream and a reply whose
// head was taken both give nullptr. The caller holds the mutex, and the pointer must not be
// followed after its release.
CHTTP2DataFormat::ReplyInfo* CHTTP2DataFormat::WaitingReplyLocked(u32 dwStreamID)
{
    if (m_pWork == nullptr) return nullptr;
    auto it = m_pWork->m_Reply.find(dwStreamID);
    return it != m_pWork->m_Reply.end() && it->second.bWaiting ? &it->second : nullptr;
}

void CHTTP2DataFormat::OpenReply(u32 dwStreamID)
{
    zem::zem_guard oLock(Mutex());
    ReplyInfo& st = m_pWork->m_Reply[dwStreamID];
    // The assignment below overwrites the pointer, so a body left from an earlier reply on this id
    // has to be given back first. For a new entry it is nullptr, which is ignored.
    FreeBuffer(st.pBody);
    st = ReplyInfo();
    st.bWaiting = TRUE;
}

void CHTTP2DataFormat::DropReplyLocked(u32 dwStreamID)
{
    if (m_pWork == nullptr) return;
    auto it = m_pWork->m_Reply.find(dwStreamID);
    if (it == m_pWork->m_Reply.end()) return;
    FreeBuffer(it->second.pBody);
    m_pWork->m_Reply.erase(it);
}

// Takes one part of the host's reply per call: a header field, a piece of the body, the status or
// the version. Parts are accepted in any order until the head is taken. Repeated content calls
// append to the body, while a repeated status replaces the one before.
BOOL CHTTP2DataFormat::SetHttpParam(u32 dwStreamID, u32 dwCmdType, const void* lpName, u32 dwNameLen,
                                    const void* lpValue, u32 dwValueLen)
{
    BOOL bOk = FALSE;
    switch (dwCmdType) {
        case ENUM_HTTP_SERVER_HEADER:
            bOk = lpName && dwNameLen && lpValue && dwValueLen &&
                  PushToSendContainer(dwStreamID, (const char*)lpName, dwNameLen, (const char*)lpValue, dwValueLen, FALSE);
            if (!bOk) {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::SetHttpParam, PushToSendContainer Failed, dwValueLen[%d], dwStreamID[%d]",
                          LogPtr(this), dwValueLen, dwStreamID);
            }
            break;
        case ENUM_HTTP_SERVER_CONTENT: {
            if (lpValue == nullptr || dwValueLen == 0) break;
            // The stream must still be waiting for its reply; the host's bytes are copied once, in frame layout.
            zem::zem_guard oLock(Mutex());
            ReplyInfo* pReply = WaitingReplyLocked(dwStreamID);
            bOk = pReply != nullptr && AppendReplyBody(pReply, (const u8*)lpValue, dwValueLen);
            oLock.release();
            // Outside the mutex the pointer is only compared with nullptr, never followed.
            if (pReply == nullptr) {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::SetHttpParam, PushToSendContainerByLock Failed, dwValueLen[%d], dwStreamID[%d]",
                          LogPtr(this), dwValueLen, dwStreamID);
                break;
            }
            if (!bOk) {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::SetHttpParam, new pBodyBuff Failed, dwValueLen[%d], syserror[%d]",
                          LogPtr(this), dwValueLen, ZEM_GetLastError());
                Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
                // Returns directly, because the common exit below would replace the resource error
                // with the invalid-parameter one.
                return FALSE;
            }
            break;
        }
        case ENUM_HTTP_SERVER_STATUS:
            bOk = lpValue && dwValueLen == 4 && GetHttpStatusText(*(const u32*)lpValue) != nullptr &&
                  PackStatus(dwStreamID, *(const u32*)lpValue);
            if (!bOk) {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::SetHttpParam, PackStatus Failed, dwValueLen[%d], dwStreamID[%d]",
                          LogPtr(this), dwValueLen, dwStreamID);
            }
            break;
        case ENUM_HTTP_SERVER_VERSION:
            bOk = lpValue && dwValueLen == 4 && *(const u32*)lpValue == 1;
            break;
        default:
            break;
    }
    if (!bOk) Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return bOk;
}

// Adds a piece to the body, leaving the gaps that H2FramedOffset puts between frames so that the
// reply can go out without another copy. The caller holds the mutex. On failure the body collected
// so far is unchanged.
BOOL CHTTP2DataFormat::AppendReplyBody(ReplyInfo* pReply, const u8* pData, u32 dwLen)
{
    u64 qwTotal = (u64)pReply->dwBodyLen + dwLen;
    u64 qwNeed = H2FramedOffset(qwTotal);
    // Lengths and capacities are 32 bits wide, so a total whose framed size goes beyond that is
    // refused before anything is allocated.
    if (qwNeed > 0xFFFFFFFFull) return FALSE;
    if (qwNeed > pReply->dwBodyCap) {
        // The first piece gets its exact size; later growth leaves room for more.
        u64 qwCap = pReply->dwBodyLen == 0 ? qwNeed : qwNeed + qwNeed / 2;
        if (qwCap > 0xFFFFFFFFull) qwCap = qwNeed;
        u32 dwCap = 0;
        u8* pNew = H2BodyAlloc((u32)qwCap, &dwCap);
        if (pNew == nullptr) return FALSE;
        if (pReply->pBody != nullptr) {
            // Copies the framed extent, not just dwBodyLen bytes, because the gaps between frames
            // are part of the layout.
            memcpy(pNew, pReply->pBody, (size_t)H2FramedOffset(pReply->dwBodyLen));
            H2BodyFree(pReply->pBody);
        }
        pReply->pBody = pNew;
        // Keeps the size the pool reports, which may be larger than the one asked for, so later
        // pieces can use all of it.
        pReply->dwBodyCap = dwCap;
    }
    u64 qwOff = pReply->dwBodyLen;
    while (dwLen != 0) {
        // Fills the current frame before starting the next. With frames of 16384 bytes, 20000
        // bytes added at offset 10000 are copied as 6384 and then 13616, the second piece landing
        // past the next gap.
        u32 dwTake = H2_DEFAULT_FRAME_SIZE - (u32)(qwOff % H2_DEFAULT_FRAME_SIZE);
        if (dwTake > dwLen) dwTake = dwLen;
        memcpy(pReply->pBody + H2FramedOffset(qwOff), pData, dwTake);
        pData += dwTake;
        dwLen -= dwTake;
        qwOff += dwTake;
    }
    pReply->dwBodyLen = (u32)qwTotal;
    return TRUE;
}

BOOL CHTTP2DataFormat::PackStatus(u32 dwStreamID, u32 dwStatus)
{
    // :status goes first in the block whatever the order of the host's calls (RFC 9113 8.3).
    u8 byOut[8];
    // The encoded bytes are thrown away; the call only checks the range. TakeReplyPart encodes the
    // stored status once the host is done.
    if (StatusBytes(dwStatus, byOut) == 0) return FALSE;
    // The stream must still be waiting for its reply.
    zem::zem_guard oLock(Mutex());
    ReplyInfo* pReply = WaitingReplyLocked(dwStreamID);
    if (pReply != nullptr) pReply->dwStatus = dwStatus;
    oLock.release();
    if (pReply == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::PackStatus, PushToSendContainerByLock Failed, dwStreamID[%d]",
                  LogPtr(this), dwStreamID);
        return FALSE;
    }
    return TRUE;
}

// Encodes one reply field and appends it to the stream's block. The encoding is done before the
// mutex is taken, so other streams wait only for the short copy.
BOOL CHTTP2DataFormat::PushToSendContainer(u32 dwStreamID, const char* pName, u32 dwNameLen, const char* pValue,
                                           u32 dwValueLen, BOOL bEnd)
{
    if (pName == nullptr || dwNameLen == 0 || dwNameLen > 256) return FALSE;
    // HTTP/2 field names are lower case (RFC 9113 8.2.1); connection fields are left out.
    char szName[257];
    for (u32 i = 0; i < dwNameLen; ++i) {
        char c = pName[i];
        szName[i] = (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
    }
    // Most fields fit the stack buffer.
    u8 byOut[512];
    std::vector<u8> big;
    // Sixteen bytes on top of the text are for what the encoding adds. A 20-byte name with a
    // 600-byte value needs 636 and goes to the vector; common fields stay below 512.
    u32 dwOutSize = dwNameLen + dwValueLen + 16;
    u8* pOut = byOut;
    if (dwOutSize > sizeof(byOut)) {
        big.resize(dwOutSize);
        pOut = big.data();
    }
    u32 dwLen = 0;
    // For a connection field dwLen stays 0, so nothing is appended and the call still succeeds: a
    // host written for HTTP/1.1 can go on sending such fields.
    if (!IsConnectionField(szName, dwNameLen) &&
        !HpackEncodeField(szName, dwNameLen, pValue, dwValueLen, pOut, dwOutSize, &dwLen)) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::PushToSendContainer, EncodeHPACKLen Failed, dwStreamID[%d]",
                  LogPtr(this), dwStreamID);
        return FALSE;
    }
    BOOL bLength = NameIs((const u8*)szName, dwNameLen, "content-length", 14);
    BOOL bMem = TRUE;
    zem::zem_guard oLock(Mutex());
    ReplyInfo* pReply = WaitingReplyLocked(dwStreamID);
    if (pReply != nullptr && !pReply->bFieldsEnded) {
        // Running out of memory must come back to the host as an error, so the exception is not
        // allowed to leave this call.
        try {
            pReply->vecFields.insert(pReply->vecFields.end(), pOut, pOut + dwLen);
        } catch (const std::bad_alloc&) {
            bMem = FALSE;
        }
        // Remembered so that TakeReplyPart does not add a second content-length.
        if (bMem && bLength) pReply->bHasLength = TRUE;
        if (bMem && bEnd) pReply->bFieldsEnded = TRUE;
    }
    oLock.release();
    if (pReply == nullptr || !bMem) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTP2DataFormat::PushToSendContainer, PushToSendContainerByLock Failed, dwStreamID[%d]",
                  LogPtr(this), dwStreamID);
        if (!bMem) Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

// Writes the parts in their order on the wire; pOut must have room for HeadLen() bytes. With a
// one-byte status and 40 bytes of fields, content-length starts at offset 41. The test keeps
// memcpy from getting the null pointer an empty vector may return.
void CHTTP2DataFormat::TakenReply::PutHead(u8* pOut) const
{
    memcpy(pOut, byStatus, dwStatusLen);
    if (!vecFields.empty()) memcpy(pOut + dwStatusLen, vecFields.data(), vecFields.size());
    memcpy(pOut + dwStatusLen + vecFields.size(), byLength, dwLengthLen);
}

// Closes the reply and moves its parts to pOut. With bWithBody the body goes along; without it the
// body stays in the entry for GetSendBody. A second call for the same stream fails with
// OSTRIX_ERR_NO_MEMBER.
BOOL CHTTP2DataFormat::TakeReplyPart(u32 dwStreamID, TakenReply* pOut, BOOL bWithBody)
{
    // The host's fields are taken: the stream waits for no more.
    zem::zem_guard oLock(Mutex());
    ReplyInfo* pReply = WaitingReplyLocked(dwStreamID);
    if (pReply == nullptr) {
        oLock.release();
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    pReply->bWaiting = FALSE;
    pOut->vecFields.swap(pReply->vecFields);
    // A host that never set a status gets 200.
    u32 dwStatus = pReply->dwStatus ? pReply->dwStatus : 200;
    BOOL bHasLength = pReply->bHasLength;
    u32 dwBodyLen = pReply->dwBodyLen;
    if (bWithBody && dwBodyLen != 0) {
        // The body is handed over as it is, without a copy.
        pOut->pBody = pReply->pBody;
        pOut->dwBodyLen = dwBodyLen;
        pReply->pBody = nullptr;
        pReply->dwBodyLen = 0;
        pReply->dwBodyCap = 0;
    }
    if (bWithBody) {
        const Request* pReq = ReadyLocked(dwStreamID);
        pOut->bHeadRequest = pReq != nullptr && pReq->stPseudo.byMethod == NET_HTTPSERVER_METHOD_HEAD;
    }
    oLock.release();
    // The block: :status, the host's fields, then content-length when the host gave none.
    pOut->dwStatusLen = StatusBytes(dwStatus, pOut->byStatus);
    pOut->dwLengthLen = 0;
    if (!bHasLength) {
        char szLen[16];
        // Sixteen characters are enough: the largest 32-bit length has ten digits. The length is
        // that of the body without frame gaps, and an empty body is declared as 0.
        u32 n = Utils_FormatDecimal(szLen, dwBodyLen);
        HpackEncodeField("content-length", 14, szLen, n, pOut->byLength, sizeof(pOut->byLength), &pOut->dwLengthLen);
    }
    return TRUE;
}

BOOL CHTTP2DataFormat::TakeReply(u32 dwStreamID, TakenReply* pOut)
{
    return pOut != nullptr && TakeReplyPart(dwStreamID, pOut, TRUE);
}

// Returns the finished header block in a buffer the caller gives back through FreeBuffer. Call it
// before GetSendBody, which sets the stored length to 0: taken afterwards, an automatic
// content-length would say 0.
u8* CHTTP2DataFormat::GetSendHead(u32 dwStreamID, u32* pdwLen)
{
    if (pdwLen == nullptr) return nullptr;
    *pdwLen = 0;
    TakenReply stTaken;
    if (!TakeReplyPart(dwStreamID, &stTaken, FALSE)) return nullptr;
    u32 dwTotal = stTaken.HeadLen();
    u32 dwCap = 0;
    u8* pOut = H2BodyAlloc(dwTotal, &dwCap);
    if (pOut == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    stTaken.PutHead(pOut);
    *pdwLen = dwTotal;
    return pOut;
}

// Hands the body to the caller, who gives it back through FreeBuffer. *pdwLen counts the body's
// own bytes, while the buffer is in frame layout and therefore longer. nullptr with length 0 means
// no body, an unknown stream or a body already taken. It does not ask whether the reply is still
// waiting, as GetSendHead has ended that.
u8* CHTTP2DataFormat::GetSendBody(u32 dwStreamID, u32* pdwLen)
{
    if (pdwLen == nullptr) return nullptr;
    *pdwLen = 0;
    u8* pOut = nullptr;
    zem::zem_guard oLock(Mutex());
    ReplyInfo* pReply = nullptr;
    if (m_pWork != nullptr) {
        auto it = m_pWork->m_Reply.find(dwStreamID);
        if (it != m_pWork->m_Reply.end()) pReply = &it->second;
    }
    if (pReply != nullptr && pReply->dwBodyLen != 0) {
        // The body is handed over as it is, without a copy.
        pOut = pReply->pBody;
        *pdwLen = pReply->dwBodyLen;
        pReply->pBody = nullptr;
        pReply->dwBodyLen = 0;
        pReply->dwBodyCap = 0;
    }
    return pOut;
}

void CHTTP2DataFormat::FreeBuffer(u8* pBuff)
{
    H2BodyFree(pBuff);
}

// Drops everything held for a stream: an unfinished request, a finished one and its reply.
// Pointers from ReadyLocked or WaitingReplyLocked are invalid afterwards. An unknown id changes
// nothing, so a repeated call does no harm.
void CHTTP2DataFormat::ReleaseStream(u32 dwStreamID)
{
    // A receive entry is held only while the request is being received.
    zem::zem_guard oLock(Mutex());
    if (m_pWork == nullptr) return;
    if (m_pWork->m_Open.erase(dwStreamID) != 0) m_pWork->m_RecvTable.Remove(dwStreamID);
    auto r = m_pWork->m_Ready.find(dwStreamID);
    if (r != m_pWork->m_Ready.end()) {
        delete r->second;
        m_pWork->m_Ready.erase(r);
    }
    DropReplyLocked(dwStreamID);
    // Must come last, as it may delete m_pWork itself. During a read it leaves the part in place
    // and the end of that read drops it.
    DropIdleWorkLocked();
}

// Looks at requests only, both unfinished and finished; a reply entry alone does not count as a
// stream.
BOOL CHTTP2DataFormat::HasNoStream()
{
    zem::zem_guard oLock(Mutex());
    BOOL bNone = m_pWork == nullptr || (m_pWork->m_Open.empty() && m_pWork->m_Ready.empty());
    return bNone;
}

}  // namespace Ostrix
