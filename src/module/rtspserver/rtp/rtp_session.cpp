// RTP sessions: one transmitter each, the "$" framing and video renumbering.
#include "rtspserver/rtp/rtp_session.h"

#include <cstring>
#include <new>

#include "QZLanyx.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "rtspserver/rtspserver_mgr.h"
#include "zem_addr.h"
#include "zem_string.h"

namespace Ostrix {

namespace {

template <class T>
CTransmitter* OpenTransmitter(const RTP_SESSION_PARAM* pParam)
{
    T* p = new (std::nothrow) T(pParam->enumTransMode);
    if (p != nullptr && p->OpenEx(pParam) != 0)
    {
        delete p;
        p = nullptr;
    }
    return p;
}

} // namespace

CRTPBaseSession::CRTPBaseSession() : m_pTransmitter(nullptr)
{
    memset(&m_stParam, 0, sizeof(m_stParam));
}

CRTPBaseSession::~CRTPBaseSession()
{
    delete m_pTransmitter;
}

CTransmitter* CRTPBaseSession::NewTransmitterUdp(const RTP_SESSION_PARAM* pParam)
{
    return OpenTransmitter<CTransmitterUdp>(pParam);
}

CTransmitter* CRTPBaseSession::NewTransmitterRtpOverRtsp(const RTP_SESSION_PARAM* pParam)
{
    return OpenTransmitter<CTransmitterRtpOverRtsp>(pParam);
}

CTransmitter* CRTPBaseSession::NewTransmitterPrivateTcp(const RTP_SESSION_PARAM* pParam)
{
    return OpenTransmitter<CTransmitterPrivateTcp>(pParam);
}

CTransmitter* CRTPBaseSession::NewTransmitterMcast(const RTP_SESSION_PARAM* pParam)
{
    return OpenTransmitter<CTransmitterMcast>(pParam);
}

CRtpSession::CRtpSession() : m_wSeq(0)
{
    memset(m_szConference, 0, sizeof(m_szConference));
}

BOOL CRtpSession::InitTransmitter(const RTP_SESSION_PARAM* pParam)
{
    switch (pParam->enumTransMode)
    {
    case ENUM_MODE_UDP: m_pTransmitter = NewTransmitterUdp(pParam); break;
    case ENUM_MODE_TCP: m_pTransmitter = NewTransmitterPrivateTcp(pParam); break;
    case ENUM_MODE_MCAST: m_pTransmitter = NewTransmitterMcast(pParam); break;
    case ENUM_MODE_RTSP_INTERLEAVED: m_pTransmitter = NewTransmitterRtpOverRtsp(pParam); break;
    default: m_pTransmitter = nullptr; break;
    }
    return m_pTransmitter != nullptr;
}

BOOL CRtpSession::Start(void* pParams)
{
    auto* pParam = (RTP_SESSION_PARAM*)pParams;
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtpSession::Start, pParams == NULL");
        return FALSE;
    }
    if (pParam->pConference != nullptr)
    {
        ZEM_StrscpyPad(m_szConference, pParam->pConference, sizeof(m_szConference));
        m_szConference[sizeof(m_szConference) - 1] = '\0';
    }
    m_stParam = *pParam;
    m_stParam.pConference = pParam->pConference != nullptr ? m_szConference : nullptr;
    m_stParam.szMCastAddr[sizeof(m_stParam.szMCastAddr) - 1] = '\0';
    m_wSeq = 0;
    if (!InitTransmitter(&m_stParam))
    {
        Log_Write(LOG_LEVEL_ERR, "CRtpSession::Start, InitTransmitter(), Failed!");
        return FALSE;
    }
    return TRUE;
}

BOOL CRtpSession::Stop()
{
    delete m_pTransmitter;
    m_pTransmitter = nullptr;
    return TRUE;
}

