// KVT datagram path: host data and KVT output onto the wire, peer datagrams into the KVT instances and to the host.
#include "kvt/kvt_server_session.h"

#include <cstring>

#include "kvt/kvt_packet.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "server_link_cond.h"

namespace {

// Endpoint index of a datagram kind (the order of the host records).
u32 EndpointOf(i32 iKind)
{
    return (u32)(iKind - 1);
}

} // namespace

namespace Ostrix {

// ---- host data ----

BOOL CKvtServerSession::InputData(i32 iDataType, const u8* pData, u32 dwLen)
{
    return m_SendKvt.InputData(iDataType, pData, dwLen);
}

BOOL CKvtServerSession::InputRawData(const void* pRawDesc, const u8* pData, u32 dwLen)
{
    return m_SendKvt.InputRawData(pRawDesc, pData, dwLen);
}

BOOL CKvtServerSession::DataTransInputNoKvt(i32 iCmd, const u8* pData, u32 dwLen)
{
    i32 iKind = 0;
    const char* pFail = nullptr;
    switch (iCmd)
    {
    case KVT_DATA_AUDIO_RTP:
        iKind = KVT_KIND_AUDIO_RTP;
        pFail = "audio trans Rtp send failed!";
        break;
    case KVT_DATA_AUDIO_RTCP:
        iKind = KVT_KIND_AUDIO_RTCP;
        pFail = "audio trans Rctp send failed!";
        break;
    case KVT_DATA_VIDEO_RTP:
        iKind = KVT_KIND_VIDEO_RTP;
        break;
    case KVT_DATA_VIDEO_RTCP:
        iKind = KVT_KIND_VIDEO_RTCP;
        pFail = "video trans Rctp send failed!";
        break;
    case KVT_DATA_SEND_INFO:
        Log_Write(LOG_LEVEL_ERR, "Bad trans data send failed!");
        return FALSE;
    default:
        return TRUE;
    }
    if (SendToPeer(iKind, pData, dwLen))
        return TRUE;
    if (pFail != nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s", pFail);
    }
    else
    {
        const LANYX_KVT_ENDPOINT& ep = m_stConnectParam.struEndpoint[EndpointOf(iKind)];
        Log_Write(LOG_LEVEL_ERR, "video trans Rtp send failed! ip=%s, port=%d", ep.szIP, ep.dwPort & 0xFFFF);
    }
    Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    return FALSE;
}

BOOL CKvtServerSession::SendToPeer(i32 iKind, const u8* pData, u32 dwLen)
{
    if (!EnterLinks())
        return FALSE;
    const std::atomic<i32>* pLinks[LANYX_KVT_ENDPOINTS] = {&m_iServerAudioRtp, &m_iServerAudioRtcp, &m_iServerVideoRtp,
                                                           &m_iServerVideoRtcp};
    u32 dwEp = EndpointOf(iKind);
    i32 iLink = pLinks[dwEp]->load();
    BOOL bRet = FALSE;
    if (iLink >= 0)
    {
        LANYX_KVT_ENDPOINT& ep = m_stConnectParam.struEndpoint[dwEp];
        SERVER_LINK_SEND_PARAM stSend;
        memset(&stSend, 0, sizeof(stSend));
        stSend.pIP = ep.szIP;
        stSend.wPort = (u16)(ep.dwPort & 0xFFFF);
        stSend.iAcceptHandle = -1;
        stSend.pData = (char*)pData;
        stSend.dwDataLen = dwLen;
        bRet = Pellum_ServerLinkSendData(iLink, &stSend) >= 1;
    }
    LeaveLinks();
    return bRet;
}

void CKvtServerSession::SendRtcpToPeer(i32 iKind, const char* pFailLog, const u8* pData, u32 dwLen)
{
    if (!SendToPeer(iKind, pData, dwLen))
    {
        Log_Write(LOG_LEVEL_ERR, "%s", pFailLog);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
}

// ---- datagrams from the peer ----

BOOL CKvtServerSession::ServerDataAudioRtpCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    return ((CKvtServerSession*)pUserData)->OnServerData(KVT_KIND_AUDIO_RTP, pMsg);
}

BOOL CKvtServerSession::ServerDataAudioRtcpCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    return ((CKvtServerSession*)pUserData)->OnServerData(KVT_KIND_AUDIO_RTCP, pMsg);
}

