// HTTP/2 client: pooled connections to a target (h2 by ALPN over TLS, h2c by upgrade), one stream per exchange.
#pragma once

#include <atomic>
#include <cstddef>
#include <unordered_map>

#include "common/http2_frame_reader.h"
#include "common/http2_hpack.h"
#include "common/http2_stream_table.h"
#include "link_cond.h"
#include "long_link.h"
#include "family_session_mgr.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define H2_TARGET_KEY_LEN        52
#define H2_ADDR_TEXT_LEN         48
#define H2_REQ_HEAD_SLOTS        15
#define H2_REQ_HEAD_LINE_LEN     4096
#define H2_REQ_PATH_LEN          2048
#define H2_MAX_USERS             128
#define H2_HANDOUT_STREAM_LIMIT  2046
#define H2_GOAWAY_STREAM_LIMIT   2048
#define H2_IDLE_RELEASE_MS       300000
#define H2_HEARTBEAT_MS          5000
#define H2_HEARTBEAT_THREADS     16
#define H2_UPGRADE_HEAD_BUF      5120
#define H2_RECV_BUF_LEN          32768
#define H2_AFTER_PULL_PAUSE_MS   15
// Received DATA bytes not yet given back to the peer's window before a WINDOW_UPDATE goes out.
#define H2_WINDOW_UPDATE_AT      32768
#define H2_DEFAULT_WINDOW        65535
// Longest decoded response head kept for a stream.
#define H2_MAX_HEAD_TEXT         65536

#define H2_METHOD_GET     0
#define H2_METHOD_PUT     1
#define H2_METHOD_POST    2
#define H2_METHOD_DELETE  3
#define H2_METHOD_HEAD    4

// Create's status.
#define H2_CREATE_FAILED  0
#define H2_CREATE_OK      1
#define H2_CREATE_NOT_H2  2
// Inside the h2 test only: the clear-text server answered the upgrade request with HTTP/2 frames.
#define H2_CREATE_PRIOR_KNOWLEDGE  3

namespace Ostrix {

// Target of a connection; the first 52 bytes are the target key.
struct H2_CONNECT_PARAM
{
    char  szAddr[H2_ADDR_TEXT_LEN];
    u16   wPort;
    u8    byTls;
    u8    byRes;
    u32   dwSendTimeOut;
    u32   dwRecvTimeOut;
    u32   dwConnectTimeOut;
    u8    byVerifyMode;
    u8    byCertFileType;
    u8    byKeyFileType;
    u8    byRes2;
    char* pAlpnList;
    u32   dwAlpnListLen;
    char* pUserCertFile;
    char* pUserKeyFile;
    char* pCAFile;
    // Host value and request target of the clear-text upgrade request (NULL: the address and "/").
    const char* pUpgradeHost;
    const char* pUpgradePath;
};
static_assert(offsetof(H2_CONNECT_PARAM, dwSendTimeOut) == H2_TARGET_KEY_LEN, "target key");

// One request: head lines "Name: value" (an empty slot ends the list), body, method and path.
struct H2_REQUEST
{
    char szHead[H2_REQ_HEAD_SLOTS][H2_REQ_HEAD_LINE_LEN];
    u32  dwLineCount;
    u8*  pBody;
    u32  dwBodyLen;
    u8   byWeight;
    u8   byMethod;
    char szPath[H2_REQ_PATH_LEN];
    u32  dwRecvTimeOut;
};

class CH2ClientMgr;

class CH2Session : public CMemberBase
{
public:
    CH2Session();
    virtual ~CH2Session();
    CH2Session(const CH2Session&) = delete;
    CH2Session& operator=(const CH2Session&) = delete;

    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;

    // 1 h2 ready, 2 the server does not speak h2, 0 failure. In clear text the upgrade request asks
    // for pPath with Host pHost (NULL: "/" and the address).
    u32  DoH2Test(const char* pHost = nullptr, const char* pPath = nullptr);
    // *pbUnprocessed (when given) tells a failure on a stream above the last one of the server's
    // GOAWAY: the server did not process the request (RFC 9113 §6.8), it may go again elsewhere.
    BOOL SendWithRecv(H2_REQUEST* pReq, CH2BuffStorage* pOut, u32* pdwStreamId, BOOL* pbUnprocessed = nullptr);
    u32  GetValueByName(const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize);

    BOOL AddRef();
    void Release();
    BOOL IsSameTarget(const H2_CONNECT_PARAM* pTarget, u16 wPort);
    BOOL IsIdle();
    BOOL IsBroken() const { return m_bBroken.load() != 0; }
    u32  GetUseCount();
    i32  GetLastStreamId() const { return m_iLastStreamId.load(); }

    static u32 CheckUpgradeAnswer(const char* pBuf, u32 dwRecvLen, u32* pdwHead);
    // The receive path on a session that has no link (what it would send is dropped): received bytes
    // as on streams 1..7; the connection error, or H2_NO_ERROR. For the fuzz target.
    u32  FeedWithoutLink(const u8* pData, u32 dwLen);

