// The server side of one WebSocket connection, shared by the WebSocket
// server session and the handler of an upgraded HTTP connection: the opening
// request, the answer, frames both ways, pings, the closing handshake.
#pragma once

#include <atomic>

#include "common/websocket_frame_reader.h"
#include "common/websocket_handshake.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_types.h"

#define WEBSOCKET_REQ_BUFF_LEN     4096
#define WEBSOCKET_PATH_LEN         2048
#define WEBSOCKET_MAX_PACK_LEN     0x4000000u
#define WEBSOCKET_CLOSE_WAIT_MS    3000

// What the owner does for the connection: send bytes on its link (the count
// sent), hand a message to the host.
typedef i32  (*WEBSOCKET_SEND_RAW)(void* pOwner, const u8* pData, u32 dwLen);
typedef void (*WEBSOCKET_DELIVER)(void* pOwner, u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus);
// Called with the held request once it is complete, before the host hears of it.
typedef void (*WEBSOCKET_ON_REQUEST)(void* pOwner, const char* pRequest, u32 dwLen);

class CWebsocketServerConn
{
public:
    explicit CWebsocketServerConn(const char* pOwnerName);
    ~CWebsocketServerConn();
    CWebsocketServerConn(const CWebsocketServerConn&) = delete;
    CWebsocketServerConn& operator=(const CWebsocketServerConn&) = delete;

    BOOL Init(void* pOwner, WEBSOCKET_SEND_RAW fnSend, WEBSOCKET_DELIVER fnDeliver, WEBSOCKET_ON_REQUEST fnOnRequest);
    BOOL HasResource() const { return m_bResource; }
    void SetHandle(i32 iHandle);
    // A refused opening request is answered in HTTP (400, or 426 for a version other than 13) before
    // the connection ends; an owner that hands the request on elsewhere leaves the answer out.
    void SetAnswerRefusedRequest(BOOL b) { m_bAnswerRefused = b ? 1 : 0; }
    void Reset();

    // Received bytes; FALSE ends receiving (close handshake done, hostile frame).
    BOOL RecvData(u8* pData, u32 dwLen);
    // The link failed (status other than 0 and 10): the host hears type 8, status 9.
    void OnLinkError(u32 dwStatus);
    // One heartbeat tick; FALSE when the connection was found silent.
    BOOL Tick(u32 dwLimitCnt, BOOL bCountOnlyWhenPinged);
    void ResetSilence() { m_dwRecvTimeOutCnt = 0; }
    void SetLastStats(u32 dwStats) { m_dwLastStats = dwStats; }

    // bMarkOnHostText: a host text counts as a sent answer (the listener's
    // sessions) or not (the upgraded HTTP connection).
    BOOL SendHandShake(BOOL bMarkOnHostText);
    BOOL Send(u32 dwMsgType, u32 bFin, const void* pData, u32 dwLen);
    BOOL SendToClient(u32 dwOpcode, u32 bFin, const void* pData, u32 dwLen);
    // The closing handshake of a stop: a close frame and up to 3000 ms for its
    // answer. FALSE when a close was due and did not complete.
    BOOL SendCloseAndWait();
    // The close answer's semaphore, made when missing; FALSE when it cannot be.
    BOOL MakeCloseAck();

    BOOL SetPackLen(const void* lpValue, u32 dwValueLen);
    BOOL SetHandshakeReply(const void* lpName, u32 dwNameLen, const void* lpValue, u32 dwValueLen);
    BOOL SetCustom(const void* lpName, u32 dwNameLen, const void* lpValue, u32 dwValueLen);
    BOOL GetCustom(const void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen);
    BOOL GetReqUrl(void* lpValue, u32 dwValueLen);
    // The decoded request path into pOut (dwOutLen with its terminator).
    void CopyPath(char* pOut, u32 dwOutLen);

    BOOL IsHandshakeComplete() const { return m_bHandshakeComplete.load() != 0; }
    BOOL IsAnswered() const { return m_bSendHandShake.load() != 0; }
    BOOL IsCloseDelivered() const { return m_bCloseCallBack.load() != 0; }
    void SetNeedSendClose(BOOL b) { m_bNeedSendClose = b ? 1 : 0; }
    BOOL NeedSendClose() const { return m_bNeedSendClose.load() != 0; }

    // TRUE while the calling thread is inside a host callback of pOwner.
    static BOOL InOwnCallback(const void* pOwner);

    void Deliver(u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus);

private:
    static BOOL FrameCBStatic(void* pUser, u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen);
    BOOL FrameCB(u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen);
    BOOL AnalysisRecvData(u8* pData, u32 dwLen);
    void ParseUrl();
    void FailConnection(u32 dwCloseCode);
    void RefuseRequest(u32 dwStatus);
    // The client's close frame: its code and reason checked (RFC 6455 7.4, 8.1), then answered.
    void AnswerClose(const u8* pPayload, u32 dwLen);
    BOOL SendClose(u32 dwCode, const u8* pReason, u32 dwReasonLen);
    void FreeRequest();

    const char*          m_pOwnerName;
    void*                m_pOwner;
    WEBSOCKET_SEND_RAW   m_fnSend;
    WEBSOCKET_DELIVER    m_fnDeliver;
    WEBSOCKET_ON_REQUEST m_fnOnRequest;
    i32                  m_iHandle;
    // The texts live on the heap: the request only while it is being received, the
    // path and the host's answer sized to their content (NULL: none).
    char*                m_pPath;
    CWebsocketHandshake  m_Handshake;
    CWebsocketFrameReader m_Reader;
    std::atomic<u32>     m_dwLastStats;
    std::atomic<u32>     m_dwRecvTimeOutCnt;
    std::atomic<u32>     m_bHandshakeComplete;
    char*                m_pRequest;      // WEBSOCKET_REQ_BUFF_LEN bytes
    u32                  m_dwRecvLen;
    ZEM_MUTEX_T          m_stMutex;
    BOOL                 m_bResource;
    // Wakes a close waiting for the client's answer: made (under m_stMutex)
    // by the first close that waits, so an open connection holds none.
    ZEM_SEM_T            m_hCloseAck;
    std::atomic<u32>     m_bSemMade;
    std::atomic<u32>     m_bNeedSendClose;
    std::atomic<u32>     m_bSendHandShake;
    std::atomic<u32>     m_bCloseCallBack;
    u32                  m_bStandardAnswer;
    u32                  m_bAnswerRefused;
    char*                m_pAnswer;
};
