// Server link of type 9: a secure-link listener behind the server-link
// interface; devices' traffic reaches the owner as SERVER_LINK_MSG records.
#pragma once

#include <atomic>

#include "securelink/secure_link_types.h"
#include "serverlink/server_link_base.h"
#include "zem_types.h"

namespace Ostrix {

class CServerLinkQWUDP : public CServerLinkBase
{
public:
    CServerLinkQWUDP();
    virtual ~CServerLinkQWUDP();

    virtual BOOL Stop() override;
    virtual i32  CloseSessionHandle(i32 iAcceptHandle) override;
    virtual i32  SendData(SERVER_LINK_SEND_PARAM* pParam) override;
    virtual BOOL StartSever() override;
    virtual i32  SetInfo(i32 iSecureLinkHandle, u32 dwCommand, void* pBuf, u32 dwBufLen) override;
    virtual BOOL OpenLink() override;
    virtual BOOL CloseLink() override;
    virtual BOOL CreateSocket() override;
    virtual BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult) override;
    // The listener goes with its endpoint's threads outside the member lock:
    // their callbacks may call this link meanwhile.
    virtual void WaitWorkEnd() override;

    static void RecvDataCallback(i32 iSecureHandle, SECURE_RECV_DATA* pSecureData, void* pUserData);
    // Factory of the server-link manager for type 9.
    static CServerLinkBase* NewLink(i32 iPoolIndex, u32 dwPoolUnit);

    i32 GetSecureHandle() { return m_lHandle.load(); }

private:
    std::atomic<i32> m_lHandle;
    SECURE_CREATE_PARAM m_stCreateParam;
};

} // namespace Ostrix
