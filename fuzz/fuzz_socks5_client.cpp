// Fuzz target: the SOCKS5 client link reading a proxy's bytes. A loopback
// proxy accepts the link, answers the greeting with method "no auth", then
// sends the input as its CONNECT reply and ends its side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_core.h"
#include "link/link_api.h"

namespace {

int g_iListen = -1;
u16 g_wPort = 0;
std::mutex g_mutex;
std::condition_variable g_cond;
std::string g_sReply;
bool g_bServed = false;

void ServeProxy()
{
    while (true)
    {
        int c = accept(g_iListen, nullptr, nullptr);
        if (c < 0)
            continue;
        std::string sOut;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            sOut = std::string("\x05\x00", 2) + g_sReply;
        }
        (void)!send(c, sOut.data(), sOut.size(), MSG_NOSIGNAL);
        shutdown(c, SHUT_WR);
        // Until the link closes (the fuzzer's timer signal may interrupt the wait).
        char buf[512];
        ssize_t n = 0;
        while ((n = recv(c, buf, sizeof(buf), 0)) > 0 || (n < 0 && errno == EINTR))
        {
        }
        // A reset after the link's close leaves no connection waiting in either side.
        linger stLinger = {1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger));
        close(c);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_bServed = true;
        g_cond.notify_all();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    g_iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(g_iListen, (sockaddr*)&sa, sizeof(sa)) != 0 || listen(g_iListen, 16) != 0 ||
        getsockname(g_iListen, (sockaddr*)&sa, &len) != 0)
        abort();
    g_wPort = ntohs(sa.sin_port);
    static u8 s_byTable[PELLUM_PROXY_TABLE_SIZE];
    SOCKS5_PROXY_PARAM* p = (SOCKS5_PROXY_PARAM*)s_byTable;
    strcpy(p->szProxyIP, "127.0.0.1");
    p->wProxyPort = g_wPort;
    if (!GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_PROXY_TABLE, s_byTable))
        abort();
    std::thread(ServeProxy).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize > 4096)
        return -1;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_sReply.assign((const char*)pData, uSize);
        g_bServed = false;
    }
    LINK_COND_EX cond;
    memset(&cond, 0, sizeof(cond));
    cond.struCond.pServerIP = const_cast<char*>("127.0.0.1");
    cond.struCond.wServerPort = 9;
    cond.struCond.enumLinkType = ENUM_LINK_TCP_SOCKS5;
    cond.struCond.byProxyID = 0;
    cond.struCond.dwConnectTimeout = 2000;
    cond.struCond.dwRecvTimeout = 2000;
    Ostrix::CLinkBase* pLink = Link_CreateLinkEx(&cond, TRUE, nullptr);
    if (pLink != nullptr)
        Link_DestroyLink(pLink);
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cond.wait(lock, [] { return g_bServed; });
    return 0;
}
