// The failure line of the WebSocket exports' session calls.
#pragma once

#include "family_session_call.h"
#include "log_write.h"
#include "websocket/websocket_mgr.h"

namespace Ostrix {

// Names the export and the handle when the family's manager is missing.
struct CWebsocketCallLine
{
    const char* pName;
    i32 iHandle;
    void operator()(CallStep eStep) const
    {
        if (eStep == CallStep::NoManager) {
            Log_Write(LOG_LEVEL_ERR, "[%d]%s, GetWebsocketClientMgr Failed, Error[%d]", iHandle, pName, Pellum_GetLastError());
        }
    }
};

} // namespace Ostrix
