// Reliable-UDP connection: one peer of an endpoint, its send window,
// retransmission, acknowledgements, reassembly, closing and keep-alive.
#include "qwudp/qwudp_conn.h"

#include <cstring>
#include <strings.h>

#include "core_errors.h"
#include "log_write.h"
#include "qwudp/qwudp_command.h"
#include "zem_error.h"
#include "zem_sysutil.h"
#include "zem_time.h"

#define QWUDP_TRACE_ID 5

namespace Ostrix {

CQWUdp::CQWUdp()
    : m_bStop(FALSE), m_enumMode(ENUM_QWUDP_MODE_SERVER), m_bFin(FALSE), m_bLockCreated(FALSE), m_hSem(0),
      m_bSemCreated(FALSE), m_dwNeedSeq(0), m_dwSendLimit(0), m_dwHighSeq(0), m_wMTU(QWUDP_MTU_DEFAULT),
      m_wEffMTU(QWUDP_MTU_DEFAULT), m_byRemoteVersion(0), m_byLocalVersion(QWUDP_LOCAL_VERSION),
      m_wRemoteSessionId(QWUDP_INVALID_SESSION), m_dwRemoteRecvSize(0), m_bDataSent(FALSE), m_bFirstDelivered(FALSE),
      m_bFinRecv(FALSE), m_bFinRetRecv(FALSE), m_dwKeepLiveTick(0), m_iFatherLink(-1), m_iQWUDPHandle(-1),
      m_bFirstRecvLogged(FALSE), m_bFirstSendLogged(FALSE), m_dwRecognizeCode(0), m_bInitAckRecv(FALSE),
      m_bTimeOut(FALSE), m_bEndReported(FALSE), m_wPort(0), m_dwSrtt8(0), m_dwMdev4(0), m_dwMdevMax(0), m_dwRttVar(0),
      m_dwRttVarTick(0), m_bRttSampled(FALSE), m_dwRTO(QWUDP_RTO_INITIAL)
{
    m_szIP[0] = '\0';
    // Made here and kept to the destructor: every operation may lock them.
    m_bLockCreated = ZEM_MutexCreate(&m_csLock) == 0;
    m_bSemCreated = ZEM_SemCreate(&m_hSem, 0) == 0;
}

CQWUdp::~CQWUdp()
{
    Stop();
    if (m_bSemCreated)
        ZEM_SemDestroy(&m_hSem);
    if (m_bLockCreated)
        ZEM_MutexDestroy(&m_csLock);
}

BOOL CQWUdp::Start(void*)
{
    m_iQWUDPHandle = GetIndex();
    const char* pFail = nullptr;
    if (!m_bLockCreated)
        pFail = "[%d]CQWUdp::Start, ZEM_MutexCreate Failed, m_iQWUDPHandle[%d], syserror[%d]";
    else if (!m_bSemCreated)
        pFail = "[%d]CQWUdp::Start, ZEM_SemCreate Failed, m_iQWUDPHandle[%d], syserror[%d]";
    if (pFail != nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, pFail, m_iQWUDPHandle, m_iQWUDPHandle, ZEM_GetSystemLastError());
        Stop();
        return FALSE;
    }
    m_oSndQueue.SetHandle(m_iQWUDPHandle);
    m_oRecvQueue.SetHandle(m_iQWUDPHandle);
    if (m_oSndQueue.InitQueue() != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::Start, m_oSndQueue InitQueue Failed, m_iQWUDPHandle[%d]", m_iQWUDPHandle,
                  m_iQWUDPHandle);
        Stop();
        return FALSE;
    }
    if (m_oRecvQueue.InitQueue() != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::Start, m_oRecvQueue InitQueue Failed, m_iQWUDPHandle[%d]", m_iQWUDPHandle,
                  m_iQWUDPHandle);
        Stop();
        return FALSE;
    }
    m_bStop.store(FALSE);
    Log_Write(LOG_LEVEL_DBG,
              "[%d]CQWUdp::Start, SUCC, m_iQWUDPHandle[%d], m_oSndQueue[0x%lX], m_oRecvQueue[0x%lX], m_oQWSocket[0x%lX]",
              m_iQWUDPHandle, m_iQWUDPHandle, LogPtr(&m_oSndQueue), LogPtr(&m_oRecvQueue), LogPtr(&m_oQWSocket));
    return TRUE;
}

