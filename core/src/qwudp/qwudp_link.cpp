// QW stream link: listening, accepted and client forms of the stream over
// one UDP socket, with set-up, heartbeats, fin and the upper-data channel.
#include "qwudp/qwudp_link.h"

#include <new>
#include <strings.h>
#include <cstring>

#include "base/utils/core_utils.h"
#include "core_errors.h"
#include "log_write.h"
#include "qwudp/qwudp_command.h"
#include "qwudp/qwudp_link_mgr.h"
#include "qwudp/qwudp_socket.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

// Runtime address of a caller's address (a colon selects IPv6).
BOOL MakeZemAddr(const QWUDP_SOCK_ADDR* pAddr, ZEM_ADDR_T* pZem, char* pIP128)
{
    // Both buffers must hold 128 bytes, as the whole array is copied. The last byte is then
    // overwritten, so a text that arrives without a terminator still ends inside the buffer before
    // strchr and Utils_MakeAddr read it.
    memcpy(pIP128, pAddr->szIP, 128);
    pIP128[127] = '\0';
    memset(pZem, 0, sizeof(*pZem));
    const i32 iFamily = strchr(pIP128, ':') != nullptr ? ZEM_AF_INET6 : ZEM_AF_INET;
    return Utils_MakeAddr(iFamily, pIP128, pAddr->wPort, pZem) == 0;
}

} // namespace

// A new link is inert: the stop flag is up, the mode is -1 and so fails every mode check, and the
// father is -1, which means "not an accepted link". Start gives it a mode and its resources.
CQWUDPLink::CQWUDPLink()
    : m_iLinkCount(0), m_Socket(ZEM_INVALID_SOCKET), m_bStopRecv(TRUE), m_bStopClaimed(FALSE), m_hRecvThread(0),
      m_fnRecvDataCB(nullptr), m_pRecvUserData(nullptr), m_poQWStream(nullptr), m_poQWClientStream(nullptr),
      m_wRemotePort(0), m_iQWUDPHandle(-1), m_enumMode(-1), m_bSocketFromFather(FALSE), m_dwFatherLink(-1),
      m_bFinSent(FALSE), m_bFinRecv(FALSE), m_bFinRetRecv(FALSE), m_bSendFailReported(FALSE), m_dwRemoteLink(0),
      m_dwRecognizeCode(0), m_bKeepAliveTimeout(FALSE), m_dwKeepLiveTick(0), m_dwUpperDataLength(0), m_SemSignal(0),
      m_bSemCreated(FALSE), m_bLockCreated(FALSE), m_dwLastCheckTick(0)
{
    // A table entry has three forms. -1 is free, a value of 0 or more is the handle of a live
    // child, and a value below -1 is a child its user has closed, held as -handle - 2. Handle 0
    // becomes -2 and handle 5 becomes -7, so no closed child can look like a free entry.
    for (auto& e : m_aLinkHandle)
        e.store(-1);
    memset(m_szRemoteIP, 0, sizeof(m_szRemoteIP));
    memset(&m_stRemoteZem, 0, sizeof(m_stRemoteZem));
    memset(m_abyUpperData, 0, sizeof(m_abyUpperData));
    memset(&m_csLock, 0, sizeof(m_csLock));
}

// Stop may already have run by now. It clears each pointer, flag and handle it releases, so a
// second run finds nothing left to free.
CQWUDPLink::~CQWUDPLink()
{
    Stop();
}

// Builds one of two forms, chosen by dwCreateMark. A non-zero mark makes a listening or client
// link that owns its socket. Zero makes an accepted link, which has only a stream here and gets
// the listener's socket later through SetSocket. Failures after the mutex exists go through Stop,
// which copes with a half-built link.
BOOL CQWUDPLink::Start(void* pParams)
{
    const i32 iSelf = GetIndex();
    // The created flags let a repeated Start keep the mutex and semaphore it already has. They
    // also tell Stop which of the two really exist and must be destroyed.
    if (!m_bLockCreated)
    {
        if (ZEM_MutexCreate(&m_csLock) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Start, ZEM_MutexCreate m_csLock Failed, syserror[%d]", iSelf,
                      ZEM_GetSystemLastError());
            return FALSE;
        }
        m_bLockCreated = TRUE;
    }
    if (!m_bSemCreated)
    {
        if (ZEM_SemCreate(&m_SemSignal, 0) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Start, ZEM_SemCreate m_SemSignal Failed, syserror[%d]", iSelf,
                      ZEM_GetSystemLastError());
            Stop();
            return FALSE;
        }
        m_bSemCreated = TRUE;
    }
    const QWUDP_CREATE_RECORD* pRecord = (const QWUDP_CREATE_RECORD*)pParams;
    if (pRecord == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Start, pParams is NULL", iSelf);
        Stop();
        return FALSE;
    }
    m_enumMode = pRecord->stCond.enumMode;
    if (m_enumMode != ENUM_QWUDP_MODE_SERVER && m_enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Start, Invalid m_enumMode[%d]", iSelf, m_enumMode);
        Stop();
        return FALSE;
    }
    const BOOL bFatherLink = pRecord->dwCreateMark != 0;
    if (bFatherLink)
    {
        // A socket or stream left from an earlier Start is kept. CreateSocket runs only when there
        // is no socket, and each stream below is made only when its pointer is null, then given
        // the socket at once.
        BOOL bOk = m_Socket != ZEM_INVALID_SOCKET || CreateSocket(pRecord->stCond.iAf);
        if (bOk && m_enumMode == ENUM_QWUDP_MODE_CLIENT && m_poQWClientStream == nullptr)
        {
            m_poQWClientStream = new (std::nothrow) CQWClientStream();
            if (m_poQWClientStream == nullptr)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::FartherStart, new CQWClientStream Failed, size[%d]", iSelf,
                          (i32)sizeof(CQWClientStream));
                bOk = FALSE;
            }
            else
            {
                Log_Write(LOG_LEVEL_DBG, "[%d]CQWUDPLink::FartherStart, new CQWClientStream SUCC, m_poQWClientStream[0x%lX]",
                          iSelf, LogPtr(m_poQWClientStream));
                m_poQWClientStream->SetSocket(m_Socket);
            }
        }
        if (bOk && m_enumMode == ENUM_QWUDP_MODE_SERVER && m_poQWStream == nullptr)
        {
            m_poQWStream = new (std::nothrow) CQWUDPStream();
            if (m_poQWStream == nullptr)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::FartherStart, new CQWUDPStream Failed, size[%d]", iSelf,
                          (i32)sizeof(CQWUDPStream));
                bOk = FALSE;
            }
            else
            {
                Log_Write(LOG_LEVEL_DBG, "[%d]CQWUDPLink::FartherStart, new CQWUDPStream SUCC, m_poQWStream[0x%lX]", iSelf,
                          LogPtr(m_poQWStream));
                m_poQWStream->SetSocket(m_Socket);
            }
        }
        if (!bOk)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Start, FartherStart Failed", iSelf);
            Stop();
            return FALSE;
        }
    }
    else
    {
        // An accepted link is the server side whatever mode the record asked for. No socket is
        // opened on this path, so the address family in the record is not used.
        m_enumMode = ENUM_QWUDP_MODE_SERVER;
        BOOL bOk = TRUE;
        // Unlike the branch above, an existing stream is an error here: an accepted link serves
        // one peer and does not take over an older stream.
        if (m_poQWStream != nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::NewQWStream, NULL != m_poQWStream", iSelf);
            bOk = FALSE;
        }
        else
        {
            m_poQWStream = new (std::nothrow) CQWUDPStream();
            if (m_poQWStream == nullptr)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::NewQWStream, new CQWUDPStream Failed, size[%d]", iSelf,
                          (i32)sizeof(CQWUDPStream));
                bOk = FALSE;
            }
        }
        if (!bOk)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Start, NewQWStream Failed", iSelf);
            Stop();
            return FALSE;
        }
    }
    // Set only when all else has succeeded. Stop writes its trace line only for a handle of 0 or
    // more, so a first Start that fails leaves no stop trace, and the messages above use iSelf
    // instead.
    m_iQWUDPHandle = iSelf;
    Log_WriteTrace(QWL_TRACE_ID, "[%d]CQWUDPLink::Start, SUCC, m_iQWUDPHandle[%d], bFatherLink[%d]", iSelf,
                   m_iQWUDPHandle, bFatherLink);
    return TRUE;
}

