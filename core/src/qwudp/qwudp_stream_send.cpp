// QW stream sender: connect, numbered packets kept in a resend buffer, a
// window, retransmission on time-out and on repeated loss reports, and
// bit-rate levels.
#include "qwudp/qwudp_stream_send.h"

#include <cstring>

#include "base/memory/memory_mgr.h"
#include "core_errors.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

// Queues outgoing packets in one contiguous buffer, sends them over UDP, and keeps each until the
// remote side reports that it needs a later number. ConnectRemote repeats a link request until
// ParseSynRet records the remote link; SendVideoData numbers a packet, stores it and may send it
// at once. ParseAck saves the latest acknowledgement, updates the round-trip estimate and credits
// missing packets, while the send thread releases what was received and sends or resends the rest.
// m_oSendBuf guards the stored entries, m_csACK guards the saved table, and neither is taken while
// the other is held.
u32 NowMs()
{
    return (u32)(ZEM_TimeNow() / 1000);
}

// Entries start on 4-byte boundaries so that their heads are aligned.
u32 EntryStride(u32 dwPacketLen)
{
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: a head and packet of 41
    // bytes together take 44. Every walk over the buffer must step by this same value, or it lands
    // between entries.
    return (QWS_STORE_HEAD_LEN + dwPacketLen + 3u) & ~3u;
}

// Would block or out of buffers: the packet goes out on a later turn.
BOOL IsTransientSendError(u32 dwError)
{
    return dwError == ZEM_WSAEWOULDBLOCK || dwError == ZEM_WSAENOBUFS;
}

// Gives the change that SetBitrate ignores around a given average, so that small swings do not
// switch the level. An average of 249 tolerates 50, and 250 already tolerates 100.
u32 BitrateBand(u32 dwAverage)
{
    if (dwAverage < 250)
        return 50;
    if (dwAverage < 500)
        return 100;
    if (dwAverage < 1000)
        return 200;
    if (dwAverage < 2000)
        return 400;
    return 800;
}

} // namespace

// m_bStopThread begins as TRUE and is cleared by Start. m_dwRBufSize is the size wanted for the
// next allocation, while m_dwRBufAlloc is the size of the present buffer, 0 while there is none.
CQWClientStream::CQWClientStream()
    : m_bStopThread(TRUE), m_bSendFailed(FALSE), m_socketUDP(ZEM_INVALID_SOCKET), m_hSendThread(0),
      m_pRSendBuf(nullptr), m_bHaveBuf(FALSE), m_dwRBufSize(QWS_RBUF_DEFAULT), m_dwRBufAlloc(0), m_dwRBufDataLen(0),
      m_dwSequence(0), m_dwSendWndMax(QWS_SEND_WND_DEFAULT), m_dwOneSendWnd(QWS_ONE_WND_DEFAULT),
      m_dwResendCountMax(QWS_RESEND_MAX_DEFAULT), m_dwMaxGoBackTime(QWS_GO_BACK_DEFAULT), m_dwSendWaitRemoveNum(0),
      m_dwResendWaitNum(0), m_dwSentBytes(0), m_dwReleasedBytes(0), m_dwDroppedBytes(0), m_dwMarkedBytes(0),
      m_bAckLockCreated(FALSE), m_wACKNum(0), m_bHadSendData(FALSE), m_wRemoteLink(QWUDP_INVALID_SESSION),
      m_dwLoopSleep(QWS_SEND_SLEEP_MS), m_dwLoopCount(0), m_dwRecognizeCode(0), m_bStop(FALSE),
      m_dwRemoteNeedSeq(0), m_dwSRTT(0), m_dwMDev(0), m_dwMDevMax(0), m_dwRTTVar(0), m_dwRTTRoundTime(0),
      m_dwRTO(QWS_RTO_DEFAULT), m_dwBitrate(0), m_SemSignal(0), m_bSemCreated(FALSE), m_dwRingIndex(0),
      m_dwLastSampleTick(0), m_dwLastReleased(0), m_dwExpectRate(0), m_dwDetectDataSendRate(0),
      m_dwSendWndBlockCtrl(QWS_SEND_WND_DEFAULT), m_dwRTTIndex(0), m_dwRTTAverage(0)
{
    memset(&m_csACK, 0, sizeof(m_csACK));
    memset(m_adwACK, 0, sizeof(m_adwACK));
    memset(m_abyStaging, 0, sizeof(m_abyStaging));
    memset(&m_stRemoteAddr, 0, sizeof(m_stRemoteAddr));
    memset(m_adwRateRing, 0, sizeof(m_adwRateRing));
    memset(m_adwFillRing, 0, sizeof(m_adwFillRing));
    memset(m_adwRTTRing, 0, sizeof(m_adwRTTRing));
}

CQWClientStream::~CQWClientStream()
{
    // An exception that left a destructor would end the program, so it is caught and logged here.
    try
    {
        Stop();
    }
    catch (...)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::~CQWClientStream, Exception!!!", LogPtr(this));
    }
}

