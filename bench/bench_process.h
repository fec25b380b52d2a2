// Process helpers shared by the benchmarks that drive outside peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Output of a shell command (empty when it cannot start).
inline std::string Run(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// User plus system seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double CpuSeconds(int who)
{
    rusage ru;
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Peak resident size of this process, in KiB.
inline long MaxRssKb()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Current resident size of this process, in KiB (VmRSS).
inline long RssKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return 0;
}

// A loopback TCP port free at the time of the call.
inline int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(s, (sockaddr*)&a, &n);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

// True when something accepts TCP connections on the loopback port.
inline bool Listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr*)&a, sizeof(a)) == 0;
    close(s);
    return ok;
}

// Starts tests/peers/<script> with python3 and reads the port it prints first;
// -1 when it prints none. Its stdout stays open for the peer's life.
inline int StartPeer(const std::string& script, const std::vector<std::string>& args, pid_t* pPid)
{
    int fd[2];
    if (pipe(fd) != 0) return -1;
    std::string peer = std::string(LANYX_SOURCE_DIR) + "/tests/peers/" + script;
    *pPid = fork();
    if (*pPid == 0) {
        dup2(fd[1], 1);
        std::vector<char*> argv{(char*)"python3", peer.data()};
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv("/usr/bin/python3", argv.data());
        _exit(127);
    }
    close(fd[1]);
    char line[32] = {0};
    FILE* pf = fdopen(fd[0], "r");
    if (pf == nullptr || fgets(line, sizeof(line), pf) == nullptr) return -1;
    return atoi(line);
}

// One run of one side: units of work per second and processor microseconds
// per unit (this process).
struct BenchFigure
{
    double dRate = 0;
    double dCpuUs = 0;
};

// One side of a comparison: its name and one run, false when the run failed
// or its work did not check.
struct BenchSide
{
    std::string name;
    std::function<bool(BenchFigure*)> fnRun;
};

// Runs every side iRounds times, interleaved, the order rotated from round to
// round; figs[side] gets its runs. False at the first failed run.
inline bool RunRounds(const std::vector<BenchSide>& sides, int iRounds, std::vector<std::vector<BenchFigure>>* pFigs)
{
    pFigs->assign(sides.size(), {});
    for (int round = 0; round < iRounds; ++round)
        for (size_t k = 0; k < sides.size(); ++k)
        {
            size_t m = (round + k) % sides.size();
            BenchFigure f;
            if (!sides[m].fnRun(&f))
            {
                fprintf(stderr, "%s: the run failed\n", sides[m].name.c_str());
                return false;
            }
            (*pFigs)[m].push_back(f);
        }
    return true;
}

// Sorted values: [0] min, [size / 2] median, back() max.
inline std::vector<double> BenchSorted(const std::vector<BenchFigure>& v, bool bRate)
{
    std::vector<double> x;
    for (const BenchFigure& f : v)
        x.push_back(bRate ? f.dRate : f.dCpuUs);
    std::sort(x.begin(), x.end());
    return x;
}

// One line per side: min / median / max of the rate and of the processor time
// per unit, and the median rate's ratio to side iAnchor's.
inline void PrintRounds(const std::vector<BenchSide>& sides, const std::vector<std::vector<BenchFigure>>& figs,
                        const char* pRateUnit, const char* pUnit, size_t iAnchor)
{
    double dAnchor = BenchSorted(figs[iAnchor], true)[figs[iAnchor].size() / 2];
    for (size_t m = 0; m < sides.size(); ++m)
    {
        std::vector<double> r = BenchSorted(figs[m], true);
        std::vector<double> c = BenchSorted(figs[m], false);
        size_t h = r.size() / 2;
        printf("%-42s %s %10.1f / %10.1f / %10.1f  cpu us per %s %8.2f / %8.2f / %8.2f  median ratio %.2f\n", sides[m].name.c_str(),
               pRateUnit, r[0], r[h], r.back(), pUnit, c[0], c[h], c.back(), dAnchor > 0 ? r[h] / dAnchor : 0.0);
    }
}