BOOL CQWUDPLink::CreateSocket(i32 iAf)
{
    const i32 iSelf = GetIndex();
    m_Socket = ZEM_CreateSocket(iAf, ZEM_SOCK_DGRAM, 0);
    if (m_Socket == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::FartherStart, ZEM_CreateSocket Failed, syserror[%d]", iSelf,
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    // The socket must not block. Select can report a datagram that is gone by the time it is read,
    // and a blocking read would then hold the receive thread beyond its stop flag. RecvData
    // expects the would-block error for this case.
    if (ZEM_SetNonBlock(m_Socket, TRUE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::FartherStart, ZEM_SetNonBlock Failed, m_Socket[%d], syserror[%d]",
                  iSelf, (i32)m_Socket, ZEM_GetSystemLastError());
        ZEM_CloseSocket(m_Socket, FALSE);
        // Start tests for this value, so the handle must not keep the number of a closed socket.
        m_Socket = ZEM_INVALID_SOCKET;
        return FALSE;
    }
    return TRUE;
}

// Raises the stop flag without waiting. The compare-and-swap lets one caller win: the first gets
// TRUE and carries the shutdown on, later or concurrent callers get FALSE. WaitWorkEnd does the
// waiting.
BOOL CQWUDPLink::StopWork()
{
    BOOL bExpected = FALSE;
    if (!m_bStopClaimed.compare_exchange_strong(bExpected, TRUE))
        return FALSE;
    m_bStopRecv.store(TRUE);
    return TRUE;
}

// Blocks until RecvLoop has returned, then clears the handle so a second call does nothing. It
// must not run on the receive thread itself, for example from a user callback made there, because
// the thread would wait for its own end.
void CQWUDPLink::WaitWorkEnd()
{
    if (m_hRecvThread != 0)
    {
        ZEM_Thread_Wait(m_hRecvThread);
        m_hRecvThread = 0;
    }
}

// The order matters. The receive thread ends first, since it uses the streams, the socket and the
// child table. The children go next, while the socket they share is still open. Streams, socket,
// semaphore and mutex follow, the mutex last because CopyLinkHandles and DeleteHandle lock it.
BOOL CQWUDPLink::Stop()
{
    m_bStopRecv.store(TRUE);
    // Only its listening link destroys an accepted link, and it frees the
    // table entry itself: the accepted link takes no lock of the listening
    // link's slot, so the two slot locks are always taken in one order.
    m_dwFatherLink.store(-1);
    WaitWorkEnd();
    i32 aiHandles[QWL_MAX_CHILD];
    const i32 n = CopyLinkHandles(aiHandles);
    for (i32 i = 0; i < n; ++i)
    {
        // Turns a closed entry back into its handle: -7 gives 7 - 2 = 5. Live entries pass
        // unchanged, so children are destroyed whether or not their user has closed them.
        const i32 iHandle = aiHandles[i] < -1 ? -aiHandles[i] - 2 : aiHandles[i];
        CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
        if (pMgr != nullptr)
            pMgr->Destroy(iHandle);
        DeleteHandle(iHandle);
    }
    delete m_poQWStream;
    m_poQWStream = nullptr;
    delete m_poQWClientStream;
    m_poQWClientStream = nullptr;
    // An accepted link only borrows the listener's socket. Closing it here would cut off the
    // listener and all its other children.
    if (m_Socket != ZEM_INVALID_SOCKET && !m_bSocketFromFather)
        ZEM_CloseSocket(m_Socket, FALSE);
    m_Socket = ZEM_INVALID_SOCKET;
    if (m_bSemCreated)
        ZEM_SemDestroy(&m_SemSignal);
    m_bSemCreated = FALSE;
    if (m_bLockCreated)
        ZEM_MutexDestroy(&m_csLock);
    m_bLockCreated = FALSE;
    if (m_iQWUDPHandle >= 0)
        Log_WriteTrace(QWL_TRACE_ID, "[%d]CQWUDPLink::Stop, SUCC", m_iQWUDPHandle);
    return TRUE;
}

// Gives the link's own socket its local address. A client may bind too, but ConnectRemote does not
// ask for it.
BOOL CQWUDPLink::Bind(QWUDP_SOCK_ADDR* pstSockAddr)
{
    const i32 iSelf = GetIndex();
    if (pstSockAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Bind, NULL == pstSockAddr", iSelf);
        return FALSE;
    }
    ZEM_ADDR_T stAddr;
    char szIP[128];
    MakeZemAddr(pstSockAddr, &stAddr, szIP);
    if (m_enumMode != ENUM_QWUDP_MODE_SERVER && m_enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Bind, Invalid m_enumMode[%d]", iSelf, m_enumMode);
        return FALSE;
    }
    if (ZEM_Bind(m_Socket, &stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Bind, ZEM_Bind Failed, m_Socket[%d], syserror[%d]", iSelf,
                  (i32)m_Socket, ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

// Starts serving on a bound socket. It needs the server stream that Start makes for a listening
// link, so a client link is refused with the resource error. A link that already has a receive
// thread is refused too, which keeps one reader per socket.
BOOL CQWUDPLink::Listen(void* pUserData, QWUDP_RECV_DATA_CB fnRecvCB)
{
    const i32 iSelf = GetIndex();
    if (m_hRecvThread != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Listen, Invalid m_hRecvThread[%d]", iSelf, (i32)(m_hRecvThread != 0));
        return FALSE;
    }
    if (fnRecvCB == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Listen, NULL == fnRecvCB", iSelf);
        return FALSE;
    }
    m_fnRecvDataCB.store(fnRecvCB);
    m_pRecvUserData.store(pUserData);
    if (m_poQWStream == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Listen, NULL == m_poQWStream", iSelf);
        return FALSE;
    }
    m_poQWStream->SetRecvCallback(RecvDataCallback, this);
    // Must be lowered before the thread exists, because RecvLoop tests it first and would return
    // at once.
    m_bStopRecv.store(FALSE);
    m_hRecvThread = QWUDP_Thread_Create(RecvThreadProc, this, QWL_THREAD_STACK);
    if (m_hRecvThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::Listen, ZEM_Thread_Create Failed, syserror[%d]", iSelf,
                  ZEM_GetSystemLastError());
        // Without a thread nothing would call back, so the callback and the stop flag return to
        // their idle values and Listen can be tried again.
        m_fnRecvDataCB.store(nullptr);
        m_pRecvUserData.store(nullptr);
        m_bStopRecv.store(TRUE);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

// Opens the client stream in a fixed order: peer address, stream start, receive thread,
// recognition code, then the request itself. The call to the stream's ConnectRemote depends on the
// receive thread, which reads the peer's reply and hands it to ParseSynRet.
BOOL CQWUDPLink::ConnectRemote(QWUDP_SOCK_ADDR* pstSockAddr, u32 nTimeOut)
{
    const i32 iSelf = GetIndex();
    if (m_poQWClientStream == nullptr || pstSockAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ConnectRemote, Invalid Param, m_poQWClientStream[0x%lX], pstSockAddr[0x%lX]",
                  iSelf, LogPtr(m_poQWClientStream), LogPtr(pstSockAddr));
        return FALSE;
    }
    char szIP[128];
    MakeZemAddr(pstSockAddr, &m_stRemoteZem, szIP);
    memcpy(m_szRemoteIP, szIP, sizeof(m_szRemoteIP));
    m_wRemotePort = pstSockAddr->wPort;
    m_poQWClientStream->SetRemoteAddr(&m_stRemoteZem);
    if (m_poQWClientStream->Start() != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ConnectRemote, m_poQWClientStream Start Failed, Addr[%s:%d]", iSelf,
                  m_szRemoteIP, m_wRemotePort);
        return FALSE;
    }
    // A thread left running by an earlier attempt is used again, so the socket never gets a second
    // reader here.
    if (m_hRecvThread == 0)
    {
        m_bStopRecv.store(FALSE);
        m_hRecvThread = QWUDP_Thread_Create(RecvThreadProc, this, QWL_THREAD_STACK);
        if (m_hRecvThread == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ConnectRemote, ZEM_Thread_Create Failed, syserror[%d]", iSelf,
                      ZEM_GetSystemLastError());
            m_bStopRecv.store(TRUE);
            m_poQWClientStream->Stop();
            return FALSE;
        }
    }
    // The code tells this attempt from an earlier one. It must be stored before the request goes
    // out, because ParseSynRet drops a reply with another code. The peer also uses it to tell a
    // repeated request from a new connection.
    m_dwRecognizeCode.store((u32)(ZEM_TimeNow() / 1000));
    // The own handle goes along as this side's link number. The peer's fin and fin reply carry it
    // back, and DispatchPacket compares it before acting on them.
    if (m_poQWClientStream->ConnectRemote(m_iQWUDPHandle, m_dwRecognizeCode.load(), nTimeOut) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUDPLink::ConnectRemote, m_poQWClientStream ConnectRemote Failed, m_iQWUDPHandle[%d], "
                  "Addr[%s:%d]",
                  iSelf, m_iQWUDPHandle, m_szRemoteIP, m_wRemotePort);
        m_poQWClientStream->Stop();
        return FALSE;
    }
    Log_WriteTrace(QWL_TRACE_ID, "[%d]CQWUDPLink::ConnectRemote, SUCC, m_iQWUDPHandle[%d], Addr[%s:%d]", iSelf,
                   m_iQWUDPHandle, m_szRemoteIP, m_wRemotePort);
    return TRUE;
}

u32 CQWUDPLink::RecvThreadProc(void* pParam)
{
    CQWUDPLink* p = (CQWUDPLink*)pParam;
    if (p != nullptr)
        p->RecvLoop();
    return 0;
}

// The body of the one thread that reads the socket. Each pass does the keep-alive work when due,
// then waits briefly for one datagram. The wait is bounded by QWL_RECV_WAIT_MS, so a raised stop
// flag is seen soon even on a silent socket.
void CQWUDPLink::RecvLoop()
{
    u8 abyBuf[QWL_RECV_BUF];
    while (!m_bStopRecv.load())
    {
        const u32 dwNow = ZEM_GetTimeTick();
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 0x20, or 32 ms.
        if (dwNow - m_dwLastCheckTick > QWL_KEEPALIVE_CHECK_MS)
        {
            if (m_enumMode == ENUM_QWUDP_MODE_CLIENT)
                CheckDoKeepLive(dwNow);
            else
                SweepChildren(dwNow);
            m_dwLastCheckTick = dwNow;
        }
        ZEM_ADDR_T stFrom;
        memset(&stFrom, 0, sizeof(stFrom));
        const i32 iSize = RecvData(abyBuf, (i32)sizeof(abyBuf), &stFrom);
        if (iSize > 0)
        {
            // Zero means "restart the silence count": the next check writes its own tick here.
            // Silence is thus counted from the first check after the last packet, which can be up
            // to one check interval later than the packet. A listener does this per child in
            // DispatchPacket instead.
            if (m_enumMode == ENUM_QWUDP_MODE_CLIENT)
                m_dwKeepLiveTick.store(0);
            if (QWS_IsStreamPacket(abyBuf, (u32)iSize))
            {
                DispatchPacket(abyBuf, (u32)iSize, &stFrom);
            }
            else
            {
                // A datagram that is not a stream packet goes to the user as it is, with data type
                // 0 and handle 0 because it belongs to no link. Record and buffer live on this
                // thread's stack and the buffer is reused on the next pass, so the callback must
                // copy what it wants to keep.
                QWUDP_RECV_DATA_CB fn = m_fnRecvDataCB.load();
                if (fn != nullptr)
                {
                    QWUDP_RECV_DATA stData;
                    memset(&stData, 0, sizeof(stData));
                    stData.dwMsgType = 0;
                    stData.enumDataType = 0;
                    stData.iQWUDPHandle = 0;
                    QWUDP_AddrText(&stFrom, stData.szIP, sizeof(stData.szIP), &stData.wPort);
                    stData.pData = abyBuf;
                    stData.dwDataLen = (u32)iSize;
                    fn(m_pRecvUserData.load(), &stData);
                }
            }
            continue;
        }
        // Reached only when nothing was read, so datagrams already waiting are handled before a
        // timed-out client link ends its loop. The thread handle stays set until WaitWorkEnd
        // collects it.
        if (m_bKeepAliveTimeout.load())
            m_bStopRecv.store(TRUE);
        // A failing select returns at once, and without this pause the loop would spin at full
        // speed on a broken socket.
        if (iSize < 0)
            ZEM_Sleep(QWL_RECV_WAIT_MS);
    }
}

// One datagram within QWL_RECV_WAIT_MS: its length, 0 for nothing, -1 on an error.
i32 CQWUDPLink::RecvData(u8* pBuf, i32 iSize, ZEM_ADDR_T* pFrom)
{
    // The set and the time limit are rebuilt on every call, since select may change both.
    ZEM_FD_SET_T stRead;
    ZEM_FdZero(&stRead);
    ZEM_FdSet(m_Socket, &stRead);
    ZEM_TIMEVAL_T tv;
    tv.tv_sec = 0;
    // Milliseconds to microseconds. With tv_sec at 0 the wait constant has to stay below 1000, as
    // this field must be less than one million.
    tv.tv_usec = QWL_RECV_WAIT_MS * 1000;
    const i32 iSelectLen = ZEM_Select(0, &stRead, nullptr, nullptr, &tv);
    if (iSelectLen < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SocketPoll, ZEM_Select Failed, iSelectLen[%d], m_Socket[%d], syserror[%d]",
                  m_iQWUDPHandle, iSelectLen, (i32)m_Socket, ZEM_GetSystemLastError());
        return -1;
    }
    if (iSelectLen == 0)
        return 0;
    const i32 iRet = ZEM_RecvFrom(m_Socket, pBuf, iSize, pFrom);
    if (iRet >= 0)
        return iRet;
    const u32 dwError = ZEM_GetSystemLastError();
    // Neither error ends the link. Would-block means the datagram seen by select is gone. A
    // connection reset on a UDP socket reports that an earlier send found no receiver, which says
    // nothing about the other peers. Both count as "nothing arrived", after a pause.
    if (dwError == ZEM_WSAEWOULDBLOCK || dwError == ZEM_WSAECONNRESET)
    {
        ZEM_Sleep(QWL_RECV_WAIT_MS);
        return 0;
    }
    if (dwError == ZEM_WSAEMSGSIZE)
    {
        // Larger than any packet: dropped, the next one is read at once.
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::RecvData, Oversize Datagram Dropped, m_Socket[%d], dwBufLen[%d]",
                  m_iQWUDPHandle, (i32)m_Socket, iSize);
        return 0;
    }
    Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::RecvData, ZEM_RecvFrom iSize[%d], m_Socket[%d], syserror[%d]",
              m_iQWUDPHandle, iRet, (i32)m_Socket, dwError);
    return iRet;
}