// Creates the lock, semaphore, buffer and thread in that order, each only if it does not exist
// yet, so a second call keeps what is there. A failure after the lock exists goes through Stop,
// which takes down the parts already made.
i32 CQWClientStream::Start()
{
    if (!m_oSendBuf.CheckResource())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::Start, CheckResouce Failed", LogPtr(this));
        return -1;
    }
    if (!m_bAckLockCreated)
    {
        if (ZEM_MutexCreate(&m_csACK) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::Start, ZEM_MutexCreate m_csACK Failed, syserror[%d]",
                      LogPtr(this), ZEM_GetSystemLastError());
            return -1;
        }
        m_bAckLockCreated = TRUE;
    }
    if (!m_bSemCreated)
    {
        if (ZEM_SemCreate(&m_SemSignal, 0) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::Start, ZEM_SemCreate m_SemSignal Failed, syserror[%d]",
                      LogPtr(this), ZEM_GetSystemLastError());
            Stop();
            return -1;
        }
        m_bSemCreated = TRUE;
    }
    // Must be cleared before the thread is created, since SendThreadProc tests it first and would
    // return at once.
    m_bStopThread.store(FALSE);
    if (m_pRSendBuf == nullptr)
    {
        const u32 dwSize = m_dwRBufSize.load();
        m_pRSendBuf = (u8*)Memory_NewArray(dwSize);
        if (m_pRSendBuf == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::Start, New m_pRSendBuf Failed, m_dwRBufSize[%d]",
                      LogPtr(this), dwSize);
            Stop();
            return -1;
        }
        memset(m_pRSendBuf, 0, dwSize);
        // Records the size really allocated; m_dwRBufSize may be changed later by ApplyBufSize
        // without this buffer growing.
        m_dwRBufAlloc = dwSize;
        m_dwRBufDataLen = 0;
        m_bHaveBuf.store(TRUE);
    }
    if (m_hSendThread == 0)
    {
        m_hSendThread = ZEM_Thread_Create(SendThreadProc, this, QWS_SEND_THREAD_STACK, 0, 0, 0);
        if (m_hSendThread == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::Start, ZEM_Thread_Create Failed, syserror[%d]",
                      LogPtr(this), ZEM_GetSystemLastError());
            Stop();
            return -1;
        }
    }
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::Start, SUCC", LogPtr(this));
    return 0;
}

// Ends the send thread, then frees the buffer, semaphore and lock. It must not run on the send
// thread itself, which would then wait for its own end.
i32 CQWClientStream::Stop()
{
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::Stop", LogPtr(this));
    m_bStopThread.store(TRUE);
    // The thread uses both the buffer and m_csACK, so it has to be finished before either goes
    // away. The wait can last for the rest of a pass plus one m_dwLoopSleep.
    if (m_hSendThread != 0)
    {
        ZEM_Thread_Wait(m_hSendThread);
        m_hSendThread = 0;
    }
    CRWLockGuard oLock(&m_oSendBuf, FALSE);
    if (oLock.IsLocked())
    {
        m_bHaveBuf.store(FALSE);
        Memory_DelArray(m_pRSendBuf);
        m_pRSendBuf = nullptr;
        m_dwRBufAlloc = 0;
        m_dwRBufDataLen = 0;
        oLock.Release();
    }
    if (m_bSemCreated)
        ZEM_SemDestroy(&m_SemSignal);
    m_bSemCreated = FALSE;
    if (m_bAckLockCreated)
        ZEM_MutexDestroy(&m_csACK);
    m_bAckLockCreated = FALSE;
    return 0;
}

void CQWClientStream::Signal()
{
    if (m_bSemCreated)
        ZEM_SemPost(&m_SemSignal);
}

// Returns TRUE only if a post arrived within the time. Without a semaphore it sleeps for the full
// time instead, so that a caller's loop keeps its pace.
BOOL CQWClientStream::WaitSignal(u32 dwMs)
{
    if (!m_bSemCreated)
    {
        ZEM_Sleep(dwMs);
        return FALSE;
    }
    return ZEM_SemTimedWait(&m_SemSignal, dwMs) == 0;
}

// Sends the link request again and again until ParseSynRet, called from elsewhere, sets
// m_bHadSendData. Returns 0 once linked and -1 on time-out; a time-out of 0 fails before anything
// is sent.
i32 CQWClientStream::ConnectRemote(i32 iLocalLink, u32 dwRecognizeCode, u32 nTimeOut)
{
    // Stored before the first request goes out, because ParseAck compares each acknowledgement
    // with this code.
    m_dwRecognizeCode.store(dwRecognizeCode);
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ConnectRemote, iLocalLink[%d]", LogPtr(this), iLocalLink);
    const u32 T0 = ZEM_GetTimeTick();
    for (;;)
    {
        if (nTimeOut == 0)
            return -1;
        u8 abyPacket[QWS_NEW_LINK_LEN];
        const u32 dwLen = QWS_WriteNewLink(abyPacket, (u16)iLocalLink, dwRecognizeCode, m_dwSendWndMax.load());
        if (ZEM_SendTo(m_socketUDP, abyPacket, (i32)dwLen, &m_stRemoteAddr) < 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CQWClientStream::SendConnect, ZEM_SendTo Failed, iLocalLink[%d], dwSendLen[%d], "
                      "syserror[%d], m_socketUDP[%d]",
                      LogPtr(this), iLocalLink, dwLen, ZEM_GetSystemLastError(), (i32)m_socketUDP);
            // A failed send does not end the attempt: the error is recorded and the next round
            // sends again until the time is up.
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        }
        const u32 dwNow = ZEM_GetTimeTick();
        // The unsigned difference stays right when the tick counter wraps. As the test follows the
        // send, at least one request goes out even with a very short time-out.
        if (dwNow - T0 >= nTimeOut)
        {
            Log_Write(LOG_LEVEL_DBG,
                      "[0x%lX]CQWClientStream::ConnectRemote, Invalid iTimeCount[%d], iTimeCountBase[%d], nTimeOut[%d]",
                      LogPtr(this), dwNow, T0, nTimeOut);
            return -1;
        }
        // The result is not needed, because the flag below decides. A post left over from earlier
        // only makes the next request go out sooner.
        WaitSignal(QWS_CONNECT_STEP_MS);
        if (m_bHadSendData.load())
            return 0;
    }
}

// Accepts the answer to a link request: at least 8 bytes, the type in byte 2 and the remote link
// number at byte 4. Returns -1 for anything else and leaves the state as it was.
i32 CQWClientStream::ParseSynRet(const u8* pData, u32 dwLen)
{
    if (pData == nullptr || dwLen < 8)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ParseSynRet, Invalid dwDataLength[%d]", LogPtr(this), dwLen);
        return -1;
    }
    if (pData[2] != QWS_TYPE_NEW_LINK_RET)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ParseSynRet, Invalid pbyData[%d]", LogPtr(this), pData[2]);
        return -1;
    }
    // The link number is stored before the flag, so a thread that sees the flag set also finds the
    // number. The post comes last and wakes ConnectRemote early.
    m_wRemoteLink.store(QWS_Get16(pData + 4));
    m_bHadSendData.store(TRUE);
    Signal();
    return 0;
}