BOOL CQWUdp::Stop()
{
    m_bStop.store(TRUE);
    // The descriptor belongs to the endpoint.
    m_oQWSocket.SetSocket(ZEM_INVALID_SOCKET);
    const i32 iFather = m_iFatherLink.exchange(-1);
    BOOL bDelFromFather = FALSE;
    if (iFather >= 0 && m_iQWUDPHandle >= 0)
    {
        CRWGuard oGuard(iFather);
        CQWUdpCommand* pFather = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdpCommand>(iFather) : nullptr;
        if (pFather != nullptr)
            bDelFromFather = pFather->DeleteHandle(m_iQWUDPHandle);
    }
    if (m_iQWUDPHandle >= 0)
        Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdp::Stop, m_iQWUDPHandle[%d], m_iFatherLink[%d], bDelFromFather[%d], Addr[%s:%d]",
                  m_iQWUDPHandle, m_iQWUDPHandle, iFather, bDelFromFather, m_szIP, m_wPort);
    m_oSndQueue.ReleaseQueue();
    m_oRecvQueue.ReleaseQueue();
    m_iQWUDPHandle = -1;
    m_szIP[0] = '\0';
    m_wPort = 0;
    return TRUE;
}

void CQWUdp::SetStopFlag()
{
    m_bStop.store(TRUE);
    PostData();
}

i32 CQWUdp::ShutDown(i32 iHow)
{
    // The socket is the endpoint's: only this connection ends.
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdp::ShutDown, iHow[%d], Addr[%s:%d]", m_iQWUDPHandle, iHow, m_szIP, m_wPort);
    m_bFin.store(TRUE);
    m_wRemoteSessionId.store(QWUDP_INVALID_SESSION);
    return 0;
}

void CQWUdp::SetRemoteAddr(const ZEM_ADDR_T* pAddr)
{
    QWUDP_AddrText(pAddr, m_szIP, sizeof(m_szIP), &m_wPort);
    m_oQWSocket.SetRemoteSock(pAddr);
}

BOOL CQWUdp::CheckAddr(const ZEM_ADDR_T* pAddr)
{
    char szIP[128];
    u16 wPort = 0;
    QWUDP_AddrText(pAddr, szIP, sizeof(szIP), &wPort);
    return wPort == m_wPort && strncasecmp(szIP, m_szIP, sizeof(szIP)) == 0;
}

BOOL CQWUdp::CheckSameRemote(u32 dwRecognizeCode)
{
    if (dwRecognizeCode == m_dwRecognizeCode.load())
        return TRUE;
    Log_Write(LOG_LEVEL_ERR,
              "[%d]CQWUdp::CheckSameRemote, Failed, m_iQWUDPHandle[%d], m_wRemoteSessionId[%d], dwRecognizeCode[%u] != "
              "m_dwRecognizeCode[%u], Addr[%s:%d]",
              m_iQWUDPHandle, m_iQWUDPHandle, m_wRemoteSessionId.load(), dwRecognizeCode, m_dwRecognizeCode.load(),
              m_szIP, m_wPort);
    return FALSE;
}

i32 CQWUdp::SendPacket(const u8* pbyData, i32 iLen)
{
    return m_oQWSocket.SendData(pbyData, iLen);
}

i32 CQWUdp::SendControl(u8 byType, const char* pName)
{
    u8 byPacket[RUDP_COMMON_HEAD_LEN];
    RUDP_BuildControl(byPacket, byType, m_byRemoteVersion.load(), m_wRemoteSessionId.load(),
                      m_dwRecognizeCode.load());
    i32 iRet = SendPacket(byPacket, sizeof(byPacket));
    if (iRet != (i32)sizeof(byPacket))
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::%s, SendData Failed, m_iQWUDPHandle[%d], Addr[%s:%d]", m_iQWUDPHandle, pName,
                  m_iQWUDPHandle, m_szIP, m_wPort);
    else
        Log_WriteTrace(QWUDP_TRACE_ID, "[%d]CQWUdp::%s, SUCC, Addr[%s:%d]", m_iQWUDPHandle, pName, m_szIP, m_wPort);
    return iRet;
}

BOOL CQWUdp::SendInitData()
{
    u8 byPacket[RUDP_COMMON_HEAD_LEN];
    RUDP_BuildControl(byPacket, QWUDP_S_INIT_PACKET, m_byLocalVersion, (u16)m_iQWUDPHandle, m_dwRecognizeCode.load());
    if (SendPacket(byPacket, sizeof(byPacket)) != (i32)sizeof(byPacket))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUdp::SendInitData, SendData Failed, m_iQWUDPHandle[%d], m_wRemoteSessionId[%d], Addr[%s:%d]",
                  m_iQWUDPHandle, m_iQWUDPHandle, m_wRemoteSessionId.load(), m_szIP, m_wPort);
        return FALSE;
    }
    return TRUE;
}

