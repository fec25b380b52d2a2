// KVT transport session: start and stop, server links, the connection and its KVT instances, settings, state.
#include "kvt/kvt_server_session.h"

#include <cstring>

#include "common/module_server_link.h"
#include "kvt/kvt_packet.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "server_link_cond.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_thread.h"

#define KVT_BUF_MULT_AUDIO_RTP   16
#define KVT_BUF_MULT_AUDIO_RTCP  8
#define KVT_BUF_MULT_VIDEO_RTP   128
#define KVT_BUF_MULT_VIDEO_RTCP  8

namespace {

void TerminateEndpoints(LANYX_KVT_ENDPOINT* pEndpoints)
{
    for (u32 i = 0; i < LANYX_KVT_ENDPOINTS; ++i)
        pEndpoints[i].szIP[LANYX_KVT_IP_LEN - 1] = '\0';
}

// Copies a host text of at most dwMax characters; FALSE for NULL or longer.
BOOL CopyBoundedText(char* pOut, const char* pText, size_t nMax)
{
    if (pText == nullptr || strnlen(pText, nMax + 1) > nMax)
        return FALSE;
    ZEM_Strscpy(pOut, pText, nMax + 1);
    return TRUE;
}

void CopyU32(u8* pOut, size_t nOut, const u8* pIn, size_t nIn)
{
    memcpy(pOut + nOut, pIn + nIn, 4);
}

} // namespace