// The packet type is the byte at offset 2, hence the minimum of three bytes. The result is 0 to
// 255, and -1 marks a packet too short to have a type.
i32 CQWUDPLink::GetQWUdpDataType(const u8* pData, u32 dwDataLen)
{
    if (pData == nullptr || dwDataLen < 3)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::GetQWUdpDataType, Invalid Param, pData[0x%lX], dwDataLen[%d]", -1,
                  LogPtr(pData), dwDataLen);
        return -1;
    }
    return pData[2];
}

// The link number is the 16-bit field at offset 4, so six bytes are needed. It is the number the
// receiving side gave out: on a server the child's handle, on a client its own. The result is 0 to
// 65535, or -1.
i32 CQWUDPLink::GetControlRemoteLink(const u8* pData, u32 dwDataLen)
{
    if (pData == nullptr || dwDataLen < 6)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::GetControlRemoteLink, Invalid Param, pData[0x%lX], dwDataLen[%d]", -1,
                  LogPtr(pData), dwDataLen);
        return -1;
    }
    return QWS_Get16(pData + 4);
}

// Reads the same field at offset 4 as GetControlRemoteLink, so both return the same number for the
// same packet.
i32 CQWUDPLink::GetDataLocalLink(const u8* pData, u32 dwDataLen)
{
    if (pData == nullptr || dwDataLen < 6)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::GetDataLocalLink, Invalid Param, pData[0x%lX], dwDataLen[%d]", -1,
                  LogPtr(pData), dwDataLen);
        return -1;
    }
    return QWS_Get16(pData + 4);
}

// Compares port and address text. Letter case is ignored because the hexadecimal digits of an IPv6
// address may be written either way.
BOOL CQWUDPLink::IsSameRemote(const char* pIP, u16 wPort)
{
    return wPort == m_wRemotePort && strncasecmp(pIP, m_szRemoteIP, sizeof(m_szRemoteIP)) == 0;
}