BOOL CQWUdp::SendInitAckData()
{
    if (m_byRemoteVersion.load() > m_byLocalVersion)
        m_byRemoteVersion.store(m_byLocalVersion);
    u8 byPacket[RUDP_INIT_ACK_LEN];
    RUDP_BuildInitAck(byPacket, m_byRemoteVersion.load(), m_wRemoteSessionId.load(), m_dwRecognizeCode.load(),
                      (u16)m_iQWUDPHandle);
    if (SendPacket(byPacket, sizeof(byPacket)) != (i32)sizeof(byPacket))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::SendInitAckData, SendData Failed, m_iQWUDPHandle[%d], Addr[%s:%d]",
                  m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort);
        return FALSE;
    }
    return TRUE;
}

i32 CQWUdp::CondTimeWait(u32 dwMs)
{
    return m_bSemCreated ? ZEM_SemTimedWait(&m_hSem, dwMs) : -1;
}

void CQWUdp::PostData()
{
    if (m_bSemCreated)
        ZEM_SemPost(&m_hSem);
}

void CQWUdp::ParseInitAckData(const u8* pbyData, i32 iLen)
{
    RUDP_HEAD stHead;
    if (iLen < RUDP_INIT_ACK_LEN || !RUDP_ReadHead(pbyData, iLen, &stHead) ||
        stHead.byPacketType != QWUDP_S_INIT_ACK_PACKET)
        return;
    if (stHead.dwCodeOrSeq != m_dwRecognizeCode.load())
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUdp::ParseInitAckData, m_iQWUDPHandle[%d], Addr[%s:%d], m_dwRecognizeCode[%u] != "
                  "dwRecognizeCode[%u]",
                  m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, m_dwRecognizeCode.load(), stHead.dwCodeOrSeq);
        return;
    }
    m_wRemoteSessionId.store(RUDP_GetU16(pbyData + 12));
    m_byRemoteVersion.store(stHead.byFlag);
    m_bInitAckRecv.store(TRUE);
    PostData();
}

i32 CQWUdp::SendData(const void* pBuf, i32 iBufLen)
{
    const u16 wSession = m_wRemoteSessionId.load();
    if (wSession == QWUDP_INVALID_SESSION)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUdp::SendData, Remote Link Closed, m_wRemoteSessionId[%d], m_iQWUDPHandle[%d], Addr[%s:%d]",
                  m_iQWUDPHandle, wSession, m_iQWUDPHandle, m_szIP, m_wPort);
        return -1;
    }
    return m_oSndQueue.InsertDataToSendList((const u8*)pBuf, iBufLen, wSession, (u16)m_iQWUDPHandle,
                                            m_byRemoteVersion.load(), m_dwRecognizeCode.load());
}

i32 CQWUdp::SendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR*, u32 nTimeOut)
{
    if (!m_bFirstSendLogged.exchange(TRUE))
        Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdp::SendTo, First Send, iBufLen[%d], Addr[%s:%d]", m_iQWUDPHandle, iBufLen,
                  m_szIP, m_wPort);
    // Every fragment of a message must fit the peer's reorder array at once.
    const i32 iOne = m_oSndQueue.GetOneDataSize();
    if (pBuf != nullptr && iBufLen > 0 && iOne > 0 && (iBufLen + iOne - 1) / iOne > QWUDP_REORDER_SLOTS)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::SendTo, Message Too Long, m_iQWUDPHandle[%d], iBufLen[%d], Addr[%s:%d]",
                  m_iQWUDPHandle, m_iQWUDPHandle, iBufLen, m_szIP, m_wPort);
        return -1;
    }
    u32 dwWaited = 0;
    BOOL bLoggedFull = FALSE;
    while (!m_bStop.load())
    {
        i32 iRet;
        {
            zem::zem_guard oGuard(&m_csLock);
            if (!oGuard.IsLocked())
                return -1;
            iRet = SendData(pBuf, iBufLen);
        }
        if (iRet == 0)
        {
            SendDataToSocket();
            return iBufLen;
        }
        if (iRet != QWUDP_QUEUE_NO_ROOM)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::SendTo, Failed, m_iQWUDPHandle[%d], iRet[%d], Addr[%s:%d]", m_iQWUDPHandle,
                      m_iQWUDPHandle, iRet, m_szIP, m_wPort);
            return -1;
        }
        if (!bLoggedFull)
        {
            bLoggedFull = TRUE;
            Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdp::SendTo, QWUDP_NOENOUGH_BUF, m_iQWUDPHandle[%d], nTimeOut[%d], Addr[%s:%d]",
                      m_iQWUDPHandle, m_iQWUDPHandle, nTimeOut, m_szIP, m_wPort);
        }
        if (dwWaited >= nTimeOut)
            return -1;
        ZEM_Sleep(QWUDP_SEND_WAIT_STEP_MS);
        dwWaited += QWUDP_SEND_WAIT_STEP_MS;
    }
    return -1;
}

