// U-Boot responder session: announcements, confirmations and replies.
#include "uboot/uboot_server_session.h"

#include <cstring>

#include "common/module_server_link.h"
#include "link_cond.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "server_link_cond.h"
#include "zem_string.h"
#include "zem_sysutil.h"

#define UBOOT_SERVER_BUF_MULT  6
#define UBOOT_WAIT_SLICE       10    // ms between two looks at the awaited confirmation
#define UBOOT_IP_TEXT_READ     16    // characters read of each reply address
#define UBOOT_MCAST_FLAG       0x01  // lowest bit of the link condition's flag byte

namespace Ostrix {

static const u8 kZeroMac[UBOOT_MAC_LEN] = {0};

CUBootServerSession::CUBootServerSession()
    : m_iServerLink(-1), m_bStop(0), m_bLockMade(FALSE), m_wLearnedPort(0), m_bAwaiting(FALSE), m_bConfirmed(FALSE)
{
    memset(&m_stParam, 0, sizeof(m_stParam));
    ZEM_Strscpy(m_szBroadcastIP, UBOOT_BROADCAST_IP, sizeof(m_szBroadcastIP));
    ZEM_Strscpy(m_szMulticastGroup, UBOOT_MULTICAST_GROUP, sizeof(m_szMulticastGroup));
    memset(m_stDevices, 0, sizeof(m_stDevices));
    memset(m_byAwaitMac, 0, sizeof(m_byAwaitMac));
    m_bLockMade = ZEM_MutexCreate(&m_stTableLock) == 0;
}

CUBootServerSession::~CUBootServerSession()
{
    Stop();
    if (m_bLockMade)
        ZEM_MutexDestroy(&m_stTableLock);
}

BOOL CUBootServerSession::CheckResource()
{
    return m_bLockMade && CMemberBase::CheckResource();
}

BOOL CUBootServerSession::Start(void* pParam)
{
    if (pParam == nullptr || !m_bLockMade)
    {
        Pellum_SetLastError(pParam == nullptr ? OSTRIX_ERR_INVALID_PARAM : OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memcpy(&m_stParam, pParam, sizeof(m_stParam));
    m_stParam.szLocalIP[sizeof(m_stParam.szLocalIP) - 1] = '\0';
    m_iServerLink = Module_OpenServerLink({m_stParam.szLocalIP, LANYX_UBOOT_PORT, ENUM_SERVER_LINK_UDP, 0, UBOOT_SERVER_BUF_MULT,
                                           &CUBootServerSession::UBootLinkCallBack, this});
    if (m_iServerLink < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CUBootServerSession::Start, Pellum_CreateServerLink Failed, Addr[%s:%d], Error[%d]",
                  GetIndex(), m_stParam.szLocalIP, LANYX_UBOOT_PORT, Pellum_GetLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL CUBootServerSession::Stop()
{
    m_bStop.store(1, std::memory_order_release);
    if (m_iServerLink < 0)
        return TRUE;
    Log_Write(LOG_LEVEL_DBG, "CUBootServerSession::Stop in");
    Pellum_DestroyServerLink(m_iServerLink);
    m_iServerLink = -1;
    Log_Write(LOG_LEVEL_DBG, "CUBootServerSession::Stop out");
    return TRUE;
}

BOOL CUBootServerSession::UBootLinkCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    auto* pThis = (CUBootServerSession*)pUserData;
    if (pThis == nullptr || pMsg == nullptr)
        return FALSE;
    pThis->OnDatagram((const u8*)pMsg->pData, pMsg->dwDataLen, pMsg->wPeerPort);
    return TRUE;
}

void CUBootServerSession::OnDatagram(const u8* pData, u32 dwLen, u16 wPeerPort)
{
    UBOOT_DATAGRAM_VIEW stView;
    i32 iRead = UBootReadDatagram(pData, dwLen, &stView);
    if (iRead == UBOOT_READ_NO_MAC)
    {
        Log_Write(LOG_LEVEL_ERR, "Link[%d] this[0x%lx] ignore command[%d] without mac, len[%d]", GetIndex(),
                  LogPtr(this), stView.byCommand, dwLen);
        return;
    }
    if (iRead != UBOOT_READ_OK)
        return;
    if (stView.byCommand == UBOOT_CMD_ANNOUNCE)
        OnAnnounce(pData, dwLen, stView.byMac, wPeerPort);
    else if (stView.byCommand == UBOOT_CMD_CONFIRM)
        OnConfirm(stView.byMac);
}

void CUBootServerSession::OnAnnounce(const u8* pData, u32 dwLen, const u8* pMac, u16 wPeerPort)
{
    zem::zem_guard oLock(&m_stTableLock);
    m_wLearnedPort = wPeerPort;
    UBOOT_DEVICE_ENTRY* pFree = nullptr;
    for (u32 i = 0; i < UBOOT_DEVICE_MAX; ++i)
    {
        UBOOT_DEVICE_ENTRY& r = m_stDevices[i];
        if (memcmp(r.byMac, pMac, UBOOT_MAC_LEN) == 0)
        {
            r.wPort = wPeerPort;
            return;
        }
        if (pFree == nullptr && memcmp(r.byMac, kZeroMac, UBOOT_MAC_LEN) == 0)
            pFree = &r;
    }
    if (pFree != nullptr)
    {
        memcpy(pFree->byMac, pMac, UBOOT_MAC_LEN);
        pFree->wPort = wPeerPort;
        Log_Write(LOG_LEVEL_DBG, "Link[%d] this[0x%lx] get mac[%x-%x-%x-%x-%x-%x]", GetIndex(), LogPtr(this),
                  pMac[0], pMac[1], pMac[2], pMac[3], pMac[4], pMac[5]);
    }
    oLock.release();
    LANYX_UBOOT_DEVICE_INFO stInfo;
    UBootReadAnnouncement(pData, dwLen, &stInfo);
    if (m_stParam.fnDeviceCB != nullptr)
        m_stParam.fnDeviceCB(GetIndex(), &stInfo, m_stParam.pUserData);
}

void CUBootServerSession::OnConfirm(const u8* pMac)
{
    Log_Write(LOG_LEVEL_DBG, "Link[%d] this[0x%lx] recv try fix reply, mac[%x-%x-%x-%x-%x-%x]", GetIndex(),
              LogPtr(this), pMac[0], pMac[1], pMac[2], pMac[3], pMac[4], pMac[5]);
    zem::zem_guard oLock(&m_stTableLock);
    for (u32 i = 0; i < UBOOT_DEVICE_MAX; ++i)
    {
        if (memcmp(m_stDevices[i].byMac, pMac, UBOOT_MAC_LEN) == 0)
        {
            memset(&m_stDevices[i], 0, sizeof(m_stDevices[i]));
            break;
        }
    }
    if (m_bAwaiting && memcmp(m_byAwaitMac, pMac, UBOOT_MAC_LEN) == 0)
        m_bConfirmed = TRUE;
}

u16 CUBootServerSession::PortFor(const u8* pMac)
{
    zem::zem_guard oLock(&m_stTableLock);
    u16 wPort = m_wLearnedPort;
    for (u32 i = 0; i < UBOOT_DEVICE_MAX; ++i)
    {
        if (memcmp(m_stDevices[i].byMac, pMac, UBOOT_MAC_LEN) == 0)
        {
            wPort = m_stDevices[i].wPort;
            break;
        }
    }
    return wPort;
}

BOOL CUBootServerSession::WaitConfirmed(u32 dwMs)
{
    for (u32 dwWaited = 0;; dwWaited += UBOOT_WAIT_SLICE)
    {
        zem::zem_guard oLock(&m_stTableLock);
        BOOL bConfirmed = m_bConfirmed;
        oLock.release();
        if (bConfirmed)
            return TRUE;
        if (dwWaited >= dwMs || m_bStop.load(std::memory_order_acquire))
            return FALSE;
        ZEM_Sleep(UBOOT_WAIT_SLICE);
    }
}

BOOL CUBootServerSession::SendBroadcast(const u8* pPacket, u16 wPort)
{
    SERVER_LINK_SEND_PARAM stSend;
    memset(&stSend, 0, sizeof(stSend));
    stSend.pIP = m_szBroadcastIP;
    stSend.wPort = wPort;
    stSend.iAcceptHandle = -1;
    stSend.pData = (char*)pPacket;
    stSend.dwDataLen = UBOOT_REPLY_LEN;
    if (Pellum_ServerLinkSendData(m_iServerLink, &stSend) < 1)
    {
        Log_Write(LOG_LEVEL_ERR, "send rely to uboot failed by broadcast");
        return FALSE;
    }
    return TRUE;
}

// A multicast client link per send, bound to the learned port and leaving
// through the responder's local address.
BOOL CUBootServerSession::SendMulticast(const u8* pPacket, u16 wPort, char* pFirstIP)
{
    LINK_COND stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.pServerIP = pFirstIP;
    stCond.pGroupIP = m_szMulticastGroup;
    stCond.wLocalPort = wPort;
    stCond.enumLinkType = ENUM_LINK_MCAST;
    stCond.byRes1[0] |= UBOOT_MCAST_FLAG;
    CLinkBase* pLink = Pellum_CreateLink(&stCond, 0, m_stParam.szLocalIP[0] ? m_stParam.szLocalIP : nullptr);
    BOOL bSent = FALSE;
    if (pLink == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "uboot new mcast failed");
    }
    else
    {
        bSent = Pellum_SendDataByLink(pLink, pPacket, UBOOT_REPLY_LEN, 0) > 0;
        if (!bSent)
            Log_Write(LOG_LEVEL_ERR, "uboot send reply by mcast failed");
        Pellum_DestroyLink(pLink);
    }
    if (!bSent)
        Log_Write(LOG_LEVEL_ERR, "send rely to uboot failed by multicast");
    return bSent;
}

BOOL CUBootServerSession::Reply(const LANYX_UBOOT_REPLY_PARAM* pParam)
{
    char szFirst[UBOOT_IP_TEXT_READ + 1] = {0};
    char szSecond[UBOOT_IP_TEXT_READ + 1] = {0};
    memcpy(szFirst, pParam->szFirstIP, UBOOT_IP_TEXT_READ);
    memcpy(szSecond, pParam->szSecondIP, UBOOT_IP_TEXT_READ);
    u8 byPacket[UBOOT_REPLY_LEN];
    UBootBuildReply(byPacket, pParam->byMac, Pellum_IPStrToInt(szFirst), Pellum_IPStrToInt(szSecond), pParam->wPort);

    // A MAC the table does not hold (never announced, or the table was full)
    // has no confirmation to wait for: one send, TRUE.
    BOOL bKnown = FALSE;
    zem::zem_guard oLock(&m_stTableLock);
    for (u32 i = 0; i < UBOOT_DEVICE_MAX && !bKnown; ++i)
        bKnown = memcmp(m_stDevices[i].byMac, pParam->byMac, UBOOT_MAC_LEN) == 0;
    memcpy(m_byAwaitMac, pParam->byMac, UBOOT_MAC_LEN);
    m_bAwaiting = TRUE;
    m_bConfirmed = FALSE;
    oLock.release();

    BOOL bRet = FALSE;
    BOOL bFailed = FALSE;
    for (u32 dwAttempt = 1; !m_bStop.load(std::memory_order_acquire); ++dwAttempt)
    {
        if (dwAttempt > UBOOT_REPLY_ATTEMPTS)
        {
            Log_Write(LOG_LEVEL_ERR, "send rely to uboot timeout");
            break;
        }
        u16 wPort = PortFor(pParam->byMac);
        if (wPort == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CUBootServerSession::Reply, no device port known", GetIndex());
            break;
        }
        BOOL bSent = pParam->byMulticast == 1 ? SendMulticast(byPacket, wPort, szFirst) : SendBroadcast(byPacket, wPort);
        if (!bSent)
        {
            bFailed = TRUE;
            break;
        }
        if (!bKnown || WaitConfirmed(UBOOT_REPLY_INTERVAL))
        {
            bRet = TRUE;
            break;
        }
    }
    zem::zem_guard oLock2(&m_stTableLock);
    m_bAwaiting = FALSE;
    m_bConfirmed = FALSE;
    oLock2.release();
    if (!bRet && !bFailed)
        Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
    return bRet;
}

} // namespace Ostrix