// An acknowledgement overtaken by a later one names an older needed packet,
// which may be released already: the needed number only moves forward.
void CQWClientStream::AdvanceRemoteNeedSeq(u32 dwNeed)
{
    u32 dwCur = m_dwRemoteNeedSeq.load();
    // The signed difference orders numbers across the 32-bit wrap: from 0xFFFFFFFE to 1 is +3, so
    // it counts as forward. When the exchange fails, dwCur is reloaded and tested again, so a
    // larger value set by another thread meanwhile is not overwritten.
    while ((i32)(dwNeed - dwCur) > 0 && !m_dwRemoteNeedSeq.compare_exchange_weak(dwCur, dwNeed))
    {
    }
}

// Counts transmissions, not packets: a packet sent three times takes three places until
// RemoveAfterRecvSeq releases it.
BOOL CQWClientStream::WindowAdmits()
{
    return m_dwSendWaitRemoveNum.load() < m_dwSendWndMax.load();
}

// Builds one packet from the payload and queues it. Returns 0 for a failed lock or bad input, head
// plus payload length when stored, and only the payload length when dropped for lack of room, so a
// positive result alone does not mean that the packet was queued.
i32 CQWClientStream::SendVideoData(const void* pData, u32 dwDataLength)
{
    CRWLockGuard oGuard(&m_oSendBuf, FALSE);
    if (!oGuard.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::SendVideoData, Lock m_oSendBuf Failed", LogPtr(this));
        return 0;
    }
    if (dwDataLength > QWS_MAX_VIDEO_DATA)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::SendVideoData, dwDataLength[%d] > dwBufLen[%d]", LogPtr(this),
                  dwDataLength, QWS_MAX_VIDEO_DATA);
        return 0;
    }
    if (pData == nullptr || dwDataLength == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::SendVideoData, pbyData[0x%lX], dwDataLength[%d]",
                  LogPtr(this), LogPtr(pData), dwDataLength);
        return 0;
    }
    memcpy(m_abyStaging + QWS_DATA_HEAD_LEN, pData, dwDataLength);
    const u32 dwPacketLen = QWS_DATA_HEAD_LEN + dwDataLength;
    // Used bytes never exceed the allocated ones, so the subtraction cannot wrap. With no buffer
    // both are 0 and every packet is dropped here.
    if (m_dwRBufAlloc - m_dwRBufDataLen < EntryStride(dwPacketLen))
    {
        m_dwDroppedBytes.fetch_add(dwDataLength);
        return (i32)dwDataLength;
    }
    // The number is taken only once room is certain. A number spent on a dropped packet would
    // leave a gap that no resend could fill, and the remote side would go on asking for it.
    const u32 dwSeq = m_dwSequence++;
    QWS_WriteDataHead(m_abyStaging, m_wRemoteLink.load(), (u16)dwDataLength, dwSeq);
    if (!PutDataToRBufEnd(m_abyStaging, dwPacketLen, dwSeq))
    {
        m_dwDroppedBytes.fetch_add(dwDataLength);
        return (i32)dwDataLength;
    }
    return (i32)dwPacketLen;
}

// Appends one packet; the caller holds m_oSendBuf exclusively.
BOOL CQWClientStream::PutDataToRBufEnd(const u8* pPacket, u32 dwLen, u32 dwSeq)
{
    // Stores the packet behind the last entry and sends it at once if the limits allow. TRUE means
    // stored, not sent: an entry held back or refused by the socket stays for CheckAndResendData.
    if (m_pRSendBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::PutDataToRBufEnd, NULL == m_pRSendBuf", LogPtr(this));
        return FALSE;
    }
    if (dwLen > m_dwRBufAlloc)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::PutDataToRBufEnd, dwDataLen[%d] > m_dwRBufSize[%d]",
                  LogPtr(this), dwLen, m_dwRBufAlloc);
        return FALSE;
    }
    const u32 dwStride = EntryStride(dwLen);
    if (m_dwRBufDataLen + dwStride > m_dwRBufAlloc)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CQWClientStream::PutDataToRBufEnd, Invalid dwDataLen[%d], m_dwRBufDataLen[%d], "
                  "m_dwRBufSize[%d]",
                  LogPtr(this), dwLen, m_dwRBufDataLen, m_dwRBufAlloc);
        return FALSE;
    }
    QWS_STORE_HEAD* pHead = (QWS_STORE_HEAD*)(m_pRSendBuf + m_dwRBufDataLen);
    // Zeroing the whole stride sets the state and send count to 0, which marks the entry as
    // unsent, and clears the padding as well.
    memset(pHead, 0, dwStride);
    pHead->wLen = (u16)dwLen;
    pHead->dwSeq = dwSeq;
    pHead->dwKind = QWS_TYPE_DATA;
    memcpy((u8*)pHead + QWS_STORE_HEAD_LEN, pPacket, dwLen);
    m_dwRBufDataLen += dwStride;
    // An immediate send needs four things: sending not paused, few enough resends outstanding, a
    // number less than one window beyond the needed one, and a free place in the window. With a
    // window of 100 and needed number 500, packets up to 599 qualify.
    if (!m_bStop.load() && m_dwResendWaitNum.load() < m_dwResendCountMax.load() &&
        (i32)(dwSeq - m_dwRemoteNeedSeq.load()) < (i32)m_dwSendWndMax.load() && WindowAdmits())
    {
        TransmitEntry(pHead, "PutDataToRBufEnd");
    }
    return TRUE;
}