void CQWUdp::SendDataToSocket()
{
    zem::zem_guard oGuard(&m_csLock);
    if (!oGuard.IsLocked())
        return;
    while (!m_bStop.load())
    {
        QWUDP_SEND_BLOCK* p = m_oSndQueue.getSendBlock();
        if (p == nullptr || RUDP_SeqDiff(p->dwSequence, m_dwSendLimit.load()) > QWUDP_SEND_WINDOW)
            break;
        m_bDataSent.store(TRUE);
        const u32 dwNow = ZEM_GetTimeTick();
        p->dwLastSendTime = dwNow;
        if (p->bySendCount == 0)
            p->dwFirstSendTime = dwNow;
        ++p->bySendCount;
        if (SendPacket(p->pbyData, p->iDataLen) != p->iDataLen)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CQWUdp::SendDataToSocket, SendData Failed, m_iQWUDPHandle[%d], Addr[%s:%d], iDataLen[%d], "
                      "dwSequence[0x%X]",
                      m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, p->iDataLen, p->dwSequence);
            break;
        }
        m_oSndQueue.NextCur();
    }
}

void CQWUdp::GiveUp(u32 dwSendCount)
{
    // A hole in the stream would stall every later message: the connection ends.
    Log_Write(LOG_LEVEL_ERR,
              "[%d]CQWUdp::ResendData, UpdateWindow, bySendCount[%d] , m_iQWUDPHandle[%d], m_wRemoteSessionId[%d], "
              "Addr[%s:%d]",
              m_iQWUDPHandle, dwSendCount, m_iQWUDPHandle, m_wRemoteSessionId.load(), m_szIP, m_wPort);
    m_bFin.store(TRUE);
    m_bTimeOut.store(TRUE);
    m_wRemoteSessionId.store(QWUDP_INVALID_SESSION);
}

void CQWUdp::ResendData()
{
    if (m_bFinRecv.load() || m_bFin.load())
        return;
    zem::zem_guard oGuard(&m_csLock);
    if (!oGuard.IsLocked())
        return;
    QWUDP_SEND_BLOCK* p = m_oSndQueue.GetHeadSentBlock();
    if (p == nullptr)
        return;
    const u32 dwNow = ZEM_GetTimeTick();
    if (dwNow - p->dwLastSendTime < m_dwRTO.load())
        return;
    ++p->bySendCount;
    if (p->bySendCount >= QWUDP_GIVE_UP_SENDS)
    {
        GiveUp(p->bySendCount);
        return;
    }
    p->dwLastSendTime = dwNow;
    if (SendPacket(p->pbyData, p->iDataLen) != p->iDataLen)
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::ResendData, SendData Failed, m_iQWUDPHandle[%d], Addr[%s:%d], dwSequence[0x%X]",
                  m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, p->dwSequence);
}

void CQWUdp::RttSample(u32 dwRtt, u32 dwNow)
{
    if (!m_bRttSampled)
    {
        m_bRttSampled = TRUE;
        m_dwSrtt8 = dwRtt << 3;
        m_dwMdev4 = dwRtt << 1;
        m_dwMdevMax = m_dwMdev4 > QWUDP_MDEV_FLOOR ? m_dwMdev4 : QWUDP_MDEV_FLOOR;
        m_dwRttVar = m_dwMdevMax;
        m_dwRttVarTick = dwNow;
    }
    else
    {
        i32 m = (i32)dwRtt - (i32)(m_dwSrtt8 >> 3);
        m_dwSrtt8 = (u32)((i32)m_dwSrtt8 + m);
        if (m < 0)
        {
            m = -m - (i32)(m_dwMdev4 >> 2);
            if (m > 0)
                m >>= 3;
        }
        else
            m -= (i32)(m_dwMdev4 >> 2);
        m_dwMdev4 = (u32)((i32)m_dwMdev4 + m);
        if (m_dwMdev4 > m_dwMdevMax)
        {
            m_dwMdevMax = m_dwMdev4;
            if (m_dwMdevMax > m_dwRttVar)
                m_dwRttVar = m_dwMdevMax;
        }
    }
    if (dwNow - m_dwRttVarTick > (m_dwSrtt8 >> 3))
    {
        if (m_dwMdevMax < m_dwRttVar)
            m_dwRttVar -= (m_dwRttVar - m_dwMdevMax) >> 2;
        m_dwRttVarTick = dwNow;
        m_dwMdevMax = QWUDP_MDEV_FLOOR;
    }
    if (m_dwSrtt8 > QWUDP_SRTT8_MAX)
        m_dwSrtt8 = QWUDP_SRTT8_MAX;
    u32 dwRTO = (m_dwSrtt8 >> 3) + m_dwRttVar;
    m_dwRTO.store(dwRTO > QWUDP_RTO_MAX ? QWUDP_RTO_MAX : dwRTO);
}

