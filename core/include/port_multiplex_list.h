// Port multiplex list: local ports shared by links towards different remotes.
#pragma once

#include "zem_mutex.h"
#include "zem_types.h"

#define PORT_MULTIPLEX_MAX_NUM 400

namespace Ostrix {

class CRWLock;
struct PORT_MULTIPLEX_HEAD;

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

private:
    CRWLock*             m_pLock;
    PORT_MULTIPLEX_HEAD* m_pHead;
};

} // namespace Ostrix
