// Server side of an HTTP/2 connection's framing: preface, per-stream requests, response header blocks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/http2_frame_reader.h"
#include "common/http2_hpack.h"
#include "common/http2_stream_table.h"
#include "qzlanyx_httpserver.h"
#include "zem_mutex.h"
#include "zem_types.h"

#define H2_PREFACE_LEN     24
#define H2_DEFAULT_WINDOW  65535

// Callback types beside the frame types: the preface arrived, a new stream opened, DATA bytes were
// taken (dwLen: the window they used; _END when the stream receives no more), a stream is refused
// (payload: 4-byte error code).
#define H2_EVENT_PREFACE         0xFE
#define H2_EVENT_STREAM_OPEN     0xFB
#define H2_EVENT_DATA_TAKEN      0xFC
#define H2_EVENT_DATA_TAKEN_END  0xFA
#define H2_EVENT_STREAM_ERROR    0xFD

#define H2_STREAM_CLOSED_ERROR  0x5
#define H2_REFUSED_STREAM       0x7
#define H2_CANCEL               0x8

// Streams a client may open at once (announced in the server's SETTINGS; below the table size).
#define H2_SERVER_MAX_STREAMS   100

// Reply bodies are kept in frame layout: room for a DATA frame header before every 16384 body bytes, so
// that frames back to back go out from the buffer itself. Position of body byte qwOff in that layout:
inline u64 H2FramedOffset(u64 qwOff)
{
    return H2_FRAME_HEADER_LEN + qwOff / H2_DEFAULT_FRAME_SIZE * (H2_DEFAULT_FRAME_SIZE + H2_FRAME_HEADER_LEN) +
           qwOff % H2_DEFAULT_FRAME_SIZE;
}

struct H2_REQUEST_CHECK;

// Result: H2_NO_ERROR, or a connection error code (the connection ends with GOAWAY).
typedef u32 (*H2_DATA_FORMAT_CB)(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen, void* pUser);

namespace Ostrix {

class CHTTP2DataFormat
{
public:
    // pShared: the owner's mutex, which then guards the streams and the HPACK table too (the owner
    // makes it and keeps it past this object); nullptr: the object makes its own.
    explicit CHTTP2DataFormat(ZEM_MUTEX_T* pShared = nullptr);
    ~CHTTP2DataFormat();
    CHTTP2DataFormat(const CHTTP2DataFormat&) = delete;
    CHTTP2DataFormat& operator=(const CHTTP2DataFormat&) = delete;

    BOOL Init(H2_DATA_FORMAT_CB fnCB, u32 dwMaxContentLen, void* pUser);
    BOOL WriteData(const u8* pData, u32 dwLen, u32 dwStatus);
    BOOL GetGeneralInfo(u32 dwStreamID, NET_HTTPSERVER_GENERAL_INFO* pStru);
    BOOL GetValueByContentName(u32 dwStreamID, const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize);
    BOOL GetDataByStreamID(CH2BuffStorage* pOut, u32 dwStreamID);
    // A copy of the request's body alone (empty when it has none).
    BOOL GetBodyByStreamID(CH2BuffStorage* pOut, u32 dwStreamID);
    BOOL SetHttpParam(u32 dwStreamID, u32 dwCmdType, const void* lpName, u32 dwNameLen, const void* lpValue,
                      u32 dwValueLen);
    BOOL PackStatus(u32 dwStreamID, u32 dwStatus);
    BOOL PushToSendContainer(u32 dwStreamID, const char* pName, u32 dwNameLen, const char* pValue, u32 dwValueLen,
                             BOOL bEnd);
    u8*  GetSendHead(u32 dwStreamID, u32* pdwLen);
    // A reply taken whole for sending: its header block in parts, its body.
    struct TakenReply
    {
        u8  byStatus[8];
        u32 dwStatusLen = 0;
        std::vector<u8> vecFields;   // the host's fields, encoded
        u8  byLength[32];
        u32 dwLengthLen = 0;         // content-length when the host gave none
        u8* pBody = nullptr;         // frame layout (H2FramedOffset), handed over; nullptr when none
        u32 dwBodyLen = 0;           // its body bytes
        BOOL bHeadRequest = FALSE;   // the request was HEAD (its reply carries no body)
        u32 HeadLen() const { return dwStatusLen + (u32)vecFields.size() + dwLengthLen; }
        void PutHead(u8* pOut) const;
    };
    // GetSendHead, GetSendBody and IsHeadRequest at once; FALSE (last error NO_MEMBER) when the stream
    // waits for no reply.
    BOOL TakeReply(u32 dwStreamID, TakenReply* pOut);
    // The reply body in frame layout (H2FramedOffset), handed over; *pdwLen: its body bytes.
    u8*  GetSendBody(u32 dwStreamID, u32* pdwLen);
    static void FreeBuffer(u8* pBuff);
    void ReleaseStream(u32 dwStreamID);
    BOOL HasNoStream();