void CQWUdp::UpdateRTT(u32 dwSequence)
{
    zem::zem_guard oGuard(&m_csLock);
    if (!oGuard.IsLocked())
        return;
    QWUDP_SEND_BLOCK* p = m_oSndQueue.getBlockBySeq(dwSequence);
    if (p == nullptr || p->bySampled)
        return;
    p->bySampled = 1;
    const u32 dwNow = ZEM_GetTimeTick();
    u32 dwRtt = dwNow - p->dwFirstSendTime;
    if (dwRtt < 1)
        dwRtt = 1;
    if (dwRtt >= QWUDP_RTT_SAMPLE_MAX)
        return;
    RttSample(dwRtt, dwNow);
}

void CQWUdp::GetRttState(u32* pdwSrtt8, u32* pdwMdev4, u32* pdwRttVar)
{
    zem::zem_guard oGuard(&m_csLock);
    *pdwSrtt8 = m_dwSrtt8;
    *pdwMdev4 = m_dwMdev4;
    *pdwRttVar = m_dwRttVar;
}

void CQWUdp::DoAckValues(u32 dwAck)
{
    zem::zem_guard oGuard(&m_csLock);
    if (!oGuard.IsLocked())
        return;
    if (RUDP_SeqDiff(dwAck, m_dwSendLimit.load()) >= 0)
    {
        // An acknowledgement of what was never sent widens nothing.
        if (RUDP_SeqDiff(dwAck, m_oSndQueue.GetSentEndSeq()) < 0)
            m_dwSendLimit.store(dwAck + 1);
    }
    m_oSndQueue.UpdateWindow(dwAck);
}

void CQWUdp::SendOnAck(u32 dwLimitBefore)
{
    // The window moved: what it now admits leaves at once rather than at
    // the next send step.
    if (m_dwSendLimit.load() != dwLimitBefore && !m_bFin.load())
        SendDataToSocket();
}

void CQWUdp::SendAck()
{
    u8 byPacket[RUDP_ACK_LEN];
    RUDP_BuildAck(byPacket, m_byRemoteVersion.load(), m_wRemoteSessionId.load(), m_dwRecognizeCode.load(),
                  m_dwHighSeq, m_dwNeedSeq.load() - 1);
    if (SendPacket(byPacket, sizeof(byPacket)) != (i32)sizeof(byPacket))
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::SendAck, SendData Failed, m_iQWUDPHandle[%d], Addr[%s:%d], m_dwRecognizeCode[%u]",
                  m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, m_dwRecognizeCode.load());
}

void CQWUdp::DoData(QWUDP_RECV_BLOCK* pBlock, const u8* pbyData, i32 iLen, BOOL* pbNewData, i32* piDataNum)
{
    const u32 dwAck = RUDP_GetU32(pbyData + 12);
    const u32 dwLimit = m_dwSendLimit.load();
    UpdateRTT(dwAck);
    DoAckValues(dwAck);
    SendOnAck(dwLimit);
    u32 dwNeed = m_dwNeedSeq.load();
    const u32 dwOld = dwNeed;
    const i32 iAhead = RUDP_SeqDiff(pBlock->dwSequence, dwNeed);
    if (iAhead >= 0)
    {
        if (m_oRecvQueue.InsertArray(pBlock, &dwNeed, iAhead == 0) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::DoData, InsertArray Failed, m_iQWUDPHandle[%d], Addr[%s:%d], m_dwNeedSeq[%d]",
                      m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, dwNeed);
            return;
        }
        if (dwNeed != dwOld)
        {
            m_dwNeedSeq.store(dwNeed);
            m_oSndQueue.UpdateNeedSeq(dwNeed);
            *piDataNum = (i32)(dwNeed - dwOld);
            *pbNewData = TRUE;
        }
    }
    (void)iLen;
    SendAck();
}

