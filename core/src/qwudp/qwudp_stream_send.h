// QW stream sender: connect, numbered packets kept in a resend buffer, a
// window, retransmission on time-out and on repeated loss reports, and
// bit-rate levels.
#pragma once

#include <atomic>

#include "qwudp/qwudp_stream_packet.h"
#include "qwudp/qwudp_types.h"
#include "rw_lock.h"
#include "zem_addr.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_types.h"

#define QWS_STAGING_SIZE        10000
#define QWS_MAX_VIDEO_DATA      (QWS_STAGING_SIZE - QWS_DATA_HEAD_LEN - 2)   // 9982
#define QWS_STORE_HEAD_LEN      28
#define QWS_RBUF_DEFAULT        0x200000u
#define QWS_RBUF_LEVEL4         0x400000u
#define QWS_RBUF_LEVEL5         0x600000u
#define QWS_SEND_WND_DEFAULT    25
#define QWS_ONE_WND_DEFAULT     5
#define QWS_RESEND_MAX_DEFAULT  3
#define QWS_GO_BACK_DEFAULT     500
#define QWS_RTO_DEFAULT         300
#define QWS_SEND_SLEEP_MS       5
#define QWS_CONNECT_STEP_MS     300
#define QWS_FAST_CREDIT         5
#define QWS_FAST_RESEND_AT      15
#define QWS_MDEV_FLOOR          200
#define QWS_BITRATE_MAX         20000
#define QWS_RATE_RING           5
#define QWS_RTT_RING            10
#define QWS_SEND_THREAD_STACK   (256 * 1024)

namespace Ostrix {

// Storage head of one resend-buffer entry; the packet follows it.
struct QWS_STORE_HEAD
{
    u16 wLen;
    u8  byState;            // 0 not yet sent, 1 sent
    u8  bySendCount;
    u32 dwSeq;
    u32 dwNeedResendTime;   // fast-retransmission credit
    u32 dwLastSend;         // ms since 1970, low 32 bits
    u8  byNoSample;
    u8  bySampled;
    u8  byRes[2];
    u32 dwKind;
    u32 dwFirstSend;
};
static_assert(sizeof(QWS_STORE_HEAD) == QWS_STORE_HEAD_LEN, "storage head is 28 bytes");

class CQWClientStream
{
public:
    CQWClientStream();
    virtual ~CQWClientStream();
    // u32[4]: bytes in the buffer, released, sent, sent with packet byte 8 of 1.
    virtual i32 GetStat(u32* pdwStat);

    i32  Start();
    i32  Stop();
    // 0 connected, -1 not.
    i32  ConnectRemote(i32 iLocalLink, u32 dwRecognizeCode, u32 nTimeOut);
    i32  ParseSynRet(const u8* pData, u32 dwLen);
    i32  ParseAck(const u8* pData, u32 dwLen);
    // 16 + length when queued, the length when dropped for lack of room, 0 when refused.
    i32  SendVideoData(const void* pData, u32 dwDataLength);
    void SetBitrate(u32 dwBitrate);
    void SetAjustParam(const QWUDP_ADJUST_PARAM* pParam);
    i32  SetSockBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize);

    void SetSocket(ZEM_SOCKET s) { m_socketUDP = s; }
    void SetRemoteAddr(const ZEM_ADDR_T* pAddr) { m_stRemoteAddr = *pAddr; }
    u16  GetRemoteLink() { return m_wRemoteLink.load(); }
    void StopSend() { m_bStop.store(TRUE); }
    void Signal();
    BOOL WaitSignal(u32 dwMs);
    // The new-link reply arrived and the buffer exists.
    BOOL IsConnected() { return m_bHadSendData.load() && m_bHaveBuf.load(); }
    // A hard send failure ended the send thread.
    BOOL IsSendFailed() { return m_bSendFailed.load(); }

    QWUDP_ADJUST_PARAM GetAdjustParam();
    u32  GetRBufSize() { return m_dwRBufSize.load(); }
    u32  GetRBufAllocated() { return m_dwRBufAlloc; }
    u32  GetRTO() { return m_dwRTO.load(); }
    u32  GetDroppedBytes() { return m_dwDroppedBytes.load(); }
    u32  GetBitrate() { return m_dwBitrate; }