BOOL CKvtServerSession::ServerDataVideoRtpCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    return ((CKvtServerSession*)pUserData)->OnServerData(KVT_KIND_VIDEO_RTP, pMsg);
}

BOOL CKvtServerSession::ServerDataVideoRtcpCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    return ((CKvtServerSession*)pUserData)->OnServerData(KVT_KIND_VIDEO_RTCP, pMsg);
}

BOOL CKvtServerSession::FilterAddress(i32 iKind, const SERVER_LINK_MSG* pMsg)
{
    const LANYX_KVT_ENDPOINT& ep = m_stConnectParam.struEndpoint[EndpointOf(iKind)];
    return strncmp(pMsg->szPeerIP, ep.szIP, LANYX_KVT_IP_LEN) == 0 && pMsg->wPeerPort == (u16)(ep.dwPort & 0xFFFF);
}

BOOL CKvtServerSession::OnServerData(i32 iKind, SERVER_LINK_MSG* pMsg)
{
    if (pMsg == nullptr)
        return FALSE;
    // While links or instances are being replaced the datagram is dropped.
    if (!EnterLinks())
        return TRUE;
    BOOL bRet = TRUE;
    if (!FilterAddress(iKind, pMsg))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession, FilterAddress not match!!", GetIndex());
        if (iKind == KVT_KIND_VIDEO_RTCP)
        {
            const LANYX_KVT_ENDPOINT& ep = m_stConnectParam.struEndpoint[EndpointOf(iKind)];
            Log_Write(LOG_LEVEL_INF,
                      "CKvtServerSession::ServerDataVideoRtcpCallBack remote address error, recv IP:[%s] port:[%d], "
                      "remote IP:[%s] port:[%d]!",
                      pMsg->szPeerIP, pMsg->wPeerPort, ep.szIP, ep.dwPort & 0xFFFF);
        }
    }
    else
    {
        bRet = ServerDataCallBack(iKind, (const u8*)pMsg->pData, pMsg->dwDataLen);
    }
    LeaveLinks();
    return bRet;
}

