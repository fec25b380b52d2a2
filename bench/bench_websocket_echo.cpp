// WebSocket echo: messages per second over 64 connections (32-byte and 64 KiB
// messages), our listener and, in the same run, an echo server on Node's ws
// package and one on libwebsockets; the same client for all, which compares
// every echo whole with what it sent. Usage: bench_websocket_echo [seconds].
// Needs /usr/bin/node and npm (ws is installed under the build folder) and
// libwebsockets-dev at build time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "bench_process.h"

namespace {

// Stays below the 128 event slots in RunClients, so one epoll_wait can report every connection.
const int kConns = 64;

// Accepts the upgrade, then sends each piece back with the type and bFin it came with, so a
// fragmented message returns fragment by fragment. Types 0 to 2 are the WebSocket data opcodes
// (continuation, text, binary) and 8 is close.
void EchoCB(int h, NET_WEBSOCKET_CB_DATA* d, void*)
{
    if (d->dwMsgType == NET_WEBSOCKET_MSG_REQUEST) {
        NET_WEBSOCKETSERVER_Start(h);
    } else if (d->dwMsgType <= 2) {
        NET_WEBSOCKETSERVER_SendWithoutLock(h, d->dwMsgType, d->bFin, d->pData, d->dwDataLen);
    } else if (d->dwMsgType == 8) {
        NET_WEBSOCKETSERVER_Close(h);
    }
}

// Returns a socket that has finished the WebSocket upgrade and belongs to the caller, or -1 with
// the socket already closed.
int Connect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    int one = 1;
    // Small frames leave at once instead of being held back to be merged; with one message in
    // flight such a delay would go straight into the measured rate.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const char* req = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send(s, req, strlen(req), MSG_NOSIGNAL);
    // The head is read byte by byte so that nothing after the blank line is taken: frame bytes
    // that follow it must stay in the socket for RunClients.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) head += c;
    // The accept value is derived from the request's key alone. The key is constant, so the answer
    // can be compared with a literal; changing one means changing the other.
    if (head.find(" 101 ") == std::string::npos || head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") == std::string::npos) {
        close(s);
        return -1;
    }
    return s;
}

