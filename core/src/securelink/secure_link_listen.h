// Secure-link listener: one QWUDP endpoint in server mode whose connections
// and plain secure datagrams become per-peer sessions, with an idle sweep.
#pragma once

#include <atomic>

#include "member_mgr_base.h"
#include "securelink/secure_link_types.h"
#include "server_link_cond.h"
#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {

class CSecureLinkListenSession : public CMemberBase
{
public:
    CSecureLinkListenSession();
    virtual ~CSecureLinkListenSession();

    // pParams: SECURE_CREATE_PARAM*.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;

    BOOL SetDataCB(SECURE_RECV_DATA_CB fnDataCB, void* pUserData);
    BOOL Bind(QWUDP_SOCK_ADDR* pAddr);
    BOOL ShutDown(i32 iHow);
    BOOL SetMTUSize(u16 wMTUSize);
    BOOL GetSockBuffSize(i32* piSendSize, i32* piRecvSize);
    BOOL SetSockBuffSize(i32 iSendSize, i32 iRecvSize);
    BOOL SetReuseAddr(BOOL bYesNo);
    BOOL SetNoBlock(BOOL bYesNo);
    i32  SendTo(const void* pBuf, i32 iLen, QWUDP_SOCK_ADDR* pAddr, u32 dwTimeOut);
    BOOL CloseRemoteLink(i32 iSecureHandle);
    i32  GetQWUDPListenHandle() { return m_iQWUDPListenHandle; }

    static BOOL QWUDPRecvDataCallback(void* pUserData, QWUDP_RECV_DATA* pData);
    // Sessions in the table (tests and diagnostics).
    u32  GetLinkCount();
    // Destroys the plain-UDP sessions still half-open past their time-out.
    void ClearHalfOpenLinkSession();

private:
    BOOL ProcSecureData(SERVER_LINK_MSG* pMsg, BOOL bWithoutQWUDP);
    void DataCallBack(SERVER_LINK_MSG* pMsg);
    void ClearTimeOutLinkSession();
    // TRUE when an entry may have passed a time-out since the last sweep.
    BOOL SweepDue();
    // Under the table lock: an entry may pass a time-out at dwTick.
    void NoteExpiryLocked(u32 dwTick);
    i32  FindHandle(i32 iQWUDPHandle);
    i32  FindHandleWithAddr(const char* pIP, u16 wPort);
    void AddHandle(i32 iSecureHandle, const SECURE_LINK_INFO* pInfo);
    void DelHandle(i32 iSecureHandle);
    // Frees the entry when it still holds that connection; TRUE for the one caller that did.
    BOOL TakeHandle(i32 iSecureHandle, i32 iQWUDPHandle);
    void UpdateTime(const char* pIP, u16 wPort);
    void UpdateRecvTime(i32 iSecureHandle);
    BOOL CleanParam();
    void DestroyAllSessions(BOOL bForgetQWUDP);
    BOOL StartSweepThread();
    void StopSweepThread();
    static u32 SweepThreadProc(void* pParam);

    std::atomic<SECURE_RECV_DATA_CB> m_fnDataCB;
    std::atomic<void*> m_pUserData;
    std::atomic<i32> m_iQWUDPListenHandle;
    SECURE_CREATE_PARAM m_stParam;
    SECURE_LINK_INFO* m_arrayLinkInfo;
    ZEM_MUTEX_T m_hMutex;
    BOOL  m_bMutexCreated;
    // No entry passes a time-out before m_dwSweepAt (when m_bSweepAtSet):
    // set by a sweep from what it leaves, lowered by every stamp written.
    // Under m_hMutex.
    u32   m_dwSweepAt;
    BOOL  m_bSweepAtSet;
    ZEM_HANDLE m_hSweepThread;
    std::atomic<BOOL> m_bSweepExit;
};

} // namespace Ostrix