BOOL CKvtServerSession::ServerDataCallBack(i32 iKind, const u8* pData, u32 dwLen)
{
    if (!m_bStarted.load())
        return TRUE;
    switch (iKind)
    {
    case KVT_KIND_AUDIO_RTP:
        m_RecvKvt.InputData(KVT_DATA_AUDIO_RTP, pData, dwLen);
        return TRUE;
    case KVT_KIND_AUDIO_RTCP:
        if (KvtGetRtcpSsrc(pData, dwLen) == m_dwSendAudioSsrc.load() && m_dwSendAudioSsrc.load() != 0)
            m_SendKvt.InputData(KVT_DATA_AUDIO_RTCP, pData, dwLen);
        else
            m_RecvKvt.InputData(KVT_DATA_AUDIO_RTCP, pData, dwLen);
        return TRUE;
    case KVT_KIND_VIDEO_RTCP:
        if ((KvtGetRtcpSsrc(pData, dwLen) == m_dwSendVideoSsrc.load() && m_dwSendVideoSsrc.load() != 0)
            || KvtIsPsfbFormat4(pData, dwLen))
            m_SendKvt.InputData(KVT_DATA_VIDEO_RTCP, pData, dwLen);
        else
            m_RecvKvt.InputData(KVT_DATA_VIDEO_RTCP, pData, dwLen);
        return TRUE;
    case KVT_KIND_VIDEO_RTP:
    {
        KVT_RTP_FIELDS stRtp;
        KvtReadRtpFields(pData, dwLen, &stRtp);
        if (IsCheckPt(stRtp.byPayloadType))
        {
            u32 dwKept = m_dwRecvVideoSsrc.load();
            if (dwKept == 0)
            {
                m_dwRecvVideoSsrc.store(stRtp.dwSsrc);
                Log_Write(LOG_LEVEL_INF, "[%d]CKvtServerSession::ServerDataCallBack record video kvt first ssrc = %u, Seque = %u",
                          GetIndex(), stRtp.dwSsrc, stRtp.wSequence);
            }
            else if (dwKept != stRtp.dwSsrc && m_stServerCond.fnDataCallBack != nullptr)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CKvtServerSession::ServerDataCallBack start kvt ssrc changed callback start, ssrc = %u, "
                          "Seque = %u!!",
                          GetIndex(), stRtp.dwSsrc, stRtp.wSequence);
                m_dwRecvVideoSsrc.store(stRtp.dwSsrc);
                u32 dwSsrc = stRtp.dwSsrc;
                m_stServerCond.fnDataCallBack(GetIndex(), LANYX_KVT_DATA_NEW_SSRC, &dwSsrc, sizeof(dwSsrc),
                                              m_stServerCond.pUserData);
                Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession::ServerDataCallBack start kvt ssrc changed callback stop, ssrc = %u!!",
                          GetIndex(), stRtp.dwSsrc);
                return TRUE;
            }
        }
        m_RecvKvt.InputData(KVT_DATA_VIDEO_RTP, pData, dwLen);
        return TRUE;
    }
    default:
        Log_Write(LOG_LEVEL_ERR, "[%d]CKvtServerSession::ServerDataCallBack stream format error!!", GetIndex());
        return FALSE;
    }
}

// ---- output of the instances ----