// Turns a link number from a packet into a child. The number comes from the network, so it must
// name another link whose father is this listener and whose peer address is the packet's source.
// The caller must hold the guard of slot iHandle and may use the pointer only as long as it does.
CQWUDPLink* CQWUDPLink::ChildOf(i32 iHandle, const char* pIP, u16 wPort)
{
    if (iHandle < 0 || iHandle == m_iQWUDPHandle)
        return nullptr;
    CQWUDPLink* pChild = QWUDP_GetMember<CQWUDPLink>(iHandle);
    if (pChild == nullptr || pChild->m_dwFatherLink.load() != m_iQWUDPHandle || !pChild->IsSameRemote(pIP, wPort))
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CQWUDPLink::DispatchPacket, Not A Link Of This Listener, iLink[%d], Addr[%s:%d]",
                  m_iQWUDPHandle, iHandle, pIP, wPort);
        return nullptr;
    }
    return pChild;
}

// Routes one stream packet by its type byte. On a listener, heartbeats, data and fins go to the
// child named in the packet, found under its slot guard. On a client there is only the link
// itself. Packets that do not fit the mode or the child are dropped without an answer.
void CQWUDPLink::DispatchPacket(const u8* pData, u32 dwLen, const ZEM_ADDR_T* pFrom)
{
    if (QWUDP_GetLinkMgr() == nullptr || dwLen < QWS_MIN_DISPATCH)
        return;
    char szIP[128];
    u16 wPort = 0;
    QWUDP_AddrText(pFrom, szIP, sizeof(szIP), &wPort);
    const BOOL bClient = m_enumMode == ENUM_QWUDP_MODE_CLIENT;
    const i32 iLink = GetControlRemoteLink(pData, dwLen);
    switch (pData[2])
    {
        case QWS_TYPE_HEART:
        case QWS_TYPE_DATA:
        {
            if (bClient)
                return;
            CRWGuard oGuard(iLink);
            CQWUDPLink* pChild = oGuard.IsLocked() ? ChildOf(iLink, szIP, wPort) : nullptr;
            if (pChild == nullptr)
                return;
            // Any heartbeat or data packet proves that the peer is alive. Zero makes
            // ServerDoKeepAlive start a new silence count at its next check.
            pChild->m_dwKeepLiveTick.store(0);
            if (pData[2] == QWS_TYPE_HEART)
                pChild->SendHeart(QWS_TYPE_HEART_RET);
            else if (pChild->m_poQWStream != nullptr)
                pChild->m_poQWStream->PushDateToGetStreamCB(pData, 2, dwLen, 0);
            return;
        }
        case QWS_TYPE_HEART_RET:
            m_dwKeepLiveTick.store(0);
            return;
        case QWS_TYPE_ACK:
            ParseAck(pData, dwLen);
            return;
        case QWS_TYPE_NEW_LINK:
            if (!bClient)
                ParseNewLink(pData, dwLen, pFrom);
            return;
        case QWS_TYPE_NEW_LINK_RET:
            ParseSynRet(pData, dwLen);
            return;
        case QWS_TYPE_FIN:
        case QWS_TYPE_FIN_RET:
        {
            if (bClient)
            {
                // A client has no table to search, so it checks the number and the source address
                // against its own before a fin may end the stream.
                if (iLink != m_iQWUDPHandle || !IsSameRemote(szIP, wPort))
                    return;
                if (pData[2] == QWS_TYPE_FIN)
                    DoFin(pData, dwLen);
                else
                    ParseFinRet(pData, dwLen);
                return;
            }
            // The guard lasts to the end of the case. DoFin therefore makes its stop callback on
            // the listener's receive thread with the child's slot still guarded.
            CRWGuard oGuard(iLink);
            CQWUDPLink* pChild = oGuard.IsLocked() ? ChildOf(iLink, szIP, wPort) : nullptr;
            if (pChild == nullptr)
                return;
            if (pData[2] == QWS_TYPE_FIN)
                pChild->DoFin(pData, dwLen);
            else
                pChild->ParseFinRet(pData, dwLen);
            return;
        }
        case QWS_TYPE_UPPER_DATA:
            ParseUpperData(pData, dwLen);
            return;
        default:
            return;
    }
}

// Accepts a new peer, or answers a known one again. It first looks for a child with the same
// address, then creates a link, enters it in the table, sets it up and replies. Each failure after
// creation destroys the new link. An accepted link ignores the request, as only a link without a
// father has children.
void CQWUDPLink::ParseNewLink(const u8* pData, u32 dwLen, const ZEM_ADDR_T* pFrom)
{
    CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
    QWS_NEW_LINK_INFO stInfo;
    if (pMgr == nullptr || m_dwFatherLink.load() >= 0 || !QWS_ReadNewLink(pData, dwLen, &stInfo))
        return;
    QWUDP_SOCK_ADDR stA;
    memset(&stA, 0, sizeof(stA));
    QWUDP_AddrText(pFrom, stA.szIP, sizeof(stA.szIP), &stA.wPort);
    i32 aiHandles[QWL_MAX_CHILD];
    // Works on a copy of the table, because DestroyChild below takes the table mutex and changes
    // the entries.
    const i32 n = CopyLinkHandles(aiHandles);
    for (i32 i = 0; i < n; ++i)
    {
        const i32 iChild = aiHandles[i];
        // Free entries are not copied, so a negative value here is a child its user has closed. It
        // is left for SweepChildren and does not answer for its peer any more.
        if (iChild < 0)
            continue;
        BOOL bStale = FALSE;
        {
            CRWGuard oGuard(iChild);
            CQWUDPLink* pChild = oGuard.IsLocked() ? QWUDP_GetMember<CQWUDPLink>(iChild) : nullptr;
            if (pChild == nullptr || !pChild->IsSameRemote(stA.szIP, stA.wPort))
                continue;
            // The same address with the same code is a repeat of a request already accepted, as
            // happens when the reply was lost. Sending the reply again is enough, and a second
            // child for the same stream would be wrong.
            if (pChild->m_dwRecognizeCode.load() == stInfo.dwCode)
            {
                SendInitAck(pChild, stInfo.wLink, pFrom);
                return;
            }
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CQWUDPLink::CheckSameRemote, Failed, m_iQWUDPHandle[%d], m_dwRemoteLink[%d], "
                      "dwRecognizeCode[%u] != m_dwRecognizeCode[%u]",
                      m_iQWUDPHandle, iChild, pChild->m_dwRemoteLink.load(), stInfo.dwCode,
                      pChild->m_dwRecognizeCode.load());
            // The same address with another code means that the peer has started afresh. The old
            // child is only marked here and is destroyed after the block, when its slot guard has
            // been released.
            bStale = TRUE;
        }
        if (bStale)
        {
            DestroyChild(iChild, FALSE);
            break;
        }
    }
    // Tested before a link is created, so an oversized window costs no slot and no stream. The
    // peer gets no reply.
    if (stInfo.dwWindow > QWS_MAX_REMOTE_WND)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseNewLink, Invalid dwWindow[%u] > %u, Addr[%s:%d], Refused",
                  m_iQWUDPHandle, stInfo.dwWindow, (u32)QWS_MAX_REMOTE_WND, stA.szIP, stA.wPort);
        return;
    }
    QWUDP_CREATE_RECORD stRecord;
    memset(&stRecord, 0, sizeof(stRecord));
    stRecord.stCond.iAf = ZEM_AF_INET;
    stRecord.stCond.enumType = ENUM_QWUDP_TYPE_STREAM;
    stRecord.stCond.enumMode = ENUM_QWUDP_MODE_SERVER;
    // Selects the accepted form in Start: a server stream without a socket of its own.
    stRecord.dwCreateMark = 0;
    const i32 iNew = pMgr->Create(&stRecord);
    if (iNew < 0)
        return;
    BOOL bStored = FALSE;
    zem::zem_guard oLock(&m_csLock);
    if (oLock.IsLocked())
    {
        for (auto& e : m_aLinkHandle)
        {
            // Finding and filling a free entry happen under one lock, so CloseChildLink and
            // FreeEntry cannot change the table in between. The counter goes up here and down in
            // FreeEntry, once per entry.
            if (e.load() == -1)
            {
                e.store(iNew);
                m_iLinkCount.fetch_add(1);
                bStored = TRUE;
                break;
            }
        }
        // The guard object lives to the end of the function, but DestroyChild below reaches
        // FreeEntry, which locks the same mutex. It is therefore released as soon as the entry is
        // written.
        oLock.release();
        if (!bStored)
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseNewLink, m_aLinkHandle is Full, Destroy iQWUDPHandle[%d]",
                      m_iQWUDPHandle, iNew);
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseNewLink, m_csLock Lock Failed, syserror[%d], iQWUDPHandle[%d]",
                  m_iQWUDPHandle, ZEM_GetSystemLastError(), iNew);
    }
    if (!bStored)
    {
        // The handle never got into the table, so destroying the link is enough and no entry has
        // to be freed.
        pMgr->Destroy(iNew);
        return;
    }
    BOOL bInit = FALSE;
    {
        CRWGuard oGuard(iNew);
        CQWUDPLink* pChild = oGuard.IsLocked() ? QWUDP_GetMember<CQWUDPLink>(iNew) : nullptr;
        if (pChild != nullptr)
        {
            pChild->SetRecvDataCallback(m_fnRecvDataCB.load(), m_pRecvUserData.load());
            // ChildOf and SweepChildren accept a child only when its father is this handle, so
            // without this call the child would get no packets and no keep-alive check.
            pChild->SetFatherLink(m_iQWUDPHandle);
            pChild->SetRemoteLink(stInfo.wLink);
            pChild->SetRecognizeCode(stInfo.dwCode);
            const BOOL bPool = pChild->SetRemoteWndSize(stInfo.dwWindow);
            pChild->SetSocket(m_Socket);
            pChild->SetRemoteIP(&stA);
            // The reply is sent only when the window was accepted and the stream reports itself
            // ready. A peer that gets the reply may start sending at once.
            bInit = bPool && pChild->CheckQWStreamInit();
            if (bInit)
                SendInitAck(pChild, stInfo.wLink, pFrom);
        }
        Log_Write(LOG_LEVEL_DBG,
                  "[%d]CQWUDPLink::ParseNewLink, New QWUDP Link iQWUDPHandle[%d], dwRecognizeCode[%d], bInitQWUdp[%d]",
                  m_iQWUDPHandle, iNew, stInfo.dwCode, bInit);
    }
    if (!bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseNewLink, InitQWUDP Failed, Destroy iQWUDPHandle[%d]",
                  m_iQWUDPHandle, iNew);
        DestroyChild(iNew, FALSE);
    }
}