// Sends one entry: 1 sent, 0 not now (transient failure), -1 hard failure
// (the send thread ends, last error 8).
i32 CQWClientStream::TransmitEntry(QWS_STORE_HEAD* pHead, const char* pWho)
{
    u8* pPacket = (u8*)pHead + QWS_STORE_HEAD_LEN;
    // Byte 3 of the packet is set to 1 from the second transmission on. The stored copy is
    // changed, so later repeats carry the mark too.
    if (pHead->bySendCount >= 1)
        pPacket[3] = 1;
    const i32 iRet = ZEM_SendTo(m_socketUDP, pPacket, pHead->wLen, &m_stRemoteAddr);
    if (iRet < 0)
    {
        const u32 dwError = ZEM_GetSystemLastError();
        // The entry is left untouched, so its state and counters still describe the last real
        // transmission and a later pass can try again.
        if (IsTransientSendError(dwError))
            return 0;
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::%s, ZEM_SendTo Failed, m_socketUDP[%d], syserror[%d], dwDataLen[%d]",
                  LogPtr(this), pWho, (i32)m_socketUDP, dwError, pHead->wLen);
        m_bSendFailed.store(TRUE);
        // Ends the loop in SendThreadProc, but the thread handle stays set until Stop joins it.
        m_bStopThread.store(TRUE);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return -1;
    }
    m_dwSentBytes.fetch_add(pHead->wLen);
    // Bytes of packets whose byte 8 is 1 are counted separately, repeats included; the length test
    // keeps the read inside the packet.
    if (pHead->wLen > 8 && pPacket[8] == 1)
        m_dwMarkedBytes.fetch_add(pHead->wLen);
    // Only a send of the full length changes the entry's state.
    if (iRet == (i32)pHead->wLen)
        UpdateSendStatus(pHead);
    return 1;
}

// Books one transmission. A packet sent three times adds 3 to m_dwSendWaitRemoveNum and 2 to
// m_dwResendWaitNum, and RemoveAfterRecvSeq takes off exactly these amounts, so both places must
// change together.
void CQWClientStream::UpdateSendStatus(QWS_STORE_HEAD* pHead)
{
    if (pHead == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::UpdateSendStatus, NULL == pStorageHeader", LogPtr(this));
        return;
    }
    const u32 dwNow = NowMs();
    m_dwSendWaitRemoveNum.fetch_add(1);
    // Despite its name this is a credit count that FastResend raises. It starts again from 0 after
    // each transmission.
    pHead->dwNeedResendTime = 0;
    pHead->bySendCount++;
    if (pHead->bySendCount > 1)
        m_dwResendWaitNum.fetch_add(1);
    pHead->dwLastSend = dwNow;
    // The first send time is kept through later repeats, as UpdateRTT measures from it.
    if (pHead->bySendCount == 1)
        pHead->dwFirstSend = dwNow;
    pHead->byState = 1;
}

i32 CQWClientStream::SendData(QWS_STORE_HEAD* pHead)
{
    if (pHead == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::SendData, NULL == pData", LogPtr(this));
        return 0;
    }
    return TransmitEntry(pHead, "SendData");
}

// Thread body: releases acknowledged entries, sends what is due, then sleeps, until m_bStopThread
// is set by Stop or by a hard send failure.
u32 CQWClientStream::SendThreadProc(void* pParam)
{
    CQWClientStream* p = (CQWClientStream*)pParam;
    while (p != nullptr && !p->m_bStopThread.load())
    {
        // Releasing comes first, so that the window places it frees can be used by the sends in
        // the same pass.
        p->RemoveAfterRecvSeq();
        if (p->m_bStopThread.load())
            break;
        p->CheckAndResendData();
        p->m_dwLoopCount.fetch_add(1);
        ZEM_Sleep(p->m_dwLoopSleep);
    }
    return 0;
}

// Drops the entries that the remote side no longer needs, working from the table that ParseAck
// saved. The same table may be handled on many passes; a repeat finds nothing older to remove.
void CQWClientStream::RemoveAfterRecvSeq()
{
    u32 adwTable[QWS_ACK_MAX_ENTRIES];
    u32 dwNum = 0;
    // The table is copied and the lock released before m_oSendBuf is taken, so the two locks
    // cannot block each other.
    zem::zem_guard oLock(&m_csACK);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::RemoveAfterRecvSeq, Lock m_csACK Failed", LogPtr(this));
        return;
    }
    dwNum = m_wACKNum;
    memcpy(adwTable, m_adwACK, sizeof(adwTable));
    oLock.release();
    if (dwNum == 0 || dwNum > QWS_ACK_MAX_ENTRIES)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::RemoveAfterRecvSeq, Invalid m_wACKNum[%d], dwACK[%d]",
                  LogPtr(this), dwNum, adwTable[0]);
        return;
    }
    // Entry 1 holds the needed number, so an acknowledgement with one entry releases nothing.
    if (dwNum < 2)
        return;
    AdvanceRemoteNeedSeq(adwTable[1]);
    const u32 N = m_dwRemoteNeedSeq.load();
    CRWLockGuard oGuard(&m_oSendBuf, FALSE);
    if (!oGuard.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::RemoveAfterRecvSeq, Lock m_oSendBuf Failed", LogPtr(this));
        return;
    }
    if (m_pRSendBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::RemoveAfterRecvSeq, NULL == m_pRSendBuf", LogPtr(this));
        return;
    }
    u32 dwAt = 0;
    while (dwAt < m_dwRBufDataLen)
    {
        QWS_STORE_HEAD* pHead = (QWS_STORE_HEAD*)(m_pRSendBuf + dwAt);
        // Entries lie in order of their numbers, so the first one still needed ends the walk. With
        // N at 10, entries 7, 8 and 9 are released and 10 stays.
        if ((i32)(N - pHead->dwSeq) < 1)
            break;
        // Takes off what UpdateSendStatus added for this entry; an entry that was never sent takes
        // off 0.
        m_dwSendWaitRemoveNum.fetch_sub(pHead->bySendCount);
        if (pHead->bySendCount > 1)
            m_dwResendWaitNum.fetch_sub(pHead->bySendCount - 1u);
        dwAt += EntryStride(pHead->wLen);
    }
    if (dwAt == 0)
        return;
    // The ranges can overlap, hence memmove. Every entry moves, so no pointer to a head may be
    // kept once the lock is released; dwAt is a multiple of 4, which keeps the heads aligned.
    memmove(m_pRSendBuf, m_pRSendBuf + dwAt, m_dwRBufDataLen - dwAt);
    memset(m_pRSendBuf + m_dwRBufDataLen - dwAt, 0, dwAt);
    m_dwRBufDataLen -= dwAt;
    // Counts whole strides, with store heads and padding, so this is more than the payload
    // delivered.
    m_dwReleasedBytes.fetch_add(dwAt);
}