void CQWUdp::DoAck(const u8* pbyData, i32 iLen)
{
    if (iLen < RUDP_ACK_LEN)
        return;
    const u32 dwCode = RUDP_GetU32(pbyData + 8);
    if (dwCode != m_dwRecognizeCode.load())
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUdp::DoAck, m_iQWUDPHandle[%d], Addr[%s:%d], iRecognizeCode[%u] != m_dwRecognizeCode[%u], "
                  "dwSequence[0x%X]",
                  m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, dwCode, m_dwRecognizeCode.load(),
                  RUDP_GetU32(pbyData + 16));
        return;
    }
    const u32 dwLimit = m_dwSendLimit.load();
    UpdateRTT(RUDP_GetU32(pbyData + 12));
    DoAckValues(RUDP_GetU32(pbyData + 16));
    SendOnAck(dwLimit);
}

i32 CQWUdp::ParseData(const u8* pbyData, i32 iLen, RUDP_HEAD* pHead)
{
    if (!RUDP_ReadHead(pbyData, iLen, pHead))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::ParseData, Invalid Param, pbyData[0x%lX], iDataLen[%d]", m_iQWUDPHandle,
                  LogPtr(pbyData), iLen);
        return -1;
    }
    return 0;
}

i32 CQWUdp::ManageRecvData(const u8* pbyData, i32 iDataLength, BOOL* pbNewData, i32* piDataNum)
{
    *pbNewData = FALSE;
    *piDataNum = 0;
    m_dwKeepLiveTick.store(0);
    if (!m_bFirstRecvLogged.exchange(TRUE))
        Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdp::ManageRecvData, Recv First Packet, iDataLength[%d], Addr[%s:%d]",
                  m_iQWUDPHandle, iDataLength, m_szIP, m_wPort);
    RUDP_HEAD stHead;
    if (ParseData(pbyData, iDataLength, &stHead) != 0)
        return -1;
    const u32 dwCode = stHead.dwCodeOrSeq;
    const BOOL bSameCode = dwCode == m_dwRecognizeCode.load();
    switch (stHead.byPacketType)
    {
        case QWUDP_S_DATA_PACKET:
        {
            const i32 iHead = stHead.byHeadLength;
            if ((iHead != RUDP_DATA_HEAD_V0 && iHead != RUDP_DATA_HEAD_V1 && iHead != RUDP_DATA_HEAD_V2) ||
                iDataLength < iHead)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::ManageRecvData, Invalid byHeadLength[%d], iDataLength[%d], Addr[%s:%d]",
                          m_iQWUDPHandle, iHead, iDataLength, m_szIP, m_wPort);
                return -1;
            }
            QWUDP_RECV_BLOCK* pBlock = m_oRecvQueue.GetEmptyBuffer();
            if (pBlock == nullptr)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::ManageRecvData, GetEmptyBuffer Failed, m_iQWUDPHandle[%d], Addr[%s:%d]",
                          m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort);
                return -1;
            }
            if (pBlock->iDataLen < iDataLength)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CQWUdp::ManageRecvData, iDataLen[%d] < iDataLength[%d], m_iQWUDPHandle[%d], Addr[%s:%d]",
                          m_iQWUDPHandle, pBlock->iDataLen, iDataLength, m_iQWUDPHandle, m_szIP, m_wPort);
                return -1;
            }
            memcpy(pBlock->pbyData, pbyData, (size_t)iDataLength);
            pBlock->iDataLen = iDataLength;
            pBlock->byPacketType = stHead.byPacketType;
            pBlock->byFlag = stHead.byFlag;
            pBlock->dwSequence = stHead.dwCodeOrSeq;
            if (RUDP_SeqDiff(pBlock->dwSequence, m_dwHighSeq) > 0)
                m_dwHighSeq = pBlock->dwSequence;
            DoData(pBlock, pbyData, iDataLength, pbNewData, piDataNum);
            break;
        }
        case QWUDP_S_INIT_ACK_PACKET:
            ParseInitAckData(pbyData, iDataLength);
            break;
        case QWUDP_S_RESERVED_PACKET:
            break;
        case QWUDP_S_ACK_PACKET:
            DoAck(pbyData, iDataLength);
            break;
        case QWUDP_S_FIN_PACKET:
            if (!bSameCode)
                Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::DoFin, m_iQWUDPHandle[%d], Addr[%s:%d], dwRecognizeCode[%u] != m_dwRecognizeCode[%u]",
                          m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, dwCode, m_dwRecognizeCode.load());
            else if (!m_bFinRecv.exchange(TRUE))
            {
                SendControl(QWUDP_S_FIN_RET_PACKET, "SendFinRet");
                m_wRemoteSessionId.store(QWUDP_INVALID_SESSION);
            }
            break;
        case QWUDP_S_FIN_RET_PACKET:
            if (bSameCode)
                m_bFinRetRecv.store(TRUE);
            else
                Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdp::DoFinRet, m_iQWUDPHandle[%d], Addr[%s:%d], dwRecognizeCode[%u] != m_dwRecognizeCode[%u]",
                          m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, dwCode, m_dwRecognizeCode.load());
            break;
        case QWUDP_S_HEART_PACKET:
            SendControl(QWUDP_S_HEART_RET_PACKET, "SendHeartRet");
            break;
        case QWUDP_S_HEART_RET_PACKET:
            m_dwKeepLiveTick.store(0);
            Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdp::ParseHeartRet, m_iQWUDPHandle[%d], Addr[%s:%d]", m_iQWUDPHandle,
                      m_iQWUDPHandle, m_szIP, m_wPort);
            break;
        case QWUDP_S_INVALID_PACKET:
            if (bSameCode)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CQWUdp::ParseInvalidData, m_iQWUDPHandle[%d], m_wRemoteSessionId[%d], m_dwRecognizeCode[%u], "
                          "Addr[%s:%d]",
                          m_iQWUDPHandle, m_iQWUDPHandle, m_wRemoteSessionId.load(), m_dwRecognizeCode.load(), m_szIP,
                          m_wPort);
                m_wRemoteSessionId.store(QWUDP_INVALID_SESSION);
                m_bFinRecv.store(TRUE);
                m_bFinRetRecv.store(TRUE);
            }
            break;
        default:
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CQWUdp::ProcessData, Invalid byPacketType[%d], m_iQWUDPHandle[%d], Addr[%s:%d], m_dwRecognizeCode[%u]",
                      m_iQWUDPHandle, stHead.byPacketType, m_iQWUDPHandle, m_szIP, m_wPort, m_dwRecognizeCode.load());
            break;
    }
    return 0;
}

