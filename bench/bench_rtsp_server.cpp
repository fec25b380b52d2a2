// RTSP server host for the client benchmark (bench/rtsp_clients.sh): serves one
// H.264 track on 127.0.0.1:PORT through the exports; on SIGUSR1 it sends
// PACKETS RTP packets of SIZE bytes at RATE per second to every session that
// played, then prints "sent N" and waits for SIGTERM.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"

namespace {

std::mutex g_mutex;
std::vector<int32_t> g_playing;

BOOL OnEvent(int32_t lSession, uint32_t dwEvent, void* pData, void*)
{
    if (dwEvent == NET_RTSP_EVENT_DESCRIBE) {
        auto* d = (NET_RTSPSERVER_DESCRIBE_INFO*)pData;
        snprintf(d->struSDP.szHeader, sizeof(d->struSDP.szHeader), "Z0IAHpWoFAFuQA==,aM48gA==");
        snprintf(d->struSDP.szVideoControlUrl, sizeof(d->struSDP.szVideoControlUrl), "trackID=1");
    }
    if (dwEvent == NET_RTSP_EVENT_PLAY) {
        std::lock_guard<std::mutex> g(g_mutex);
        if (std::find(g_playing.begin(), g_playing.end(), lSession) == g_playing.end())
            g_playing.push_back(lSession);
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s PORT PACKETS RATE SIZE\n", argv[0]);
        return 2;
    }
    int packets = atoi(argv[2]);
    int rate = atoi(argv[3]);
    size_t size = (size_t)atoi(argv[4]);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);   // before the library starts its threads
    if (!LANYX_Init()) return 1;
    NET_RTSPSERVER_PARAM p{};
    snprintf(p.szListenIP, sizeof(p.szListenIP), "127.0.0.1");
    p.wListenPort = (uint16_t)atoi(argv[1]);
    p.fnCB = &OnEvent;
    int32_t server = NET_RTSPSERVER_Create(&p);
    NET_RTSP_PORT_RANGE r{};
    r.wBeginPort = 30000;
    r.wEndPort = 30600;
    if (server < 0 || !NET_RTSPSERVER_SetParam(server, NET_RTSP_SET_PORT_RANGE, &r, sizeof(r)) ||
        !NET_RTSPSERVER_Start(server)) {
        fprintf(stderr, "server start failed, error %u\n", LANYX_GetLastError());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    int rc = 0;
    if (sig == SIGUSR1) {
        std::vector<int32_t> sessions;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            sessions = g_playing;
        }
        std::string pkt(size, '\0');
        pkt[0] = (char)0x80;
        pkt[1] = 96;
        pkt[12] = 0x41;                                      // one non-IDR slice per packet
        memset(&pkt[13], 0x55, size - 13);
        uint32_t ssrc = 0x1234abcd;
        memcpy(&pkt[8], &ssrc, 4);
        auto start = std::chrono::steady_clock::now();
        long failed = 0;
        for (int i = 0; i < packets; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds((int64_t)i * 1000000 / rate));
            uint16_t seq = (uint16_t)i;
            uint32_t ts = (uint32_t)((int64_t)i * 90000 / rate);
            pkt[2] = (char)(seq >> 8);
            pkt[3] = (char)seq;
            pkt[4] = (char)(ts >> 24);
            pkt[5] = (char)(ts >> 16);
            pkt[6] = (char)(ts >> 8);
            pkt[7] = (char)ts;
            for (int32_t s : sessions)
                failed += NET_RTSPSERVER_RtpSend(s, 0, &pkt[0], (uint32_t)size, 1000) != (int32_t)size;
        }
        printf("sent %d to %zu sessions, %ld failed\n", packets, sessions.size(), failed);
        fflush(stdout);
        rc = failed != 0;
        sigdelset(&set, SIGUSR1);
        sigwait(&set, &sig);
    }
    NET_RTSPSERVER_Destroy(server);
    LANYX_Fini();
    return rc;
}