// Walks the entries from oldest to newest and decides by send count: unsent ones go out as the
// window allows, packets sent once may be repeated on loss reports or time-out, and packets sent
// more often only on time-out.
void CQWClientStream::CheckAndResendData()
{
    if (m_bStop.load())
        return;
    CRWLockGuard oGuard(&m_oSendBuf, FALSE);
    if (!oGuard.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::CheckAndResendData, Lock m_oSendBuf Failed", LogPtr(this));
        return;
    }
    if (m_pRSendBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::CheckAndResendData, NULL == m_pRSendBuf", LogPtr(this));
        return;
    }
    const u32 dwNeed = m_dwRemoteNeedSeq.load();
    const u32 dwRTO = m_dwRTO.load();
    u32 dwAt = 0;
    // Testing the stop flag here ends the walk right after a hard failure in TransmitEntry, whose
    // result is not looked at below.
    while (dwAt < m_dwRBufDataLen && !m_bStopThread.load())
    {
        QWS_STORE_HEAD* pHead = (QWS_STORE_HEAD*)(m_pRSendBuf + dwAt);
        dwAt += EntryStride(pHead->wLen);
        const u32 S = pHead->dwSeq;
        const i32 iAhead = (i32)(S - dwNeed);
        const u32 dwNow = NowMs();
        if (pHead->byState == 0)
        {
            // Packets close to the needed one go out whatever the counters say, so the stream can
            // move on when the window is full. With a window of 100, a near range of 20 and a
            // resend limit of 10, packets 0 to 19 ahead are sent at once, 20 to 49 only if both
            // counters allow it, and 50 or more wait.
            if (iAhead < (i32)m_dwOneSendWnd.load() ||
                (m_dwResendWaitNum.load() < m_dwResendCountMax.load() && iAhead < (i32)(m_dwSendWndMax.load() / 2) &&
                 WindowAdmits()))
                SendData(pHead);
        }
        else if (pHead->bySendCount == 1)
        {
            // Enough loss reports trigger a repeat before the time-out. This holds for the first
            // repeat only, so continuing reports about one packet do not send it again on each
            // pass.
            if (pHead->dwNeedResendTime >= QWS_FAST_RESEND_AT)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[0x%lX]CQWClientStream::CheckAndResendData, First Resend dwSeq[%d], dwNeedResendTime[%d], "
                          "LocalNeedResendTime[%d]",
                          LogPtr(this), S, pHead->dwNeedResendTime, QWS_FAST_RESEND_AT);
                SendData(pHead);
            }
            else if (S == dwNeed && dwNow - pHead->dwLastSend >= dwRTO)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[0x%lX]CQWClientStream::CheckAndResendData, First Resend dwSeq[%d], dwRTO[%d], "
                          "LocalNeedResendTime[%d]",
                          LogPtr(this), S, dwRTO, dwNow - pHead->dwLastSend);
                SendData(pHead);
            }
        }
        else if (S == dwNeed && dwNow - pHead->dwLastSend >= dwRTO)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CQWClientStream::CheckAndResendData, bySendCount[%d], dwSeq[%d], dwRTO[%d], "
                      "LocalNeedResendTime[%d]",
                      LogPtr(this), pHead->bySendCount, S, dwRTO, dwNow - pHead->dwLastSend);
            SendData(pHead);
        }
    }
}

// Checks an acknowledgement, saves its table for the send thread, then updates the round-trip
// estimate and the loss credits. It releases and sends nothing itself; returns -1 if the packet is
// refused or a lock fails.
i32 CQWClientStream::ParseAck(const u8* pData, u32 dwLen)
{
    if (pData == nullptr || dwLen < QWS_ACK_HEAD_LEN)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ParseAck, Invalid dwDataLength[%d]", LogPtr(this), dwLen);
        return -1;
    }
    if (pData[2] != QWS_TYPE_ACK)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ParseAck, Invalid pbyData[%d]", LogPtr(this), pData[2]);
        return -1;
    }
    // Acknowledgements mean nothing before the link answer has arrived.
    if (!m_bHadSendData.load())
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ParseAck, Invalid m_bHadSendData[%d]", LogPtr(this), 0);
        return -1;
    }
    // The code must equal the one given to ConnectRemote, so acknowledgements of another link are
    // refused.
    const u32 dwCode = QWS_Get32(pData + 6);
    if (dwCode != m_dwRecognizeCode.load())
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ParseAck, dwRecognizeCode[%d] != m_dwRecognizeCode[%d]",
                  LogPtr(this), dwCode, m_dwRecognizeCode.load());
        return -1;
    }
    QWS_ACK_INFO stAck;
    u32 adwTable[QWS_ACK_MAX_ENTRIES];
    u32 dwNum = 0;
    zem::zem_guard oLock(&m_csACK);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::ParseAck, Lock m_csACK Failed", LogPtr(this));
        return -1;
    }
    m_wACKNum = QWS_Get16(pData + 10);
    if (!QWS_ReadAck(pData, dwLen, &stAck))
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ParseAck, Invalid dwDataLength[%d], m_wACKNum[%d]",
                  LogPtr(this), dwLen, m_wACKNum);
        return -1;
    }
    memcpy(m_adwACK, stAck.adwEntry, sizeof(m_adwACK));
    // The local copy lets the work below go on without m_csACK, even if the saved table is
    // replaced meanwhile.
    memcpy(adwTable, m_adwACK, sizeof(adwTable));
    dwNum = m_wACKNum;
    oLock.release();
    CRWLockGuard oGuard(&m_oSendBuf, FALSE);
    if (!oGuard.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::ParseAck, Lock m_oSendBuf Failed", LogPtr(this));
        return -1;
    }
    // Entry 0 names the packet whose arrival gives the round-trip sample.
    if (dwNum >= 1)
        UpdateRTT(adwTable[0]);
    FastResend(adwTable, dwNum);
    return 0;
}

