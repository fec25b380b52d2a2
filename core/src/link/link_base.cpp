// Client link base: start, address set-up, socket creation, local port choice,
// connect, the receive loop and the close.
#include "link/link_base.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "base/memory/memory_mgr.h"
#include "link/link_glue.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_time.h"

// Carries one client socket from Start to CloseLink. Start stores the conditions, then adopts a
// socket it is given or goes through OpenLink. ProcessLocalIPAndPort, CreateSocket and DoConnect
// hand state on through m_wLocalPort, m_stServerAddr and m_bInPortList; with port multiplexing on,
// DoConnect relies on the server address that ProcessLocalIPAndPort made, so that one has to run
// first. Data comes in through the waiting loop in DoRealRecvEx, through receives posted in
// command mode, or through the callback given to StartRecv, and m_bBindSocket keeps the first from
// competing with the last. CloseLink ends either in m_LinkAsyncIO.Stop or in Cleanup, and both
// ways return the local port through ReleaseLocalPort.
#define LINK_TRACE_ID 1

namespace Ostrix {

static BOOL IsAsyncOn()
{
    return GetCoreGlobalCtrl()->IsAsyncIO() != 0;
}

// dwTimeout covers the whole call, not each piece. When the time runs out the result is the count
// sent so far, so callers must compare it with dwLen: 60000 of 100000 bytes gives 60000. Nothing
// sent in time gives -1, and so does a socket error, even after some pieces went out. A length of
// 0 returns 0 without touching the socket.
i32 Link_SplittingSend(ZEM_SOCKET s, const char* pBuf, u32 dwLen, u32 dwTimeout)
{
    if (s == ZEM_INVALID_SOCKET || pBuf == nullptr)
        return -1;
    u32 dwStart = ZEM_GetTimeTick();
    u32 dwSent = 0;
    // Send first; wait for room only when the send buffer is full.
    while (dwSent < dwLen)
    {
        // Unsigned subtraction stays right when the tick counter wraps: a start at 0xFFFFFFF0 and
        // a reading of 0x10 give 32 ms.
        u32 dwUsed = ZEM_GetTimeTick() - dwStart;
        if (dwUsed >= dwTimeout)
            break;
        u32 dwPiece = dwLen - dwSent > LINK_TCP_SEND_PIECE ? LINK_TCP_SEND_PIECE : dwLen - dwSent;
        i32 n = ZEM_SendNoWait(s, pBuf + dwSent, (i32)dwPiece);
        if (n > 0)
        {
            dwSent += (u32)n;
            continue;
        }
        // Only a full send buffer is worth waiting for; a result of 0 or another error ends the
        // call. The error has to be read before any other socket call can replace it.
        if (n == 0 || ZEM_GetSystemLastError() != ZEM_WSAEWOULDBLOCK)
            return -1;
        // Cannot underflow, since the check at the top of the loop left with dwUsed below
        // dwTimeout. With a timeout of 5000 and 3750 used, 1250 ms remain, which become 1 s and
        // 250000 us.
        u32 dwLeft = dwTimeout - dwUsed;
        ZEM_FD_SET_T stWrite;
        ZEM_FD_ZERO(&stWrite);
        ZEM_FD_SET(s, &stWrite);
        ZEM_TIMEVAL_T tv = {(i32)(dwLeft / 1000), (i32)((dwLeft % 1000) * 1000)};
        i32 r = ZEM_Select((i32)s + 1, nullptr, &stWrite, nullptr, &tv);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
    }
    // A partial count gets here only through the timeout breaks; hard errors have returned -1
    // above.
    return dwSent == dwLen ? (i32)dwSent : (dwSent > 0 ? (i32)dwSent : -1);
}

// Reads until dwWanted bytes are in, or until the first bytes when bReturnOnData is set. *pdwRecv
// follows each successful read, so bytes that came before a timeout, a close or an error are still
// reported. Without pLink the socket is read directly; with it the reads go through RecvRaw or
// SSLRead.
u32 DoRealRecvEx(ZEM_SOCKET s, char* pBuf, u32 dwWanted, u32* pdwRecv, u32 dwTimeout, ZEM_FD_SET_T* pReadSet,
                 ZEM_TIMEVAL_T* pSelectTime, std::atomic<u32>* pbCloseSocket, CLinkBase* pLink, BOOL bReturnOnData,
                 BOOL bSSL, u32* pbSelect)
{
    u32 dwRecv = 0;
    u32 dwStart = ZEM_GetTimeTick();
    pSelectTime->tv_sec = (i32)(dwTimeout / 1000);
    pSelectTime->tv_usec = (i32)((dwTimeout % 1000) * 1000);
    // Cleared before the first return, so the caller finds 0 even when the socket is invalid.
    if (pdwRecv != nullptr)
        *pdwRecv = 0;
    if (s == ZEM_INVALID_SOCKET)
        return LINK_RECV_RESULT_ERROR;
    // TLS reads the socket through its own calls, which need it non-blocking;
    // plain receives never wait, so they skip the wait when bytes are likely
    // ready and wait only once a receive finds none.
    if (bSSL)
        ZEM_SetNonBlock(s, TRUE);
    BOOL bTryFirst = !bSSL && pLink != nullptr && pLink->RecvFirst();
    while (s != ZEM_INVALID_SOCKET && !(pbCloseSocket != nullptr && pbCloseSocket->load()))
    {
        // TLS waits only when *pbSelect asks for it, because decrypted bytes may already sit in
        // the TLS layer, where a select on the socket would not see them. A null pbSelect means
        // TLS never waits here.
        BOOL bDoSelect = bSSL ? (pbSelect != nullptr && *pbSelect) : !bTryFirst;
        // The wait is skipped for one round at most. If that read finds nothing, the next round
        // selects, so the loop does not spin on an empty socket.
        bTryFirst = FALSE;
        if (bDoSelect)
        {
            ZEM_FD_ZERO(pReadSet);
            ZEM_FD_SET(s, pReadSet);
            // Select may alter the time value it is given, as it does on Linux, so each wait gets
            // a fresh copy.
            ZEM_TIMEVAL_T tv = *pSelectTime;
            i32 r = ZEM_Select((i32)s + 1, pReadSet, nullptr, nullptr, &tv);
            if (r == 0)
                return LINK_RECV_RESULT_TIMEOUT;
            if (r < 0)
            {
                Log_Write(LOG_LEVEL_ERR, "DoSelectWin, ZEM_Select Failed, iRet[%d], socket[%d], syserror[%d]", r, (i32)s,
                          ZEM_GetSystemLastError());
                return LINK_RECV_RESULT_ERROR;
            }
        }
        u32 dwWant = dwWanted - dwRecv;
        i32 n;
        if (bSSL && pLink != nullptr)
        {
            n = pLink->SSLRead(pBuf + dwRecv, dwWant, pbSelect);
            if (n == -1)
            {
                Pellum_SetLastError(OSTRIX_ERR_SOCKET);
                Log_Write(LOG_LEVEL_ERR, "DoRecvForRealRecv, SSLTrans_read Failed, nBytesWanted[%d]", dwWant);
            }
        }
        else if (pLink != nullptr)
        {
            // RecvRaw takes a pointer to the socket; a copy keeps the loop's own handle unchanged
            // whatever happens through that pointer.
            ZEM_SOCKET sTmp = s;
            n = pLink->RecvRaw(&sTmp, pBuf + dwRecv, dwWant);
            // A read that filled the whole request hints that more bytes are waiting, so the next
            // receive may try before it selects. Asking for 4096 and getting 4096 sets the hint;
            // getting 1000, or nothing, clears it.
            pLink->SetRecvFirst(n > 0 && (u32)n == dwWant);
        }
        else
        {
            n = ZEM_RecvNoWait(s, pBuf + dwRecv, (i32)dwWant);
        }
        u32 dwSys = ZEM_GetSystemLastError();
        if (n == -1)
        {
            // A plain socket with nothing to read goes on to the time check and then to a select.
            // For TLS a result of -1 is final whatever the system error says.
            if (bSSL || dwSys != ZEM_WSAEWOULDBLOCK)
                return LINK_RECV_RESULT_ERROR;
        }
        else if (n == 0)
        {
            // Normally 0 means that the peer ended the stream. Under TLS, 0 together with
            // would-block only means that no decrypted bytes are ready yet, so the loop goes on.
            if (!(bSSL && dwSys == ZEM_WSAEWOULDBLOCK))
                return LINK_RECV_RESULT_CLOSED;
        }
        else if (n == -2)
        {
            // The reader itself reported a timeout; what earlier rounds read stays counted in
            // *pdwRecv.
            return LINK_RECV_RESULT_TIMEOUT;
        }
        // n can still be -1 here after a plain would-block. Added as an unsigned number it would
        // wrap the count, so only positive results are added.
        dwRecv += n > 0 ? (u32)n : 0;
        if (pdwRecv != nullptr)
            *pdwRecv = dwRecv;
        if (dwRecv == dwWanted)
        {
            Pellum_SetLastError(OSTRIX_ERR_SUCC);
            return LINK_RECV_RESULT_OK;
        }
        // With 4096 wanted and 100 bytes in, this returns OK with 100. Without bReturnOnData the
        // loop goes on for the other 3996.
        if (bReturnOnData && (!bSSL || dwRecv > 0) && dwRecv > 0)
        {
            Pellum_SetLastError(OSTRIX_ERR_SUCC);
            return LINK_RECV_RESULT_OK;
        }
        // Also bounds the TLS rounds that run without a select, which would otherwise repeat for
        // as long as no data came.
        u32 dwUsed = ZEM_GetTimeTick() - dwStart;
        if (dwUsed >= dwTimeout)
        {
            Log_Write(LOG_LEVEL_DBG,
                      "DoRecvForRealRecv, Recv Timeout, pThis[0x%lX], Socket[%d], dwUsedTime[%d], dwTimeOut[%d], "
                      "bCloseSocket[%d]",
                      LogPtr(pLink), (i32)s, dwUsed, dwTimeout, pbCloseSocket != nullptr ? pbCloseSocket->load() : 0);
            return LINK_RECV_RESULT_TIMEOUT;
        }
    }
    // Reached when *pbCloseSocket was set, before the first read or between two reads; the closing
    // side thereby ends the loop without an error from the socket.
    return LINK_RECV_RESULT_ERROR;
}

CLinkBase::CLinkBase()
    : m_bIPv6(0), m_iAf(ZEM_AF_INET), m_enumTransType(ENUM_TRANS_TCP), m_socket(ZEM_INVALID_SOCKET), m_wServerPort(0),
      m_wLocalPort(0), m_wCfgLocalPort(0), m_wAsyncLocalPort(0), m_dwConncetTimeout(0), m_dwRecvTimeout(0),
      m_dwSendTimeout(0), m_bCloseSocket(0), m_dwCommand(0), m_bBindSocket(0), m_bCmdAsync(0),
      m_pExParam(nullptr), m_bForceClose(0), m_bInPortList(0), m_bServerClosed(0), m_bStart(0)
{
    memset(m_szServerIP, 0, sizeof(m_szServerIP));
    memset(m_szLocalIP, 0, sizeof(m_szLocalIP));
    memset(&m_stModes, 0, sizeof(m_stModes));
    memset(&m_stLocalAddr, 0, sizeof(m_stLocalAddr));
    memset(&m_stServerAddr, 0, sizeof(m_stServerAddr));
}

CLinkBase::~CLinkBase()
{
    // Frees the extended parameters only. The local port goes back through ReleaseLocalPort, which
    // runs from CloseLink and Cleanup, so the link has to be closed before it is destroyed.
    delete m_pExParam;
}

// All-zero reference that SetExParam compares with to see whether any parameter beyond the six in
// m_stModes is in use.
const LINK_EX_PARAM CLinkBase::s_stNoExParam = {};

// Six common settings are copied into m_stModes; a full copy goes on the heap only when some other
// field is set. A parameter block with nothing but byCmdAsync = 1 therefore allocates nothing. On
// FALSE, for lack of memory, m_stModes already holds the new values.
BOOL CLinkBase::SetExParam(const LINK_EX_PARAM& stParam)
{
    m_stModes.byLinkMode = stParam.byLinkMode;
    m_stModes.byShutdownOnClose = stParam.byShutdownOnClose;
    m_stModes.byNoAsyncSend = stParam.byNoAsyncSend;
    m_stModes.byCmdAsync = stParam.byCmdAsync;
    m_stModes.dwCloseWaitTime = stParam.dwCloseWaitTime;
    m_stModes.dwUserID = stParam.dwUserID;
    LINK_EX_PARAM stRest = stParam;
    stRest.byLinkMode = 0;
    stRest.byShutdownOnClose = 0;
    stRest.byNoAsyncSend = 0;
    stRest.byCmdAsync = 0;
    stRest.dwCloseWaitTime = 0;
    stRest.dwUserID = 0;
    // The shortcut holds only while no block exists. Once there is one it is overwritten even with
    // zeros, so that values of an earlier Start do not live on.
    if (m_pExParam == nullptr && memcmp(&stRest, &s_stNoExParam, sizeof(stRest)) == 0)
        return TRUE;
    if (m_pExParam == nullptr)
    {
        m_pExParam = new (std::nothrow) LINK_EX_PARAM;
        if (m_pExParam == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
    }
    *m_pExParam = stParam;
    return TRUE;
}

// The first non-zero value wins: the call's own, the link's, then the global setting. 0 stands for
// not given, so a caller cannot ask for a zero timeout through it.
u32 CLinkBase::RecvTimeoutOf(u32 dwTimeout)
{
    if (dwTimeout != 0)
        return dwTimeout;
    if (m_dwRecvTimeout != 0)
        return m_dwRecvTimeout;
    return GetCoreGlobalCtrl()->GetRecvTimeOut();
}

// Same precedence as for receives, but the last resort is a fixed constant and not the global
// setting.
u32 CLinkBase::SendTimeoutOf(u32 dwTimeout)
{
    if (dwTimeout != 0)
        return dwTimeout;
    return m_dwSendTimeout != 0 ? m_dwSendTimeout : LINK_DEFAULT_SEND_TIMEOUT;
}

// Checks the text before it changes any member, so a refused address leaves the previous one in
// place. Only a colon and the length are looked at; whether the text is a valid address shows
// later, when ZEM_MakeAddrByString turns it into one. A null pGroupIP leaves the group address
// alone.
BOOL CLinkBase::SetServerIP(const char* pIP, const char* pGroupIP, u16 wPort, u16 wLocalPort)
{
    if (pIP == nullptr)
    {
        Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::SetServerIP, pIP == NULL", LogPtr(this));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    BOOL bIPv6 = strchr(pIP, ':') != nullptr;
    size_t n = strlen(pIP);
    if ((!bIPv6 && n >= 16) || n >= LINK_ADDR_TEXT_LEN)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_bIPv6 = bIPv6 ? 1 : 0;
    m_iAf = bIPv6 ? ZEM_AF_INET6 : ZEM_AF_INET;
    memset(m_szServerIP, 0, sizeof(m_szServerIP));
    memcpy(m_szServerIP, pIP, n);
    if (pGroupIP != nullptr)
        KeepGroupIP(pGroupIP);
    m_wServerPort = wPort;
    m_wCfgLocalPort = wLocalPort;
    return TRUE;
}

// Fills in the addresses of a socket that came from outside. In ENUM_SERVER_CONNECTED mode the
// server address is taken from pCond and the socket is not queried; otherwise both ends are read
// from the socket itself.
BOOL CLinkBase::GetServerIPBySocket(LINK_CONNECT_COND* pCond)
{
    if (pCond->dwServerMode == ENUM_SERVER_CONNECTED)
    {
        if (pCond->pServerIP == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CLinkBase::GetServerIPBySocket, pConnectCond->pServerIP == NULL");
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (!SetServerIP(pCond->pServerIP, pCond->pGroupIP, pCond->wServerPort, pCond->wLocalPort))
            return FALSE;
        return TRUE;
    }
    ZEM_ADDR_T stLocal, stPeer;
    memset(&stLocal, 0, sizeof(stLocal));
    memset(&stPeer, 0, sizeof(stPeer));
    if (ZEM_GetAddrBySockFd(m_socket.load(), &stLocal, &stPeer) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CLinkBase::GetServerIPBySocket ZEM_GetAddrBySockFd failed fd[%d] err[%d]",
                  (i32)m_socket.load(), ZEM_GetSystemLastError());
        // The peer is gone already (a reset before the start, say).
        Pellum_SetLastError(OSTRIX_ERR_PEER_CLOSED);
        return FALSE;
    }
    // The family has to come from the peer: m_iAf still holds the constructor's IPv4 default or
    // the value of an earlier start.
    m_iAf = ZEM_GetAddrType(&stPeer);
    m_bIPv6 = m_iAf == ZEM_AF_INET6 ? 1 : 0;
    ZEM_GetAddrStringEx(&stPeer, m_szServerIP, sizeof(m_szServerIP));
    m_wServerPort = ZEM_GetAddrPort(&stPeer);
    m_stServerAddr = stPeer;
    ZEM_GetAddrStringEx(&stLocal, m_szLocalIP, sizeof(m_szLocalIP));
    m_wLocalPort = ZEM_GetAddrPort(&stLocal);
    m_stLocalAddr = stLocal;
    if (m_enumTransType == ENUM_TRANS_TCP)
    {
        // Sockets from outside never pass through CreateSocket, so the Nagle choice is applied
        // here too. The two settings are opposites: a Nagle flag of 0 switches no-delay on.
        u32 dwNagle = 0;
        GetCoreGlobalCtrl()->GetNagleFlag(&dwNagle);
        ZEM_SetNoDelay(m_socket.load(), dwNagle ? FALSE : TRUE);
    }
    return TRUE;
}

// m_bStart goes up before the link is opened, because RecvData refuses while it is 0, and each
// failing path takes it down again. A socket handed in belongs to the link once this returns TRUE
// and is closed with it.
BOOL CLinkBase::Start(LINK_CONNECT_COND* pCond)
{
    if (pCond == nullptr)
        return FALSE;
    m_bStart.store((u32)1);
    m_dwCommand = pCond->dwCommand;
    m_dwConncetTimeout = pCond->dwConnectTimeout;
    m_dwRecvTimeout = pCond->dwRecvTimeout;
    m_dwSendTimeout = pCond->dwSendTimeout;
    if (!SetExParam(pCond->struExParam))
    {
        m_bStart.store((u32)0);
        return FALSE;
    }
    // Only the exact value 1 turns command mode on; other non-zero values count as off.
    m_bCmdAsync = m_stModes.byCmdAsync == 1 ? 1 : 0;
    m_bCloseSocket.store((u32)0);
    if (pCond->dwServerMode == ENUM_SERVER_TCP || pCond->dwServerMode == ENUM_SERVER_CONNECTED)
    {
        m_socket.store((ZEM_SOCKET)pCond->socket);
        if (!GetServerIPBySocket(pCond))
        {
            // Forgotten before Cleanup so that Cleanup does not close it: after a failed start the
            // socket still belongs to the caller.
            m_socket.store((ZEM_SOCKET)ZEM_INVALID_SOCKET);
            Cleanup();
            m_bStart.store((u32)0);
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::Start, GetServerIPBySocket Failed, dwServerMode[%d]",
                      LogPtr(this), pCond->dwServerMode);
            return FALSE;
        }
        Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::Start, SUCC, dwServerMode[%d], m_LinkAsyncIO[0x%lX]",
                       LogPtr(this), pCond->dwServerMode, LogPtr(&m_LinkAsyncIO));
        return TRUE;
    }
    if (!SetServerIP(pCond->pServerIP, pCond->pGroupIP, pCond->wServerPort, pCond->wLocalPort))
    {
        m_bStart.store((u32)0);
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::Start, SetServerIP Failed", LogPtr(this));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pCond->pAddrText != nullptr)
    {
        memset(m_szLocalIP, 0, sizeof(m_szLocalIP));
        ZEM_StrscpyPad(m_szLocalIP, pCond->pAddrText, sizeof(m_szLocalIP));
    }
    if (!OpenLink())
    {
        m_bStart.store((u32)0);
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::Start, OpenLink Failed", LogPtr(this));
        return FALSE;
    }
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::Start, SUCC, dwServerMode[%d], m_LinkAsyncIO[0x%lX]",
                   LogPtr(this), pCond->dwServerMode, LogPtr(&m_LinkAsyncIO));
    return TRUE;
}

// Clears m_bStart before closing, so that a RecvData called meanwhile is turned away. The result
// is TRUE in every case.
BOOL CLinkBase::Stop()
{
    m_bStart.store((u32)0);
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::Stop, m_LinkAsyncIO[0x%lX]", LogPtr(this),
                   LogPtr(&m_LinkAsyncIO));
    CloseLink();
    return TRUE;
}