// Tells the peer which number to use: the child's handle, cut to 16 bits, which comes back at
// offset 4 of the peer's packets. It is sent to the source of the request through the listener's
// socket. A failed send keeps the child, and a repeated request brings another reply.
void CQWUDPLink::SendInitAck(CQWUDPLink* pChild, u16 wRemoteLink, const ZEM_ADDR_T* pTo)
{
    u8 aby[QWS_NEW_LINK_RET_LEN];
    const u32 dwLen = QWS_WriteNewLinkRet(aby, (u16)pChild->m_iQWUDPHandle, wRemoteLink, pChild->m_dwRecognizeCode.load());
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUDPLink::SendInitAck, iLocalLink[%d], iRemoteLink[%d]", m_iQWUDPHandle,
              pChild->m_iQWUDPHandle, wRemoteLink);
    const i32 iSize = ZEM_SendTo(m_Socket, aby, (i32)dwLen, pTo);
    if (iSize != (i32)dwLen)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUDPLink::SendInitAck, ZEM_SendTo Failed, iSize[%d], m_Socket[%d], Addr[%s:%d], syserror[%d]",
                  m_iQWUDPHandle, iSize, (i32)m_Socket, pChild->m_szRemoteIP, pChild->m_wRemotePort,
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
}

// Completes the client's set-up on the receive thread. The reply must carry the code of the
// current attempt, so a late answer to an earlier one is ignored. The peer's link number is taken
// over only after the stream has accepted the reply, and later heartbeats and fins are addressed
// with it.
void CQWUDPLink::ParseSynRet(const u8* pData, u32 dwLen)
{
    if (m_enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseSynRet, Invalid m_enumMode[%d]", m_iQWUDPHandle, m_enumMode);
        return;
    }
    if (dwLen < QWS_NEW_LINK_RET_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseSynRet, Invalid Param, pData[0x%lX], dwDataLen[%d]", m_iQWUDPHandle,
                  LogPtr(pData), dwLen);
        return;
    }
    const u32 dwCode = QWS_Get32(pData + 16);
    if (dwCode != m_dwRecognizeCode.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseSynRet, dwRecognizeCode[%d] != m_dwRecognizeCode[%d]",
                  m_iQWUDPHandle, dwCode, m_dwRecognizeCode.load());
        return;
    }
    if (m_poQWClientStream == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseSynRet, m_poQWClientStream == NULL", m_iQWUDPHandle);
        return;
    }
    if (m_poQWClientStream->ParseSynRet(pData, dwLen) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseSynRet, m_poQWClientStream ParseSynRet Failed", m_iQWUDPHandle);
        return;
    }
    m_dwRemoteLink.store(m_poQWClientStream->GetRemoteLink());
}

// Acknowledgements matter only to the side that sends stream data, which is the client. The client
// stream does the work and this method checks mode and pointer.
void CQWUDPLink::ParseAck(const u8* pData, u32 dwLen)
{
    if (m_enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseAck, Invalid m_enumMode[%d]", m_iQWUDPHandle, m_enumMode);
        return;
    }
    if (m_poQWClientStream == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseAck, NULL == m_poQWClientStream", m_iQWUDPHandle);
        return;
    }
    if (m_poQWClientStream->ParseAck(pData, dwLen) != 0)
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseAck, m_poQWClientStream ParseAck Failed, dwDataLen[%d]",
                  m_iQWUDPHandle, dwLen);
}

// Ends the flow of data but keeps the stream objects. Stop deletes them later, after the receive
// thread has ended, so packets that still arrive find valid pointers.
void CQWUDPLink::StopStreams()
{
    if (m_poQWStream != nullptr)
        m_poQWStream->Stop();
    if (m_poQWClientStream != nullptr)
        m_poQWClientStream->StopSend();
}

// Handles the peer's end of stream. The code must match, so a fin left over from an earlier
// connection cannot end this one. The reply goes out before the streams stop and the user is told,
// so a slow callback does not delay it and make the peer repeat its fin.
void CQWUDPLink::DoFin(const u8* pData, u32 dwLen)
{
    if (dwLen < QWS_FIN_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::DoFin, Invalid Param, pData[0x%lX], dwDataLen[%d]", m_iQWUDPHandle,
                  LogPtr(pData), dwLen);
        return;
    }
    const u32 dwCode = QWS_Get32(pData + 12);
    if (dwCode != m_dwRecognizeCode.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::DoFin, dwRecognizeCode[%u] != m_dwRecognizeCode[%u]", m_iQWUDPHandle,
                  dwCode, m_dwRecognizeCode.load());
        return;
    }
    SendFinPacket(QWS_TYPE_FIN_RET);
    StopStreams();
    // A fin repeated because its reply was lost is answered, not reported again.
    if (!m_bFinRecv.exchange(TRUE))
        DeliverStop();
}

// Only sets the flag that ends the waiting loop of SendFin. The code is checked first, so a reply
// meant for an earlier connection does not cut the fin short.
void CQWUDPLink::ParseFinRet(const u8* pData, u32 dwLen)
{
    if (dwLen < QWS_FIN_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseFinRet, Invalid Param, pData[0x%lX], dwDataLen[%d]", m_iQWUDPHandle,
                  LogPtr(pData), dwLen);
        return;
    }
    const u32 dwCode = QWS_Get32(pData + 12);
    if (dwCode != m_dwRecognizeCode.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseFinRet, dwRecognizeCode[%u] != m_dwRecognizeCode[%u]",
                  m_iQWUDPHandle, dwCode, m_dwRecognizeCode.load());
        return;
    }
    m_bFinRetRecv.store(TRUE);
}

// Puts one message from the server into a single-message mailbox, which RecvFrom empties. The
// length is the state: 0 means empty. A packet with only a header is therefore refused, as a
// length of 0 could not mark the box as full.
void CQWUDPLink::ParseUpperData(const u8* pData, u32 dwLen)
{
    if (m_enumMode != ENUM_QWUDP_MODE_CLIENT)
        return;
    if (dwLen <= QWS_UPPER_HEAD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseUpperData, Invalid Param, pData[0x%lX], dwDataLen[%d]",
                  m_iQWUDPHandle, LogPtr(pData), dwLen);
        return;
    }
    if (dwLen > QWS_UPPER_HEAD_LEN + QWS_UPPER_MAX)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseUpperData, Invalid Param, dwDataLen[%d]", m_iQWUDPHandle, dwLen);
        return;
    }
    const u32 dwCode = QWS_Get32(pData + 6);
    if (dwCode != m_dwRecognizeCode.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::ParseUpperData, dwRecognizeCode[%u] != m_dwRecognizeCode[%u]",
                  m_iQWUDPHandle, dwCode, m_dwRecognizeCode.load());
        return;
    }
    // The box is still full, so the new message is dropped and the older one stays. Writing over
    // it could mix two messages while RecvFromUpperData is copying.
    if (m_dwUpperDataLength.load(std::memory_order_acquire) != 0)
        return;
    memcpy(m_abyUpperData, pData + QWS_UPPER_HEAD_LEN, dwLen - QWS_UPPER_HEAD_LEN);
    // The bytes are written first and the length is released after them. A reader that sees the
    // length through its acquire load also sees the whole message, without a mutex. Signalling
    // comes last, so a woken reader finds the length set.
    m_dwUpperDataLength.store(dwLen - QWS_UPPER_HEAD_LEN, std::memory_order_release);
    SignalUpper();
}