// The caller holds m_oSendBuf exclusively.
void CQWClientStream::UpdateRTT(u32 dwSeq)
{
    if (m_pRSendBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::UpdateRTT, NULL == m_pRSendBuf", LogPtr(this));
        return;
    }
    QWS_STORE_HEAD* pFound = nullptr;
    for (u32 dwAt = 0; dwAt < m_dwRBufDataLen;)
    {
        QWS_STORE_HEAD* pHead = (QWS_STORE_HEAD*)(m_pRSendBuf + dwAt);
        if (pHead->dwSeq == dwSeq)
        {
            pFound = pHead;
            break;
        }
        dwAt += EntryStride(pHead->wLen);
    }
    // No sample comes from a packet already released, already sampled, not yet sent, or marked by
    // FastResend because its answer is ambiguous.
    if (pFound == nullptr || pFound->byNoSample != 0 || pFound->bySampled != 0 || pFound->byState == 0)
        return;
    pFound->bySampled = 1;
    const u32 dwNow = NowMs();
    u32 R = dwNow - pFound->dwFirstSend;
    // The minimum of 1 matters: 0 in m_dwSRTT means no sample yet, and AverageRTT skips zeros as
    // empty slots.
    if ((i32)R < 1)
        R = 1;
    m_adwRTTRing[m_dwRTTIndex++ % QWS_RTT_RING] = R;
    if (m_dwSRTT == 0)
    {
        // A first sample of 100 gives 800 and 200; if the floor is not above 200, the time-out
        // becomes 100 + 200 = 300.
        m_dwSRTT = 8 * R;
        m_dwMDev = 2 * R;
        m_dwMDevMax = m_dwMDev > QWS_MDEV_FLOOR ? m_dwMDev : QWS_MDEV_FLOOR;
        m_dwRTTVar = m_dwMDevMax;
        m_dwRTTRoundTime = dwNow;
    }
    else
    {
        // The error against the smoothed value, added to the eightfold sum, moves the average by
        // one eighth of it. After a first sample of 100, a sample of 180 gives 880, an average of
        // 110.
        i32 M = (i32)R - (i32)(m_dwSRTT >> 3);
        m_dwSRTT = (u32)((i32)m_dwSRTT + M);
        if (M < 0)
        {
            M = -M - (i32)(m_dwMDev >> 2);
            // A faster round trip raises the deviation by only an eighth of the excess, so an
            // improvement does not lengthen the time-out much. From 800 and 200, a sample of 20
            // gives 80 - 50 = 30, then 3, so the deviation becomes 203; a sample of 180 would make
            // it 230.
            if (M > 0)
                M >>= 3;
        }
        else
        {
            M = M - (i32)(m_dwMDev >> 2);
        }
        m_dwMDev = (u32)((i32)m_dwMDev + M);
        // A growing deviation lifts the time-out at once, while a shrinking one acts only through
        // the slower step below.
        if (m_dwMDev > m_dwMDevMax)
        {
            m_dwMDevMax = m_dwMDev;
            if (m_dwMDevMax > m_dwRTTVar)
                m_dwRTTVar = m_dwMDevMax;
        }
    }
    // About once per smoothed round trip the variance gives up a quarter of its distance to the
    // highest deviation of that period: 400 against 200 becomes 350. The maximum then starts again
    // from the floor.
    if (dwNow - m_dwRTTRoundTime > (m_dwSRTT >> 3))
    {
        if (m_dwMDevMax < m_dwRTTVar)
            m_dwRTTVar -= (m_dwRTTVar - m_dwMDevMax) >> 2;
        m_dwRTTRoundTime = dwNow;
        m_dwMDevMax = QWS_MDEV_FLOOR;
    }
    u32 dwRTO = (m_dwSRTT >> 3) + m_dwRTTVar;
    const u32 dwMax = m_dwMaxGoBackTime.load();
    if (dwRTO > dwMax)
        dwRTO = dwMax;
    m_dwRTO.store(dwRTO);
}

// The caller holds m_oSendBuf exclusively.
void CQWClientStream::FastResend(const u32* pdwTable, u32 dwNum)
{
    if (dwNum == 0 || dwNum > QWS_ACK_MAX_ENTRIES)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::FastResend, Invalid m_wACKNum[%d]", LogPtr(this), dwNum);
        return;
    }
    if (dwNum < 2)
        return;
    // Also done here, so the needed number moves before the send thread gets to the saved table.
    AdvanceRemoteNeedSeq(pdwTable[1]);
    const BOOL bHoles = pdwTable[0] > pdwTable[1];
    if (m_pRSendBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::FastResend, NULL == m_pRSendBuf", LogPtr(this));
        return;
    }
    // One walk matches both lists, which relies on the table rising in the same order as the
    // entries.
    u32 k = 1;
    for (u32 dwAt = 0; dwAt < m_dwRBufDataLen && k < dwNum;)
    {
        QWS_STORE_HEAD* pHead = (QWS_STORE_HEAD*)(m_pRSendBuf + dwAt);
        // An unsent packet cannot have been lost, so the walk ends here without giving it credit.
        if (pHead->byState == 0)
            break;
        if (pHead->dwSeq == pdwTable[k])
        {
            pHead->dwNeedResendTime += QWS_FAST_CREDIT;
            // After a repeat it is unclear which transmission an answer belongs to, so the packet
            // is barred from round-trip samples.
            if (bHoles && pHead->bySendCount > 1)
                pHead->byNoSample = 1;
            ++k;
        }
        dwAt += EntryStride(pHead->wLen);
    }
}