BOOL CQWUdp::DeliverRecvData(u8* pBuf, i32 iBufLen, QWUDP_RECV_DATA* pRecord)
{
    while (!m_bStop.load() && !m_bFin.load())
    {
        BOOL bTaken = FALSE;
        const i32 iLen = m_oRecvQueue.ReadPacket(pBuf, iBufLen, &bTaken);
        if (!bTaken)
            return FALSE;
        if (iLen <= 0)
            continue;   // a message without its beginning, or empty: dropped
        memset(pRecord, 0, sizeof(*pRecord));
        pRecord->dwMsgType = m_bFirstDelivered ? ENUM_R_LINK_STATUS_DATA : ENUM_R_LINK_STATUS_FIRST;
        m_bFirstDelivered = TRUE;
        pRecord->enumDataType = 1;
        pRecord->iQWUDPHandle = m_iQWUDPHandle;
        memcpy(pRecord->szIP, m_szIP, sizeof(pRecord->szIP));
        pRecord->wPort = m_wPort;
        pRecord->pData = pBuf;
        pRecord->dwDataLen = (u32)iLen;
        return TRUE;
    }
    return FALSE;
}

i32 CQWUdp::RecvFromWithTimeOut(void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut)
{
    for (i32 iTry = 0; iTry < 2; ++iTry)
    {
        BOOL bTaken = FALSE;
        i32 iLen = m_oRecvQueue.ReadPacket((u8*)pBuf, iBufLen, &bTaken);
        if (iLen < 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CQWUdp::RecvFromWithTimeOut, RecvOnePacket Failed, m_iQWUDPHandle[%d], iBufCount[%d], Addr[%s:%d]",
                      m_iQWUDPHandle, m_iQWUDPHandle, iBufLen, m_szIP, m_wPort);
            return iLen;
        }
        if (iLen > 0)
        {
            if (pAddr != nullptr)
                m_oQWSocket.GetRemoteSock(pAddr);
            return iLen;
        }
        if (iTry == 0 && !m_bStop.load() && CondTimeWait(nTimeOut) != 0)
        {
            Log_Write(LOG_LEVEL_DBG,
                      "[%d]CQWUdp::RecvFromWithTimeOut, CondTimeWait Failed, m_iQWUDPHandle[%d], dwTimeOut[%d], Addr[%s:%d]",
                      m_iQWUDPHandle, m_iQWUDPHandle, nTimeOut, m_szIP, m_wPort);
            return 0;
        }
    }
    return 0;
}