// Makes the socket for m_iAf and m_enumTransType and keeps it in m_socket. Whatever is not TCP,
// multicast included, gets a datagram socket.
BOOL CLinkBase::CreateSocket()
{
    BOOL bTcp = m_enumTransType == ENUM_TRANS_TCP;
    ZEM_SOCKET s = ZEM_CreateSocket(m_iAf, bTcp ? ZEM_SOCK_STREAM : ZEM_SOCK_DGRAM,
                                    bTcp ? ZEM_IPPROTO_TCP : ZEM_IPPROTO_UDP);
    if (s == ZEM_INVALID_SOCKET || ZEM_SetReuseAddr(s, TRUE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkBase::CreateSocket, CreateSocket Failed, Addr[%s:%d], m_enumTransType[%d], syserror[%d]",
                  LogPtr(this), m_szServerIP, m_wServerPort, m_enumTransType, ZEM_GetSystemLastError());
        // m_socket does not hold the handle yet, so no later Cleanup could close it; it has to go
        // here.
        if (s != ZEM_INVALID_SOCKET)
            ZEM_CloseSocket(s, FALSE);
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    // Stored before the binding below. If that fails, the socket stays in m_socket and Cleanup
    // closes it.
    m_socket.store((ZEM_SOCKET)s);
    m_bCloseSocket.store((u32)0);
    // Command mode posts the connect itself, so the socket must be bound to the completion queue
    // before DoConnect runs.
    if (m_bCmdAsync)
    {
        if (!m_LinkAsyncIO.Start(s, TRUE))
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CLinkBase::CreateSocket, asychronous m_LinkAsyncIO.Start Failed, Addr[%s:%d], "
                      "m_socket[%d], m_enumTransType[%d], syserror[%d]",
                      LogPtr(this), m_szServerIP, m_wServerPort, (i32)s, m_enumTransType, ZEM_GetSystemLastError());
            return FALSE;
        }
        m_bBindSocket.store((u32)1);
    }
    if (bTcp)
    {
        u32 dwNagle = 0;
        GetCoreGlobalCtrl()->GetNagleFlag(&dwNagle);
        ZEM_SetNoDelay(s, dwNagle ? FALSE : TRUE);
    }
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkBase::CreateSocket, SUCC, m_socket[%d], m_enumTransType[%d]", LogPtr(this),
              (i32)s, m_enumTransType);
    return TRUE;
}

