// Port multiplex list: local ports shared by links towards different remotes.
// Each port node holds the sorted set of remote keys that use the port.
#pragma once

#include "zem_mutex.h"
#include "zem_types.h"

#define PORT_MULTIPLEX_MAX_NUM   400   // MAXLISTLEN
#define PORT_MULTIPLEX_KEY_NUM   256

// Remote key, compared bytewise.
struct PORT_MULTIPLEX_KEY
{
    u8  byIPv4[4];     // network order; zero for IPv6
    u8  byIPv6[16];    // zero for IPv4
    u8  byRes1[4];
    u16 wPort;         // network order
    u8  byRes2[2];
};
static_assert(sizeof(PORT_MULTIPLEX_KEY) == 28, "remote key");

namespace Ostrix {

class CRWLock;
struct PORT_MULTIPLEX_HEAD;
typedef PORT_MULTIPLEX_HEAD PORT_MULTIPLEX_NODE;

class CPortMultiplexList
{
public:
    CPortMultiplexList();
    virtual ~CPortMultiplexList();

    // The list's reader/writer lock; FALSE with last error 41 when it cannot be made.
    BOOL CreateLock();
    BOOL DestroyLock();
    BOOL HasLock();
    // Allocates the list head and its mutex (allocation failure: last error 184).
    BOOL CreatList();
    BOOL DeleteList();
    u32  GetTotalNum();
    BOOL HasList();

    // A new local port with its first remote; 0 with last error 187 when 400 ports are listed.
    BOOL InsertNode(u16 wPort, PORT_MULTIPLEX_KEY stKey);
    // A listed port that this remote does not use yet (the remote is added to it); 1 or 0.
    BOOL GetMultiplexPort(PORT_MULTIPLEX_KEY stKey, u16* pPort);
    // Removes the remote from the port; *pbEmptied tells whether the port node went away.
    BOOL DeleteNode(PORT_MULTIPLEX_KEY stKey, u16 wPort, BOOL* pbEmptied);
    // Number of remotes of a port (0 when not listed).
    u32  GetKeyCount(u16 wPort);

private:
    CRWLock*             m_pLock;
    PORT_MULTIPLEX_HEAD* m_pHead;
};

} // namespace Ostrix
