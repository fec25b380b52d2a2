// Helpers shared by the test programs: hex text, commands and Python peers
// with a time limit, whole files, unique temporary folders, elapsed time,
// bounded waits and loopback listeners and connections.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace LanyxTest {

// Lower-case hex of n bytes.
inline std::string HexOf(const void* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    const unsigned char* b = static_cast<const unsigned char*>(p);
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// Bytes of a hex text (pairs of digits; a lone last digit is ignored).
inline std::string Unhex(const std::string& s)
{
    std::string r;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        r += (char)std::stoi(s.substr(i, 2), nullptr, 16);
    return r;
}

// Standard output of a shell command, as it came.
inline std::string RunCommand(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// Standard output of a shell command without its trailing line ends.
inline std::string RunCommandLine(const std::string& cmd)
{
    std::string out = RunCommand(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Standard output of a shell command, one string a line, line ends removed.
inline std::vector<std::string> RunLines(const std::string& cmd)
{
    std::vector<std::string> lines;
    std::string out = RunCommand(cmd);
    size_t i = 0;
    while (i < out.size())
    {
        size_t e = out.find('\n', i);
        if (e == std::string::npos)
            e = out.size();
        lines.push_back(out.substr(i, e - i));
        i = e + 1;
    }
    return lines;
}

// Exit status of a shell command whose error output is dropped.
inline int RunQuiet(const std::string& cmd)
{
    return std::system((cmd + " 2>/dev/null").c_str());
}

// Shell text that runs the test interpreter with args, stopped after
// iLimitSec seconds (and killed 2 s later) should it not end by itself.
inline std::string PythonCommand(const std::string& args, int iLimitSec = 60)
{
    return "timeout -k 2 " + std::to_string(iLimitSec) + " " + LANYX_PYTHON + " " + args;
}

// Standard output of a Python run with a time limit.
inline std::string RunPython(const std::string& args, int iLimitSec = 60)
{
    return RunCommand(PythonCommand(args, iLimitSec));
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteWholeFile(const std::string& path, const void* p, size_t n)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(p), (std::streamsize)n);
}

inline void WriteWholeFile(const std::string& path, const std::string& s)
{
    WriteWholeFile(path, s.data(), s.size());
}

// A new folder /tmp/<prefix>XXXXXX of its own; empty on failure.
inline std::string MakeTempDir(const std::string& prefix)
{
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr)
        return std::string();
    return tmpl;
}

// A MakeTempDir folder as a path ending in "/" (the form log folders take);
// empty on failure.
inline std::string MakeTempLogDir(const std::string& prefix)
{
    std::string d = MakeTempDir(prefix);
    return d.empty() ? d : d + "/";
}

// Removes a folder made by MakeTempDir with all it holds.
inline void RemoveTree(const std::string& dir)
{
    if (dir.rfind("/tmp/", 0) != 0 || dir.find('\'') != std::string::npos)
        return;
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
}

// Names in a folder (no dot entries), sorted; only those ending in ext
// when ext is given.
inline std::vector<std::string> ListDir(const std::string& dir, const std::string& ext = "")
{
    std::vector<std::string> v;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return v;
    while (dirent* e = readdir(d))
    {
        std::string n = e->d_name;
        if (n[0] == '.')
            continue;
        if (!ext.empty() && (n.size() < ext.size() || n.compare(n.size() - ext.size(), ext.size(), ext) != 0))
            continue;
        v.push_back(n);
    }
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

// Milliseconds (with fraction) since t0 on the steady clock.
inline double MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Polls pred every iStepMs until it holds or iMs have passed; the last
// look decides.
template <class F> bool WaitUntil(F pred, int iMs = 5000, int iStepMs = 2)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() >= end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(iStepMs));
    }
    return true;
}

// A TCP socket listening on 127.0.0.1 at an ephemeral port (written to
// *pwPort); -1 when the socket cannot be made.
inline int ListenLoopback(uint16_t* pwPort, int iBacklog = 16)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, iBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    {
        close(fd);
        return -1;
    }
    *pwPort = ntohs(sa.sin_port);
    return fd;
}

// A loopback port of the given socket type that nobody uses (bound once,
// then freed).
inline uint16_t UnusedLoopbackPort(int iType = SOCK_STREAM)
{
    int fd = socket(AF_INET, iType | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    uint16_t wPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        wPort = ntohs(sa.sin_port);
    close(fd);
    return wPort;
}

// A TCP socket connected to 127.0.0.1:wPort; -1 when the connect fails.
inline int ConnectLoopback(uint16_t wPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(wPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// A Python peer run in the background whose first output line is its port;
// Finish (or the destructor) waits for it to end and returns the rest of its output.
struct BackgroundPython
{
    FILE* f = nullptr;
    uint16_t wPort = 0;
    explicit BackgroundPython(const std::string& cmd, int iLimitSec)
    {
        f = popen(PythonCommand(cmd, iLimitSec).c_str(), "r");
        char line[64] = {};
        if (f != nullptr && fgets(line, sizeof(line), f) != nullptr)
            wPort = (uint16_t)atoi(line);
    }
    std::string Finish()
    {
        std::string out;
        char buf[512];
        while (f != nullptr && fgets(buf, sizeof(buf), f) != nullptr)
            out += buf;
        if (f != nullptr)
            pclose(f);
        f = nullptr;
        return out;
    }
    ~BackgroundPython() { Finish(); }
};

// Waits until 127.0.0.1:wPort takes a connection (a peer started in the background is up).
inline bool WaitConnectable(uint16_t wPort, int iMs = 8000, int iStepMs = 20)
{
    return WaitUntil([&] {
        int fd = ConnectLoopback(wPort);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }, iMs, iStepMs);
}

} // namespace LanyxTest
