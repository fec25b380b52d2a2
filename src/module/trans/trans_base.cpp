// Base of the raw transfer sessions.
#include "trans/trans_base.h"

#include <cstring>

#include "long_link.h"
#include "log_write.h"
#include "pellum_startup.h"

namespace Ostrix {

CTransBase::CTransBase()
{
    memset(&m_struTransParam, 0, sizeof(m_struTransParam));
    m_struTransParam.nSocket = -1;
}

CTransBase::~CTransBase() = default;

BOOL CTransBase::Start(void* pParams)
{
    if (pParams != nullptr)
        memcpy(&m_struTransParam, pParams, sizeof(m_struTransParam));
    return TRUE;
}

BOOL CTransBase::Stop()
{
    return TRUE;
}

i32 CTransBase::Accept(NET_TRANS_PEER* pPeer, u32 dwTimeout)
{
    (void)pPeer;
    (void)dwTimeout;
    Log_Write(LOG_LEVEL_ERR, "CTransBase::Accept, Do not call");
    Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    return -1;
}

i32 CTransBase::GetSocket()
{
    Log_Write(LOG_LEVEL_ERR, "CTransBase::GetSocket Do not call");
    Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    return -1;
}

void CTransBase::CopyPeerIP(char* pOut, const char* pIP)
{
    size_t n = strnlen(pIP, TRANS_PEER_IP_LEN);
    memcpy(pOut, pIP, n);
    pOut[n] = '\0';
}

i32 CTransBase::FamilyOf(const char* pIP)
{
    return memchr(pIP, ':', strnlen(pIP, sizeof(m_struTransParam.szIP))) != nullptr ? 23 : 2;
}

BOOL CTransBase::DeliverToHost(char* pData, u32 dwDataLen, u32 dwStatus)
{
    NET_TRANS_RECV_CB fn = m_struTransParam.fnRecvCB;
    if (fn == nullptr)
        return FALSE;
    BOOL bEnded = dwStatus == LONG_LINK_STATUS_ERROR || dwStatus == LONG_LINK_STATUS_CLOSED;
    NET_TRANS_RECV_DATA stData;
    memset(&stData, 0, sizeof(stData));
    if (dwStatus == LONG_LINK_STATUS_DATA)
    {
        stData.pData = pData;
        stData.dwDataLen = dwDataLen;
        stData.dwRecvLen = dwDataLen;
    }
    stData.dwStatus = bEnded ? TRANS_STATUS_CLOSED : dwStatus;
    NET_TRANS_PEER stPeer;
    memset(&stPeer, 0, sizeof(stPeer));
    CopyPeerIP(stPeer.szPeerIP, m_struTransParam.szIP);
    stPeer.dwPeerPort = m_struTransParam.wPort;
    fn(GetIndex(), &stData, &stPeer, m_struTransParam.pUserData);
    // Data and time-outs go on; anything else ended the connection: one notice.
    return dwStatus == LONG_LINK_STATUS_DATA || dwStatus == LONG_LINK_STATUS_TIMEOUT;
}

} // namespace Ostrix
