// One U-Boot responder: learns announced devices on UDP port 3802, reports
// each new one to the host and answers a device until it confirms.
#pragma once

#include <atomic>

#include "QZLanyx.h"
#include "member_mgr_base.h"
#include "uboot/uboot_datagram.h"
#include "zem_mutex.h"
#include "zem_types.h"

struct SERVER_LINK_MSG;

#define UBOOT_DEVICE_MAX       512
#define UBOOT_REPLY_ATTEMPTS   9
#define UBOOT_REPLY_INTERVAL   500   // ms between two sends
#define UBOOT_BROADCAST_IP     "255.255.255.255"
#define UBOOT_MULTICAST_GROUP  "239.255.255.239"

namespace Ostrix {

// A table entry: a device's MAC (all zero = free) and the port of its
// latest announcement.
struct UBOOT_DEVICE_ENTRY
{
    u8  byMac[UBOOT_MAC_LEN];
    u16 wPort;
};

class CUBootServerSession : public CMemberBase
{
public:
    CUBootServerSession();
    ~CUBootServerSession() override;

    BOOL CheckResource() override;
    BOOL Start(void* pParam) override;
    BOOL Stop() override;

    // Sends the reply until the device confirms; FALSE with 10 when it does not.
    BOOL Reply(const LANYX_UBOOT_REPLY_PARAM* pParam);

private:
    static BOOL UBootLinkCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);
    void OnDatagram(const u8* pData, u32 dwLen, u16 wPeerPort);
    void OnAnnounce(const u8* pData, u32 dwLen, const u8* pMac, u16 wPeerPort);
    void OnConfirm(const u8* pMac);
    // The port to answer pMac on: its own announcement's, else the last
    // announcement's of any device (0 when none came).
    u16  PortFor(const u8* pMac);
    BOOL SendBroadcast(const u8* pPacket, u16 wPort);
    BOOL SendMulticast(const u8* pPacket, u16 wPort, char* pFirstIP);
    // Waits up to dwMs for the awaited confirmation.
    BOOL WaitConfirmed(u32 dwMs);

    LANYX_UBOOT_SERVER_PARAM m_stParam;
    i32  m_iServerLink;
    std::atomic<u32> m_bStop;
    char m_szBroadcastIP[16];
    char m_szMulticastGroup[16];
    // Under m_stTableLock: the table, the learned port and the awaited MAC.
    ZEM_MUTEX_T m_stTableLock;
    BOOL m_bLockMade;
    UBOOT_DEVICE_ENTRY m_stDevices[UBOOT_DEVICE_MAX];
    u16  m_wLearnedPort;
    u8   m_byAwaitMac[UBOOT_MAC_LEN];
    BOOL m_bAwaiting;
    BOOL m_bConfirmed;
};

} // namespace Ostrix
