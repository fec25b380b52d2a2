// Push-stream sessions: the base with its timed send, the TCP session and the
// RTP-over-TCP preview stream that opens with the push head.
#pragma once

#include "QZLanyx.h"
#include "member_mgr_base.h"
#include "zem_types.h"

#define DOMVO_SEND_BUFFER_LEN    65536
#define DOMVO_SEND_TIMEOUT_MS    5000
#define DOMVO_CONNECT_TIMEOUT_MS 5000
#define DOMVO_SOCK_SEND_BUF      (1024 * 1024)
#define DOMVO_SOCK_RECV_BUF      (64 * 1024)
#define DOMVO_CLOSE_SLEEP_MS     5

// Packet record passed between the sessions (the host's record and spare room).
struct DOMVO_PUSH_DATA
{
    u8* pData;
    u32 dwDataLen;
    u8  byRes[20];
};

namespace Ostrix {

class CDomvoPushBaseSession : public CMemberBase
{
public:
    // Keeps a copy of the record and of its stream header (when both the
    // header and its length are set).
    explicit CDomvoPushBaseSession(const NET_PSTREAM_PARAM* pParam);
    ~CDomvoPushBaseSession() override;

    BOOL Start(void* pParam) override;
    BOOL Stop() override;
    // Sends the record's bytes as they are: the count sent, or -1 (last error 8).
    virtual i32  SendPacket(DOMVO_PUSH_DATA* pPushData);
    virtual BOOL CreateSocket() = 0;
    virtual void CloseSocket() = 0;
    virtual BOOL DoConnect() = 0;
    // Sends every byte, waiting at most dwTimeOutMs for each bit of progress;
    // the length, or -1.
    virtual i32  SendWithTimeout(ZEM_SOCKET hSock, const u8* pBuf, u32 dwLen, u32 dwTimeOutMs);

protected:
    NET_PSTREAM_PARAM m_stParam;   // pHeader points at the private copy
    ZEM_SOCKET        m_hSocket;
    u8*               m_pSendBuf;
    u32               m_dwSendBufLen;
};

class CDomvoTcpPushSession : public CDomvoPushBaseSession
{
public:
    using CDomvoPushBaseSession::CDomvoPushBaseSession;
    ~CDomvoTcpPushSession() override;

    BOOL Start(void* pParam) override;
    BOOL Stop() override;
    BOOL CreateSocket() override;
    void CloseSocket() override;
    BOOL DoConnect() override;
};

class CPreviewRtpOverTcp : public CDomvoTcpPushSession
{
public:
    using CDomvoTcpPushSession::CDomvoTcpPushSession;
    ~CPreviewRtpOverTcp() override;

    BOOL Start(void* pParam) override;
    BOOL Stop() override;
    // Frames and sends one RTP packet: n + 4, or -1.
    i32  SendPacket(DOMVO_PUSH_DATA* pPushData) override;

    // Push head and stream header into pBuff (dwBufLen bytes).
    BOOL PackHead(u8* pBuff, u32 dwBufLen);

private:
    void FreeSendBuffer();
};

} // namespace Ostrix