// Records the size for the next allocation and enlarges a present buffer at once. A smaller size
// never shrinks a buffer in use; it waits for the next allocation in Start.
void CQWClientStream::ApplyBufSize(u32 dwSize)
{
    m_dwRBufSize.store(dwSize);
    CRWLockGuard oGuard(&m_oSendBuf, FALSE);
    if (!oGuard.IsLocked() || m_pRSendBuf == nullptr || dwSize <= m_dwRBufAlloc)
        return;
    // A larger size takes effect now: the entries move to the new buffer.
    u8* pNew = (u8*)Memory_NewArray(dwSize);
    // On failure the old buffer stays in use with its entries and its old m_dwRBufAlloc.
    if (pNew == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWClientStream::ApplyBufSize, New m_pRSendBuf Failed, m_dwRBufSize[%d]",
                  LogPtr(this), dwSize);
        return;
    }
    // Entries keep their offsets, so their heads stay aligned and the used length stays valid. The
    // exclusive lock keeps other threads from holding pointers into the old buffer.
    memcpy(pNew, m_pRSendBuf, m_dwRBufDataLen);
    memset(pNew + m_dwRBufDataLen, 0, dwSize - m_dwRBufDataLen);
    Memory_DelArray(m_pRSendBuf);
    m_pRSendBuf = pNew;
    m_dwRBufAlloc = dwSize;
}

// Smooths the reported bit rate and, when it moves far enough, picks the window, near range,
// resend limit and buffer size for it. Values above QWS_BITRATE_MAX are ignored.
void CQWClientStream::SetBitrate(u32 dwBitrate)
{
    if (dwBitrate > QWS_BITRATE_MAX)
        return;
    const BOOL bFirst = m_dwBitrate == 0;
    const u32 dwOld = m_dwBitrate;
    // The first value is taken whole, later ones with a weight of one eighth. From 1000, a report
    // of 2000 gives 1125, and the change of 125 is inside the band of 400; a report of 8000 gives
    // 1875, and the change of 875 selects the level up to 2048.
    const u32 B = bFirst ? dwBitrate : (7 * m_dwBitrate + dwBitrate) >> 3;
    m_dwBitrate = B;
    const u32 dwDiff = B > dwOld ? B - dwOld : dwOld - B;
    if (!bFirst && dwDiff <= BitrateBand(B))
        return;
    // In each level the near range is a fifth of the window. dwBuf stays 0 in the lower levels,
    // which leaves the buffer size alone.
    u32 dwWnd = 0, dwOne = 0, dwResend = 0, dwBuf = 0;
    if (B <= 300)
        dwWnd = 25, dwOne = 5, dwResend = 3;
    else if (B <= 512)
        dwWnd = 50, dwOne = 10, dwResend = 5;
    else if (B <= 1024)
        dwWnd = 100, dwOne = 20, dwResend = 10;
    else if (B <= 2048)
        dwWnd = 200, dwOne = 40, dwResend = 12;
    else if (B <= 4096)
        dwWnd = 400, dwOne = 80, dwResend = 24, dwBuf = QWS_RBUF_LEVEL4;
    else
        dwWnd = 800, dwOne = 160, dwResend = 48, dwBuf = QWS_RBUF_LEVEL5;
    m_dwSendWndMax.store(dwWnd);
    m_dwOneSendWnd.store(dwOne);
    m_dwResendCountMax.store(dwResend);
    if (dwBuf != 0)
        ApplyBufSize(dwBuf);
}

// Sets the limits directly, without range checks. They last until SetBitrate next chooses a level,
// which replaces all but dwMaxGoBackTime.
void CQWClientStream::SetAjustParam(const QWUDP_ADJUST_PARAM* pParam)
{
    if (pParam == nullptr)
        return;
    m_dwSendWndMax.store(pParam->dwSendWndMax);
    m_dwOneSendWnd.store(pParam->dwOneSendWnd);
    m_dwResendCountMax.store(pParam->dwResendCountMax);
    m_dwMaxGoBackTime.store(pParam->dwMaxGoBackTime);
    // Windows up to 399 use the default size, 400 to 599 the level 4 size, and 600 or more the
    // level 5 size.
    const u32 dwBuf = pParam->dwSendWndMax < 400 ? QWS_RBUF_DEFAULT
                      : pParam->dwSendWndMax >= 600 ? QWS_RBUF_LEVEL5
                                                    : QWS_RBUF_LEVEL4;
    ApplyBufSize(dwBuf);
}

// The four values are read one after another, so a change made meanwhile by another thread can
// show in only some of them.
QWUDP_ADJUST_PARAM CQWClientStream::GetAdjustParam()
{
    QWUDP_ADJUST_PARAM st;
    st.dwSendWndMax = m_dwSendWndMax.load();
    st.dwOneSendWnd = m_dwOneSendWnd.load();
    st.dwResendCountMax = m_dwResendCountMax.load();
    st.dwMaxGoBackTime = m_dwMaxGoBackTime.load();
    return st;
}

// A failure is only logged; the result is 0 either way.
i32 CQWClientStream::SetSockBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize)
{
    if (ZEM_SetBuffSize(m_socketUDP, (u32)iSndBuffSize, (u32)iRcvBuffSize) != 0)
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CQWClientStream::SetSockBuffSize, ZEM_SetBuffSize Failed, m_socketUDP[%d], iSndBuffSize[%d], "
                  "iRcvBuffSize[%d], syserror[%d]",
                  LogPtr(this), (i32)m_socketUDP, iSndBuffSize, iRcvBuffSize, ZEM_GetSystemLastError());
    return 0;
}

// Fills four values, for which the caller must provide room: bytes now in the buffer, bytes
// released, bytes sent with repeats, and bytes of marked packets. The first two include store
// heads and padding, the others do not.
i32 CQWClientStream::GetStat(u32* pdwStat)
{
    if (pdwStat == nullptr)
        return -1;
    CRWLockGuard oGuard(&m_oSendBuf, TRUE);
    pdwStat[0] = m_dwRBufDataLen;
    pdwStat[1] = m_dwReleasedBytes.load();
    pdwStat[2] = m_dwSentBytes.load();
    pdwStat[3] = m_dwMarkedBytes.load();
    return 0;
}

