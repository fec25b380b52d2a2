// Plain TCP client link.
#include "link/link_base.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "link/link_glue.h"
#include "log_write.h"
#include "zem_error.h"

namespace Ostrix {

CLinkTCP::CLinkTCP() {}

CLinkTCP::~CLinkTCP() {}

i32 CLinkTCP::SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                         const LINK_SEND_HANDOVER* pHandOver)
{
    BOOL bSyncOnly = m_stModes.byLinkMode == 2 && m_stModes.byNoAsyncSend == 1;
    if (!m_bStart.load() || m_bCmdAsync || !m_bBindSocket.load() || bSyncOnly)
        return CLinkBase::SendPieces(aPieces, dwCount, dwTimeout, pHandOver);
    if (!m_LinkAsyncIO.SendPieces(aPieces, dwCount, pHandOver))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCP::SendPieces, Failed, m_socket[%d], Addr[%s:%d]", LogPtr(this),
                  (i32)m_socket.load(), m_szServerIP, m_wServerPort);
        return -1;
    }
    return (i32)Link_PiecesLength(aPieces, dwCount);
}

BOOL CLinkTCP::OpenLink()
{
    // No SO_LINGER 0 here: a close is graceful unless the link is forced (abortive) closed.
    if (!CreateSocket())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::OpenLink, CreateSocket Failed", LogPtr(this));
        Cleanup();
        return FALSE;
    }
    if (!ProcessLocalIPAndPort())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::OpenLink, ProcessLocalIPAndPort Failed, m_socket[%d]", LogPtr(this),
                  (i32)m_socket.load());
        Cleanup();
        return FALSE;
    }
    if (!DoConnect())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::OpenLink, DoConnect Failed, m_socket[%d]", LogPtr(this),
                  (i32)m_socket.load());
        u32 dwErr = GetCoreGlobalCtrl()->GetLastError();
        Cleanup();
        Pellum_SetLastError(dwErr);
        return FALSE;
    }
    return TRUE;
}

i32 CLinkTCP::SendData(const char* pBuf, u32 uiLen, u32 dwTimeout)
{
    // A reply to what is sent now is not there yet: the next receive waits first.
    SetRecvFirst(FALSE);
    if (!m_bStart.load())
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    if (m_bCmdAsync)
    {
        if (!m_LinkAsyncIO.SendCmdDataSync(pBuf, uiLen))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCP::SendData, SendCmdDataSync Failed, m_socket[%d], Addr[%s:%d]",
                      LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
            return 0;
        }
        return (i32)uiLen;
    }
    BOOL bSyncOnly = m_stModes.byLinkMode == 2 && m_stModes.byNoAsyncSend == 1;
    if (m_bBindSocket.load() && !bSyncOnly)
    {
        if (!m_LinkAsyncIO.SendData(pBuf, uiLen))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCP::SendData, SendData Failed, m_socket[%d], Addr[%s:%d]",
                      LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
            return -1;
        }
        return (i32)uiLen;
    }
    i32 iSend = Link_SplittingSend(m_socket.load(), pBuf, uiLen, SendTimeoutOf(dwTimeout));
    if (iSend < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCP::SendData, Pellum_SplittingSendWithTimeout Failed, m_socket[%d]",
                  LogPtr(this), (i32)m_socket.load());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    else if (iSend == 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkTCP::SendData, Pellum_SplittingSendWithTimeout iSendLen[0], m_socket[%d], Addr[%s:%d]",
                  LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
    }
    return iSend;
}

void CLinkTCP::WaitPeerClose()
{
    if (m_bForceClose.load() || m_socket.load() == ZEM_INVALID_SOCKET)
        return;
    if (m_stModes.byLinkMode != 2 || m_stModes.dwCloseWaitTime == 0 || m_bBindSocket.load())
        return;
    char szBuf[4];
    u32 dwRecv = 0;
    u32 bSelect = 1;
    ZEM_FD_SET_T stReadSet;
    ZEM_TIMEVAL_T stSelectTime;
    DoRealRecvEx(m_socket.load(), szBuf, sizeof(szBuf), &dwRecv, m_stModes.dwCloseWaitTime, &stReadSet,
                 &stSelectTime, &m_bCloseSocket, this, TRUE, FALSE, &bSelect);
}

} // namespace Ostrix