    // Rate estimation kept beside the send path; the send thread drives none.
    void SampleRate();
    u32  AverageRate();
    u32  AverageFill();
    BOOL ComputeIncSendRate(BOOL bFirst);
    void AdjustEncodeRate();
    void AdjustBlockWnd(u32 dwRemoveNum, BOOL bLoss, u32 dwHadSendWaitRemoveNum);
    u32  AverageRTT();
    void SetExpectRate(u32 dwRate) { m_dwExpectRate = dwRate; }
    u32  GetDetectRate() { return m_dwDetectDataSendRate; }
    u32  GetBlockWnd() { return m_dwSendWndBlockCtrl; }

private:
    static u32 SendThreadProc(void* pParam);
    void RemoveAfterRecvSeq();
    void CheckAndResendData();
    i32  SendData(QWS_STORE_HEAD* pHead);
    i32  TransmitEntry(QWS_STORE_HEAD* pHead, const char* pWho);
    void UpdateSendStatus(QWS_STORE_HEAD* pHead);
    void UpdateRTT(u32 dwSeq);
    void FastResend(const u32* pdwTable, u32 dwNum);
    BOOL PutDataToRBufEnd(const u8* pPacket, u32 dwLen, u32 dwSeq);
    void ApplyBufSize(u32 dwSize);
    BOOL WindowAdmits();
    void AdvanceRemoteNeedSeq(u32 dwNeed);

    std::atomic<BOOL> m_bStopThread;
    std::atomic<BOOL> m_bSendFailed;
    ZEM_SOCKET m_socketUDP;
    ZEM_HANDLE m_hSendThread;
    u8*  m_pRSendBuf;
    std::atomic<BOOL> m_bHaveBuf;
    std::atomic<u32> m_dwRBufSize;
    u32  m_dwRBufAlloc;
    u32  m_dwRBufDataLen;
    u32  m_dwSequence;
    std::atomic<u32> m_dwSendWndMax;
    std::atomic<u32> m_dwOneSendWnd;
    std::atomic<u32> m_dwResendCountMax;
    std::atomic<u32> m_dwMaxGoBackTime;
    std::atomic<u32> m_dwSendWaitRemoveNum;
    std::atomic<u32> m_dwResendWaitNum;
    CRWLock m_oSendBuf;
    std::atomic<u32> m_dwSentBytes;
    std::atomic<u32> m_dwReleasedBytes;
    std::atomic<u32> m_dwDroppedBytes;
    std::atomic<u32> m_dwMarkedBytes;
    ZEM_MUTEX_T m_csACK;
    BOOL m_bAckLockCreated;
    u32  m_wACKNum;
    u32  m_adwACK[QWS_ACK_MAX_ENTRIES];
    u8   m_abyStaging[QWS_STAGING_SIZE];
    std::atomic<BOOL> m_bHadSendData;
    std::atomic<u16>  m_wRemoteLink;
    u32  m_dwLoopSleep;
    std::atomic<u32> m_dwLoopCount;
    ZEM_ADDR_T m_stRemoteAddr;
    std::atomic<u32> m_dwRecognizeCode;
    std::atomic<BOOL> m_bStop;
    std::atomic<u32> m_dwRemoteNeedSeq;
    u32  m_dwSRTT;
    u32  m_dwMDev;
    u32  m_dwMDevMax;
    u32  m_dwRTTVar;
    u32  m_dwRTTRoundTime;
    std::atomic<u32> m_dwRTO;
    u32  m_dwBitrate;
    ZEM_SEM_T m_SemSignal;
    BOOL m_bSemCreated;
    u32  m_adwRateRing[QWS_RATE_RING];
    u32  m_adwFillRing[QWS_RATE_RING];
    u32  m_dwRingIndex;
    u32  m_dwLastSampleTick;
    u32  m_dwLastReleased;
    u32  m_dwExpectRate;
    u32  m_dwDetectDataSendRate;
    u32  m_dwSendWndBlockCtrl;
    u32  m_adwRTTRing[QWS_RTT_RING];
    u32  m_dwRTTIndex;
    u32  m_dwRTTAverage;
};

} // namespace Ostrix