// Builds a whole client frame: final fragment, binary, masked as the protocol demands of clients.
// 32 bytes give 2 + 4 + 32 = 38 bytes, 65536 give 10 + 4 + 65536 = 65550.
std::vector<char> MaskedFrame(size_t n)
{
    std::vector<char> f;
    f.push_back((char)0x82);
    if (n < 126) {
        f.push_back((char)(0x80 | n));
    } else if (n < 65536) {
        // 126 announces a 16-bit big-endian length: n = 300 gives the bytes 0x01 0x2C.
        f.push_back((char)(0x80 | 126));
        f.push_back((char)(n >> 8));
        f.push_back((char)n);
    } else {
        // 127 announces a 64-bit big-endian length. 65536 is the first size to need it and gives
        // 00 00 00 00 00 01 00 00.
        f.push_back((char)(0x80 | 127));
        for (int i = 7; i >= 0; --i) f.push_back((char)((uint64_t)n >> (8 * i)));
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    f.insert(f.end(), key, key + 4);
    for (size_t i = 0; i < n; ++i) f.push_back((char)(('a' + i % 26) ^ key[i % 4]));
    return f;
}

struct Result
{
    double rate = 0;
    unsigned long long count = 0;
    unsigned long long errors = 0;
};

// The frame a server sends back for the message of MaskedFrame(n): unmasked,
// the same payload.
std::vector<char> EchoFrame(size_t n)
{
    std::vector<char> f = MaskedFrame(n);
    // Header length without the mask key: 2 bytes for 32, 10 for 65536. The key and masked payload
    // after it are not copied; the plain letters are written instead.
    size_t head = n < 126 ? 2 : n < 65536 ? 4 : 10;
    // Clears the mask bit and keeps the length: for n = 32, 0xA0 becomes 0x20.
    f[1] = (char)(f[1] & 0x7F);
    std::vector<char> out(f.begin(), f.begin() + (long)head);
    for (size_t i = 0; i < n; ++i) out.push_back((char)('a' + i % 26));
    return out;
}

// One message in flight per connection; an echo counts when its whole frame
// (header and payload) came back equal to the expected bytes.
Result RunClients(int port, size_t n, double seconds)
{
    Result r;
    std::vector<int> cli;
    for (int i = 0; i < kConns; ++i) {
        int s = Connect(port);
        if (s < 0) {
            // The run goes on with fewer connections, but main rejects a result that has errors.
            r.errors++;
            continue;
        }
        cli.push_back(s);
    }
    std::vector<char> frame = MaskedFrame(n);
    std::vector<char> expect = EchoFrame(n);
    size_t echoLen = expect.size();
    int ep = epoll_create1(0);
    // Parse state per connection, indexed like cli and kept between reads: got counts the bytes of
    // the current echo already matched, pend the bytes of a ping still to consume.
    std::vector<size_t> got(cli.size(), 0);
    std::vector<int> pend(cli.size(), 0);
    // A final pong frame, masked, with length 0; the last four bytes are the mask key, which has
    // no payload to act on.
    static const char kPong[6] = {(char)0x8A, (char)0x80, 1, 2, 3, 4};
    for (size_t i = 0; i < cli.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, cli[i], &ev);
        // Primes the connection. Later messages are sent only when an echo is complete, which
        // keeps one in flight.
        send(cli[i], frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    unsigned long long count = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    std::vector<char> buf(1 << 17);
    epoll_event evs[128];
    while (std::chrono::steady_clock::now() < end) {
        // The 100 ms limit brings the loop back to its clock check even when no server answers.
        int k = epoll_wait(ep, evs, 128, 100);
        for (int j = 0; j < k; ++j) {
            size_t i = evs[j].data.u64;
            // Epoll is level-triggered here, so whatever does not fit in the buffer is reported
            // again by the next wait.
            ssize_t m = recv(cli[i], buf.data(), buf.size(), 0);
            if (m <= 0) {
                r.errors++;
                // A closed socket stays readable; left in the set it would be reported at every
                // wait and raise the error count each time. It is closed with the others at the
                // end.
                epoll_ctl(ep, EPOLL_CTL_DEL, cli[i], nullptr);
                continue;
            }
            // The server's pings (empty, two bytes) may come between echoes: answered, not counted.
            for (ssize_t b = 0; b < m;) {
                // Only a byte at a frame boundary can start a ping. An echo starts with 0x82, so
                // the two cannot be confused there.
                if (got[i] == 0 && pend[i] == 0 && (unsigned char)buf[b] == 0x89) {
                    pend[i] = 2;
                }
                if (pend[i] > 0) {
                    // With one byte pending this is the ping's length byte, which must be 0
                    // because a payload is not parsed.
                    if (pend[i] == 1 && buf[b] != 0) r.errors++;
                    --pend[i];
                    ++b;
                    if (pend[i] == 0) send(cli[i], kPong, sizeof(kPong), MSG_NOSIGNAL);
                    continue;
                }
                // Stops at the end of the echo. Of a 65546-byte echo, a first read of 40000 is
                // taken whole; if the next brings 25548, 25546 complete the echo and the last 2 go
                // round the loop as a new frame.
                size_t take = std::min((size_t)(m - b), echoLen - got[i]);
                if (memcmp(buf.data() + b, expect.data() + got[i], take) != 0) r.errors++;
                got[i] += take;
                b += (ssize_t)take;
                if (got[i] == echoLen) {
                    got[i] = 0;
                    ++count;
                    send(cli[i], frame.data(), frame.size(), MSG_NOSIGNAL);
                }
            }
        }
    }
    // Measured again, since the last wait and its batch can run past the planned end.
    double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int s : cli) close(s);
    close(ep);
    r.rate = count / el;
    r.count = count;
    return r;
}

// User plus system seconds of a whole process, in steps of one clock tick; 0 if its stat entry
// cannot be read.
double ProcessCpu(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one.
    size_t p = s.rfind(')');
    if (p == std::string::npos) return 0;
    std::vector<std::string> fld;
    size_t i = p + 2;
    while (i < s.size()) {
        size_t e = s.find(' ', i);
        if (e == std::string::npos) e = s.size();
        fld.push_back(s.substr(i, e - i));
        i = e + 1;
    }
    if (fld.size() < 13) return 0;
    // fld[0] is the third field of the line (the state), so 11 and 12 are fields 14 and 15, user
    // and system ticks.
    return (atof(fld[11].c_str()) + atof(fld[12].c_str())) / (double)sysconf(_SC_CLK_TCK);
}

long RssKb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    }
    return 0;
}