// Adds a release rate and the buffer fill to the rings, at most once per 1000 ticks. The first
// call has nothing to compare with, so it records a rate of 0 and sets the base.
void CQWClientStream::SampleRate()
{
    const u32 dwNow = ZEM_GetTimeTick();
    const u32 dwElapsed = dwNow - m_dwLastSampleTick;
    if (m_dwLastSampleTick != 0 && dwElapsed <= 1000)
        return;
    const u32 dwReleased = m_dwReleasedBytes.load();
    // 50000 bytes released in 1250 ticks give 40000 per 1000 ticks. The product is formed in 64
    // bits because it passes the 32-bit range from about 4.3 million bytes on.
    const u32 dwRate =
        m_dwLastSampleTick == 0 ? 0 : (u32)((u64)(dwReleased - m_dwLastReleased) * 1000 / (dwElapsed ? dwElapsed : 1));
    CRWLockGuard oGuard(&m_oSendBuf, TRUE);
    m_adwRateRing[m_dwRingIndex % QWS_RATE_RING] = dwRate;
    m_adwFillRing[m_dwRingIndex % QWS_RATE_RING] = m_dwRBufDataLen;
    m_dwRingIndex++;
    m_dwLastReleased = dwReleased;
    m_dwLastSampleTick = dwNow;
}

// Divides by the full ring size, so the result stays low until every slot has been filled.
u32 CQWClientStream::AverageRate()
{
    u64 qwSum = 0;
    for (u32 v : m_adwRateRing)
        qwSum += v;
    return (u32)(qwSum / QWS_RATE_RING);
}

u32 CQWClientStream::AverageFill()
{
    u64 qwSum = 0;
    for (u32 v : m_adwFillRing)
        qwSum += v;
    return (u32)(qwSum / QWS_RATE_RING);
}

// Works out how much to add to the average release rate when probing for more bandwidth; the
// result is left in m_dwDetectDataSendRate. FALSE is returned only on a first step whose average
// is already above the expected rate, and the increment then stays unchanged.
BOOL CQWClientStream::ComputeIncSendRate(BOOL bFirst)
{
    const u32 dwAverage = AverageRate();
    if (bFirst)
    {
        if (dwAverage > m_dwExpectRate)
        {
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::ComputeIncSendRate, dwAverageRate[%d] > m_dwExpectRate[%d]",
                      LogPtr(this), dwAverage, m_dwExpectRate);
            return FALSE;
        }
        // The first step is a tenth of the average, cut off at the expected rate. An average of
        // 100000 with 105000 expected gives 5000, not 10000.
        const u32 dwUp = dwAverage + dwAverage / 10;
        m_dwDetectDataSendRate = (dwUp < m_dwExpectRate ? dwUp : m_dwExpectRate) - dwAverage;
        return TRUE;
    }
    const u32 I = 2 * m_dwDetectDataSendRate;
    if ((u64)dwAverage + I <= m_dwExpectRate)
    {
        // Adding twice the old increment makes it three times as large: 5000 becomes 15000.
        m_dwDetectDataSendRate += I;
        Log_Write(LOG_LEVEL_DBG,
                  "[0x%lX]CQWClientStream::ComputeIncSendRate, 2 m_dwDetectDataSendRate[%d], dwAverageRate[%d], "
                  "dwNewRate[%d], m_dwExpectRate[%d]",
                  LogPtr(this), m_dwDetectDataSendRate, dwAverage, dwAverage + m_dwDetectDataSendRate, m_dwExpectRate);
    }
    else
    {
        // Near the expected rate the step is twice the remaining gap plus 20480, so it goes past
        // that rate. With an average of 100000, 105000 expected and an old increment of 5000,
        // 110000 is too much and the new increment is 30480. The gap counts as 0 when the average
        // is already higher.
        m_dwDetectDataSendRate = 2 * (m_dwExpectRate > dwAverage ? m_dwExpectRate - dwAverage : 0) + 20480;
        Log_Write(LOG_LEVEL_DBG,
                  "[0x%lX]CQWClientStream::ComputeIncSendRate, m_dwDetectDataSendRate[%d], dwAverageRate[%d], "
                  "dwNewRate[%d], m_dwExpectRate[%d]",
                  LogPtr(this), m_dwDetectDataSendRate, dwAverage, dwAverage + m_dwDetectDataSendRate, m_dwExpectRate);
    }
    return TRUE;
}

void CQWClientStream::AdjustEncodeRate()
{
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWClientStream::AdjustEncodeRate, m_dwRBufDataLen[%d], m_dwSequence[%d]",
              LogPtr(this), m_dwRBufDataLen, m_dwSequence);
}

// After a loss the block window falls to the number removed, plus one if everything outstanding
// was removed: 12 of 30 gives 12, and 30 of 30 gives 31. Without loss it doubles up to
// m_dwSendWndMax.
void CQWClientStream::AdjustBlockWnd(u32 dwRemoveNum, BOOL bLoss, u32 dwHadSendWaitRemoveNum)
{
    if (bLoss)
    {
        m_dwSendWndBlockCtrl = dwRemoveNum + ((dwRemoveNum >= dwHadSendWaitRemoveNum) ? 1 : 0);
        Log_Write(LOG_LEVEL_DBG,
                  "[0x%lX]CQWClientStream::AdjustBlockWnd, m_dwSendWndBlockCtrl[%d], dwRemoveNum[%d], "
                  "dwHadSendWaitRemoveNum[%d]",
                  LogPtr(this), m_dwSendWndBlockCtrl, dwRemoveNum, dwHadSendWaitRemoveNum);
        return;
    }
    const u32 dwDouble = 2 * m_dwSendWndBlockCtrl;
    const u32 dwMax = m_dwSendWndMax.load();
    m_dwSendWndBlockCtrl = dwDouble < dwMax ? dwDouble : dwMax;
}

// Averages only filled slots, so samples of 40 and 60 in an otherwise empty ring give 50. Very
// large values are left out too, and with no usable sample the result is 0.
u32 CQWClientStream::AverageRTT()
{
    u64 qwSum = 0;
    u32 n = 0;
    for (u32 v : m_adwRTTRing)
    {
        if (v != 0 && v < 0x7FFFFFFF)
        {
            qwSum += v;
            ++n;
        }
    }
    m_dwRTTAverage = n ? (u32)(qwSum / n) : 0;
    return m_dwRTTAverage;
}

} // namespace Ostrix
