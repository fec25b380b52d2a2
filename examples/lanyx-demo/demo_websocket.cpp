// WebSocket part of the demo host: with "--ws-port PORT", a listener on that
// loopback port that accepts every opening request and echoes each message
// back, while the HTTP part runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QZLanyx.h"

namespace {

void EchoCB(int h, NET_WEBSOCKET_CB_DATA* d, void*)
{
    if (d->dwMsgType == NET_WEBSOCKET_MSG_REQUEST) {
        NET_WEBSOCKETSERVER_Start(h);
    } else if (d->dwMsgType <= 2) {
        NET_WEBSOCKETSERVER_SendWithoutLock(h, d->dwMsgType, d->bFin, d->pData, d->dwDataLen);
    } else if (d->dwMsgType == 8) {
        NET_WEBSOCKETSERVER_Close(h);
    }
}

} // namespace

// The listener's handle; -1 when no port was asked for, -2 when it failed.
int DemoWebsocketStart(int argc, char** argv)
{
    int iPort = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--ws-port") == 0) iPort = std::atoi(argv[i + 1]);
    if (iPort <= 0 || iPort > 65535) return -1;
    NET_WEBSOCKETSERVER_LISTEN_PARAM p;
    std::memset(&p, 0, sizeof(p));
    std::strcpy(p.szIP, "127.0.0.1");
    p.wPort = (unsigned short)iPort;
    p.fnCB = &EchoCB;
    int iListen = NET_WEBSOCKETSERVER_CreateListen(&p);
    if (iListen < 0) {
        std::fprintf(stderr, "WebSocket listener on port %d failed, last error %u\n", iPort, LANYX_GetLastError());
        return -2;
    }
    std::printf("websocket       : echo on ws://127.0.0.1:%d/\n", iPort);
    return iListen;
}

void DemoWebsocketStop(int iListen)
{
    if (iListen >= 0) NET_WEBSOCKETSERVER_DestroyListen(iListen);
}