// Builds the configured local address for the current family. Port 0 is allowed and leaves the
// choice of port to the system when the address is bound. Families other than IPv4 and IPv6 give
// FALSE.
BOOL CLinkBase::MakeLocalAddr(u16 wPort, ZEM_ADDR_T* pAddr)
{
    memset(pAddr, 0, sizeof(*pAddr));
    if (m_iAf == ZEM_AF_INET)
    {
        char szIP[16] = {0};
        LinkGlue_GetLocalIPv4Str(szIP);
        return ZEM_MakeAddrByString(ZEM_AF_INET, szIP, wPort, pAddr) == 0;
    }
    if (m_iAf == ZEM_AF_INET6)
    {
        u8 byIP6[16] = {0};
        LinkGlue_GetLocalIPv6(byIP6);
        return ZEM_MakeAddr6(byIP6, wPort, pAddr) == 0;
    }
    return FALSE;
}

// pKey must point to a whole PORT_MULTIPLEX_KEY. Zeroing it first makes the bytes this family does
// not use equal each time, so a later call yields the same key. m_stServerAddr must not change
// between entering a port in the list and deleting it, or the deletion would look for another key.
void CLinkBase::MakeRemoteKey(u8* pKey)
{
    PORT_MULTIPLEX_KEY* pK = reinterpret_cast<PORT_MULTIPLEX_KEY*>(pKey);
    memset(pK, 0, sizeof(*pK));
    if (ZEM_GetAddrType(&m_stServerAddr) == ZEM_AF_INET6)
        ZEM_GetAddr6(&m_stServerAddr, pK->byIPv6);
    else
    {
        u32 dwAddr = 0;
        ZEM_GetAddr4(&m_stServerAddr, &dwAddr);
        memcpy(pK->byIPv4, &dwAddr, 4);
    }
    // Kept in network order: port 8000, which is 0x1F40, lies in memory as 1F 40.
    pK->wPort = ZEM_Htons(ZEM_GetAddrPort(&m_stServerAddr));
}