void CRtpSession::FillRtpHeader(char* pRtp, i32 iLength)
{
    if (pRtp == nullptr || iLength < 4)
        return;
    if (((u8)pRtp[1] & 0x7F) != 96)
        return;
    pRtp[2] = (char)(m_wSeq >> 8);
    pRtp[3] = (char)(m_wSeq & 0xFF);
    ++m_wSeq;
}

i32 CRtpSession::SendPacket(const char* pBuf, i32 iLength, u32 dwTimeOut)
{
    if (m_pTransmitter == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        Log_Write(LOG_LEVEL_ERR, "Server: Rtp Session, transmitter pointer is null.");
        return -1;
    }
    RTP_TRANS_MODE enumMode = m_stParam.enumTransMode;
    if (enumMode == ENUM_MODE_TCP || enumMode == ENUM_MODE_RTSP_INTERLEAVED)
    {
        // The prefix carries the length in 16 bits (bytes in mode 4, words
        // in mode 2): anything that does not fit is refused, never copied.
        BOOL bFits = iLength > 0 && iLength % 4 == 0 &&
                     (enumMode == ENUM_MODE_TCP ? iLength / 4 <= 0xFFFF : iLength <= 0xFFFF);
        if (!bFits)
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            Log_Write(LOG_LEVEL_ERR, "CRtpSession::SendPacket, nLength[%d] Error", iLength);
            return -1;
        }
        char* pFrame = new (std::nothrow) char[(size_t)iLength + 4];
        if (pFrame == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            Log_Write(LOG_LEVEL_ERR, "CRtpSession::SendPacket, New Buffer[%d] Failed!", iLength + 4);
            return -1;
        }
        memcpy(pFrame + 4, pBuf, (size_t)iLength);
        pFrame[0] = '$';
        if (enumMode == ENUM_MODE_RTSP_INTERLEAVED)
        {
            pFrame[1] = (char)m_stParam.byInterleavedRtp;
            pFrame[2] = (char)((iLength >> 8) & 0xFF);
            pFrame[3] = (char)(iLength & 0xFF);
            FillRtpHeader(pFrame + 4, iLength);
        }
        else
        {
            u16 wWords = (u16)(iLength / 4);
            pFrame[1] = 0;
            pFrame[2] = (char)(wWords & 0xFF);
            pFrame[3] = (char)(wWords >> 8);
        }
        i32 iRet = m_pTransmitter->SendPacket(pFrame, iLength + 4, dwTimeOut);
        if (iRet < 0)
            Log_Write(LOG_LEVEL_ERR, "CRtpSession::SendPacket, SendLen[%d], Send Failed", iLength + 4);
        delete[] pFrame;
        return iRet;
    }
    FillRtpHeader((char*)pBuf, iLength);
    return m_pTransmitter->SendPacket(pBuf, iLength, dwTimeOut);
}

BOOL CRtpSession::AcceptIfTcp()
{
    if (m_stParam.enumTransMode != ENUM_MODE_TCP)
        return TRUE;
    return m_pTransmitter != nullptr && m_pTransmitter->Accept() == 0;
}

BOOL CRtpSession::IsSameMCast(const char* pGroup, u16 wPort, const char* pBind)
{
    if (m_pTransmitter == nullptr || m_stParam.enumTransMode != ENUM_MODE_MCAST || pGroup == nullptr)
        return FALSE;
    auto* pMcast = dynamic_cast<CTransmitterMcast*>(m_pTransmitter);
    if (pMcast == nullptr)
        return FALSE;
    const RTP_SESSION_PARAM& rParam = pMcast->GetParam();
    if (strcmp(rParam.szMCastAddr, pGroup) != 0 || rParam.wMCastPort != wPort)
        return FALSE;
    if (pBind == nullptr)
        return TRUE;
    char szLocal[64] = {0};
    ZEM_GetAddrStringEx(&pMcast->GetLocalAddr(), szLocal, 49);
    return strncmp(szLocal, pBind, 48) == 0;
}

} // namespace Ostrix
