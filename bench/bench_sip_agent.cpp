// SIP user agent for the SIP benchmark (bench/sip_sipp.sh): one agent on
// 127.0.0.1:PORT (UDP) that answers every OPTIONS 200 and every INVITE 200
// with an SDP answer; prints "ready", runs for SECONDS, then prints the counts
// of OPTIONS, calls answered, calls established and ended, and the process's
// processor time and peak memory.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "QZLanyx.h"

namespace {

std::atomic<unsigned> g_options{0};
std::atomic<unsigned> g_invites{0};
std::atomic<unsigned> g_connected{0};
std::atomic<unsigned> g_closed{0};
const char kAnswer[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n";

int OnEvent(int, int iType, int, NET_SIP_EVENT_PARAM* p, void*)
{
    switch (iType)
    {
    case NET_SIP_EVENT_OPTION_RECV:
        ++g_options;
        return 200;
    case NET_SIP_EVENT_INVITE:
        ++g_invites;
        snprintf(p->unArea.stText.unData.szSdp, sizeof(p->unArea.stText.unData.szSdp), "%s", kAnswer);
        return 200;
    case NET_SIP_EVENT_CONNECTED:
        ++g_connected;
        return 200;
    case NET_SIP_EVENT_CLOSED:
        ++g_closed;
        return 200;
    default:
        return 200;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: %s PORT SECONDS\n", argv[0]);
        return 2;
    }
    if (!LANYX_Init())
        return 1;
    NET_SIP_CREATE_INPUT st;
    memset(&st, 0, sizeof(st));
    strcpy(st.szIP, "127.0.0.1");
    st.wPort = (uint16_t)atoi(argv[1]);
    strcpy(st.szUserName, "bench");
    st.enLinkType = NET_SIP_LINK_UDP;
    st.fnEventCallBack = &OnEvent;
    int h = NET_SIP_Create(&st);
    if (h < 0)
    {
        fprintf(stderr, "NET_SIP_Create failed, error %u\n", LANYX_GetLastError());
        LANYX_Fini();
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(atoi(argv[2])));
    NET_SIP_Destroy(h);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("options %u invites %u connected %u closed %u\n", g_options.load(), g_invites.load(), g_connected.load(),
           g_closed.load());
    printf("cpu %.2f s (user %.2f, sys %.2f), max rss %ld KiB\n",
           ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6,
           ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6, ru.ru_maxrss);
    LANYX_Fini();
    return 0;
}
