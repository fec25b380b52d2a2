// Process helpers shared by the benchmarks that drive outside peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
