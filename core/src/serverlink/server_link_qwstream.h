// QW stream server link (type 10): a listening stream link whose clients
// reach the owner under the owner's stream handles.
#pragma once

#include <atomic>

#include "qwudp/qwudp_types.h"
#include "serverlink/server_link_base.h"
#include "zem_types.h"

#define SERVER_LINK_QWSTREAM_SND_BUF  0x40000
#define SERVER_LINK_QWSTREAM_RCV_BUF  0x100000

namespace Ostrix {

class CServerLinkQWUDPStream : public CServerLinkBase
{
public:
    CServerLinkQWUDPStream();
    virtual ~CServerLinkQWUDPStream();

    virtual i32  CloseSessionHandle(i32 iAcceptHandle) override;
    virtual i32  SendData(SERVER_LINK_SEND_PARAM* pParam) override;
    virtual BOOL StartSever() override;
    virtual BOOL OpenLink() override;
    virtual BOOL CloseLink() override;
    virtual BOOL CreateSocket() override;
    virtual BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult) override;
    // The owner hears nothing more; WaitWorkEnd closes the stream link and
    // so waits for its receive thread.
    virtual void StopWork() override;
    virtual void WaitWorkEnd() override;

    i32  SetStreamHandle(i32 iAcceptHandle, i32 iStreamHandle);
    i32  GetStreamHandle(i32 iAcceptHandle);
    i32  GetQWUDPHandle() { return m_iHandle.load(); }
    static BOOL RecvQWUDPDataCB(void* pUserData, QWUDP_RECV_DATA* pStruData);

    // Factory of the server-link manager for type 10.
    static CServerLinkBase* NewLink(i32 iPoolIndex, u32 dwPoolUnit);

private:
    BOOL CreateQWUDPLink();
    BOOL ProcessRecvedData(QWUDP_RECV_DATA* pStruData);

    // What the server link knows of the client behind an accepted handle.
    enum : u8
    {
        SESSION_NONE = 0,       // no client reported, or its end was reported
        SESSION_OPEN = 1,       // the owner took its first data
        SESSION_REFUSED = 2,    // the owner refused its first data
    };

    std::atomic<i32> m_iHandle;
    std::atomic<BOOL> m_bStopping;
    std::atomic<i32> m_aStreamHandle[QWUDP_MAX_HANDLE];
    std::atomic<u8>  m_abySession[QWUDP_MAX_HANDLE];
    // The end of a client was reported: the owner's next close of that
    // handle is for it and closes nothing (a new client may hold the handle).
    std::atomic<u8>  m_abyEnded[QWUDP_MAX_HANDLE];
};

} // namespace Ostrix
