// Opening a family's server link.
#include "common/module_server_link.h"

#include <cstring>

#include "pellum_threads_links.h"
#include "zem_string.h"

i32 Module_OpenServerLink(const MODULE_SERVER_LINK& stLink)
{
    // The core keeps its own copy of the address; this one lives for the call.
    char szIP[SERVER_LINK_IP_LEN];
    ZEM_Strscpy(szIP, stLink.pIP, sizeof(szIP));
    SERVER_LINK_COND stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.pIP = szIP;
    stCond.wPort = stLink.wPort;
    stCond.byProType = stLink.byProType;
    stCond.byManagerMode = stLink.byManagerMode;
    stCond.dwSendBufMult = stLink.dwBufMult;
    stCond.dwRecvBufMult = stLink.dwBufMult;
    stCond.fnDataCallBack = stLink.fnDataCallBack;
    stCond.pUserData = stLink.pUserData;
    return Pellum_CreateServerLink(&stCond);
}