// Covers the calling thread only, so RunClients must run on the thread that calls this.
double ThreadCpu()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Measured
{
    Result r;
    double serverCpu;
    long rssKb;
};

// Server processor time: the process minus the client (this thread).
Measured MeasureOurs(int port, size_t n, double seconds)
{
    double p0 = ProcessCpu(getpid()), c0 = ThreadCpu();
    Measured m;
    m.r = RunClients(port, n, seconds);
    double p1 = ProcessCpu(getpid()), c1 = ThreadCpu();
    // If the process used 8 s and this thread 3 s, the server is charged 5 s. The memory figure
    // has no such correction and includes the client's buffers.
    m.serverCpu = (p1 - p0) - (c1 - c0);
    m.rssKb = RssKb(getpid());
    return m;
}

// A server in a child process (Node's ws, libwebsockets).
Measured MeasureChild(pid_t node, int port, size_t n, double seconds)
{
    double p0 = ProcessCpu(node);
    Measured m;
    m.r = RunClients(port, n, seconds);
    m.serverCpu = ProcessCpu(node) - p0;
    m.rssKb = RssKb(node);
    return m;
}

// Starts a child server and waits until it accepts connections; -1 on failure.
pid_t StartChild(const std::string& dir, const std::vector<std::string>& argv, int port)
{
    pid_t pid = fork();
    if (pid == 0) {
        // _exit ends the child without running the exit handlers or flushing the stdio buffers
        // copied from the parent.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back((char*)s.c_str());
        a.push_back(nullptr);
        // execv does not search PATH, so argv[0] has to be a path.
        execv(a[0], a.data());
        _exit(127);
    }
    // Waits at most about 10 s (200 times 50 ms).
    for (int i = 0; i < 200 && !Listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Listening(port)) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Needs at least one value. It sorts its own copy, so the caller's vectors keep their round order,
// which the ratios in main rely on.
std::string Mmm(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    char buf[96];
    snprintf(buf, sizeof(buf), "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 5;
    std::string dir = std::string(LANYX_BENCH_BUILD_DIR) + "/bench-node-ws";
    // npm runs only when the package folder is missing, so later runs need no network.
    std::string setup = "mkdir -p " + dir + " && cd " + dir + " && (test -d node_modules/ws || npm install --silent --no-audit --no-fund ws >/dev/null 2>&1)";
    if (system(setup.c_str()) != 0) {
        fprintf(stderr, "npm install ws failed\n");
        return 1;
    }
    // The temporary stream closes at the end of the statement, so the script is complete before
    // node starts. Passing the binary flag back keeps the first byte at 0x82, as EchoFrame
    // expects.
    std::ofstream(dir + "/echo.js") << "const { WebSocketServer } = require('ws');\n"
                                       "const wss = new WebSocketServer({ host: '127.0.0.1', port: +process.argv[2], maxPayload: 1 << 26 });\n"
                                       "wss.on('connection', ws => ws.on('message', (d, bin) => ws.send(d, { binary: bin })));\n";
    struct Server
    {
        std::string name;
        int port;
        pid_t pid;   // 0: this process
    };
    std::vector<Server> servers;
    int nodePort = FreePort();
    // Child servers are forked before LANYX_Init, so they inherit no initialised library state.
    pid_t node = StartChild(dir, {"/usr/bin/node", "echo.js", std::to_string(nodePort)}, nodePort);
    if (node < 0) {
        fprintf(stderr, "node ws echo server did not start\n");
        return 1;
    }
    servers.push_back({"node-ws", nodePort, node});
#ifdef LANYX_BENCH_LWS_ECHO
    int lwsPort = FreePort();
    pid_t lws = StartChild("", {LANYX_BENCH_LWS_ECHO, std::to_string(lwsPort)}, lwsPort);
    if (lws < 0) {
        fprintf(stderr, "libwebsockets echo server did not start\n");
        return 1;
    }
    servers.push_back({"lws", lwsPort, lws});
#else
    fprintf(stderr, "libwebsockets (libwebsockets-dev) was not found at build time: its anchor is left out\n");
#endif
    if (!LANYX_Init()) return 1;
    NET_WEBSOCKETSERVER_LISTEN_PARAM p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szIP, "127.0.0.1");
    p.fnCB = &EchoCB;
    int ourPort = FreePort();
    p.wPort = (unsigned short)ourPort;
    int listen = NET_WEBSOCKETSERVER_CreateListen(&p);
    if (listen < 0) {
        fprintf(stderr, "listen failed %u\n", LANYX_GetLastError());
        return 1;
    }
    // Goes in front because the ratio loop below takes index 0 as the numerator.
    servers.insert(servers.begin(), {"lanyx", ourPort, 0});
    int rc = 0;
    const int kRounds = 3;
    printf("%d connections, one message in flight each, %.0f s a run, %d rounds (order rotated)\n", kConns, seconds, kRounds);
    printf("%-8s %-6s %-5s %12s %14s %10s\n", "server", "size", "round", "msgs/s", "server cpu us", "rss MiB");
    for (size_t n : {(size_t)32, (size_t)65536}) {
        std::vector<std::vector<double>> rate(servers.size()), cpu(servers.size());
        for (int round = 0; round < kRounds && rc == 0; ++round) {
            for (size_t k = 0; k < servers.size(); ++k) {
                // With three servers the rounds run 0 1 2, then 1 2 0, then 2 0 1, so each takes
                // every position once.
                size_t si = (round + k) % servers.size();
                const Server& sv = servers[si];
                Measured m = sv.pid == 0 ? MeasureOurs(sv.port, n, seconds) : MeasureChild(sv.pid, sv.port, n, seconds);
                if (m.r.errors || m.r.count == 0) {
                    fprintf(stderr, "%s, %zu bytes: %llu errors, %llu echoes\n", sv.name.c_str(), n, m.r.errors, m.r.count);
                    rc = 1;
                    break;
                }
                double us = m.serverCpu * 1e6 / (double)m.r.count;
                rate[si].push_back(m.r.rate);
                cpu[si].push_back(us);
                printf("%-8s %-6zu %-5d %12.0f %14.2f %10.1f\n", sv.name.c_str(), n, round + 1, m.r.rate, us, m.rssKb / 1024.0);
            }
        }
        // After a failure the vectors may be short or empty, which Mmm and the ratios cannot take;
        // the cleanup below still runs.
        if (rc != 0) break;
        for (size_t si = 0; si < servers.size(); ++si)
            printf("%zu bytes %-8s msgs/s (min / median / max) %s; server cpu us per message %s\n", n, servers[si].name.c_str(),
                   Mmm(rate[si]).c_str(), Mmm(cpu[si]).c_str());
        for (size_t si = 1; si < servers.size(); ++si) {
            std::vector<double> ratio;
            // Divides figures of the same round, whose runs lie close together in time. Index r
            // matches because each round adds one value per server.
            for (int r = 0; r < kRounds; ++r) ratio.push_back(rate[0][r] / rate[si][r]);
            printf("%zu bytes lanyx / %s msgs/s per round (min / median / max) %s\n", n, servers[si].name.c_str(), Mmm(ratio).c_str());
        }
    }
    NET_WEBSOCKETSERVER_DestroyListen(listen);
    LANYX_Fini();
    // The entry with pid 0 must be skipped: kill with pid 0 signals the caller's whole process
    // group.
    for (const Server& sv : servers)
        if (sv.pid > 0) {
            kill(sv.pid, SIGTERM);
            waitpid(sv.pid, nullptr, 0);
        }
    return rc;
}
