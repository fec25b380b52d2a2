// Upload MB/s of a 256 MiB file to pyftpdlib on loopback through one FTP client
// handle, beside curl -T to the same server. Usage: bench_ftp_upload [runs] [MiB]
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "QZLanyx.h"
#include "bench_process.h"

namespace {

long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 3;
    long long mib = argc > 2 ? atoll(argv[2]) : 256;
    // Files in memory (tmpfs when there is one): the disk does not set the pace of either side.
    std::string dir = Run("mktemp -d \"$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/bench_ftp_XXXXXX\"");
    dir.erase(dir.find_last_not_of("\n") + 1);
    std::string root = dir + "/root", src = dir + "/src.bin";
    Run("mkdir -p " + root + " && head -c " + std::to_string(mib << 20) + " /dev/urandom > " + src);
    pid_t pid = -1;
    int port = StartPeer("ftp_peer.py", {root, "--life", "1800"}, &pid);
    if (port < 0) return 1;
    if (!LANYX_Init()) return 1;
    std::string srcSum = Run("sha256sum " + src + " | cut -d' ' -f1");
    int failures = 0;
    for (int r = 0; r < runs; ++r) {
        NET_FTP_CLIENT_PARAM cp;
        memset(&cp, 0, sizeof(cp));
        snprintf(cp.szServer, sizeof(cp.szServer), "127.0.0.1");
        cp.wPort = (unsigned short)port;
        snprintf(cp.szUserName, sizeof(cp.szUserName), "ftpuser");
        snprintf(cp.szPassword, sizeof(cp.szPassword), "ftppass");
        int h = NET_FTP_CreateClient(&cp);
        NET_FTP_UPLOAD_PARAM up;
        memset(&up, 0, sizeof(up));
        snprintf(up.szLocalFile, sizeof(up.szLocalFile), "%s", src.c_str());
        snprintf(up.szRemoteName, sizeof(up.szRemoteName), "lib.bin");
        double cpu0 = CpuSeconds(RUSAGE_SELF);
        auto t0 = std::chrono::steady_clock::now();
        NET_FTP_PROGRESS pr;
        memset(&pr, 0, sizeof(pr));
        bool ok = h >= 0 && NET_FTP_UploadFile(h, &up);
        while (ok) {
            NET_FTP_Control(h, NET_FTP_CONTROL_PROGRESS, nullptr, 0, &pr, sizeof(pr));
            if (pr.dwStatus == NET_FTP_STATUS_DONE || pr.dwStatus == NET_FTP_STATUS_FAILED) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        NET_FTP_Control(h, NET_FTP_CONTROL_STOP, nullptr, 0, nullptr, 0);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        NET_FTP_DestroyClient(h);
        rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        ok = ok && pr.dwStatus == NET_FTP_STATUS_DONE && Run("sha256sum " + root + "/lib.bin | cut -d' ' -f1") == srcSum;
        // curl, same server, same file.
        double ccpu0 = CpuSeconds(RUSAGE_CHILDREN);
        auto c0 = std::chrono::steady_clock::now();
        std::string rc = Run("curl -s -S -T " + src + " ftp://ftpuser:ftppass@127.0.0.1:" + std::to_string(port) +
                             "/curl.bin; echo rc=$?");
        double csecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
        double ccpu = CpuSeconds(RUSAGE_CHILDREN) - ccpu0;
        bool cok = rc.find("rc=0") != std::string::npos && Run("sha256sum " + root + "/curl.bin | cut -d' ' -f1") == srcSum;
        if (!ok || !cok) {
            printf("run %d: library %s (status %u), curl %s: FAILED\n", r + 1, ok ? "ok" : "bad", pr.dwStatus,
                   cok ? "ok" : rc.c_str());
            ++failures;
            continue;
        }
        double mb = (double)FileSize(src) / 1e6;
        printf("run %d: library %.1f MB/s (cpu %.2f s, max rss %ld KB) | curl -T %.1f MB/s (cpu %.2f s) | ratio %.2f\n",
               r + 1, mb / secs, cpu, ru.ru_maxrss, mb / csecs, ccpu, (mb / secs) / (mb / csecs));
        fflush(stdout);
        Run("rm -f " + root + "/lib.bin " + root + "/curl.bin");
    }
    LANYX_Fini();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    Run("rm -rf " + dir);
    return failures == 0 ? 0 : 1;
}
