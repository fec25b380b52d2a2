// Protocol handler of one HTTP server connection: HTTP/1.1 and HTTP/2 requests
// to the host's callback, replies, heartbeat statuses. The WebSocket hand-over
// joins through the upgrade callback.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "http/http2_data_format.h"
#include "http/http_request_parser.h"
#include "http/http_server_pack.h"
#include "common/http_text_utils.h"
#include "link_cond.h"
#include "member_mgr_base.h"
#include "qzlanyx_httpserver.h"
#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {
class CLinkBase;
class CLongLinkPrivate;
}

typedef BOOL (*HTTP_SERVER_UPGRADE_CB)(u8* pData, u32 dwDataLen, u32 dwStatus, void* pUser);

#define HTTP_LISTEN_PATH_LEN  260
#define HTTP_LISTEN_ALPN_LEN  256

// A listener's settings, written once before it accepts and read-only to the
// sessions it hands them to (the listener outlives its sessions).
struct HTTP_LISTEN_CONFIG
{
    i32   iListenHandle;
    i32   iTimerProxy;          // heartbeat proxy of the listener's connections
    u32   dwMaxContentLen;
    u32   dwRecvTimeout;
    u32   dwSendTimeout;
    NET_HTTPSERVER_DATA_CB fnCB;
    void* pUserData;
    u32   bHttps;
    u8    byVerifyMode;
    u8    byCertificateFileType;
    u8    byPrivateKeyFileType;
    u8    byHttpVersion;
    u8    byRecvTimeoutCount;
    u8    byAlpn[HTTP_LISTEN_ALPN_LEN];
    u32   dwAlpnLen;
    char  szCertFile[HTTP_LISTEN_PATH_LEN];   // empty: none
    char  szKeyFile[HTTP_LISTEN_PATH_LEN];
    char  szCAFile[HTTP_LISTEN_PATH_LEN];
    u32   dwSSLVersion;
    NET_HTTPSERVER_URL_FILTER_LIST* pUrlFilterList;   // NULL: no filter
};

// What the listener hands over for each accepted socket and the session completes.
struct HTTP_SERVER_SESSION_PARAM
{
    i32   iSocket;              // -1 once the long link owns it
    const HTTP_LISTEN_CONFIG* pListen;
    HTTP_SERVER_UPGRADE_CB fnUpgradeCB;
    void* pUpgradeUser;
    i32   iSessionHandle;
    Ostrix::CLongLinkPrivate* pLinkObj;
};

// Exception states of a connection.
#define EXCEPTION_STATE_NORMAL        0
#define EXCEPTION_STATE_IDLE_CLOSE    1
#define EXCEPTION_STATE_REPORTED      2
#define EXCEPTION_STATE_CUSTOM_CLOSE  3

// m_dwHttpMode
#define HTTP_MODE_H1_H2C   0
#define HTTP_MODE_H2       1
#define HTTP_MODE_H1_ONLY  2

// Reply bodies up to this size are sent together with the head.
#define HTTP_REPLY_GATHER_MAX  (64 * 1024)
// Bytes one connection may hold queued for sending: past them no further
// request of the connection is parsed (HTTP/1.1) or taken (HTTP/2) until the
// queue is down to HTTP_SEND_QUEUE_RESUME; a peer that keeps it past the bound
// for longer than the send time-out is closed.
#define HTTP_SEND_QUEUE_MAX     (1u << 20)
#define HTTP_SEND_QUEUE_RESUME  (256u * 1024u)
// HTTP/2: reply bytes one connection may hold (queued on the link, or waiting
// for the peer's flow-control windows); a request completed past them is
// refused with RST_STREAM REFUSED_STREAM, which a client may retry.
#define H2_REPLY_HELD_MAX       (16u << 20)
// HTTP/2 sends held while a read is handled: smaller ones only, sent once this many bytes wait.
#define H2_HOLD_MAX  16384

namespace Ostrix {

class CServerImplBase : public CMemberBase
{
public:
    CServerImplBase();
    virtual ~CServerImplBase();