namespace Ostrix {

CKvtServerSession::CKvtServerSession()
    : m_iServerAudioRtp(-1), m_iServerAudioRtcp(-1), m_iServerVideoRtp(-1), m_iServerVideoRtcp(-1),
      m_bRecvStarted(FALSE), m_bSendStarted(FALSE), m_dwSendAudioSsrc(0), m_dwSendVideoSsrc(0), m_dwRecvVideoSsrc(0),
      m_bConnected(FALSE), m_bParamSet(FALSE), m_hWatchThread(0), m_bWatchStop(FALSE), m_bCheckPtSet(FALSE),
      m_bStarted(FALSE), m_bLibLoaded(FALSE), m_iLinkUsers(0), m_bLinksBarred(FALSE), m_bSendInfoKept(FALSE)
{
    memset(&m_stServerCond, 0, sizeof(m_stServerCond));
    memset(&m_stConnectParam, 0, sizeof(m_stConnectParam));
    memset(m_bySendInfo, 0, sizeof(m_bySendInfo));
    memset(m_szRecvSdp, 0, sizeof(m_szRecvSdp));
    memset(m_szSendSdp, 0, sizeof(m_szSendSdp));
    memset(m_szRecvLogPath, 0, sizeof(m_szRecvLogPath));
    memset(m_szSendLogPath, 0, sizeof(m_szSendLogPath));
    memset(&m_stKvtParam, 0, sizeof(m_stKvtParam));
    memset(&m_stCheckPt, 0, sizeof(m_stCheckPt));
}

CKvtServerSession::~CKvtServerSession()
{
    if (m_bStarted.load() || m_hWatchThread != 0 || m_bLibLoaded)
        Stop();
}

// ---- link use ----

BOOL CKvtServerSession::EnterLinks()
{
    m_iLinkUsers.fetch_add(1);
    if (m_bLinksBarred.load())
    {
        m_iLinkUsers.fetch_sub(1);
        return FALSE;
    }
    return TRUE;
}

void CKvtServerSession::LeaveLinks()
{
    m_iLinkUsers.fetch_sub(1);
}

void CKvtServerSession::BarLinks()
{
    m_bLinksBarred.store(TRUE);
    while (m_iLinkUsers.load() != 0)
        ZEM_Sleep(1);
}

void CKvtServerSession::UnbarLinks()
{
    m_bLinksBarred.store(FALSE);
}

// ---- start and stop ----

BOOL CKvtServerSession::Start(void* pParam)
{
    if (pParam == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    auto* pCond = (const LANYX_KVT_SERVER_COND*)pParam;
    BOOL bAlreadyLoaded = FALSE;
    if (!CKvtInterface::LoadKvtLib(bAlreadyLoaded))
        return FALSE;
    if (!bAlreadyLoaded)
        m_RecvKvt.SetLogCallBack(pCond->fnLogCallBack);
    BOOL bIgnored = FALSE;
    if (!CKvtInterface::LoadKvtLib(bIgnored))
    {
        CKvtInterface::UnloadKvtLib();
        return FALSE;
    }
    memcpy(&m_stServerCond, pCond, sizeof(m_stServerCond));
    TerminateEndpoints(m_stServerCond.struEndpoint);
    if (!CopyBoundedText(m_szRecvSdp, pCond->pSdp, LANYX_KVT_SDP_MAX))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        CKvtInterface::UnloadKvtLib();
        CKvtInterface::UnloadKvtLib();
        return FALSE;
    }
    if (pCond->pLogFilePath != nullptr)
        CopyBoundedText(m_szRecvLogPath, pCond->pLogFilePath, LANYX_KVT_LOG_PATH_MAX);
    // The record's pointers are the host's; only the copies are used.
    m_stServerCond.pSdp = m_szRecvSdp;
    m_stServerCond.pLogFilePath = m_szRecvLogPath;
    if (!CreateServerLink())
    {
        u32 dwError = Pellum_GetLastError();
        CKvtInterface::UnloadKvtLib();
        CKvtInterface::UnloadKvtLib();
        Pellum_SetLastError(dwError);
        return FALSE;
    }
    m_bWatchStop.store(FALSE);
    m_hWatchThread = ZEM_Thread_Create(&CKvtServerSession::CheckIPThread, this, KVT_WATCH_STACK, 0, 0, 0);
    if (m_hWatchThread == 0)
    {
        CloseServerLink();
        CKvtInterface::UnloadKvtLib();
        CKvtInterface::UnloadKvtLib();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_bLibLoaded = TRUE;
    m_bStarted.store(TRUE);
    return TRUE;
}

BOOL CKvtServerSession::Stop()
{
    Log_Write(LOG_LEVEL_INF, "server session stop in");
    m_bStarted.store(FALSE);
    if (m_hWatchThread != 0)
    {
        m_bWatchStop.store(TRUE);
        ZEM_Thread_Wait(m_hWatchThread);
        m_hWatchThread = 0;
        m_bWatchStop.store(FALSE);
    }
    // No datagram or library callback uses a link or an instance from here on.
    BarLinks();
    CloseServerLink();
    Log_Write(LOG_LEVEL_INF, "server closed server link");
    BOOL bStopped = StopKvt();
    m_bConnected.store(FALSE);
    if (!m_bLibLoaded)
        return TRUE;
    if (!bStopped)
    {
        // An instance the library still runs keeps the library loaded.
        Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession::Stop, StopKvt failed, KVT library kept loaded", GetIndex());
        return TRUE;
    }
    Log_Write(LOG_LEVEL_INF, "Client UnloadKvtLib in");
    CKvtInterface::UnloadKvtLib();
    Log_Write(LOG_LEVEL_INF, "Client UnloadKvtLib out");
    CKvtInterface::UnloadKvtLib();
    Log_Write(LOG_LEVEL_INF, "Server UnloadKvtLib out");
    m_bLibLoaded = FALSE;
    return TRUE;
}

// ---- server links ----

BOOL CKvtServerSession::CreateServerLink()
{
    const LANYX_KVT_ENDPOINT* pEp = m_stServerCond.struEndpoint;
    Log_Write(LOG_LEVEL_INF,
              "CKvtServerSession::CreateServerLink video ip =%s, port=%d, rtcp ip=%s, port=%d, audio ip=%s, port=%d, "
              "rtcp ip=%s, port=%d",
              pEp[2].szIP, pEp[2].dwPort & 0xFFFF, pEp[3].szIP, pEp[3].dwPort & 0xFFFF, pEp[0].szIP,
              pEp[0].dwPort & 0xFFFF, pEp[1].szIP, pEp[1].dwPort & 0xFFFF);
    struct LINK_PLAN
    {
        std::atomic<i32>* pHandle;
        u32 dwMult;
        SERVER_LINK_DATA_CB fnCallBack;
    };
    const LINK_PLAN plan[LANYX_KVT_ENDPOINTS] = {
        {&m_iServerAudioRtp, KVT_BUF_MULT_AUDIO_RTP, &CKvtServerSession::ServerDataAudioRtpCallBack},
        {&m_iServerAudioRtcp, KVT_BUF_MULT_AUDIO_RTCP, &CKvtServerSession::ServerDataAudioRtcpCallBack},
        {&m_iServerVideoRtp, KVT_BUF_MULT_VIDEO_RTP, &CKvtServerSession::ServerDataVideoRtpCallBack},
        {&m_iServerVideoRtcp, KVT_BUF_MULT_VIDEO_RTCP, &CKvtServerSession::ServerDataVideoRtcpCallBack},
    };
    for (u32 i = 0; i < LANYX_KVT_ENDPOINTS; ++i)
    {
        i32 iLink = Module_OpenServerLink({m_stServerCond.struEndpoint[i].szIP, (u16)(m_stServerCond.struEndpoint[i].dwPort & 0xFFFF),
                                           ENUM_SERVER_LINK_UDP, SERVER_LINK_MODE_HANDOVER, plan[i].dwMult, plan[i].fnCallBack, this});
        if (iLink < 0)
        {
            u32 dwError = Pellum_GetLastError();
            for (u32 j = 0; j < i; ++j)
            {
                Pellum_DestroyServerLink(plan[j].pHandle->load());
                plan[j].pHandle->store(-1);
            }
            Pellum_SetLastError(dwError);
            return FALSE;
        }
        plan[i].pHandle->store(iLink);
    }
    return TRUE;
}

void CKvtServerSession::CloseServerLink()
{
    struct LINK_NAME
    {
        std::atomic<i32>* pHandle;
        const char* pName;
    };
    const LINK_NAME links[LANYX_KVT_ENDPOINTS] = {
        {&m_iServerAudioRtp, "m_iServerAudioRtp"},
        {&m_iServerAudioRtcp, "m_iServerAudioRtcp"},
        {&m_iServerVideoRtp, "m_iServerVideoRtp"},
        {&m_iServerVideoRtcp, "m_iServerVideoRtcp"},
    };
    for (const LINK_NAME& link : links)
    {
        i32 iLink = link.pHandle->load();
        if (iLink < 0)
            continue;
        Log_Write(LOG_LEVEL_INF, "%s in", link.pName);
        Pellum_DestroyServerLink(iLink);
        link.pHandle->store(-1);
        Log_Write(LOG_LEVEL_INF, "%s out", link.pName);
    }
}

void CKvtServerSession::GetListenIP(char* pOut, u32 dwSize)
{
    if (pOut == nullptr || dwSize == 0)
        return;
    ZEM_StrscpyPad(pOut, m_stServerCond.struEndpoint[0].szIP, dwSize);
    pOut[dwSize - 1] = '\0';
}

// ---- connection and instances ----

BOOL CKvtServerSession::ConnectRemote(const LANYX_KVT_CONNECT_PARAM* pParam)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession::ConnectRemote param error", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char* pSdp = (char*)Pellum_NewArray(KVT_SESSION_SDP_LEN);
    if (pSdp == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!CopyBoundedText(pSdp, pParam->pSdp, LANYX_KVT_SDP_MAX))
    {
        Pellum_DelArray(pSdp);
        Log_Write(LOG_LEVEL_ERR, "CKvtServerSession::ConnectRemote sdp param error");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // Receive threads read the peer's endpoints and the instances: they are
    // replaced while no datagram is being handled.
    BarLinks();
    memcpy(&m_stConnectParam, pParam, sizeof(m_stConnectParam));
    TerminateEndpoints(m_stConnectParam.struEndpoint);
    if (m_bConnected.load())
    {
        StopKvt();
        m_bConnected.store(FALSE);
    }
    m_szSendLogPath[0] = '\0';
    if (pParam->pLogFilePath != nullptr)
        CopyBoundedText(m_szSendLogPath, pParam->pLogFilePath, LANYX_KVT_LOG_PATH_MAX);
    memcpy(m_szSendSdp, pSdp, strlen(pSdp) + 1);
    Pellum_DelArray(pSdp);
    m_stConnectParam.pSdp = m_szSendSdp;
    m_stConnectParam.pLogFilePath = m_szSendLogPath;
    BOOL bRet = StartKvt();
    if (bRet)
        m_bConnected.store(TRUE);
    UnbarLinks();
    if (!bRet)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession, create kvt instance fail", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    const LANYX_KVT_ENDPOINT* pEp = m_stConnectParam.struEndpoint;
    Log_Write(LOG_LEVEL_INF,
              "CKvtServerSession::ConnectRemote video ip =%s, port=%d, rtcp ip=%s, port=%d, audio ip=%s, port=%d, "
              "rtcp ip=%s, port=%d",
              pEp[2].szIP, pEp[2].dwPort & 0xFFFF, pEp[3].szIP, pEp[3].dwPort & 0xFFFF, pEp[0].szIP,
              pEp[0].dwPort & 0xFFFF, pEp[1].szIP, pEp[1].dwPort & 0xFFFF);
    return TRUE;
}

BOOL CKvtServerSession::StartSendKvt()
{
    const LANYX_KVT_INSTANCE_PARAM* pSettings = m_bParamSet ? &m_stKvtParam.struSend : nullptr;
    m_bSendStarted = m_SendKvt.StartKvtService(KVT_TYPE_SEND, &CKvtServerSession::KvtServerDataCallBack, this,
                                               m_szSendSdp, m_szSendLogPath, pSettings);
    if (!m_bSendStarted)
        Log_Write(LOG_LEVEL_ERR, "Server StartKvtService failed!!");
    return m_bSendStarted;
}

BOOL CKvtServerSession::StartRecvKvt()
{
    const LANYX_KVT_INSTANCE_PARAM* pSettings = m_bParamSet ? &m_stKvtParam.struRecv : nullptr;
    m_bRecvStarted = m_RecvKvt.StartKvtService(KVT_TYPE_RECV, &CKvtServerSession::KvtClientDataCallBack, this,
                                               m_szRecvSdp, m_szRecvLogPath, pSettings);
    if (!m_bRecvStarted)
        Log_Write(LOG_LEVEL_ERR, "Client StartKvtService failed!!");
    return m_bRecvStarted;
}

// A start that fails after the library made an instance destroys it again,
// so no instance outlives the session's counts.
BOOL CKvtServerSession::StartKvt()
{
    m_SendKvt.SetLogFile(m_szSendLogPath[0] != '\0' ? m_szSendLogPath : nullptr);
    m_RecvKvt.SetLogFile(m_szRecvLogPath[0] != '\0' ? m_szRecvLogPath : nullptr);
    if (!StartSendKvt())
    {
        u32 dwError = Pellum_GetLastError();
        if (m_SendKvt.GetKvtHandle() != -1)
            m_SendKvt.StopKvtService();
        Pellum_SetLastError(dwError);
        return FALSE;
    }
    if (!StartRecvKvt())
    {
        u32 dwError = Pellum_GetLastError();
        if (m_RecvKvt.GetKvtHandle() != -1)
            m_RecvKvt.StopKvtService();
        if (m_SendKvt.StopKvtService())
            m_bSendStarted = FALSE;
        Pellum_SetLastError(dwError);
        return FALSE;
    }
    return TRUE;
}

// Every instance that exists is stopped; TRUE when none is left.
BOOL CKvtServerSession::StopKvt()
{
    BOOL bRet = TRUE;
    Log_Write(LOG_LEVEL_INF, "Client StopKvtService in");
    if (m_RecvKvt.GetKvtHandle() != -1)
    {
        if (m_RecvKvt.StopKvtService())
            m_bRecvStarted = FALSE;
        else
            bRet = FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "Client StopKvtService out");
    if (m_SendKvt.GetKvtHandle() != -1)
    {
        if (m_SendKvt.StopKvtService())
            m_bSendStarted = FALSE;
        else
            bRet = FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "Server StopKvtService out");
    return bRet;
}

BOOL CKvtServerSession::ReStartKvtService(i32 iWhich)
{
    if (iWhich != KVT_TYPE_SEND && iWhich != KVT_TYPE_RECV)
        return TRUE;
    BarLinks();
    BOOL bRet = TRUE;
    if (iWhich == KVT_TYPE_SEND)
    {
        if (m_SendKvt.GetKvtHandle() != -1 && m_SendKvt.StopKvtService())
            m_bSendStarted = FALSE;
        if (!StartSendKvt())
        {
            Log_Write(LOG_LEVEL_ERR, "Server ReStartKvtService failed!!");
            if (m_RecvKvt.GetKvtHandle() != -1 && m_RecvKvt.StopKvtService())
                m_bRecvStarted = FALSE;
            bRet = FALSE;
        }
    }
    else
    {
        if (m_RecvKvt.GetKvtHandle() != -1 && m_RecvKvt.StopKvtService())
            m_bRecvStarted = FALSE;
        if (!StartRecvKvt())
        {
            Log_Write(LOG_LEVEL_ERR, "Client ReStartKvtService failed!!");
            if (m_SendKvt.GetKvtHandle() != -1 && m_SendKvt.StopKvtService())
                m_bSendStarted = FALSE;
            bRet = FALSE;
        }
    }
    UnbarLinks();
    return bRet;
}

// ---- settings ----

BOOL CKvtServerSession::SetKvtParam(const LANYX_KVT_PARAM* pParam)
{
    if (pParam == nullptr || pParam->dwSize != sizeof(LANYX_KVT_PARAM))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession, SetKvtParam param error", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(&m_stKvtParam, pParam, sizeof(m_stKvtParam));
    m_bParamSet = TRUE;
    Log_Write(LOG_LEVEL_INF, "[%d]CKvtServerSession, SetKvtParam param send type[%x], video[%d], audio[%d]", GetIndex(),
              pParam->struSend.dwProtectType, pParam->struSend.bVideo, pParam->struSend.bAudio);
    Log_Write(LOG_LEVEL_INF, "[%d]CKvtServerSession, SetKvtParam param recv type[%x], video[%d], audio[%d]", GetIndex(),
              pParam->struRecv.dwProtectType, pParam->struRecv.bVideo, pParam->struRecv.bAudio);
    return TRUE;
}

BOOL CKvtServerSession::SetCheckPt(const LANYX_KVT_CHECK_PT* pCheckPt)
{
    if (pCheckPt == nullptr || pCheckPt->dwSize != sizeof(LANYX_KVT_CHECK_PT))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession, SetCheckPt param error", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The video receive thread reads the stored types: swap them while no
    // datagram is being handled.
    BarLinks();
    memcpy(&m_stCheckPt, pCheckPt, sizeof(m_stCheckPt));
    m_bCheckPtSet.store(TRUE);
    UnbarLinks();
    BOOL bAny = FALSE;
    for (u8 byPt : m_stCheckPt.byPt)
    {
        if (byPt == 0)
            continue;
        bAny = TRUE;
        Log_Write(LOG_LEVEL_INF, "[%d]CKvtServerSession, SetCheckPt pt[%d]", GetIndex(), byPt);
    }
    if (!bAny)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession, SetCheckPt Pt illegal!", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtServerSession::IsCheckPt(u8 byPayloadType)
{
    if (!m_bCheckPtSet.load())
        return byPayloadType == KVT_DEFAULT_CHECK_PT;
    for (u8 byPt : m_stCheckPt.byPt)
    {
        if (byPt != 0 && byPt == byPayloadType)
            return TRUE;
    }
    return FALSE;
}

// ---- state ----

BOOL CKvtServerSession::GetState(LANYX_KVT_TRANS_STATE* pState, u32 dwWhich)
{
    if (dwWhich > 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Get Qos information error!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CKvtInterface& kvt = dwWhich == 0 ? m_RecvKvt : m_SendKvt;
    KVT_STAT stVideo;
    KVT_STAT stAudio;
    memset(&stVideo, 0, sizeof(stVideo));
    memset(&stAudio, 0, sizeof(stAudio));
    if (!kvt.GetStat(KVT_MEDIA_VIDEO, &stVideo))
    {
        Log_Write(LOG_LEVEL_ERR, dwWhich == 0 ? "Get client video Qos information error!!"
                                              : "Get server video Qos information error!!");
        return FALSE;
    }
    if (!kvt.GetStat(KVT_MEDIA_AUDIO, &stAudio))
    {
        Log_Write(LOG_LEVEL_ERR, dwWhich == 0 ? "Get client audio Qos information error!!"
                                              : "Get server audio Qos information error!!");
        return FALSE;
    }
    u8* pOut = (u8*)pState;
    const u8* pA = (const u8*)&stAudio;
    const u8* pV = (const u8*)&stVideo;
    CopyU32(pOut, 4, pA, 4);
    CopyU32(pOut, 8, pA, 8);
    pOut[12] = pA[16];
    pOut[13] = pA[17];
    pOut[15] = pA[21];
    CopyU32(pOut, 16, pA, 12);
    pOut[22] = pA[22];
    pOut[23] = pA[23];
    CopyU32(pOut, 24, pA, 24);
    CopyU32(pOut, 28, pA, 28);
    CopyU32(pOut, 44, pA, 44);
    CopyU32(pOut, 48, pA, 48);
    CopyU32(pOut, 52, pA, 52);
    CopyU32(pOut, 140, pV, 4);
    CopyU32(pOut, 144, pV, 8);
    pOut[148] = pV[16];
    pOut[149] = pV[17];
    pOut[150] = pV[18];
    CopyU32(pOut, 152, pV, 12);
    pOut[156] = pV[19];
    pOut[157] = pV[20];
    memcpy(pOut + 160, pV + 24, 20);
    return TRUE;
}

BOOL CKvtServerSession::GetCompressInfo(LANYX_KVT_COMPRESS_INFO* pInfo)
{
    u32 dwValue = 0;
    {
        zem::zem_guard guard(m_SendInfoMutex);
        memcpy(&dwValue, m_bySendInfo + 12, sizeof(dwValue));
    }
    if (dwValue == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_KVT_NO_INFO);
        return FALSE;
    }
    pInfo->dwCompressInfo = dwValue;
    return TRUE;
}

// ---- setters ----

#define KVT_SESSION_SETTER(call, sendFail, recvFail)        \
    if (iWhich != KVT_TYPE_SEND && iWhich != KVT_TYPE_RECV) \
        return FALSE;                                       \
    CKvtInterface& kvt = iWhich == KVT_TYPE_SEND ? m_SendKvt : m_RecvKvt; \
    if (kvt.call)                                           \
        return TRUE;                                        \
    Log_Write(LOG_LEVEL_ERR, "%s", iWhich == KVT_TYPE_SEND ? sendFail : recvFail); \
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);          \
    return FALSE

BOOL CKvtServerSession::SetMediaSrcID(i32 iWhich, u32 dwValue1, u32 dwValue2)
{
    KVT_SESSION_SETTER(SetMediaSrcID(dwValue1, dwValue2), "Server Set Media SrcID failed!!",
                       "Client Set Media SrcID failed!!");
}

BOOL CKvtServerSession::SetMinMaxBitrate(i32 iWhich, u32 dwValue1, u32 dwValue2, u32 dwValue3)
{
    KVT_SESSION_SETTER(SetMinMaxBitrate(dwValue1, dwValue2, dwValue3), "Server Set MinMax Bitrate failed!!",
                       "Client MinMax Bitrate failed!!");
}

BOOL CKvtServerSession::SetMediaDelay(i32 iWhich, u32 dwValue1, u32 dwValue2)
{
    KVT_SESSION_SETTER(SetMediaDelay(dwValue1, dwValue2), "Server Set Media Delay failed!!",
                       "Client Set Media Delay failed!!");
}

BOOL CKvtServerSession::SetMediaNTPTimeAndTimeStamp(i32 iWhich, u32 dwValue1, u32 dwValue2, u32 dwValue3,
                                                    u32 dwValue4)
{
    KVT_SESSION_SETTER(SetMediaNTPTimeAndTimeStamp(dwValue1, dwValue2, dwValue3, dwValue4),
                       "Server Set Media NTP Time And TimeStamp failed!!",
                       "Client Set Media NTP Time And TimeStamp failed!!");
}

BOOL CKvtServerSession::SetKvtState(i32 iWhich, u32 dwValue1, u32 dwValue2)
{
    KVT_SESSION_SETTER(SetKvtState(dwValue1, dwValue2), "Server Set kvt state failed!!",
                       "Client Set kvt state failed!!");
}

} // namespace Ostrix