    // The request that asked for the h2c upgrade becomes stream 1, complete (fields as sent on HTTP/1.1).
    BOOL OpenUpgradeStream(const char* pMethod, const char* pPath, const char* pHead, u32 dwHeadLen,
                           const u8* pBody, u32 dwBodyLen);
    // The connection error that made WriteData fail (H2_NO_ERROR when none).
    u32  GetConnError() const { return m_dwConnError; }
    u32  GetLastStreamID() const { return m_dwLastStreamID; }
    // TRUE when the request of a stream was HEAD (its reply carries no body).
    BOOL IsHeadRequest(u32 dwStreamID);

private:
    // A copy of the request's body, with its head when bWithHead.
    BOOL CopyRequest(CH2BuffStorage* pOut, u32 dwStreamID, BOOL bWithHead);
    // Where the request's pseudo-headers stand in its head, found by the check of the decoded block.
    struct PseudoFields
    {
        u32 dwPathOff = 0;
        u32 dwPathLen = 0;
        u32 dwAuthorityOff = 0;
        u32 dwAuthorityLen = 0;
        BOOL bAuthority = FALSE;
        u8  byMethod = NET_HTTPSERVER_METHOD_GET;
    };
    struct Request
    {
        CH2BuffStorage stStore;   // head: fields as (u32 name length, u32 value length, name, value); body
        PseudoFields stPseudo;
    };

    static u32  FrameCBStatic(const H2_FRAME* pFrame, void* pUser);
    u32  OnFrame(const H2_FRAME* pFrame);
    // Frames after the preface, reassembled and checked by the frame reader.
    BOOL WriteDataPrivate(const u8* pData, u32 dwLen);
    // A whole header block (CONTINUATIONs joined); a DATA frame without its padding.
    u32  ParseH2Head(const H2_FRAME* pFrame);
    u32  ParseH2Body(const H2_FRAME* pFrame);
    // A malformed request: the stream is reset with PROTOCOL_ERROR, the host never sees it.
    u32  RefuseMalformed(u32 dwStreamID, const char* pWhy);
    // The request's :authority (the host's Host), from where the check found it.
    BOOL CopyAuthority(u32 dwStreamID, char* pOut, u32 dwOutSize);
    u8   GetMethod(u32 dwStreamID);
    u32  NotifyFrame(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen);
    u32  RefuseStream(u32 dwStreamID, u32 dwError);
    // Moves a complete stream out of the receive table into the kept requests.
    BOOL KeepRequest(u32 dwStreamID);
    // A request whose head ended it: kept at once, without a receive entry.
    BOOL KeepHeadOnly(u32 dwStreamID, const u8* pHead, u32 dwHeadLen, u8 byWeight, const PseudoFields& stPseudo);
    static PseudoFields PseudoOf(const u8* pHead, const H2_REQUEST_CHECK& stCheck);
    BOOL FindField(u32 dwStreamID, const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize, u32* pdwLen);