BOOL CQWUdp::SendFin()
{
    if (m_bFin.exchange(TRUE))
        return FALSE;
    if (m_enumMode == ENUM_QWUDP_MODE_CLIENT)
    {
        for (i32 i = 0; i < QWUDP_FIN_TRIES && !m_bFinRetRecv.load(); ++i)
        {
            if (SendControl(QWUDP_S_FIN_PACKET, "SendFin") != RUDP_COMMON_HEAD_LEN)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CQWUdp::SendFin, SendData Failed, iIndex[%d], m_iQWUDPHandle[%d], Addr[%s:%d], "
                          "m_dwRecognizeCode[%u]",
                          m_iQWUDPHandle, i, m_iQWUDPHandle, m_szIP, m_wPort, m_dwRecognizeCode.load());
                return FALSE;
            }
            ZEM_Sleep(QWUDP_FIN_GAP_MS);
        }
        return TRUE;
    }
    SendControl(QWUDP_S_FIN_PACKET, "SendFin");
    return TRUE;
}

BOOL CQWUdp::CheckDoKeepLive()
{
    if (!m_bTimeOut.load())
    {
        const u32 dwNow = ZEM_GetTimeTick();
        u32 dwTick = m_dwKeepLiveTick.load();
        if (dwTick == 0)
        {
            m_dwKeepLiveTick.store(dwNow);
            dwTick = dwNow;
        }
        const u32 dwIdle = dwNow - dwTick;
        if (m_enumMode == ENUM_QWUDP_MODE_SERVER)
        {
            if (dwIdle > QWUDP_SERVER_IDLE_MS)
            {
                m_bTimeOut.store(TRUE);
                m_bFin.store(TRUE);
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CQWUdp::ServerDoKeepAlive, Timeout, m_iQWUDPHandle[%d], Addr[%s:%d], dwNewTimeTick[%d], "
                          "m_dwKeepLiveTick[%d]",
                          m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, dwNow, dwTick);
            }
        }
        else if (dwIdle > QWUDP_CLIENT_IDLE_MS)
        {
            m_bTimeOut.store(TRUE);
            m_bFin.store(TRUE);
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CQWUdp::CheckDoKeepLive, Timeout, m_iQWUDPHandle[%d], Addr[%s:%d], dwNewTimeTick[%d], "
                      "m_dwKeepLiveTick[%d]",
                      m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, dwNow, dwTick);
        }
        else if (dwIdle > QWUDP_CLIENT_HEART_MS)
            SendControl(QWUDP_S_HEART_PACKET, "SendHeart");
    }
    return m_bTimeOut.load() && !m_bEndReported.exchange(TRUE);
}

void CQWUdp::CallBackLinkClose(i32 iQWUDPHandle, QWUDP_RECV_DATA_CB fnRecvCB, void* pUserData)
{
    if (fnRecvCB == nullptr)
        return;
    QWUDP_RECV_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.dwMsgType = ENUM_R_LINK_STATUS_STOP;
    stData.enumDataType = 1;
    stData.iQWUDPHandle = iQWUDPHandle;
    fnRecvCB(pUserData, &stData);
}

void CQWUdp::SetMTUSize(u16 wMTU)
{
    m_wMTU = wMTU;
    if (wMTU < m_wEffMTU)
        m_wEffMTU = wMTU;
    m_oSndQueue.SetMTUSize(m_wEffMTU);
    m_oRecvQueue.SetMTUSize(m_wEffMTU);
}

void CQWUdp::SetRemoteMTUSize(const u8* pbyData, i32 iLen)
{
    if (pbyData == nullptr || iLen < 16)
        return;
    const u32 dwMTU = RUDP_GetU32(pbyData + 12);
    if (dwMTU < m_wEffMTU)
    {
        m_wEffMTU = (u16)dwMTU;
        m_oSndQueue.SetMTUSize(m_wEffMTU);
        m_oRecvQueue.SetMTUSize(m_wEffMTU);
    }
}

void CQWUdp::SetRemoteRecvSize(const u8* pbyData, i32 iLen)
{
    if (pbyData != nullptr && iLen >= 16)
        m_dwRemoteRecvSize = RUDP_GetU32(pbyData + 12);
}

void CQWUdp::ResendLostBlock(u32 dwSequence)
{
    zem::zem_guard oGuard(&m_csLock);
    QWUDP_SEND_BLOCK* p = m_oSndQueue.getBlockBySeq(dwSequence);
    if (p == nullptr)
        return;
    if (SendPacket(p->pbyData, p->iDataLen) != p->iDataLen)
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUdp::ResendLostBlock, SendData Failed, m_iQWUDPHandle[%d], Addr[%s:%d], iDataLen[%d], "
                  "iSequence[0x%X]",
                  m_iQWUDPHandle, m_iQWUDPHandle, m_szIP, m_wPort, p->iDataLen, dwSequence);
}

} // namespace Ostrix
