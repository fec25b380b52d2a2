// Protocol object of a long link: owns the client link, its receive buffer
// and the asynchronous-mode flag; bytes pass through unchanged.
#pragma once

#include <cstddef>

#include "link_cond.h"
#include "zem_types.h"

#define BASE_PROTOCOL_BUF_SIZE  32768
// Statuses of RecvData besides the failed receive's last error.
#define LONG_LINK_RECV_ERROR    9
#define LONG_LINK_RECV_TIMEOUT  10

// Condition of a long link's own create (natural LP64 layout).
struct LONG_LINK_COND
{
    u32   dwConnectTimeout;   // ms; 0 = the core's
    u32   dwRecvTimeout;      // ms; 0 = the core's
    u32   dwSendTimeout;      // ms
    u16   wPort;              // server port
    u16   wRes1;
    u8    byProxyID;          // SOCKS5 proxy (link types 14 and 15)
    u8    byRes2[3];
    char* pIP;                // server address text
    u32   dwRes3;
    u32   enumLinkType;       // ENUM_LINK_TYPE
    u32   dwUserValue;
    LINK_EX_PARAM struExParam;
};
// Head: every field before the parameter block.
#define LONG_LINK_COND_HEAD_LEN  offsetof(LONG_LINK_COND, struExParam)
static_assert(offsetof(LONG_LINK_COND, pIP) == 24, "pIP");
static_assert(LONG_LINK_COND_HEAD_LEN == 48, "head");

// Send record of a long link: data, a buffer-length word (not read), bytes to send.
struct LINK_SEND_BUF
{
    char* pBuf;
    u32   dwBufLen;
    u32   dwSendLen;
};

namespace Ostrix {
class CLinkBase;
}

// LONG_LINK_COND -> LINK_COND_EX and the link factory; the link or NULL.
Ostrix::CLinkBase* Interim_CreateLinkByIPEx(char* pIP, u16 wPort, LONG_LINK_COND* pCond, u32 dwCommand);

// Ends the link's sending side once its queued sends are out (at most
// dwWaitMs), a secure link with its close alert; receiving goes on. NULL is
// ignored.
void Interim_ShutdownLinkSend(Ostrix::CLinkBase* pLink, u32 dwWaitMs);
// Bytes the link holds for sends posted and not yet completed; 0 for NULL.
u64  Interim_LinkQueuedSendBytes(Ostrix::CLinkBase* pLink);
// Plain TCP receive: no receive buffer is held while the socket has nothing
// to read (set before the first receive). NULL is ignored.
void Interim_SetLinkRecvGiveBack(Ostrix::CLinkBase* pLink, BOOL bGiveBack);
// Arms one call of fnDrained(pUser) from the send completion that brings the
// link's queued bytes to qwMark or below; FALSE (nothing armed) when they are
// there already or pLink is NULL.
BOOL Interim_ArmLinkSendDrained(Ostrix::CLinkBase* pLink, u64 qwMark, LINK_SEND_DRAINED_CB fnDrained, void* pUser);

namespace Ostrix {

class CBaseProtocol
{
public:
    CBaseProtocol();
    virtual ~CBaseProtocol();

    virtual BOOL IsProtocolUseAysn();
    virtual BOOL CreateLink(char* pIP, u16 wPort, const void* pHead, u32 dwCommand);
    virtual BOOL CreateLink(u32 dwCommand, u32 dwReserved, const void* pHead);
    virtual BOOL CreateLinkEx(char* pIP, u16 wPort, LONG_LINK_COND* pCond, u32 dwCommand);
    virtual BOOL CreateLinkEx(u32 dwCommand, u32 dwReserved, LONG_LINK_COND* pCond);
    virtual BOOL CloseLink();
    virtual BOOL DestroyLink();
    virtual CLinkBase* GetLink();
    virtual void SetLink(CLinkBase* pLink, BOOL bUseAsyn);
    virtual i32  GetLinkParam(u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen);
    virtual BOOL CreateGeneralLink(LINK_COND_EX* pCond, BOOL bUseAsyn);
    virtual BOOL SetLinkForceClose();
    virtual BOOL GetRemoteAddr(char* pIP, u16* pPort, u32 dwIPLen);
    virtual BOOL GetLocalAddr(char* pIP, u16* pPort, u32 dwIPLen);
    // One receive into the buffer; returns the buffer.
    virtual char* RecvData(u32* pdwLen, u32* pdwStatus, u32 dwTimeout, u32 bReturnOnData);

    i32  SendData(LINK_SEND_BUF* pSend, u32 dwTimeout);
    // Sends the pieces in order; on a plain link bound to the completion queue
    // they leave from the caller's buffers when nothing of the link's is queued,
    // and only what the socket does not take at once is copied (or, for pieces
    // in a handed-over buffer, posted from it). The bytes sent or queued, -1 on
    // failure.
    i32  SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                    const LINK_SEND_HANDOVER* pHandOver = nullptr);
    BOOL HasLink();
    BOOL GetLocalIPInfo(LOCAL_IP_INFO* pInfo);
    BOOL SetServerClosed();
    BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult);
    void SetRecvTimeout(u32 dwTime);
    void RestSocketByNoClose();
    // The synchronous receive buffer (taken on first use; NULL when that fails).
    char* GetBuffer();

private:
    void ClearBuffer();

    CLinkBase* m_pLink;
    char*      m_pBuf;        // asynchronous links never take it
    u32        m_dwBufSize;
    u32        m_dwRecvLen;
    u32        m_bUseAsyn;
};

} // namespace Ostrix