// Settles m_wLocalPort before the socket is bound. With multiplexing, a port the list gives for
// this server is taken first; otherwise one is drawn from the pool, if a pool is in use. With
// neither, the port is not set here, and 0 leaves the choice to the system.
BOOL CLinkBase::ProcessLocalIPAndPort()
{
    if (m_iAf != ZEM_AF_INET && m_iAf != ZEM_AF_INET6)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::ProcessLocalIPAndPort, Invalid m_iAf[%d]", LogPtr(this), m_iAf);
        return FALSE;
    }
    BOOL bMultiplex = LinkGlue_IsPortMultiplex();
    i32 iListType = m_enumTransType == ENUM_TRANS_TCP ? 0 : 1;
    PORT_MULTIPLEX_KEY stKey;
    if (bMultiplex)
    {
        // The list key is made from this address. DoConnect does not build it again when
        // multiplexing is on.
        if (ZEM_MakeAddrByString(m_iAf, m_szServerIP, m_wServerPort, &m_stServerAddr) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::ProcessLocalIPAndPort, Utils_MakeAddr Failed, m_iAf[%d], Addr[%s:%d]",
                      LogPtr(this), m_iAf, m_szServerIP, m_wServerPort);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        MakeRemoteKey(reinterpret_cast<u8*>(&stKey));
        u16 wPort = 0;
        if (LinkGlue_FindPortList(iListType, stKey, &wPort))
        {
            // Records that the list has an entry for this link, which ReleaseLocalPort must
            // delete.
            m_bInPortList = 1;
            m_wLocalPort = wPort;
            return TRUE;
        }
    }
    if (m_enumTransType == ENUM_TRANS_TCP)
    {
        if (LinkGlue_IsUseTcpPortPool())
        {
            m_wLocalPort = LinkGlue_GetTcpPort((u16)m_iAf, FALSE);
            if (m_wLocalPort == 0)
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::ProcessLocalIPAndPort, GetTcpPort Failed, m_iAf[%d], Addr[%s:%d]",
                          LogPtr(this), m_iAf, m_szServerIP, m_wServerPort);
                Pellum_SetLastError(OSTRIX_ERR_NO_PORT);
                return FALSE;
            }
        }
    }
    else if (m_enumTransType == ENUM_TRANS_UDP || m_enumTransType == ENUM_TRANS_MCAST)
    {
        if (LinkGlue_IsUseUdpPortPool())
        {
            m_wLocalPort = LinkGlue_GetUdpPort((u16)m_iAf);
            if (m_wLocalPort == 0)
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::ProcessLocalIPAndPort, GetUdpPort Failed, m_iAf[%d], Addr[%s:%d]",
                          LogPtr(this), m_iAf, m_szServerIP, m_wServerPort);
                Pellum_SetLastError(OSTRIX_ERR_NO_PORT);
                return FALSE;
            }
        }
    }
    else
    {
        return FALSE;
    }
    // Without multiplexing there is no list to keep. The local address is filled in here when
    // binding is enabled, as DoConnect then leaves it alone.
    if (!bMultiplex)
    {
        if (LinkGlue_IsEnableBind())
            MakeLocalAddr(m_wLocalPort, &m_stLocalAddr);
        return TRUE;
    }
    // A port of 0 is not known yet and cannot be entered; DoConnect or HeartAsyncConnect enters it
    // once the system has picked one.
    if (m_wLocalPort != 0)
    {
        // If this fails, m_bInPortList stays 0 while m_wLocalPort keeps the port, so
        // ReleaseLocalPort returns it directly without searching the list.
        if (!LinkGlue_InsertPortList(iListType, stKey, m_wLocalPort))
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CLinkBase::ProcessLocalIPAndPort, InsertPortList Failed, m_iAf[%d], m_enumTransType[%d], "
                      "m_wLocalPort[%d]",
                      LogPtr(this), m_iAf, m_enumTransType, m_wLocalPort);
            return FALSE;
        }
        m_bInPortList = 1;
    }
    return TRUE;
}

