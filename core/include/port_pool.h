// Port pools: the global TCP and UDP pools embedded in the core's global
// object, and the manager of numbered pools.
#pragma once

#include "zem_mutex.h"
#include "zem_types.h"

#define PORT_POOL_MGR_MAX_NUM 8

namespace Ostrix {

// Free ports of one range; the ports are handed out under the pool's mutex.
class CTcpPortPool
{
public:
    CTcpPortPool();
    virtual ~CTcpPortPool();

    // 0, or -1 when wMaxPort is below wMinPort (or nothing could be made).
    i32  CreatePortPool(u16 wMinPort, u16 wMaxPort);
    void DestroyPortPool();
    // A free port, 0 when none; with bEven odd ports go back.
    u16  GetPort(u16 wAddrFamily, BOOL bEven);
    void ReusePort(u16 wPort);

protected:
    // Takes the next free port of the range; 0 when none.
    u16  TakeFreePort();
    virtual i32 SocketType() const;

    ZEM_MUTEX_T m_stMutex;
    BOOL        m_bMutex;
    u16         m_wMinPort;
    u16         m_wMaxPort;
    u8*         m_pbyFree;      // one byte per port of the range, 1 when free
    u32         m_dwCursor;
};

class CUdpPortPool : public CTcpPortPool
{
public:
    CUdpPortPool();
    virtual ~CUdpPortPool();

protected:
    virtual i32 SocketType() const override;
};

// Up to eight numbered pools, each of a type (1 TCP, 2 UDP) and a local address.
class CPortPoolMgr
{
public:
    CPortPoolMgr();
    virtual ~CPortPoolMgr();

    BOOL Init();

private:
    BOOL        m_bInit;
    ZEM_MUTEX_T m_stMutex;
    void*       m_pPool[PORT_POOL_MGR_MAX_NUM];
};

} // namespace Ostrix