// Sends one datagram to the link's peer. Any size other than the full length counts as a failure
// and gives -1. pWho only names the calling step in the log.
i32 CQWUDPLink::SendPacket(const u8* pData, u32 dwLen, const char* pWho)
{
    const i32 iSize = ZEM_SendTo(m_Socket, pData, (i32)dwLen, &m_stRemoteZem);
    if (iSize != (i32)dwLen)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::%s, ZEM_SendTo Failed, m_Socket[%d], Addr[%s:%d], syserror[%d]",
                  m_iQWUDPHandle, pWho, (i32)m_Socket, m_szRemoteIP, m_wRemotePort, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return -1;
    }
    return iSize;
}

// Used for both the question and the answer. The link number is the peer's, so that it can find
// its own link, and the code identifies the connection.
void CQWUDPLink::SendHeart(u8 byType)
{
    u8 aby[QWS_HEART_LEN];
    const u32 dwLen = QWS_WriteHeart(aby, byType, (u16)m_dwRemoteLink.load(), m_dwRecognizeCode.load());
    SendPacket(aby, dwLen, byType == QWS_TYPE_HEART ? "SendHeart" : "SendHeartRet");
}

i32 CQWUDPLink::SendFinPacket(u8 byType)
{
    u8 aby[QWS_FIN_LEN];
    const u32 dwLen = QWS_WriteFin(aby, byType, (u16)m_dwRemoteLink.load(), m_dwRecognizeCode.load());
    return SendPacket(aby, dwLen, byType == QWS_TYPE_FIN ? "SendFin, 1" : "SendFinRet");
}

// Ends the sending side in one of three ways: a client repeats its fin until answered, an accepted
// link sends one, and a listener passes the call on to its children. The result is 0, or -1 when
// an accepted link could not send its fin.
BOOL CQWUDPLink::SendFin()
{
    if (m_enumMode == ENUM_QWUDP_MODE_CLIENT)
    {
        // The client ends the stream at once: the fin goes out until its reply comes.
        if (m_poQWClientStream == nullptr || !m_poQWClientStream->IsConnected() || m_bFinSent.exchange(TRUE))
            return 0;
        m_poQWClientStream->StopSend();
        // The reply is set by the receive thread, which must still be running. Without one the
        // loop takes about QWL_FIN_TRIES times QWL_FIN_STEP_MS. With a step of 20, for example,
        // each try would be ten sleeps of 2 ms, and a reply ends the wait within one sleep.
        for (i32 i = 0; i < QWL_FIN_TRIES && !m_bFinRetRecv.load(); ++i)
        {
            SendFinPacket(QWS_TYPE_FIN);
            for (i32 t = 0; t < QWL_FIN_STEP_MS && !m_bFinRetRecv.load(); t += 2)
                ZEM_Sleep(2);
        }
        return 0;
    }
    if (m_dwFatherLink.load() >= 0)
    {
        // Set before the streams stop, so ServerDoKeepAlive no longer reports a timeout for a
        // stream that this side has ended.
        m_bFinSent.store(TRUE);
        StopStreams();
        // A peer that ended the stream itself needs no fin.
        if (m_bFinRecv.load())
            return 0;
        return SendFinPacket(QWS_TYPE_FIN) < 0 ? -1 : 0;
    }
    i32 aiHandles[QWL_MAX_CHILD];
    const i32 n = CopyLinkHandles(aiHandles);
    for (i32 i = 0; i < n; ++i)
    {
        // Closed children are skipped. Live ones are called under their slot guard, and as each
        // has a father it takes the branch above, so the recursion is one level deep.
        if (aiHandles[i] < 0)
            continue;
        CRWGuard oGuard(aiHandles[i]);
        CQWUDPLink* pChild = oGuard.IsLocked() ? QWUDP_GetMember<CQWUDPLink>(aiHandles[i]) : nullptr;
        if (pChild != nullptr && pChild->m_dwFatherLink.load() == m_iQWUDPHandle)
            pChild->SendFin();
    }
    return 0;
}

// The two directions differ. A client hands stream data to its client stream, which needs a
// finished connection. An accepted link sends one short upper-data message as a single datagram,
// with no repeat if it is lost. The address and timeout arguments are ignored, as the peer is
// fixed.
i32 CQWUDPLink::SendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR*, u32)
{
    if (m_enumMode == ENUM_QWUDP_MODE_CLIENT)
    {
        if (m_poQWClientStream == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SendTo, NULL == m_poQWClientStream", m_iQWUDPHandle);
            return -1;
        }
        if (!m_poQWClientStream->IsConnected())
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SendTo, Not Connected, iBufLen[%d]", m_iQWUDPHandle, iBufLen);
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            return -1;
        }
        // A negative length is passed on as 0, so it cannot turn into a huge unsigned size.
        // Results below 1 go back to the caller unchanged.
        const i32 iSize = m_poQWClientStream->SendVideoData(pBuf, iBufLen > 0 ? (u32)iBufLen : 0);
        if (iSize < 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SendTo, SendVideoData Failed, iBufLen[%d], iSize[%d]", m_iQWUDPHandle,
                      iBufLen, iSize);
            return iSize;
        }
        // A result equal to the full length means that nothing was taken because the resend buffer
        // is full. It becomes -1 with the send error set, and other positive results are reported
        // as the whole length.
        if (iSize == iBufLen)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SendTo, Resend Buffer Full, Dropped, iBufLen[%d]", m_iQWUDPHandle,
                      iBufLen);
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            return -1;
        }
        return iBufLen;
    }
    if (pBuf == nullptr)
        return -1;
    // Keeps the message within the fixed stack buffer of SendUpperData, which relies on this check
    // and does none itself.
    if (iBufLen > QWS_UPPER_MAX || iBufLen < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SendHeartRet, Invalid iBufLen[%d]", m_iQWUDPHandle, iBufLen);
        return -1;
    }
    const i32 iSize = SendUpperData(pBuf, iBufLen);
    if (iSize < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SendTo, SendUpperData Failed, iBufLen[%d], iSize[%d]", m_iQWUDPHandle,
                  iBufLen, iSize);
        return -1;
    }
    return iBufLen;
}

i32 CQWUDPLink::SendUpperData(const void* pBuf, i32 iBufLen)
{
    u8 aby[QWS_UPPER_HEAD_LEN + QWS_UPPER_MAX];
    QWS_WriteUpperHead(aby, (u16)m_dwRemoteLink.load(), m_dwRecognizeCode.load());
    memcpy(aby + QWS_UPPER_HEAD_LEN, pBuf, (size_t)iBufLen);
    return SendPacket(aby, QWS_UPPER_HEAD_LEN + (u32)iBufLen, "SendUpperData");
}

// The held message when the buffer takes it (-1 and the message kept when
// it does not), 0 when none is held.
i32 CQWUDPLink::RecvFromUpperData(void* pBuf, i32 iBufLen)
{
    // Pairs with the release store in ParseUpperData: after a non-zero length is seen, the message
    // bytes are complete.
    const u32 dwLen = m_dwUpperDataLength.load(std::memory_order_acquire);
    if (dwLen == 0)
        return 0;
    if (pBuf == nullptr || iBufLen < (i32)dwLen)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::RecvFromUpperData, iBufCount[%d] < m_dwUpperDataLength[%d]",
                  m_iQWUDPHandle, iBufLen, dwLen);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return -1;
    }
    memcpy(pBuf, m_abyUpperData, dwLen);
    // Emptying the box comes after the copy. From this store on, the receive thread may write the
    // next message into the same buffer.
    m_dwUpperDataLength.store(0, std::memory_order_release);
    return (i32)dwLen;
}