// A known port, or enabled binding outside command mode, is bound at once. Otherwise a waiting
// link stays unbound and gets its port on connecting, while command mode binds to port 0 so that
// the port can be read before the connect is posted.
BOOL CLinkBase::BindSockToLocalAddr()
{
    ZEM_ADDR_T stAddr;
    if (m_wLocalPort != 0 || (!m_bCmdAsync && LinkGlue_IsEnableBind()))
    {
        if (!MakeLocalAddr(m_wLocalPort, &stAddr) || ZEM_Bind(m_socket.load(), &stAddr) != 0)
        {
            Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::BindSockToLocalAddr, ZEM_Bind Failed, m_socket[%d], syserror[%d]",
                           LogPtr(this), (i32)m_socket.load(), ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_BIND);
            return FALSE;
        }
        return TRUE;
    }
    i32 iListType = m_enumTransType == ENUM_TRANS_TCP ? 0 : 1;
    // Reached only while the port is still 0, when connecting would add a new port to the list;
    // links that already have a port are not held to the limit here.
    if (LinkGlue_IsPortMultiplex() && LinkGlue_GetPortMultiTotalNum(iListType) >= PORT_MULTIPLEX_MAX_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::BindSockToLocalAddr, PortMultiTotalNum MAXLISTLEN m_enumTransType[%d]",
                  LogPtr(this), m_enumTransType);
        Pellum_SetLastError(OSTRIX_ERR_PORT_LIST_FULL);
        return FALSE;
    }
    if (!m_bCmdAsync)
        return TRUE;
    if (!MakeLocalAddr(m_wLocalPort, &stAddr) || ZEM_Bind(m_socket.load(), &stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::BindSockToLocalAddr, ZEM_Bind Failed, m_socket[%d], syserror[%d]",
                  LogPtr(this), (i32)m_socket.load(), ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        return FALSE;
    }
    ZEM_ADDR_T stBound;
    // The bind asked for port 0, so only the socket knows which port it got. HeartAsyncConnect
    // enters it in the list.
    if (ZEM_GetAddrBySockFd(m_socket.load(), &stBound, nullptr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::BindSockToLocalAddr, ZEM_GetAddrBySockFd Failed, m_socket[%d], syserror[%d]",
                  LogPtr(this), (i32)m_socket.load(), ZEM_GetSystemLastError());
        return FALSE;
    }
    m_wAsyncLocalPort = ZEM_GetAddrPort(&stBound);
    return TRUE;
}

// TRUE means that the connect was posted, not that the link is up; the outcome shows later in
// m_LinkAsyncIO.GetConnectState.
BOOL CLinkBase::HeartAsyncConnect()
{
    if (!m_LinkAsyncIO.ConnLinkAsync(&m_stServerAddr, (i32)UserID()))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkBase::HeartAsyncConnect, ConnLinkAsync Failed, m_iAf[%d], Addr[%s:%d], m_socket[%d], "
                  "m_dwCommand[%d]",
                  LogPtr(this), m_iAf, m_szServerIP, m_wServerPort, (i32)m_socket.load(), m_dwCommand);
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    // The port the system picked at the bind is entered now, and copied to m_wLocalPort so that
    // ReleaseLocalPort finds it.
    if (LinkGlue_IsPortMultiplex() && m_wLocalPort == 0)
    {
        PORT_MULTIPLEX_KEY stKey;
        MakeRemoteKey(reinterpret_cast<u8*>(&stKey));
        if (LinkGlue_InsertPortList(m_enumTransType == ENUM_TRANS_TCP ? 0 : 1, stKey, m_wAsyncLocalPort))
            m_bInPortList = 1;
        m_wLocalPort = m_wAsyncLocalPort;
    }
    return TRUE;
}

// Binds, makes the server address where that is still to be done, and connects. In TCP command
// mode it returns as soon as the connect is posted; otherwise it waits for up to
// m_dwConncetTimeout.
BOOL CLinkBase::DoConnect()
{
    if (!BindSockToLocalAddr())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::DoConnect, BindSockToLocalAddr Failed, m_socket[%d]", LogPtr(this),
                  (i32)m_socket.load());
        return FALSE;
    }
    // The global default is written into the member, so a later ResetConnect uses the same value
    // again.
    if (m_dwConncetTimeout == 0)
        GetCoreGlobalCtrl()->GetConnectTimeOut(&m_dwConncetTimeout, nullptr);
    BOOL bMultiplex = LinkGlue_IsPortMultiplex();
    if (!bMultiplex && ZEM_MakeAddrByString(m_iAf, m_szServerIP, m_wServerPort, &m_stServerAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::DoConnect, Utils_MakeAddr Failed, m_socket[%d]", LogPtr(this),
                  (i32)m_socket.load());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_enumTransType == ENUM_TRANS_TCP && m_bCmdAsync)
        return HeartAsyncConnect();
    if (ZEM_ConnectWithTimeOut(m_socket.load(), &m_stServerAddr, m_dwConncetTimeout) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkBase::DoConnect, ZEM_ConnectWithTimeOut Failed, m_iAf[%d], Addr[%s:%d], m_socket[%d], "
                  "m_dwCommand[%d], syserror[%d], m_dwConncetTimeout[%d]",
                  LogPtr(this), m_iAf, m_szServerIP, m_wServerPort, (i32)m_socket.load(), m_dwCommand,
                  ZEM_GetSystemLastError(), m_dwConncetTimeout);
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    ZEM_ADDR_T stLocal;
    // Failing to read the local address does not fail the connect; the port and address members
    // then simply keep their values.
    if (ZEM_GetAddrBySockFd(m_socket.load(), &stLocal, nullptr) == 0)
    {
        if (!LinkGlue_IsEnableBind())
            m_stLocalAddr = stLocal;
        // The connect picked the port, so this is the first moment it can be entered in the list
        // for this server.
        if (m_wLocalPort == 0 && bMultiplex)
        {
            PORT_MULTIPLEX_KEY stKey;
            MakeRemoteKey(reinterpret_cast<u8*>(&stKey));
            u16 wPort = ZEM_GetAddrPort(&stLocal);
            if (LinkGlue_InsertPortList(m_enumTransType == ENUM_TRANS_TCP ? 0 : 1, stKey, wPort))
                m_bInPortList = 1;
            m_wLocalPort = wPort;
        }
        // The port for reporting through GetLinkParam. If the system picked 51000 and multiplexing
        // is off, m_wLocalPort stays 0, so nothing is returned to a pool later, while this member
        // says 51000.
        m_wAsyncLocalPort = m_wLocalPort != 0 ? m_wLocalPort : ZEM_GetAddrPort(&stLocal);
    }
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkBase::DoConnect, SUCC, m_iAf[%d], wLocalPort[%d], m_socket[%d], m_dwCommand[%d]",
              LogPtr(this), m_iAf, m_wAsyncLocalPort, (i32)m_socket.load(), m_dwCommand);
    return TRUE;
}