    virtual BOOL ProHttpDataCB(u8* pData, u32 dwDataLen, u32 dwStatus) = 0;
    virtual BOOL DoExchange() = 0;
    virtual BOOL SetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                              u32 dwValueLen);
    virtual i32  ShortLinkExchange(u32 dwStreamID) = 0;
    virtual BOOL GetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                              u32 dwValueLen) = 0;
    virtual BOOL Send(u8 byMsgType, BOOL bFin, void* pData, u32 dwDataLen);
    // Serves request bytes kept while a reply was pending (a drain work item).
    virtual void DrainPending() {}
    // Last words on the link before the session stops it (a closing handshake).
    virtual void StopBeforeLink() {}
    // Last frames of a graceful close, sent once no other call is inside the handler.
    virtual void EndBeforeClose() {}

protected:
    // Written by the receive path, read by the heartbeat.
    std::atomic<u32> m_dwLastStats;
    u32 m_dwLimitCnt;
    u32 m_dwSendTimeout;
    u32 m_dwRecvTimeout;
    std::atomic<u32> m_dwRecvTimeOutCnt;
    u32 m_dwHeartbeatTicks;
    u32 m_dwTickCounter;
    i32 m_iSessionHandle;
    CLongLinkPrivate* m_pLink;
};

// Posts a drain of kept request bytes for a session (the session's manager).
typedef void (*HTTP_SERVER_DRAIN_POST)(void* pUser);

class CHttpServerImpl : public CServerImplBase
{
public:
    CHttpServerImpl();
    virtual ~CHttpServerImpl();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;
    virtual BOOL ProHttpDataCB(u8* pData, u32 dwDataLen, u32 dwStatus) override;
    virtual BOOL DoExchange() override;
    virtual BOOL SetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                              u32 dwValueLen) override;
    virtual i32  ShortLinkExchange(u32 dwStreamID) override;
    virtual BOOL GetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                              u32 dwValueLen) override;
    virtual void DrainPending() override;
    // HTTP/2: a GOAWAY (NO_ERROR) tells the client which streams were served.
    virtual void EndBeforeClose() override;

    void SetDrainPoster(HTTP_SERVER_DRAIN_POST fnPost, void* pUser) { m_fnDrainPost = fnPost; m_pDrainUser = pUser; }
    void CallBackDataToUser(u8* pData, u32 dwDataLen, u32 dwStatus, u32 dwStreamID);
    static BOOL HTTPClientReqParseCB(u8* pData, u32 dwDataLen, u32 dwStatus, void* pUser);
    i32  SendNakeData(const u8* pBuff, u32 dwSendLen);
    // One or two pieces in order as one send (held HTTP/2 bytes in front), a buffer handed over to the
    // link (freed in any case); the pieces' bytes, -1 on failure.
    i32  SendNakePieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, const LINK_SEND_HANDOVER* pHandOver = nullptr);
    // HTTP/2: frames as RFC 9113 lays them out; the framing's callback; a stream's reply.
    i32  SendDataWithH2Header(const u8* pData, u32 dwLen, u8 byType, u8 byFlags, u32 dwStreamID);
    static u32 H1ParseCBStatic(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen, void* pUser);
    u32  H2ParseCB(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen);
    i32  H2ShortExchange(u32 dwStreamID);
    u8   GetExceptionState() const { return m_byExceptionCallState.load(); }

