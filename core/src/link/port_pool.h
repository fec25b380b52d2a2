// Port pools: the global TCP and UDP pools embedded in the core's global
// object (a ring of free ports, each proved free by a probe bind), and the
// manager of up to eight indexed pools (a byte map over a range each).
#pragma once

#include "zem_mutex.h"
#include "zem_types.h"

#define PORT_POOL_MGR_MAX_NUM 8
#define PORT_RING_SLOT_NUM    600

#define PORT_POOL_TYPE_TCP    1
#define PORT_POOL_TYPE_UDP    2

namespace Ostrix {

// Ring of free ports: at most 599 held.
class CPortRing
{
public:
    CPortRing();
    ~CPortRing();

    BOOL Push(u32 dwPort);     // FALSE when full
    u32  Front();              // 0 when empty
    void Pop();
    void Clear();
    u32  Count();

private:
    u32 m_dwSlot[PORT_RING_SLOT_NUM];
    i32 m_iHead;
    i32 m_iTail;
    ZEM_MUTEX_T m_stMutex;
    BOOL m_bMutex;
};

// Free ports of one range in a ring; the ports are handed out under the
// pool's mutex, each proved free by a probe bind of the pool's socket type.
class CPortRingPool
{
public:
    virtual ~CPortRingPool();

    u32  GetFreeCount() { return m_Ring.Count(); }
    u16  GetMinPort() { return m_wMinPort; }
    u16  GetMaxPort() { return m_wMaxPort; }

protected:
    CPortRingPool();

    // 0, or -1 when wMaxPort is below wMinPort (or the mutex is missing).
    i32  FillRange(u16 wMinPort, u16 wMaxPort);
    void ClearRange();
    // A free port that a probe of the family binds, 0 when none; with bEven odd ports rotate to the tail.
    u16  ProbePort(u16 wAddrFamily, BOOL bEven, i32 iSockType, i32 iProto, const char* pLogFmt);
    // The port goes back when it lies in the range.
    void GiveBack(u16 wPort);

    CPortRing   m_Ring;
    ZEM_MUTEX_T m_stMutex;
    BOOL        m_bMutex;
    u16         m_wMaxPort;
    u16         m_wMinPort;
};

// The global pool of local TCP ports.
class CTcpPortPool : public CPortRingPool
{
public:
    CTcpPortPool();
    virtual ~CTcpPortPool();

    // 0, or -1 when wMaxPort is below wMinPort (or nothing could be made).
    i32  CreatePortPool(u16 wMinPort, u16 wMaxPort);
    void DestroyPortPool();
    // A free port that a TCP probe of the family binds, 0 when none.
    u16  GetPort(u16 wAddrFamily, BOOL bEven);
    void ReusePort(u16 wPort);
};

// The global pool of local UDP ports.
class CUdpPortPool : public CPortRingPool
{
public:
    CUdpPortPool();
    virtual ~CUdpPortPool();

    i32  CreatePortPool(u16 wMinPort, u16 wMaxPort);
    void DestroyPortPool();
    // A free port that a UDP probe of the family binds, 0 when none.
    u16  GetPort(u16 wAddrFamily, BOOL bEven = FALSE);
    void ReusePort(u16 wPort);
};

// One indexed pool: a byte map over [min, max), 1 = handed out.
class CPortPool
{
public:
    CPortPool();
    virtual ~CPortPool();

    BOOL CreatePortPool(const char* pIP, u16 wAddrFamily, u16 wType, u16 wMinPort, u16 wMaxPort);
    u16  GetPort();
    void FreePort(u16 wPort);

private:
    u32  m_bInit;
    u16  m_wMinPort;
    u16  m_wMaxPort;
    u32  m_dwCursor;
    char m_szBindIP[32];
    u16  m_wAddrFamily;
    u16  m_wType;
    u8*  m_pPortUsedArray;
    ZEM_MUTEX_T m_stMutex;
};

// Up to eight indexed pools, each of a type (1 TCP, 2 UDP) and a local address.
class CPortPoolMgr
{
public:
    CPortPoolMgr();
    virtual ~CPortPoolMgr();

    BOOL Init();
    i32  CreatePortPool(const char* pIP, u16 wAddrFamily, u16 wType, u16 wMinPort, u16 wMaxPort);
    u16  GetPort(i32 nPortPool);
    void ResusePort(i32 nPortPool, u16 wPort);
    BOOL DestroyPortPool(i32 nPortPool);

private:
    BOOL        m_bInit;
    CPortPool*  m_pPool[PORT_POOL_MGR_MAX_NUM];
    u32         m_dwRes;
    ZEM_MUTEX_T m_stMutex;
};

} // namespace Ostrix