    static BOOL ProHttpDataCBStatic(void* pUserData, char* pData, u32 dwDataLen, u32 dwStatus);
    static u32  HeartbeatCB(void* pUserData);

private:
    struct StreamState
    {
        i64 qwSendWindow;   // what the peer still takes on this stream
        u32 dwRecvUnacked;  // DATA received and not yet given back by WINDOW_UPDATE
        u32 bDiscard;       // the response is not wanted (reset by us, or the upgrade's stream)
        u32 bReset;         // the peer reset the stream, or it failed
        u32 dwError;
        ZEM_SEM_T* pWake;   // the waiting caller's signal (NULL when nobody waits)
    };

    BOOL CreateLink(LINK_COND_EX* pCond);
    BOOL SendSM();
    u32  RecvH1Header(u8* pRest, u32* pdwRest, u32 dwRestSize);
    BOOL RecvSM(u8* pBuf, u32* pdwLen, u32 dwBufSize);
    i32  SendNakeData(const u8* pData, u32 dwLen);
    BOOL SendWithHeader(const u8* pPayload, u32 dwLen, u8 byType, u8 byFlags, u32 dwStreamId);
    BOOL SendGoAway(u32 dwErrorCode);
    BOOL SendWindowUpdate(u32 dwStreamId, u32 dwIncrement);
    BOOL SendRstStream(u32 dwStreamId, u32 dwErrorCode);
    BOOL ReplyControlFrame(u8 byType, u8 byFlags, u32 dwStreamId, const u8* pPayload, u32 dwLen);
    BOOL Send(H2_REQUEST* pReq, u32 dwStreamId);
    BOOL SendBody(const u8* pBody, u32 dwLen, u32 dwStreamId);
    BOOL PackScheme(u8* pBuf, u32 dwSize, u32* pdwPos);
    BOOL PackMethod(u8 byMethod, u8* pBuf, u32 dwSize, u32* pdwPos);
    BOOL PackH2Uri(const char* pPath, u8* pBuf, u32 dwSize, u32* pdwPos);
    BOOL PackH2Head(H2_REQUEST* pReq, u8* pBuf, u32 dwSize, u32* pdwPos);
    BOOL Recv(u32 dwStreamId, u32 dwTimeOut, CH2BuffStorage* pOut, ZEM_SEM_T* pWake, BOOL* pbUnprocessed);
    // Wakes the caller waiting on a stream / on every stream (the session mutex held).
    void WakeLocked(u32 dwStreamId);
    void WakeAllLocked();
    BOOL StartRecvThread();
    u32  StartAndRegister();
    void RegisterToHeartbeatProxy();
    BOOL ProHttpDataCB(const u8* pData, u32 dwLen, u32 dwStatus);
    u32  OnFrame(const H2_FRAME* pFrame);
    u32  OnHeaders(const H2_FRAME* pFrame);
    u32  OnData(const H2_FRAME* pFrame);
    u32  OnSettings(const H2_FRAME* pFrame);
    u32  OnWindowUpdate(const H2_FRAME* pFrame);
    BOOL PushToContainer(u32 dwStreamId, CH2BuffStorage* pStorage, BOOL bEnd);
    void FailStream(u32 dwStreamId, u32 dwError);
    void Touch();
    static u32 FrameCB(const H2_FRAME* pFrame, void* pUser);
    static void FieldCB(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser);

    CLongLinkPrivate* m_pLongLink;
    u32  m_dwSendTimeOut;
    u32  m_dwRecvTimeOut;
    u32  m_dwMaxFrameLen;
    ZEM_MUTEX_T m_stMutex;
    BOOL m_bInit;
    CH2FrameReader m_Reader;
    u32  m_dwUseCount;
    char m_szAddr[H2_ADDR_TEXT_LEN];
    u16  m_wPort;
    u8   m_byTls;
    std::atomic<u32> m_bClosing;
    std::atomic<u32> m_dwLastUse;
    i32  m_iHeartbeatProxy;
    std::atomic<i32> m_iLastStreamId;
    std::atomic<u32> m_bBroken;
    std::atomic<u32> m_bLinkDown;
    LINK_COND_EX m_stCond;
    // h2, then http/1.1: a server without h2 then still completes the handshake (and the exchange
    // falls back) instead of refusing it for want of a common protocol.
    u8   m_byAlpnH2[12];
    CRWContainer   m_Streams;
    CDynamicStable m_SendTable;
    CDynamicStable m_RecvTable;

    // Flow control and stream states (under m_stMutex).
    std::unordered_map<u32, StreamState> m_StreamStates;
    i64  m_qwConnSendWindow;
    u32  m_dwPeerInitWindow;
    u32  m_dwPeerMaxFrame;
    u32  m_dwConnRecvUnacked;   // receive thread only
    u32  m_dwGoAwayLastId;
    // Decoding of one header block (receive thread only).
    CH2BuffStorage* m_pBlockOut;
    u32  m_bBlockInformational;
    u32  m_bBlockFailed;
    u32  m_bNoLinkSink;
};

} // namespace Ostrix