// Takes a held message at once, or waits up to nTimeOut and looks once more. A result of 0 means
// that there is no message yet, and -1 means a wrong mode or a buffer that is too small. In the
// latter case the message stays for a call with a larger one.
i32 CQWUDPLink::RecvFrom(void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut)
{
    if (m_enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::RecvFrom, invalid m_enumMode[%d]", m_iQWUDPHandle, m_enumMode);
        return -1;
    }
    // The sender is always the connected peer, so the address is filled in even when no message
    // follows.
    if (pAddr != nullptr)
        *pAddr = m_stRemoteZem;
    i32 iOut = RecvFromUpperData(pBuf, iBufLen);
    if (iOut != 0)
        return iOut;
    WaitUpper(nTimeOut);
    iOut = RecvFromUpperData(pBuf, iBufLen);
    if (iOut < 0)
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::RecvFrom, RecvFromUpperData 2 failed, iOutSize[%d]", m_iQWUDPHandle,
                  iOut);
    return iOut;
}

void CQWUDPLink::SignalUpper()
{
    if (m_bSemCreated)
        ZEM_SemPost(&m_SemSignal);
}

BOOL CQWUDPLink::WaitUpper(u32 dwMs)
{
    if (!m_bSemCreated)
        return FALSE;
    return ZEM_SemTimedWait(&m_SemSignal, dwMs) == 0;
}

// On an accepted link this changes the listener's socket, and with it the buffers shared by all
// children.
BOOL CQWUDPLink::SetSockBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize)
{
    if (m_enumMode != ENUM_QWUDP_MODE_SERVER && m_enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetSockBuffSize, Invalid m_enumMode[%d]", m_iQWUDPHandle, m_enumMode);
        return FALSE;
    }
    if (ZEM_SetBuffSize(m_Socket, (u32)iSndBuffSize, (u32)iRcvBuffSize) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUDPLink::SetSockBuffSize, ZEM_SetBuffSize Failed, m_Socket[%d], syserror[%d], "
                  "iSndBuffSize[%d], iRcvBuffSize[%d]",
                  m_iQWUDPHandle, (i32)m_Socket, ZEM_GetSystemLastError(), iSndBuffSize, iRcvBuffSize);
        return FALSE;
    }
    return TRUE;
}

// Replaces the handle that names this link in log lines, in the records given to the user and in
// the comparisons of ChildOf and DispatchPacket.
void CQWUDPLink::SetAcceptIndex(i32 iIndex)
{
    m_iQWUDPHandle = iIndex;
    Log_WriteTrace(QWL_TRACE_ID, "[%d]CQWUDPLink::SetAcceptIndex, m_iQWUDPHandle[%d], Addr[%s:%d]", iIndex, iIndex,
                   m_szRemoteIP, m_wRemotePort);
}

// Marks a child as closed without destroying it. The receive thread destroys it at its next
// SweepChildren, so this call does not wait for that. The result is TRUE even if the handle is not
// in the table.
BOOL CQWUDPLink::CloseChildLink(i32 iQWUDPHandle)
{
    if (iQWUDPHandle < 0)
        return TRUE;
    zem::zem_guard oLock(&m_csLock);
    if (!oLock.IsLocked())
        return TRUE;
    for (auto& e : m_aLinkHandle)
    {
        if (e.load() == iQWUDPHandle)
        {
            // Handle 3 becomes -5, and SweepChildren gets 5 - 2 = 3 back.
            e.store(-iQWUDPHandle - 2);
            break;
        }
    }
    return TRUE;
}

// Frees the first entry that holds exactly iEntry and reports whether there was one. -1 is
// refused, since "freeing" a free entry would lower the counter for nothing. The search and the
// change share one lock.
BOOL CQWUDPLink::FreeEntry(i32 iEntry)
{
    zem::zem_guard oLock((iEntry == -1 || !m_bLockCreated) ? nullptr : &m_csLock);
    if (!oLock.IsLocked())
        return FALSE;
    BOOL bFound = FALSE;
    for (auto& e : m_aLinkHandle)
    {
        if (e.load() == iEntry)
        {
            e.store(-1);
            m_iLinkCount.fetch_sub(1);
            bFound = TRUE;
            break;
        }
    }
    return bFound;
}

void CQWUDPLink::DeleteHandle(i32 iHandle)
{
    if (!m_bLockCreated)
        return;
    // The user may close the child at any moment, so the entry can hold either form. The plain
    // handle is tried first, then the closed form: for handle 5 that is 5, then -7.
    if (!FreeEntry(iHandle))
        FreeEntry(-iHandle - 2);
}

// Takes a snapshot of the entries in use, live and closed. Callers can then destroy children,
// which changes the table, without holding the mutex. piOut must have room for QWL_MAX_CHILD
// values. Without the mutex the result is 0 entries.
i32 CQWUDPLink::CopyLinkHandles(i32* piOut)
{
    i32 n = 0;
    zem::zem_guard oLock(m_bLockCreated ? &m_csLock : nullptr);
    if (!oLock.IsLocked())
        return 0;
    for (auto& e : m_aLinkHandle)
    {
        const i32 v = e.load();
        if (v != -1)
            piOut[n++] = v;
    }
    return n;
}

// Counts table entries, so a child that is closed but not yet swept is still included.
i32 CQWUDPLink::GetLinkCount()
{
    return (i32)m_iLinkCount.load();
}

// Asks the system instead of remembering the bound port, so it also gives the port chosen by the
// system after a bind to port 0. A failure gives 0.
u16 CQWUDPLink::GetLocalPort()
{
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (ZEM_GetAddrBySockFd(m_Socket, &stAddr, nullptr) != 0)
        return 0;
    return ZEM_GetAddrPort(&stAddr);
}

// Destroys the link first and frees its entry after, so the entry stays taken while the link is
// being torn down. The caller must no longer hold the child's slot guard.
void CQWUDPLink::DestroyChild(i32 iHandle, BOOL bActiveClose)
{
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUDPLink::CheckDoKeepLive, Destroy, iAcceptHandle[%d], iHandle[%d], bActiveClose[%d]",
              m_iQWUDPHandle, iHandle, m_iQWUDPHandle, bActiveClose);
    CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
    if (pMgr != nullptr)
        pMgr->Destroy(iHandle);
    // Its user may have marked it closed meanwhile: either form is freed.
    DeleteHandle(iHandle);
}

// Runs on the listener's receive thread at each keep-alive check. It destroys children closed by
// their user, and those from which nothing has been heard for too long.
void CQWUDPLink::SweepChildren(u32 dwNow)
{
    i32 aiHandles[QWL_MAX_CHILD];
    const i32 n = CopyLinkHandles(aiHandles);
    for (i32 i = 0; i < n; ++i)
    {
        const i32 iEntry = aiHandles[i];
        if (iEntry < -1)
        {
            DestroyChild(-iEntry - 2, TRUE);
            continue;
        }
        BOOL bTimeout = FALSE;
        {
            CRWGuard oGuard(iEntry);
            CQWUDPLink* pChild = oGuard.IsLocked() ? QWUDP_GetMember<CQWUDPLink>(iEntry) : nullptr;
            if (pChild == nullptr || pChild->m_dwFatherLink.load() != m_iQWUDPHandle)
                continue;
            pChild->ServerDoKeepAlive(dwNow);
            bTimeout = pChild->IsKeepAliveTimeout();
        }
        // The result is carried out of the block so that the child's guard is released before the
        // child is destroyed.
        if (bTimeout)
            DestroyChild(iEntry, FALSE);
    }
}

// Runs one silence check for an accepted link, called by SweepChildren under the child's guard. A
// tick of 0, left by a packet, is replaced by the present one: reset at a check at tick 5000, the
// link times out at the first check later than 5000 + QWL_SERVER_TIMEOUT_MS.
void CQWUDPLink::ServerDoKeepAlive(u32 dwNow)
{
    if (m_bFinSent.load())
        return;
    if (m_dwKeepLiveTick.load() == 0)
        m_dwKeepLiveTick.store(dwNow);
    const u32 dwTick = m_dwKeepLiveTick.load();
    if (dwNow - dwTick > QWL_SERVER_TIMEOUT_MS)
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CQWUDPLink::ServerDoKeepAlive, dwNewTimeTick[%d], m_dwKeepLiveTick[%d]",
                  m_iQWUDPHandle, dwNow, dwTick);
        DeliverStop();
        // This flag makes SweepChildren destroy the child right after this call, while the fin
        // flag keeps the check from reporting again.
        m_bKeepAliveTimeout.store(TRUE);
        m_bFinSent.store(TRUE);
        m_dwKeepLiveTick.store(0);
    }
}

