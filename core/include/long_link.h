// Long link: one TCP or TLS connection held for a session's whole life,
// received on a thread of its own or through the link's asynchronous I/O;
// data, time-outs and the end reach the owner's callback.
#pragma once

#include <atomic>

#include "base_protocol.h"
#include "link_cond.h"
#include "object_base.h"
#include "zem_thread.h"
#include "zem_types.h"

#define LONG_LINK_THREAD_STACK  0x40000

// Callback statuses.
#define LONG_LINK_STATUS_DATA     0
#define LONG_LINK_STATUS_ERROR    9
#define LONG_LINK_STATUS_TIMEOUT  10
#define LONG_LINK_STATUS_CLOSED   73

// (user data, data, length, status); TRUE goes on receiving. Status 0 with
// 1..32768 bytes, 10 time-out, otherwise the failed receive's last error
// (73 peer closed, 9 socket error).
typedef BOOL (*LONG_LINK_DATA_CB)(void* pUserData, char* pData, u32 dwDataLen, u32 dwStatus);

namespace Ostrix {

class CMultiThreadControl;

class CLongLinkPrivateBase : public CObjectBasePrivate
{
public:
    CLongLinkPrivateBase();
    virtual ~CLongLinkPrivateBase();

    virtual CBaseProtocol* GetProtocolObject() = 0;
    virtual BOOL CreateLink(u32 dwCommand, u32 dwReserved, const void* pHead);
    virtual BOOL CreateLinkEx(u32 dwCommand, u32 dwReserved, LONG_LINK_COND* pCond);
    virtual BOOL CloseLink();
    virtual BOOL DestroyLink();
    virtual CLinkBase* GetLink();
    virtual void SetLink(CLinkBase* pLink, BOOL bUseAsyn);
    virtual i32  GetLinkParam(u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen);
    virtual BOOL CreateGeneralLink(LINK_COND_EX* pCond, BOOL bUseAsyn);
    virtual BOOL SetLinkForceClose();
    virtual void GetRemoteAddr(char* pIP, u16* pPort, u32 dwIPLen);
    virtual void GetLocalAddr(char* pIP, u16* pPort, u32 dwIPLen);
    virtual BOOL GetLocalIPInfo(LOCAL_IP_INFO* pInfo);
    virtual BOOL StartRecvThreadUseAysn(LONG_LINK_DATA_CB fnCallBack, void* pUserData, u32 dwBufSize);
    virtual BOOL AsyncRecvCallback(char* pData, u32 dwDataLen, u32 dwStatus);
    virtual void RecvThreadCallback();

    BOOL HasCreateLink();
    BOOL StartRecvThread(LONG_LINK_DATA_CB fnCallBack, void* pUserData, u32 dwBufSize);
    BOOL EnableRecvCallback(u32 bEnable);
    BOOL ResumeRecvThread();
    void StopRecvThread();
    BOOL StartSendThread(ZEM_THREAD_PROC fnThread, void* pParam);
    void StopSendThread();
    // Receive thread running (thread mode).
    BOOL HasRecvThread() { return m_hRecvThread != 0; }

protected:
    static u32  RecvThreadProc(void* pParam);
    static BOOL AsyncRecvTrampoline(void* pUserData, char* pData, u32 dwDataLen, u32 dwStatus);

    ZEM_HANDLE        m_hSendThread;
    ZEM_HANDLE        m_hRecvThread;
    u32               m_bReserved;
    std::atomic<u32> m_bEnableRecvCB;
    LONG_LINK_DATA_CB m_fnRecvCallBack;
    void*             m_pUserData;
    std::atomic<u32> m_bExit;
    // Pause and stop control of the receive thread: made when a receive
    // thread starts (links on the completion queue never have one).
    std::atomic<CMultiThreadControl*> m_pThreadCtrl;
    u32               m_dwReserved;
};

class CLongLinkPrivate : public CLongLinkPrivateBase
{
public:
    CLongLinkPrivate();
    virtual ~CLongLinkPrivate();

    virtual CBaseProtocol* GetProtocolObject() override;
    virtual BOOL CreateGeneralLink(LINK_COND_EX* pCond, BOOL bUseAsyn) override;
    virtual BOOL SetLinkForceClose() override;
    virtual void GetRemoteAddr(char* pIP, u16* pPort, u32 dwIPLen) override;
    virtual void GetLocalAddr(char* pIP, u16* pPort, u32 dwIPLen) override;
    virtual BOOL GetLocalIPInfo(LOCAL_IP_INFO* pInfo) override;

    BOOL Stop();
    i32  SendData(LINK_SEND_BUF* pSend, u32 dwTimeout);
    // CBaseProtocol::SendPieces of the link.
    i32  SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                    const LINK_SEND_HANDOVER* pHandOver = nullptr);
    void SetRecvTimeout(u32 dwTime);
    BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult);
    BOOL SetServerClosed();
    void RestSocketByNoClose();

private:
    CBaseProtocol m_Protocol;
};

} // namespace Ostrix
