// TFTP server for the download benchmark (bench/tftp_download.sh): serves one
// file on 127.0.0.1:PORT through the exports, prints "ready", waits until the
// transfer is done (or the time limit passes), then prints the state, the
// process's processor time and its peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "QZLanyx.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s FILE PORT [TRANSFERS [SECONDS]]\n", argv[0]);
        return 2;
    }
    int transfers = argc > 3 ? atoi(argv[3]) : 1;
    int seconds = argc > 4 ? atoi(argv[4]) : 120;
    if (!LANYX_Init()) return 1;
    int rc = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < transfers && rc == 0; ++i) {
        int h = LANYX_StartTFTPServer("127.0.0.1", (uint16_t)atoi(argv[2]), argv[1]);
        if (h < 0) {
            fprintf(stderr, "LANYX_StartTFTPServer failed, error %u\n", LANYX_GetLastError());
            LANYX_Fini();
            return 1;
        }
        printf("ready\n");
        fflush(stdout);
        uint32_t percent = 0, state = 0;
        while (std::chrono::steady_clock::now() < end) {
            LANYX_GetSendFileProgress(h, &percent, &state);
            if (state != 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        printf("transfer %d: percent %u state %u\n", i + 1, percent, state);
        if (state != 1) rc = 1;
        LANYX_StopTFTPServer(h);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("cpu %.2f s (user %.2f, sys %.2f), max rss %ld KiB\n",
           ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6,
           ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6, ru.ru_maxrss);
    LANYX_Fini();
    return rc;
}
