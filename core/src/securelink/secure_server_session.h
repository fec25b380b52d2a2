// Secure-link server session: one peer's keys, the suite hello, command-frame
// reassembly and decryption, delivery to the owner and framed sends.
#pragma once

#include <atomic>

#include "member_mgr_base.h"
#include "securelink/secure_link_types.h"
#include "server_link_cond.h"
#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {

class CQobCryptInterface;

class CSecureServerLinkSession : public CMemberBase
{
public:
    CSecureServerLinkSession();
    virtual ~CSecureServerLinkSession();

    // pParams: SECURE_SERVER_LINK_PARAM*.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;

    // ENUM_PROCDATA_STATUS for one datagram or connection message.
    i32  InputData(SERVER_LINK_MSG* pMsg, u32 dwRes);
    i32  SendData(SECURE_SEND_DATA* pSendData);
    // 0 set, 1 NULL buffer, 2 bad length, 3 unknown command.
    i32  SetInfo(u32 dwCommand, void* pBuf, i32 iBufLen);
    BOOL SetDataCB(SECURE_RECV_DATA_CB fnDataCB);
    // Sessions deliver through their callback only: -1.
    i32  RecvData(void* pBuf, u32 dwBufLen, u32 dwTimeOut);
    i32  GetListenHandle() { return m_stParam.iListenHandle; }
    i32  GetQWUDPHandle() { return m_iQWUDPHandle; }
    // The connection went with its endpoint: Stop must not close the handle.
    void ForgetQWUDP() { m_iQWUDPHandle = -1; }
    // Makes the session keyed with a 16-byte link key (the type-1 hello's end).
    void AcceptLinkKey(const u8* pKey, u32 dwKeyLen);
    BOOL IsKeyed() { return m_bEncrypt.load(); }
    // Keyed, or something was delivered to the owner.
    BOOL IsOpened() { return m_bOpened.load(); }

private:
    void CleanupResource();
    BOOL ProcSuiteCommuHello(SERVER_LINK_MSG* pMsg);
    i32  ParseSuiteCommuHello(const u8* pData, u32 dwLen, SUITE_COMMU_HELLO* pHead, SERVER_LINK_MSG* pMsg);
    // The receive and delivery buffers (zeroed), made on first use; FALSE
    // with OSTRIX_ERR_RESOURCE and a log line when they cannot be.
    BOOL MakeFrameBuffers();
    BOOL ProcCommandData(SERVER_LINK_MSG* pMsg);
    BOOL CheckHeadLen() { return m_dwRecvOffset >= SECURE_CMD_HEAD_LEN; }
    BOOL ParseCommandHead(SECURE_CMD_HEAD* pHead, SERVER_LINK_MSG* pMsg, BOOL* pbTokenFailed);
    CQobCryptInterface* TakeCrypt();
    BOOL DecryptData(const u8* pIn, u32 dwInLen, u8* pOut, u32* pdwOutLen);
    BOOL EncryptData(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutCap, u32* pdwOutLen);
    void PackageDeviceToken(SECURE_CMD_HEAD* pHead);
    i32  SendNakeData(const void* pBuf, i32 iLen, const QWUDP_SOCK_ADDR* pAddr);
    void DataCallBack(SERVER_LINK_MSG* pMsg);
    void EmptyRecvBuf();
    void EmptyDeliveryBuf();

    i32   m_iSecureHandle;
    SECURE_RECV_DATA_CB m_fnDataCB;
    void* m_pUserData;
    i32   m_iQWUDPHandle;
    SECURE_SERVER_LINK_PARAM m_stParam;

    u8*   m_sLinkKey;
    u32   m_dwLinkKeyLen;
    std::atomic<BOOL> m_bSecureSend;
    std::atomic<BOOL> m_bEncrypt;
    std::atomic<BOOL> m_bOpened{FALSE};
    u32   m_dwHelloFlag1;
    u32   m_dwHelloFlag2;
    u32   m_dwHelloFlag3;

    u8*   m_sRecvBuf;
    u8*   m_sDecryptDataBuf;
    u32   m_dwRecvBufLen;
    u32   m_dwRecvOffset;
    u32   m_dwDecryptDataLen;
    u32   m_dwDecryptDirty;   // bytes of m_sDecryptDataBuf written since it was last cleared
    u32   m_dwFramesDone;     // frames completed by the datagram in hand

    ZEM_MUTEX_T m_hMutex;   // the token and the link key: receive thread against senders
    BOOL  m_bMutexCreated;

    u8    m_byToken[SECURE_TOKEN_FIELD_LEN];
    BOOL  m_bUseToken;
    BOOL  m_bTokenFixed;

    u8*   m_pPriKey;
    u32   m_dwPriKeyLen;
    CQobCryptInterface* m_pCrypt;
};

} // namespace Ostrix