// An instance's buffer is its own once the callback returns: the session reads a copy.
void CKvtServerSession::PassCopy(CKvtServerSession* pThis, const char* pszCallBack, OutputHandler fnOn, i32 iDataType,
                                 const u8* pData, u32 dwLen)
{
    if (pThis == nullptr || pData == nullptr || dwLen == 0)
        return;
    u8* pCopy = (u8*)Pellum_NewArray(dwLen);
    if (pCopy == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s new recv buffer error!", pszCallBack);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    memcpy(pCopy, pData, dwLen);
    (pThis->*fnOn)(iDataType, pCopy, dwLen);
    Pellum_DelArray(pCopy);
}

void CKvtServerSession::KvtClientDataCallBack(i32 iKvtHandle, i32 iDataType, u8* pData, u32 dwLen, void* pUser)
{
    PassCopy((CKvtServerSession*)pUser, "KvtClientDataCallBack", &CKvtServerSession::OnClientData, iDataType, pData,
             dwLen);
}

void CKvtServerSession::OnClientData(i32 iDataType, const u8* pData, u32 dwLen)
{
    LANYX_KVT_DATA_CB fnHost = m_stServerCond.fnDataCallBack;
    switch (iDataType)
    {
    case KVT_DATA_VIDEO_RTP:
    case KVT_DATA_AUDIO_RTP:
        if (fnHost != nullptr)
            fnHost(GetIndex(), iDataType, (void*)pData, dwLen, m_stServerCond.pUserData);
        return;
    case KVT_DATA_AUDIO_RTCP:
        SendRtcpToPeer(KVT_KIND_AUDIO_RTCP, "audio Rctp send failed!", pData, dwLen);
        return;
    case KVT_DATA_VIDEO_RTCP:
        SendRtcpToPeer(KVT_KIND_VIDEO_RTCP, "video Rctp send failed!", pData, dwLen);
        return;
    case KVT_DATA_RECV_INFO:
    {
        u32 dwWords[KVT_INFO_WORDS];
        memset(dwWords, 0, sizeof(dwWords));
        memcpy(dwWords, pData, dwLen < sizeof(dwWords) ? dwLen : sizeof(dwWords));
        u8 byRecord[LANYX_KVT_RECV_INFO_LEN];
        memset(byRecord, 0, sizeof(byRecord));
        u32* pOut = (u32*)byRecord;
        pOut[0] = dwWords[0];
        if (dwWords[1] == 0 || dwWords[1] == 1)
        {
            pOut[1] = dwWords[1];
            pOut[2] = dwWords[2];
        }
        if (dwWords[1] == 1)
        {
            pOut[3] = dwWords[3];
            pOut[4] = dwWords[4];
        }
        Log_Write(LOG_LEVEL_DBG, "KvtClientDataCallBack in ,receive, id[%d], iDataType[%d],enMediaType[%d]!", GetIndex(),
                  iDataType, dwWords[1]);
        if (fnHost != nullptr)
            fnHost(GetIndex(), iDataType, byRecord, sizeof(byRecord), m_stServerCond.pUserData);
        return;
    }
    default:
        return;
    }
}

void CKvtServerSession::KvtServerDataCallBack(i32 iKvtHandle, i32 iDataType, u8* pData, u32 dwLen, void* pUser)
{
    PassCopy((CKvtServerSession*)pUser, "KvtServerDataCallBack", &CKvtServerSession::OnServerKvtData, iDataType, pData,
             dwLen);
}

void CKvtServerSession::OnServerKvtData(i32 iDataType, const u8* pData, u32 dwLen)
{
    switch (iDataType)
    {
    case KVT_DATA_AUDIO_RTP:
    {
        u32 dwNone = 0;
        m_dwSendAudioSsrc.compare_exchange_strong(dwNone, KvtGetRtpSsrc(pData, dwLen));
        if (!SendToPeer(KVT_KIND_AUDIO_RTP, pData, dwLen))
        {
            Log_Write(LOG_LEVEL_ERR, "audio Rtp send failed!");
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        }
        return;
    }
    case KVT_DATA_VIDEO_RTP:
    {
        u32 dwNone = 0;
        m_dwSendVideoSsrc.compare_exchange_strong(dwNone, KvtGetRtpSsrc(pData, dwLen));
        if (!SendToPeer(KVT_KIND_VIDEO_RTP, pData, dwLen))
        {
            const LANYX_KVT_ENDPOINT& ep = m_stConnectParam.struEndpoint[EndpointOf(KVT_KIND_VIDEO_RTP)];
            Log_Write(LOG_LEVEL_ERR, "video Rtp send failed! ip=%s, port=%d", ep.szIP, ep.dwPort & 0xFFFF);
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        }
        return;
    }
    case KVT_DATA_AUDIO_RTCP:
        SendRtcpToPeer(KVT_KIND_AUDIO_RTCP, "audio Rctp send failed!", pData, dwLen);
        return;
    case KVT_DATA_VIDEO_RTCP:
        SendRtcpToPeer(KVT_KIND_VIDEO_RTCP, "video Rctp send failed!", pData, dwLen);
        return;
    case KVT_DATA_SEND_INFO:
    {
        u32 dwWord1 = 0;
        if (dwLen >= 8)
            memcpy(&dwWord1, pData + 4, sizeof(dwWord1));
        if (dwWord1 == 0)
        {
            zem::zem_guard guard(m_SendInfoMutex);
            memset(m_bySendInfo, 0, sizeof(m_bySendInfo));
            memcpy(m_bySendInfo, pData, dwLen < sizeof(m_bySendInfo) ? dwLen : sizeof(m_bySendInfo));
        }
        if (m_stServerCond.fnDataCallBack != nullptr)
            m_stServerCond.fnDataCallBack(GetIndex(), iDataType, (void*)pData, dwLen, m_stServerCond.pUserData);
        return;
    }
    default:
        return;
    }
}

} // namespace Ostrix