// Copies the pieces into one new block, which the caller frees with Memory_DelArray. On failure it
// returns null with the last error set and *pdwLen at 0.
static char* JoinPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32* pdwLen)
{
    *pdwLen = 0;
    u64 qwTotal = Link_PiecesLength(aPieces, dwCount);
    // The upper limit does double duty: it keeps the length within an i32 and also catches a piece
    // that has a length but no bytes, for which Link_PiecesLength reports more than 0x7FFFFFFF.
    if (aPieces == nullptr || qwTotal == 0 || qwTotal > 0x7FFFFFFFull)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    char* pJoin = (char*)Memory_NewArray((u32)qwTotal);
    if (pJoin == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    u32 dwAt = 0;
    for (u32 i = 0; i < dwCount; i++)
    {
        // An empty piece may come with a null pointer, which must not reach memcpy.
        if (aPieces[i].dwLen != 0)
            memcpy(pJoin + dwAt, aPieces[i].pBuf, aPieces[i].dwLen);
        dwAt += aPieces[i].dwLen;
    }
    *pdwLen = dwAt;
    return pJoin;
}

// Gives fnSend one contiguous buffer: a single piece goes through without a copy, several are
// joined first. fnSend must be done with the bytes when it returns, since the joined block and the
// handed-over buffer are freed right after it.
i32 Link_SendPiecesAsOne(const LINK_SEND_PIECE* aPieces, u32 dwCount, const LINK_SEND_HANDOVER* pHandOver,
                         const std::function<i32(const char*, u32)>& fnSend)
{
    i32 iRet = -1;
    if (aPieces != nullptr && dwCount == 1)
    {
        iRet = fnSend(aPieces[0].pBuf, aPieces[0].dwLen);
    }
    else
    {
        u32 dwLen = 0;
        char* pJoin = JoinPieces(aPieces, dwCount, &dwLen);
        if (pJoin != nullptr)
        {
            iRet = fnSend(pJoin, dwLen);
            Memory_DelArray(pJoin);
        }
    }
    // Runs on the failing paths as well. The caller gave the buffer away with the call and must
    // not free it, whatever the result.
    if (pHandOver != nullptr)
        pHandOver->fnFree(pHandOver->pOwner);
    return iRet;
}

i32 CLinkBase::SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                          const LINK_SEND_HANDOVER* pHandOver)
{
    return Link_SendPiecesAsOne(aPieces, dwCount, pHandOver,
                                [&](const char* pBuf, u32 dwLen) { return SendData(pBuf, dwLen, dwTimeout); });
}

i32 CLinkBase::RecvRaw(ZEM_SOCKET* pSocket, char* pBuf, u32 dwLen)
{
    return ZEM_RecvNoWait(*pSocket, pBuf, (i32)dwLen);
}

// The base link has no TLS, so DoRealRecvEx with bSSL set ends in LINK_RECV_RESULT_ERROR on a link
// that uses this version.
i32 CLinkBase::SSLRead(char* pBuf, u32 dwLen, u32* pbSelect)
{
    (void)pBuf;
    (void)dwLen;
    (void)pbSelect;
    return -1;
}

// In command mode this only posts the receive: TRUE comes back before any data, *pRecvLen is not
// written, and pBuf must stay valid until the completion. Otherwise it waits, and TRUE covers a
// timeout as well, so callers need the last error and *pRecvLen to tell the two apart.
BOOL CLinkBase::RecvData(char* pBuf, u32 dwLen, u32* pRecvLen, u32 dwTimeout, BOOL bReturnOnData)
{
    if (!m_bStart.load())
        return FALSE;
    if (m_bCmdAsync)
    {
        if (!m_LinkAsyncIO.RecvCmdDataSync(pBuf, dwLen))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::RecvData, RecvCmdDataSync Failed, UserID[%d], m_wAsyncLocalPort[%d]",
                      LogPtr(this), UserID(), m_wAsyncLocalPort);
            return FALSE;
        }
        return TRUE;
    }
    // After StartRecv the completion side reads the socket; a second reader would take bytes out
    // of the middle of its stream.
    if (m_bBindSocket.load())
        return FALSE;
    u32 dwT = RecvTimeoutOf(dwTimeout);
    u32 dwRecv = 0;
    u32 bSelect = 1;
    ZEM_FD_SET_T stReadSet;
    ZEM_TIMEVAL_T stSelectTime;
    u32 dwRet = DoRealRecvEx(m_socket.load(), pBuf, dwLen, &dwRecv, dwT, &stReadSet, &stSelectTime, &m_bCloseSocket, this,
                             bReturnOnData, FALSE, &bSelect);
    if (pRecvLen != nullptr)
        *pRecvLen = dwRecv;
    // Puts the loop's result code in the last error, in place of whatever DoRealRecvEx set there.
    // This is what marks a timeout, which returns TRUE below just like a full read.
    Pellum_SetLastError(dwRet);
    if (dwRet == LINK_RECV_RESULT_OK || dwRet == LINK_RECV_RESULT_TIMEOUT)
        return TRUE;
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkBase::RecvData, DoRealRecvEx Failed, m_socket[%d], UserID[%d], dwRet[%d]",
              LogPtr(this), (i32)m_socket.load(), UserID(), dwRet);
    return FALSE;
}

// Does nothing for a plain link. CloseLink calls it before anything is shut down and logs the time
// it took as Cost5.
void CLinkBase::WaitPeerClose() {}

void CLinkBase::SendCloseAlert() {}

// Shutting down the receive side makes a waiting select return and the read after it report the
// end of the stream. The handle stays open, so the receiving thread never works on a closed
// descriptor.
void CLinkBase::WakeReceiver()
{
    ZEM_SOCKET s = m_socket.load();
    if (s != ZEM_INVALID_SOCKET)
        ZEM_ShutDown(s, ZEM_SD_RECEIVE);
}

// Closes the sending direction only; data from the peer can still be received. The alert goes
// first because nothing can be sent after the shutdown.
void CLinkBase::ShutdownSend(u32 dwWaitMs)
{
    SendCloseAlert();
    u32 dwStart = ZEM_GetTimeTick();
    // Posted sends get up to dwWaitMs to complete, looked at about every millisecond. A wait of 0
    // skips this, and so does a socket that is not bound to the queue.
    while (m_bBindSocket.load() && m_LinkAsyncIO.GetPendingSendCount() > 0
           && ZEM_GetTimeTick() - dwStart < dwWaitMs)
        ZEM_Sleep(1);
    ZEM_SOCKET s = m_socket.load();
    if (s != ZEM_INVALID_SOCKET)
        ZEM_ShutDown(s, ZEM_SD_SEND);
}

BOOL CLinkBase::SetSSLBioReadWrite()
{
    return TRUE;
}

// Closes the handle but leaves m_socket as it is; Cleanup resets it afterwards. The abortive way
// does no shutdown and no drain.
void CLinkBase::CloseSocketNow(BOOL bAbort)
{
    ZEM_SOCKET s = m_socket.load();
    if (s == ZEM_INVALID_SOCKET)
        return;
    if (bAbort)
    {
        // With a linger time of 0, closing a TCP socket sends a reset and discards unsent data.
        ZEM_LingerOn(s, 0);
        ZEM_CloseSocket(s, FALSE);
        return;
    }
    // Graceful: queued data goes out before the FIN; blocked receivers wake.
    ZEM_ShutDown(s, ZEM_SD_BOTH);
    if (m_stModes.byShutdownOnClose == 1)
    {
        Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::Cleanup, ZEM_ShutDown, m_socket[%d]", LogPtr(this), (i32)s);
        ZEM_Sleep(5);
    }
    if (m_enumTransType == ENUM_TRANS_TCP)
    {
        // Unread input would turn the close into a reset that drops queued output.
        ZEM_SetNonBlock(s, TRUE);
        char szDrain[4096];
        // Stops after 64 reads of 4096 bytes, 262144 in all, so a peer that keeps sending cannot
        // hold up the close. The socket has to be non-blocking here, or the last read would wait
        // for more.
        for (i32 i = 0; i < 64 && ZEM_Recv(s, szDrain, sizeof(szDrain)) > 0; ++i)
        {
        }
    }
    ZEM_CloseSocket(s, FALSE);
}