// The client's side of keep-alive. A failed stream ends the link at once. Otherwise silence beyond
// QWL_CLIENT_HEART_MS sends a heartbeat at each check, and silence beyond QWL_CLIENT_TIMEOUT_MS
// ends the link. Any packet received sets the tick to 0 and restarts the count.
void CQWUDPLink::CheckDoKeepLive(u32 dwNow)
{
    // The exchange is evaluated only after a real send failure, so the flag is not used up early
    // and the failure is reported once.
    if (m_poQWClientStream != nullptr && m_poQWClientStream->IsSendFailed() && !m_bSendFailReported.exchange(TRUE))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::CheckDoKeepLive, Send Failed, Stream Ended", m_iQWUDPHandle);
        DeliverStop();
        m_bKeepAliveTimeout.store(TRUE);
        m_bFinSent.store(TRUE);
        return;
    }
    if (m_dwKeepLiveTick.load() == 0)
        m_dwKeepLiveTick.store(dwNow);
    if (m_bFinSent.load())
        return;
    const u32 dwTick = m_dwKeepLiveTick.load();
    const u32 dwSilence = dwNow - dwTick;
    // The longer limit has to be tested first. In the other order a dead link would only go on
    // sending heartbeats.
    if (dwSilence > QWL_CLIENT_TIMEOUT_MS)
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CQWUDPLink::CheckDoKeepLive, dwNewTimeTick[%d], m_dwKeepLiveTick[%d]",
                  m_iQWUDPHandle, dwNow, dwTick);
        DeliverStop();
        m_bKeepAliveTimeout.store(TRUE);
        m_bFinSent.store(TRUE);
        m_dwKeepLiveTick.store(0);
    }
    else if (dwSilence > QWL_CLIENT_HEART_MS)
    {
        SendHeart(QWS_TYPE_HEART);
    }
}

// Calls the user with a record built on the stack, so neither the record nor pData may be kept
// after the callback returns. Data type 1 marks stream reports, as against 0 for the foreign
// datagrams in RecvLoop. Without a callback the report is dropped.
void CQWUDPLink::Deliver(u32 dwMsgType, const void* pData, u32 dwDataLen)
{
    QWUDP_RECV_DATA_CB fn = m_fnRecvDataCB.load();
    if (fn == nullptr)
        return;
    QWUDP_RECV_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.dwMsgType = dwMsgType;
    stData.enumDataType = 1;
    stData.iQWUDPHandle = m_iQWUDPHandle;
    memcpy(stData.szIP, m_szRemoteIP, sizeof(stData.szIP));
    stData.wPort = m_wRemotePort;
    stData.pData = (void*)pData;
    stData.dwDataLen = dwDataLen;
    fn(m_pRecvUserData.load(), &stData);
}

void CQWUDPLink::DeliverStop()
{
    // The stop report carries a block of zeros the size of a fin packet, so the callback gets a
    // valid pointer and length.
    u8 abyZero[QWS_FIN_LEN];
    memset(abyZero, 0, sizeof(abyZero));
    Deliver(ENUM_R_LINK_STATUS_STOP, abyZero, sizeof(abyZero));
}

BOOL CQWUDPLink::RecvDataCallback(void* pData, u32 dwDataLen, u32 dwFlag, void* pUser)
{
    CQWUDPLink* p = (CQWUDPLink*)pUser;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQWUDPLink::RecvDataCallback, NULL == pParam");
        return FALSE;
    }
    // Flag 0 from the stream is reported as the first block, any other value as ordinary data.
    p->Deliver(dwFlag == 0 ? ENUM_R_LINK_STATUS_FIRST : ENUM_R_LINK_STATUS_DATA, pData, dwDataLen);
    return TRUE;
}

// Keeps the user's function in the link and gives the stream the link's own RecvDataCallback.
// Stream data thus passes through Deliver, which adds the handle and the peer's address.
void CQWUDPLink::SetRecvDataCallback(QWUDP_RECV_DATA_CB fnCB, void* pUserData)
{
    m_fnRecvDataCB.store(fnCB);
    m_pRecvUserData.store(pUserData);
    if (m_poQWStream == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetRecvDataCallback, NULL == m_poQWStream", m_iQWUDPHandle);
        return;
    }
    m_poQWStream->SetRecvCallback(RecvDataCallback, this);
}

void CQWUDPLink::SetFatherLink(i32 iHandle)
{
    m_dwFatherLink.store(iHandle);
    Log_WriteTrace(QWL_TRACE_ID, "[%d]CQWUDPLink::SetFatherLink, m_dwFatherLink[%d]", m_iQWUDPHandle, iHandle);
}

void CQWUDPLink::SetSocket(ZEM_SOCKET s)
{
    m_Socket = s;
    // Marks the socket as borrowed, which keeps Stop from closing it. The method is meant for
    // accepted links, as a link that opened its own socket must still close it.
    m_bSocketFromFather = TRUE;
    if (m_poQWStream != nullptr)
        m_poQWStream->SetSocket(s);
}

// Stores the peer in two forms: the runtime address for sending, and the text with port for
// IsSameRemote and the user's records. The text must come from the same conversion as the one
// compared with it, QWUDP_AddrText.
void CQWUDPLink::SetRemoteIP(QWUDP_SOCK_ADDR* pRemoteAddr)
{
    if (pRemoteAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetRemoteIP, NULL == pRemoteAddr", m_iQWUDPHandle);
        return;
    }
    char szIP[128];
    MakeZemAddr(pRemoteAddr, &m_stRemoteZem, szIP);
    memcpy(m_szRemoteIP, szIP, sizeof(m_szRemoteIP));
    m_wRemotePort = pRemoteAddr->wPort;
    if (m_poQWStream == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetRemoteIP, NULL == m_poQWStream", m_iQWUDPHandle);
        return;
    }
    m_poQWStream->SetRemoteAddr(&m_stRemoteZem);
    Log_WriteTrace(QWL_TRACE_ID, "[%d]CQWUDPLink::SetRemoteIP, Addr[%s:%d]", m_iQWUDPHandle, m_szRemoteIP,
                   m_wRemotePort);
}

void CQWUDPLink::SetRemoteLink(u32 dwLink)
{
    m_dwRemoteLink.store(dwLink);
    if (m_poQWStream != nullptr)
        m_poQWStream->SetLinkNumber((u16)dwLink);
}

void CQWUDPLink::SetRecognizeCode(u32 dwCode)
{
    m_dwRecognizeCode.store(dwCode);
    if (m_poQWStream != nullptr)
        m_poQWStream->SetRecognizeCode(dwCode);
}

// The window belongs to the receiving stream on the server. A client has nothing to set and
// reports success, while FALSE makes ParseNewLink discard the new child.
BOOL CQWUDPLink::SetRemoteWndSize(u32 dwWindow)
{
    if (m_enumMode == ENUM_QWUDP_MODE_CLIENT)
        return TRUE;
    if (m_poQWStream == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetRemoteWndSize, NULL == m_poQWStream", m_iQWUDPHandle);
        return FALSE;
    }
    return m_poQWStream->SetRemoteWndSize(dwWindow);
}

BOOL CQWUDPLink::CheckQWStreamInit()
{
    if (m_enumMode == ENUM_QWUDP_MODE_CLIENT)
        return FALSE;
    if (m_poQWStream == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::CheckQWStreamInit, NULL == m_poQWStream", m_iQWUDPHandle);
        return FALSE;
    }
    return m_poQWStream->IsInit();
}

// Only the client sends stream data, so only there is a bitrate accepted. The same rule holds for
// SetAjustParam.
BOOL CQWUDPLink::SetBitrate(u32 dwBitrate)
{
    if (m_enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetBitrate, Invalid m_enumMode[%d]", m_iQWUDPHandle, m_enumMode);
        return FALSE;
    }
    if (m_poQWClientStream == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetBitrate, NULL == m_poQWClientStream", m_iQWUDPHandle);
        return FALSE;
    }
    m_poQWClientStream->SetBitrate(dwBitrate);
    return TRUE;
}

BOOL CQWUDPLink::SetAjustParam(QWUDP_ADJUST_PARAM* pParam)
{
    if (m_enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetAjustParam, Invalid m_enumMode[%d]", m_iQWUDPHandle, m_enumMode);
        return FALSE;
    }
    if (m_poQWClientStream == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUDPLink::SetAjustParam, NULL == m_poQWClientStream", m_iQWUDPHandle);
        return FALSE;
    }
    m_poQWClientStream->SetAjustParam(pParam);
    return TRUE;
}

} // namespace Ostrix
