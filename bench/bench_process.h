// Process helpers shared by the benchmarks that drive outside peers.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <string>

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