// Undoes what ProcessLocalIPAndPort and the connect set up. The port is set to 0 once given back,
// so a second call releases nothing twice. If the list entry cannot be deleted, the port and its
// flag stay as they are.
void CLinkBase::ReleaseLocalPort(BOOL bLogDot)
{
    i32 iListType = m_enumTransType == ENUM_TRANS_TCP ? 0 : 1;
    if (LinkGlue_IsPortMultiplex() && m_bInPortList)
    {
        PORT_MULTIPLEX_KEY stKey;
        MakeRemoteKey(reinterpret_cast<u8*>(&stKey));
        BOOL bEmptied = FALSE;
        if (LinkGlue_DeletePortList(iListType, m_wLocalPort, stKey, &bEmptied))
        {
            m_bInPortList = 0;
            // Several links can share one local port under multiplexing, so it is released only
            // when the list reports that this was its last entry.
            if (bEmptied)
                LinkGlue_ReleasePort(iListType, m_wLocalPort);
            m_wLocalPort = 0;
        }
        else
        {
            Log_Write(LOG_LEVEL_ERR, bLogDot ? "[0x%lX]CLinkBase::CloseLink, DeletePortList Failed, m_wLocalPort[%d]!"
                                             : "[0x%lX]CLinkBase::CloseLink, DeletePortList Failed, m_wLocalPort[%d]",
                      LogPtr(this), m_wLocalPort);
        }
        return;
    }
    if (m_wLocalPort != 0)
    {
        LinkGlue_ReleasePort(iListType, m_wLocalPort);
        m_wLocalPort = 0;
    }
    m_bInPortList = 0;
}

// Closes the socket, if there is one, and returns the local port even if there is none. The close
// flag goes up before the socket is touched, so that a loop in DoRealRecvEx stops instead of
// reading on.
void CLinkBase::Cleanup()
{
    m_bStart.store((u32)0);
    if (m_socket.load() != ZEM_INVALID_SOCKET)
    {
        m_bCloseSocket.store((u32)1);
        ZEM_SOCKET s = m_socket.load();
        // A bound command socket is closed by m_LinkAsyncIO.Stop. Calling CloseSocketNow as well
        // would close the same handle number twice, and by then it might belong to another socket.
        if (m_bCmdAsync && m_LinkAsyncIO.IsBind())
        {
            m_LinkAsyncIO.SetShutdownFlag(m_stModes.byShutdownOnClose);
            m_LinkAsyncIO.Stop(m_bForceClose.load());
            m_bBindSocket.store((u32)0);
            Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::Cleanup, m_LinkAsyncIO.Stop, m_socket[%d]", LogPtr(this),
                           (i32)s);
        }
        else
        {
            CloseSocketNow(m_bForceClose.load());
        }
        m_socket.store((ZEM_SOCKET)ZEM_INVALID_SOCKET);
        Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::Cleanup, ZEM_CloseSocket, m_socket[%d]", LogPtr(this), (i32)s);
    }
    ReleaseLocalPort(FALSE);
}

void CLinkBase::CloseLink()
{
    u32 dwT0 = ZEM_GetTimeTick();
    WaitPeerClose();
    u32 dwT1 = ZEM_GetTimeTick();
    // Both answers are taken before the close and used again in the log line at the end, after
    // Stop has undone the binding.
    BOOL bAsync = IsAsyncOn();
    BOOL bBind = m_LinkAsyncIO.IsBind();
    if (!bAsync || !bBind)
    {
        Cleanup();
    }
    else
    {
        Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::CloseLink, m_socket[%d]", LogPtr(this), (i32)m_socket.load());
        m_LinkAsyncIO.SetShutdownFlag(m_stModes.byShutdownOnClose);
        // The peer has already closed, so Stop is told not to wait.
        if (m_bServerClosed.load())
            m_LinkAsyncIO.SetNoWaitFlag(TRUE);
        m_bCloseSocket.store((u32)1);
        m_LinkAsyncIO.Stop(m_bForceClose.load());
        m_bBindSocket.store((u32)0);
        m_socket.store((ZEM_SOCKET)ZEM_INVALID_SOCKET);
        // Comes after Stop, so the port is not offered to another link while this socket still
        // holds it.
        ReleaseLocalPort(TRUE);
    }
    u32 dwT2 = ZEM_GetTimeTick();
    Log_Write(LOG_LEVEL_DBG,
              "[0x%lX]CLinkBase::CloseLink, m_bForceClose[%d], ProtocolAsyn[%d], BindAsync[%d], Cost1[%d], Cost2[%d], "
              "Cost3[%d], Cost4[%d], Cost5[%d]",
              LogPtr(this), m_bForceClose.load(), bAsync, bBind, 0, 0, 0, dwT2 - dwT1, dwT1 - dwT0);
}

// The result is 0 in every case, also for an unknown type or a buffer below 2 bytes, and lpOut is
// then left untouched. Callers should preset it to tell the difference. The port is written in
// host order.
i32 CLinkBase::GetLinkParam(u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen)
{
    (void)lpIn;
    (void)dwInLen;
    if (dwType == GET_LINK_PARAM_ASYNC_LOCAL_PORT && lpOut != nullptr && dwOutLen >= sizeof(u16))
        memcpy(lpOut, &m_wAsyncLocalPort, sizeof(u16));
    return 0;
}

// Binds the connected socket for stream receive. No data flows until ResumeRecvThread posts the
// first receive, which gives the caller time to finish its set-up.
BOOL CLinkBase::StartRecv(LINK_RECV_CB fnRecv, void* pUser, u32 dwBufSize)
{
    SetSSLBioReadWrite();
    if (!IsAsyncOn())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::StartRecv, Failed, IsProtocolUseAysn is False", LogPtr(this));
        return FALSE;
    }
    if (!m_LinkAsyncIO.Start(m_socket.load(), fnRecv, pUser, dwBufSize))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::StartRecv, m_LinkAsyncIO.Start Failed, m_socket[%d]", LogPtr(this),
                  (i32)m_socket.load());
        return FALSE;
    }
    // Set only after the binding succeeded. From here on RecvData refuses outside command mode,
    // and ResumeRecvThread is allowed.
    m_bBindSocket.store((u32)1);
    return TRUE;
}

BOOL CLinkBase::ResumeRecvThread()
{
    if (!m_bBindSocket.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::ResumeRecvThread, Failed, m_bBindSocket is False", LogPtr(this));
        return FALSE;
    }
    BOOL bRet = m_LinkAsyncIO.ResumeRecvThread();
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkBase::ResumeRecvThread, ResumeRecvThread bRet[%d]", LogPtr(this), bRet);
    return bRet;
}

