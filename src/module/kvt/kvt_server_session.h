// One KVT transport session: four UDP server links (audio and video RTP and
// RTCP), a sending and a receiving KVT instance, the address watch thread.
#pragma once

#include <atomic>

#include "QZLanyx.h"
#include "kvt/kvt_interface.h"
#include "member_mgr_base.h"
#include "zem_mutex.h"
#include "zem_types.h"

struct SERVER_LINK_MSG;

#define KVT_SESSION_SDP_LEN       (LANYX_KVT_SDP_MAX + 1)
#define KVT_SESSION_LOG_PATH_LEN  (LANYX_KVT_LOG_PATH_MAX + 1)
#define KVT_SEND_INFO_LEN         264
#define KVT_WATCH_STACK           (256 * 1024)
#define KVT_WATCH_INTERVAL_MS     1000
#define KVT_DEFAULT_CHECK_PT      99

// Kinds of datagrams (the four links).
#define KVT_KIND_AUDIO_RTP   1
#define KVT_KIND_AUDIO_RTCP  2
#define KVT_KIND_VIDEO_RTP   3
#define KVT_KIND_VIDEO_RTCP  4

namespace Ostrix {

class CKvtServerSession : public CMemberBase
{
public:
    CKvtServerSession();
    ~CKvtServerSession() override;

    BOOL Start(void* pParam) override;
    BOOL Stop() override;

    BOOL ConnectRemote(const LANYX_KVT_CONNECT_PARAM* pParam);
    BOOL SetKvtParam(const LANYX_KVT_PARAM* pParam);
    BOOL SetCheckPt(const LANYX_KVT_CHECK_PT* pCheckPt);
    BOOL InputData(i32 iDataType, const u8* pData, u32 dwLen);
    BOOL InputRawData(const void* pRawDesc, const u8* pData, u32 dwLen);
    BOOL GetState(LANYX_KVT_TRANS_STATE* pState, u32 dwWhich);
    BOOL GetCompressInfo(LANYX_KVT_COMPRESS_INFO* pInfo);
    BOOL DataTransInputNoKvt(i32 iCmd, const u8* pData, u32 dwLen);
    BOOL ReStartKvtService(i32 iWhich);
    BOOL SetMediaSrcID(i32 iWhich, u32 dwValue1, u32 dwValue2);
    BOOL SetMinMaxBitrate(i32 iWhich, u32 dwValue1, u32 dwValue2, u32 dwValue3);
    BOOL SetMediaDelay(i32 iWhich, u32 dwValue1, u32 dwValue2);
    BOOL SetMediaNTPTimeAndTimeStamp(i32 iWhich, u32 dwValue1, u32 dwValue2, u32 dwValue3, u32 dwValue4);
    BOOL SetKvtState(i32 iWhich, u32 dwValue1, u32 dwValue2);

    // The local address the links are bound to (tests).
    void GetListenIP(char* pOut, u32 dwSize);

private:
    static BOOL ServerDataAudioRtpCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);
    static BOOL ServerDataAudioRtcpCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);
    static BOOL ServerDataVideoRtpCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);
    static BOOL ServerDataVideoRtcpCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);
    static void KvtClientDataCallBack(i32 iKvtHandle, i32 iDataType, u8* pData, u32 dwLen, void* pUser);
    static void KvtServerDataCallBack(i32 iKvtHandle, i32 iDataType, u8* pData, u32 dwLen, void* pUser);
    using OutputHandler = void (CKvtServerSession::*)(i32 iDataType, const u8* pData, u32 dwLen);
    static void PassCopy(CKvtServerSession* pThis, const char* pszCallBack, OutputHandler fnOn, i32 iDataType,
                         const u8* pData, u32 dwLen);
    static u32  CheckIPThread(void* pParam);

    BOOL OnServerData(i32 iKind, SERVER_LINK_MSG* pMsg);
    BOOL ServerDataCallBack(i32 iKind, const u8* pData, u32 dwLen);
    BOOL FilterAddress(i32 iKind, const SERVER_LINK_MSG* pMsg);
    void OnClientData(i32 iDataType, const u8* pData, u32 dwLen);
    void OnServerKvtData(i32 iDataType, const u8* pData, u32 dwLen);
    BOOL CreateServerLink();
    void CloseServerLink();
    BOOL StartKvt();
    BOOL StartSendKvt();
    BOOL StartRecvKvt();
    BOOL StopKvt();
    void CheckIP();
    // Sends on the link of a kind to the peer's endpoint of that kind.
    BOOL SendToPeer(i32 iKind, const u8* pData, u32 dwLen);
    // An RTCP packet to the peer; a failure logs pFailLog and sets the last error.
    void SendRtcpToPeer(i32 iKind, const char* pFailLog, const u8* pData, u32 dwLen);
    BOOL IsCheckPt(u8 byPayloadType);

    // The links are in use between Enter and Leave; the watch thread and Stop
    // swap or close them only once no user is left, and users arriving
    // meanwhile are turned away (nobody waits, so a receive thread that is
    // being joined never blocks on the swap).
    BOOL EnterLinks();
    void LeaveLinks();
    void BarLinks();
    void UnbarLinks();

    std::atomic<i32> m_iServerAudioRtp;
    std::atomic<i32> m_iServerAudioRtcp;
    std::atomic<i32> m_iServerVideoRtp;
    std::atomic<i32> m_iServerVideoRtcp;
    CKvtInterface m_RecvKvt;
    CKvtInterface m_SendKvt;
    BOOL m_bRecvStarted;
    BOOL m_bSendStarted;
    LANYX_KVT_SERVER_COND   m_stServerCond;
    LANYX_KVT_CONNECT_PARAM m_stConnectParam;
    u8   m_bySendInfo[KVT_SEND_INFO_LEN];
    std::atomic<u32> m_dwSendAudioSsrc;
    std::atomic<u32> m_dwSendVideoSsrc;
    std::atomic<u32> m_dwRecvVideoSsrc;
    char m_szRecvSdp[KVT_SESSION_SDP_LEN];
    char m_szSendSdp[KVT_SESSION_SDP_LEN];
    char m_szRecvLogPath[KVT_SESSION_LOG_PATH_LEN];
    char m_szSendLogPath[KVT_SESSION_LOG_PATH_LEN];
    std::atomic<BOOL> m_bConnected;
    BOOL m_bParamSet;
    LANYX_KVT_PARAM m_stKvtParam;
    ZEM_HANDLE m_hWatchThread;
    std::atomic<BOOL> m_bWatchStop;
    LANYX_KVT_CHECK_PT m_stCheckPt;
    std::atomic<BOOL> m_bCheckPtSet;
    std::atomic<BOOL> m_bStarted;
    BOOL m_bLibLoaded;          // both counts of Start still held
    std::atomic<i32>  m_iLinkUsers;
    std::atomic<BOOL> m_bLinksBarred;
    std::atomic<BOOL> m_bSendInfoKept;
    zem::zem_cs_mutex m_SendInfoMutex;   // guards m_bySendInfo
};

} // namespace Ostrix
