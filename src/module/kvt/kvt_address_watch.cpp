// KVT address watch: a thread that moves the session's server links to the local address the host announces.
#include "kvt/kvt_server_session.h"

#include <cstring>

#include "lanyx_local_address.h"
#include "log_write.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_thread.h"

namespace Ostrix {

u32 CKvtServerSession::CheckIPThread(void* pParam)
{
    auto* pThis = (CKvtServerSession*)pParam;
    while (!pThis->m_bWatchStop.load())
    {
        pThis->CheckIP();
        // Sleep in short steps so that a stop is not held up for a second.
        for (u32 i = 0; i < KVT_WATCH_INTERVAL_MS / 50 && !pThis->m_bWatchStop.load(); ++i)
            ZEM_Sleep(50);
    }
    return 0;
}

// Only an address the user agent has announced replaces the bound one: an
// empty text would widen a session on a named address to every address.
void CKvtServerSession::CheckIP()
{
    char szNew[LANYX_KVT_IP_LEN];
    LanyxLocalAddressGet(szNew, sizeof(szNew));
    if (szNew[0] == '\0' || strncmp(m_stServerCond.struEndpoint[0].szIP, szNew, LANYX_KVT_IP_LEN) == 0)
        return;
    BarLinks();
    CloseServerLink();
    for (u32 i = 0; i < LANYX_KVT_ENDPOINTS; ++i)
    {
        ZEM_StrscpyPad(m_stServerCond.struEndpoint[i].szIP, szNew, LANYX_KVT_IP_LEN);
        m_stServerCond.struEndpoint[i].szIP[LANYX_KVT_IP_LEN - 1] = '\0';
    }
    if (CreateServerLink())
        Log_Write(LOG_LEVEL_DBG, "[CKvtServerSession::CheckIPThread] CreateServerLink succ, local address [%s]", szNew);
    else
        Log_Write(LOG_LEVEL_ERR, "[CKvtServerSession::CheckIPThread] CreateServerLink failed, local address [%s]",
                  szNew);
    UnbarLinks();
}

} // namespace Ostrix