    // Streams being received (registered, END_STREAM not yet seen): body bytes so far, the content-length given.
    struct OpenStream
    {
        u64  qwBody = 0;
        BOOL bHasLength = FALSE;
        u64  qwLength = 0;
        PseudoFields stPseudo;
    };
    struct ReplyInfo
    {
        u32  dwStatus = 0;
        BOOL bHasLength = FALSE;
        u8*  pBody = nullptr;    // frame layout
        u32  dwBodyLen = 0;
        u32  dwBodyCap = 0;
        // The stream waits for its reply: the host adds to it until GetSendHead takes the head.
        BOOL bWaiting = FALSE;
        BOOL bFieldsEnded = FALSE;    // a field was pushed as the last one: later ones are not added
        std::vector<u8> vecFields;    // the host's fields, HPACK-encoded, in call order
    };
    // What the connection holds only while frames are read or streams live: made by the first read
    // that needs it (or the upgrade), given back once no read runs, no stream is known and no partial
    // frame or header block waits (an idle connection keeps none of it).
    struct Work
    {
        Work() : m_RecvTable(H2_STREAM_TABLE_SIZE, 1) {}
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        BOOL IsIdle() const { return m_Open.empty() && m_Ready.empty() && m_Reply.empty() && m_Reader.HoldsNothing(); }

        CH2FrameReader  m_Reader;
        CRWContainer    m_RecvTable;
        std::map<u32, OpenStream> m_Open;
        // Complete requests, readable until ReleaseStream; replies being built.
        std::map<u32, Request*> m_Ready;
        std::map<u32, ReplyInfo> m_Reply;
        // Decoded fields of the header block being parsed (receive path only; freed when a read is done).
        std::vector<u8> m_vecBlockFields;
    };
    // The complete request of a stream (nullptr when none); Mutex() held.
    const Request* ReadyLocked(u32 dwStreamID) const;
    // The working part (Mutex() held), made when missing; nullptr (last error RESOURCE) when memory is short.
    Work* WorkLocked();
    // Gives the working part back when it holds nothing and no read runs (Mutex() held).
    void DropIdleWorkLocked();
    // The reply of a stream that waits for it (nullptr when none); Mutex() held.
    ReplyInfo* WaitingReplyLocked(u32 dwStreamID);
    // A new stream waits for its reply.
    void OpenReply(u32 dwStreamID);
    // The stream's reply is dropped with its body; Mutex() held.
    void DropReplyLocked(u32 dwStreamID);
    // Appends host bytes to the reply body; FALSE when memory runs out (the body is kept).
    BOOL TakeReplyPart(u32 dwStreamID, TakenReply* pOut, BOOL bWithBody);
    static BOOL AppendReplyBody(ReplyInfo* pReply, const u8* pData, u32 dwLen);
    static const u32 kBlockFieldsKeep = 512;

    // Connection state an idle connection keeps: the last stream id, the preface's progress, the
    // connection error, the peer's HPACK table.
    H2_DATA_FORMAT_CB m_fnCB;
    void*           m_pUser;
    u32             m_dwMaxContentLen;
    u32             m_dwLastStreamID;
    u32             m_dwConnError;
    u8              m_byPrefaceLen;    // preface bytes seen so far
    u8              m_bPrefaceSeen;
    // The receiving thread is inside WriteData: the working part stays until it ends (Mutex()).
    u8              m_bInRead;
    // The peer's table; its mutex (the owner's, or the table's own) guards this object too.
    CDynamicStable  m_RecvFields;
    // Guarded by Mutex(); the receiving thread uses it without the lock while m_bInRead is set.
    Work*           m_pWork;
    ZEM_MUTEX_T* Mutex() const { return m_RecvFields.Mutex(); }
};

}  // namespace Ostrix