// Opens the link anew with the stored server address and timeouts. The old local port was given
// back by the close, so the new connection may get another one. Stream receive is not started
// again here.
BOOL CLinkBase::ResetConnect()
{
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::ResetConnect", LogPtr(this));
    CloseLink();
    // The close may have cleared this by way of Cleanup, and RecvData needs it set on the new
    // connection.
    m_bStart.store((u32)1);
    if (!OpenLink())
    {
        m_bStart.store((u32)0);
        return FALSE;
    }
    return TRUE;
}

// Takes effect for receives that pass a timeout of 0; one that passes its own value is not
// changed.
void CLinkBase::SetRecvTimeout(u32 dwTime)
{
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::SetRecvTimeout, dwTime[%d]", LogPtr(this), dwTime);
    m_dwRecvTimeout = dwTime;
}

void CLinkBase::SetSendTimeout(u32 dwTime)
{
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::SetSendTimeout, dwTime[%d]", LogPtr(this), dwTime);
    m_dwSendTimeout = dwTime;
}

BOOL CLinkBase::GetRemoteAddr(char* pIP, u16* pPort, u32 dwIPLen)
{
    // The whole text field is copied below, so the buffer must have the full LINK_ADDR_TEXT_LEN
    // however short the address is.
    if (pIP == nullptr || dwIPLen < LINK_ADDR_TEXT_LEN)
        return FALSE;
    memcpy(pIP, m_szServerIP, LINK_ADDR_TEXT_LEN);
    if (pPort != nullptr)
        *pPort = m_wServerPort;
    return TRUE;
}

// Asks the socket and not the stored members, so unlike GetRemoteAddr it fails once the link is
// closed; pIP is then not written.
BOOL CLinkBase::GetLocalAddr(char* pIP, u16* pPort, u32 dwIPLen)
{
    if (pIP == nullptr || dwIPLen < LINK_ADDR_TEXT_LEN)
        return FALSE;
    ZEM_ADDR_T stLocal;
    if (ZEM_GetAddrBySockFd(m_socket.load(), &stLocal, nullptr) != 0)
        return FALSE;
    ZEM_GetAddrStringEx(&stLocal, pIP, dwIPLen);
    if (pPort != nullptr)
        *pPort = ZEM_GetAddrPort(&stLocal);
    return TRUE;
}

// Closes nothing by itself: a later CloseLink or Cleanup sees the flag and drops the connection
// without sending queued data. The flag also stays on through ResetConnect.
void CLinkBase::SetLinkForceClose()
{
    m_bForceClose.store((u32)1);
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::SetLinkForceClose", LogPtr(this));
}

// Notes that the peer ended the connection. RecvData refuses from now on, and CloseLink skips the
// wait in Stop; the socket stays open until then.
void CLinkBase::SetServerClosed()
{
    m_bStart.store((u32)0);
    m_bServerClosed.store((u32)1);
}

// Lets go of the socket without closing it, so whoever holds the handle must close it. Both this
// link and m_LinkAsyncIO have to forget it, or one of them could still close it later.
void CLinkBase::RestSocketByNoClose()
{
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkBase::RestSocketByNoClose", LogPtr(this));
    m_socket.store((ZEM_SOCKET)ZEM_INVALID_SOCKET);
    m_LinkAsyncIO.ForgetSocket();
}

BOOL CLinkBase::SetBuffSize(u32 dwSndMult, u32 dwRcvMult)
{
    if (m_socket.load() == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::CloseLink, SetBuffSize Failed, Invalid m_socket[%d]", LogPtr(this),
                  (i32)m_socket.load());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    u32 dwSnd = 0, dwRcv = 0;
    ZEM_GetBuffSize(m_socket.load(), &dwSnd, &dwRcv);
    // 0 keeps the current size, 1 to 1023 multiplies it, and 1024 or more is a size in bytes. With
    // 8192 in use, 4 gives 32768 and 65536 gives 65536.
    u32 nSend = dwSndMult >= 1024 ? dwSndMult : dwSndMult > 0 ? dwSnd * dwSndMult : dwSnd;
    u32 nRecv = dwRcvMult >= 1024 ? dwRcvMult : dwRcvMult > 0 ? dwRcv * dwRcvMult : dwRcv;
    if (ZEM_SetBuffSize(m_socket.load(), nSend, nRecv) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkBase::CloseLink, ZEM_SetBuffSize Failed, m_socket[%d], nSendSize[%d], nRecvSize[%d], "
                  "syserror[%d]",
                  LogPtr(this), (i32)m_socket.load(), nSend, nRecv, ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

// Looks up the adapter by local address: the configured one when binding is enabled, otherwise the
// one stored from the socket. Only the address of the link's family is filled in, and m_bIPv6 says
// which one counts.
BOOL CLinkBase::GetMacAddr(u8* pMACAddr)
{
    if (pMACAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::GetMacAddr, NULL == pMACAddr", LogPtr(this));
        return FALSE;
    }
    u8 byIP6[16] = {0};
    u32 dwIPv4 = 0;
    if (m_bIPv6)
    {
        if (LinkGlue_IsEnableBind())
            LinkGlue_GetLocalIPv6(byIP6);
        else
            ZEM_GetAddr6(&m_stLocalAddr, byIP6);
    }
    else if (LinkGlue_IsEnableBind())
    {
        char szIP[16] = {0};
        LinkGlue_GetLocalIPv4Str(szIP);
        ZEM_InetPton(szIP, &dwIPv4);
    }
    else
    {
        ZEM_GetAddr4(&m_stLocalAddr, &dwIPv4);
    }
    if (!LinkGlue_GetLocalMac(pMACAddr, byIP6, dwIPv4, m_bIPv6))
    {
        Log_Write(LOG_LEVEL_ERR, m_bIPv6 ? "[0x%lX]CLinkBase::GetMacAddr, GetIPv6Addr Failed"
                                         : "[0x%lX]CLinkBase::GetMacAddr, GetIPv4Addr Failed",
                  LogPtr(this));
        return FALSE;
    }
    return TRUE;
}

BOOL CLinkBase::GetIPAddrInfo(LOCAL_IP_INFO* pInfo)
{
    if (pInfo == nullptr)
        return FALSE;
    memset(pInfo, 0, sizeof(*pInfo));
    // A missing MAC address does not fail the call; the final return gives TRUE whatever bMac
    // holds. Only an unreadable IP address, or a null pInfo, gives FALSE.
    BOOL bMac = GetMacAddr(pInfo->byMAC);
    pInfo->byIPv6Flag = (u8)m_bIPv6;
    if (m_bIPv6)
    {
        if (LinkGlue_IsEnableBind())
            LinkGlue_GetLocalIPv6(pInfo->byIPv6);
        else if (ZEM_GetAddr6(&m_stLocalAddr, pInfo->byIPv6) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::GetIPAddrInfo, GetIPv6Addr Failed", LogPtr(this));
            return FALSE;
        }
    }
    else
    {
        u32 dwAddr = 0;
        if (LinkGlue_IsEnableBind())
        {
            char szIP[16] = {0};
            LinkGlue_GetLocalIPv4Str(szIP);
            ZEM_InetPton(szIP, &dwAddr);
        }
        else if (ZEM_GetAddr4(&m_stLocalAddr, &dwAddr) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkBase::GetIPAddrInfo, GetIPv4Addr Failed", LogPtr(this));
            return FALSE;
        }
        pInfo->dwIPv4 = ZEM_Ntohl(dwAddr);
    }
    return bMac || TRUE;
}

} // namespace Ostrix