private:
    // Flow-control state of one stream: windows and the reply body still to send.
    struct H2_STREAM_FLOW
    {
        i64 qwSendWindow;
        i64 qwRecvWindow;
        u8* pBody;
        u32 dwBodyLen;
        u32 dwSent;
    };

    BOOL CheckH2cUpgrade();
    // Answers the h2c upgrade (101, the server's SETTINGS) and opens stream 1 with the request.
    BOOL UpgradeToH2(u8* pData, u32 dwDataLen);
    BOOL ProH2DataCB(u8* pData, u32 dwDataLen, u32 dwStatus, i32 iSysError);
    // First bytes of a connection that may speak HTTP/2 at once (ALPN h2, or the client preface).
    void PickModeOnFirstData(const u8* pData, u32 dwDataLen);
    BOOL SendH2Settings();
    void SendGoaway(u32 dwError);
    void SendRstStream(u32 dwStreamID, u32 dwError);
    void SendWindowUpdate(u32 dwStreamID, u32 dwIncrement);
    u32  ApplyPeerSettings(const u8* pPayload, u32 dwLen);
    u32  OnWindowUpdate(u32 dwStreamID, const u8* pPayload, u32 dwLen);
    u32  OnDataTaken(u32 dwStreamID, BOOL bGoesOn, u32 dwLen);
    // Sends what the windows allow of a stream's reply body (m_stH2Lock held); FALSE when a send failed
    // (the stream is dropped). A finished stream is dropped too.
    // pPrefix: frames to go out in the same send, ahead of the DATA frames (the reply's HEADERS).
    BOOL PumpStreamLocked(u32 dwStreamID, H2_STREAM_FLOW* pFlow, const u8* pPrefix = nullptr, u32 dwPrefixLen = 0);
    void PumpAllLocked();
    void DropStreamLocked(u32 dwStreamID);
    // A completed request while the connection holds more than
    // H2_REPLY_HELD_MAX of replies: refused (REFUSED_STREAM); TRUE when so.
    BOOL RefuseWhileRepliesHeld(u32 dwStreamID);
    void DropAllStreams();
    // The connection became HTTP/2: it uses the reply buffer pool until DropAllStreams.
    void JoinBodyPool();
    // The connection speaks HTTP/2 from here: its framing state is made and it
    // joins the reply buffer pool. FALSE (the mode unchanged) when no memory.
    BOOL EnterH2();
    // Moves a normal connection to reported and tells the host byState's status.
    void ReportPeerClose(u8 byState);
    // Parses kept bytes until a request waits for its reply; clears the
    // parsing claim when nothing is left.
    void RunParseLoop();
    // Answers a refused request with its status (Connection: close), then
    // ends the sending side: the client sees the close at once.
    void SendRefusal(u32 dwStatus);
    void EndSending();
    void ShutdownLinkSend();
    // The link that holds the connection's send queue (nullptr before the link).
    CLinkBase* QueueLink();
    BOOL SendQueueOver();
    // The send queue is past its bound: a drain is posted once it is down to
    // the resume mark (the parsing claim stays with that drain); FALSE when
    // parsing may go on.
    BOOL WaitSendQueue();
    // Heartbeat: TRUE when the queue has stayed past its bound longer than
    // the send time-out.
    BOOL SendQueueHeldTooLong();
    // The reply builder, made when missing; nullptr (last error set) when memory is short.
    CHttpServerPack* Pack();
    // The parser (m_stPendLock held), made when missing; nullptr (last error set) when memory is short.
    CHTTPClientReqParse* ParserLocked();
    // The parser of the claiming parse (it exists while the claim is held).
    CHTTPClientReqParse* ClaimedParser() { return m_pParser.load(); }
    // Gives the parser back when it is idle (m_stPendLock held).
    void DropIdleParserLocked();
    // A failed parse: the refusal the parser chose, if any.
    void RefuseFailedRequest();
    // The request head that is being gathered has taken longer than the
    // receive time-out since its first receive.
    BOOL HeadOverdue();

    // The request parser (with the bytes kept behind a request): taken from
    // the server's spares (http_spare.h) when a request's first bytes arrive,
    // given back there once the connection is between requests with nothing
    // kept (nullptr meanwhile). It is made and
    // given back under m_stPendLock, and given back only while no parse is
    // claimed (m_bParsing) and not on an HTTP/2 connection; host calls read
    // it under that lock, the claiming parse without it.
    std::atomic<CHTTPClientReqParse*> m_pParser{nullptr};
    NET_HTTPSERVER_URL_FILTER_LIST* m_pUrlFilterList;
    // The reply being built: taken from the spares by the first call that
    // sets or sends one, given back once a reply is done with no request
    // waiting behind it (an idle keep-alive connection holds none). Host calls only, which the
    // session serializes.
    CHttpServerPack*    m_pPack;
    NET_HTTPSERVER_DATA_CB m_fnCB;
    void*               m_pUserData;
    std::atomic<u8>     m_byExceptionCallState;
    u32                 m_dwHttpMode;
    ZEM_MUTEX_T         m_stSendLock;
    BOOL                m_bSendLockCreated;
    u32                 m_dwLastStreamID;
    u32                 m_bSettingsOnPreface;  // the listener's bHttps: also tells a TLS link
    std::atomic<u32>    m_bBodyPoolJoined{0};  // HTTP/2: a user of the reply buffer pool
    i32                 m_iListenHandle;
    u32                 m_bMultipartPush;
    u32                 m_bPushHeadSent;
    u32                 m_bNeedHead;
    HTTP_SERVER_UPGRADE_CB m_fnUpgradeCB;
    void*               m_pUpgradeUser;

    // Order of requests on the connection: bytes that arrive while one
    // request is parsed or answered wait in the parser's pending store.
    ZEM_MUTEX_T         m_stPendLock;
    BOOL                m_bPendLockCreated;
    u32                 m_bParsing;
    HTTP_SERVER_DRAIN_POST m_fnDrainPost;
    void*               m_pDrainUser;

    // Tick (low bit set) of the receive that began a still partial head; 0
    // when no head is partial.
    std::atomic<u32>    m_dwHeadStart;
    // The sending side has ended (refusal or close after a reply).
    std::atomic<u32>    m_bSendClosed;
    // The FIN waits for posted sends; it is sent from the drain work, not
    // from a receive or host callback (whose completions it would wait for).
    std::atomic<u32>    m_bFinPosted;
    // Heartbeat tick (low bit set) that first saw the send queue past its
    // bound; 0 while it is within.
    u32                 m_dwQueueFullSince;
    // Tick (low bit set) since which requests are held back for the send
    // queue; 0 while none is. The peer is reading replies meanwhile: its
    // silence is not counted, the send time-out is.
    std::atomic<u32>    m_dwSendWaitSince{0};
    // The send queue went past the resume mark: the heap's free pages go back
    // to the system when the connection ends (the many small TLS records of a
    // long queue stay spread over the completion threads' heaps otherwise).
    std::atomic<u32>    m_bQueueWasLarge{0};

    // HTTP/2 framing state: made when the connection turns to HTTP/2 (nullptr
    // before), kept until the handler goes.
    CHTTP2DataFormat*   m_pH2Format;
    u32                 m_dwMaxContentLen;
    u32                 m_dwPeerInitialWindow;
    u8                  m_bH2Ready;
    // The connection may select HTTP/2 on its first data (ALPN h2 on TLS, the preface on plain links).
    u8                  m_bFirstData;
    u8                  m_bAlpnH2Offered;
    u8                  m_bH2SettingsSent;
    u8                  m_bGoawaySent;
    // Reply bodies wait for the client's preface (after an upgrade, the client reads only a little
    // past the 101 before it has switched).
    u8                  m_bClientPreface;
    // The client's first SETTINGS frame has come (the end of its preface).
    u8                  m_bPeerSettings;
    u8                  m_bH2LockCreated;
    ZEM_MUTEX_T         m_stH2Lock;
    i64                 m_qwConnSendWindow;
    i64                 m_qwConnRecvWindow;
    // Streams' flow state (m_stH2Lock): made by the first stream, given back with the last one
    // (an idle connection holds none).
    typedef std::map<u32, H2_STREAM_FLOW> H2_FLOW_MAP;
    H2_FLOW_MAP*        m_pH2Flow;
    // The flow state of a stream (m_stH2Lock held); nullptr when it has none.
    H2_STREAM_FLOW* FlowLocked(u32 dwStreamID);
    // A stream's flow state made with its windows (m_stH2Lock held); FALSE when memory is short.
    BOOL AddFlowLocked(u32 dwStreamID, i64 qwRecvWindow);
    // While the receiving thread handles one read, the small sends it makes wait here and go out
    // together when the read is done (replies to many streams: one send). The bytes are the
    // thread's: only the holder's read adds to them, and it sends them before the read ends.
    static thread_local const CHttpServerImpl* s_pH2Holder;
    static thread_local std::vector<u8> s_H2Held;
    // Sends the held bytes; FALSE when the link refused them.
    BOOL FlushH2Held();
};

} // namespace Ostrix
