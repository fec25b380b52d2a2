// Fuzz target: the SOCKS5 server link reading a client's greeting and CONNECT
// request on an accepted loopback connection (the input, then the end of the
// client's stream).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_core.h"
#include "link/link_api.h"
#include "link/link_socks5.h"

namespace {
int g_iListen = -1;
sockaddr_in g_stAddr{};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    g_iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    g_stAddr.sin_family = AF_INET;
    g_stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(g_stAddr);
    if (bind(g_iListen, (sockaddr*)&g_stAddr, sizeof(g_stAddr)) != 0 || listen(g_iListen, 4) != 0 ||
        getsockname(g_iListen, (sockaddr*)&g_stAddr, &len) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize > 4096)
        return -1;
    // The fuzzer's timer signal may interrupt the connect (which then goes on
    // by itself) and the accept.
    int iClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iClient < 0)
        abort();
    if (connect(iClient, (sockaddr*)&g_stAddr, sizeof(g_stAddr)) != 0)
    {
        pollfd stPoll = {iClient, POLLOUT, 0};
        int iErr = 0;
        socklen_t uErrLen = sizeof(iErr);
        if (errno != EINTR || poll(&stPoll, 1, 5000) != 1 ||
            getsockopt(iClient, SOL_SOCKET, SO_ERROR, &iErr, &uErrLen) != 0 || iErr != 0)
            abort();
    }
    int iAccepted = -1;
    do
        iAccepted = accept(g_iListen, nullptr, nullptr);
    while (iAccepted < 0 && errno == EINTR);
    if (iAccepted < 0)
        abort();
    if (uSize > 0)
        (void)!send(iClient, pData, uSize, MSG_NOSIGNAL);
    shutdown(iClient, SHUT_WR);
    LINK_COND_EX cond;
    memset(&cond, 0, sizeof(cond));
    cond.struCond.enumLinkType = ENUM_LINK_TCP_SOCKS5_SERVER;
    cond.struCond.dwServerMode = ENUM_SERVER_TCP;
    cond.struCond.socket = (u32)iAccepted;
    cond.struCond.dwRecvTimeout = 1000;
    Ostrix::CLinkBase* pLink = Link_CreateLinkEx(&cond, TRUE, nullptr);
    if (pLink != nullptr)
    {
        auto* pServer = static_cast<Ostrix::CLinkTCPSocks5Server*>(pLink);
        char szAddr[129];
        u16 wPort = 0;
        pServer->GetTargetAddr(szAddr, &wPort);
        Link_DestroyLink(pLink);
    }
    else
    {
        close(iAccepted);
    }
    // A reset leaves no connection waiting in either side.
    linger stLinger = {1, 0};
    setsockopt(iClient, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger));
    close(iClient);
    return 0;
}
