// PUBLISH messages per second through a type-24 MQTT server link and a relay
// owner, beside mosquitto (Debian package) with the same load client in the
// same run: 8 publishers, 1 subscriber, QoS 0 and 1, 64-byte payloads, each
// publisher on its own topic under the subscriber's filter, which both match;
// both deliver to the subscriber at QoS 0. Every
// run checks the subscriber got each message once with its payload, and
// (QoS 1) that every publisher got all its PUBACKs; any error fails the run.
// The broker's processor seconds and resident size are printed beside the rate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "bench_process.h"
#include "mqtt_server.h"
#include "server_link_cond.h"
#include "serverlink/server_link_api.h"

namespace {

// Compares two MQTT brokers by running the same load against each in turn. main forks mosquitto,
// hosts the server link inside its own process with RelayOwner::Cb as the relay, and starts this
// same program again with --client for every measurement. The child runs RunClient, a
// single-threaded epoll loop that drives all connections and prints one result line. RunLoad
// parses that line and rejects a run whose counts are wrong. Keeping the client in a separate
// process keeps its processor time out of the figures for either broker.
const int kPublishers = 8;
const u32 kPayload = 64;
const u32 kWindow = 200;       // messages published and not yet delivered, all publishers
const u32 kPerPublisherWindow = 32;
const char kFilter[] = "b/#";   // the subscriber's one filter; publisher i publishes to "b/dev<i>/t"

// MQTT topic-filter match ('+' one level, '#' the rest), as a broker does.
bool TopicMatches(const char* pFilter, const char* pTopic)
{
    while (*pFilter != '\0')
    {
        // With the filter "b/#" and the topic "b/dev3/t", the first pass consumes "b" and both
        // slashes, and the second meets '#' and accepts the rest.
        if (pFilter[0] == '#')
            return true;
        if (pFilter[0] == '+')
        {
            while (*pTopic != '\0' && *pTopic != '/')
                pTopic++;
            pFilter++;
        }
        else
        {
            while (*pFilter != '\0' && *pFilter != '/' && *pFilter == *pTopic)
                pFilter++, pTopic++;
            // Both sides must stand at the end of a level here, so the filter level "dev" does not
            // match the topic level "dev1".
            if ((*pFilter != '\0' && *pFilter != '/') || (*pTopic != '\0' && *pTopic != '/'))
                return false;
        }
        // Both slashes are stepped over together. The next branch lets "b/#" match the parent
        // topic "b" as well, and the last one rejects a topic that has more levels than the
        // filter, or fewer.
        if (*pFilter == '/' && *pTopic == '/')
            pFilter++, pTopic++;
        else if (*pFilter == '/' && pFilter[1] == '#' && *pTopic == '\0')
            return true;
        else if (*pFilter != *pTopic)
            return false;
    }
    return *pTopic == '\0';
}

// ---- load client (a child process) ----

int ConnectTo(u16 port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof(a)) != 0)
    {
        close(s);
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return s;
}

// Prefixes a string with its length as two bytes, high byte first, as MQTT strings require.
// "b/dev0/t" gets 0x00 0x08; the length must fit in 16 bits.
std::string Str16(const std::string& s)
{
    return std::string{(char)(s.size() >> 8), (char)(s.size() & 0xFF)} + s;
}

// Builds an MQTT packet from the fixed header byte, the remaining length and the body. The length
// is written seven bits at a time, lowest first, with 0x80 marking that another byte follows: 200
// becomes 0xC8 0x01. The do-while makes an empty body still produce its one zero length byte.
std::string Frame(u8 byHead, const std::string& body)
{
    std::string f(1, (char)byHead);
    u32 n = (u32)body.size();
    do
    {
        u8 b = n & 0x7F;
        n >>= 7;
        f.push_back((char)(n ? (b | 0x80) : b));
    } while (n);
    return f + body;
}

// Repeats send until the whole string is out, since one call may take only part of it. Returns
// false on the first error, when part of the data may already have been sent.
bool SendAll(int s, const std::string& d)
{
    size_t off = 0;
    while (off < d.size())
    {
        ssize_t r = send(s, d.data() + off, d.size() - off, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        off += (size_t)r;
    }
    return true;
}

// One client connection. in collects received bytes until Frames can cut whole packets from them,
// so a packet split over several reads survives; sent and acked drive the publishing windows.
struct Conn
{
    int fd;
    std::string in;
    u32 sent = 0, acked = 0;
    bool connacked = false, subacked = false;
    std::string topic;
};

// Pops whole frames off c.in; returns false on a malformed stream.
template <class F> bool Frames(Conn& c, F onFrame)
{
    for (;;)
    {
        if (c.in.size() < 2)
            return true;
        u32 len = 0, mul = 1, i = 1;
        // Decodes the remaining length from at most four bytes. For 0x30 0xC8 0x01 the sum is 72 +
        // 1 * 128 = 200 with i at 2, so the body starts at index 3 and the frame takes 203 bytes.
        for (; i < 5 && i < c.in.size(); i++)
        {
            len += ((u8)c.in[i] & 0x7F) * mul;
            mul <<= 7;
            if (((u8)c.in[i] & 0x80) == 0)
                break;
        }
        // Reaching 5 means all four length bytes had the continuation bit, which MQTT does not
        // allow. The next test instead covers a frame that is merely incomplete and stays in the
        // buffer for the next read.
        if (i >= 5)
            return false;
        if (i >= c.in.size() || c.in.size() < i + 1 + len)
            return true;
        // The pointer leads into c.in and is invalid after the erase below, so onFrame must copy
        // whatever it wants to keep.
        onFrame((u8)c.in[0], c.in.data() + i + 1, len);
        c.in.erase(0, i + 1 + len);
    }
}

int RunClient(u16 port, int qos, u32 perPublisher, int subQos)
{
    // Indexes 0 to 7 are the publishers and index 8 is the subscriber.
    std::vector<Conn> cs(kPublishers + 1);
    for (int i = 0; i <= kPublishers; i++)
    {
        cs[i].fd = ConnectTo(port);
        if (cs[i].fd < 0)
        {
            printf("error connect\n");
            return 1;
        }
        std::string id = i == kPublishers ? "sub0" : "pub" + std::to_string(i);
        cs[i].topic = "b/dev" + std::to_string(i) + "/t";
        // The CONNECT header names protocol level 4, a clean session and a keep-alive of 60
        // seconds. The explicit length is needed because the literal contains a zero byte, where
        // the string would otherwise end.
        std::string vh = Str16("MQTT") + std::string("\x04\x02\x00\x3c", 4);
        SendAll(cs[i].fd, Frame(0x10, vh + Str16(id)));
    }
    int ep = epoll_create1(0);
    for (int i = 0; i <= kPublishers; i++)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The event carries the index into cs, not the descriptor, so the loop finds the
        // connection state directly.
        ev.data.u32 = (u32)i;
        epoll_ctl(ep, EPOLL_CTL_ADD, cs[i].fd, &ev);
    }
    Conn& sub = cs[kPublishers];
    const u32 total = perPublisher * kPublishers;
    u32 delivered = 0, bad = 0;
    bool started = false;
    std::string payload(kPayload, 'p');
    auto t0 = std::chrono::steady_clock::now();
    auto deadline = t0 + std::chrono::seconds(120);
    char buf[65536];
    auto pump = [&] {
        // Publishers send while the windows allow.
        for (int i = 0; i < kPublishers && started; i++)
        {
            Conn& c = cs[i];
            std::string batch;
            // Messages in flight are all those sent minus those delivered: eight publishers at 30
            // each with 100 delivered leave 140, so 60 more may go out before kWindow stops them.
            u32 inflightAll = 0;
            for (int j = 0; j < kPublishers; j++)
                inflightAll += cs[j].sent;
            inflightAll -= delivered;
            while (c.sent < perPublisher && inflightAll < kWindow && (qos == 0 || c.sent - c.acked < kPerPublisherWindow))
            {
                // Packet identifiers run from 1 to 65535 and then start again at 1, because MQTT
                // forbids 0. Reuse cannot clash, as a publisher has at most 32 messages
                // unacknowledged.
                u16 id = (u16)(c.sent % 65535 + 1);
                std::string body = Str16(c.topic);
                if (qos == 1)
                    body += std::string{(char)(id >> 8), (char)(id & 0xFF)};
                batch += Frame(qos == 1 ? 0x32 : 0x30, body + payload);
                c.sent++;
                inflightAll++;
            }
            // Everything the windows allow goes out in one write per publisher, which saves system
            // calls.
            if (!batch.empty() && !SendAll(c.fd, batch))
                bad++;
        }
    };
    u32 lastProgress = 0;
    auto lastTime = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline)
    {
        // A stalled run (a lost message or acknowledgement) fails at once.
        u32 progress = delivered;
        // Deliveries and acknowledgements both count as progress. More than five seconds without
        // either ends the loop, and the totals checked at the end then decide the result.
        for (int i = 0; i < kPublishers; i++)
            progress += cs[i].acked;
        if (progress != lastProgress)
        {
            lastProgress = progress;
            lastTime = std::chrono::steady_clock::now();
        }
        else if (std::chrono::steady_clock::now() - lastTime > std::chrono::seconds(5))
            break;
        if (started && delivered >= total)
        {
            // At QoS 1 the last delivery can arrive before the last PUBACK, so the loop also waits
            // for these. At QoS 0 the inner loop does not run and allAcked stays true.
            bool allAcked = true;
            for (int i = 0; i < kPublishers && qos == 1; i++)
                allAcked = allAcked && cs[i].acked == perPublisher;
            if (allAcked)
                break;
        }
        epoll_event evs[16];
        // The 100 ms timeout keeps the stall check and the deadline working when no socket has
        // data.
        int k = epoll_wait(ep, evs, 16, 100);
        for (int e = 0; e < k; e++)
        {
            Conn& c = cs[evs[e].data.u32];
            ssize_t r = recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (r <= 0)
            {
                printf("error closed %u\n", evs[e].data.u32);
                return 1;
            }
            c.in.append(buf, (size_t)r);
            std::string acks;
            bool ok = Frames(c, [&](u8 h, const char* p, u32 len) {
                u8 type = h >> 4;
                if (type == 2)
                {
                    // The length is tested first, so the return code in p[1] is read only from a
                    // CONNACK of the right size; zero means accepted.
                    c.connacked = len == 2 && p[1] == 0;
                    // The subscriber asks for its filter only after its CONNACK. 0x82 is SUBSCRIBE
                    // with the flag bits MQTT requires, and the body holds packet identifier 1,
                    // the filter and the requested QoS.
                    if (&c == &sub)
                        SendAll(c.fd, Frame(0x82, std::string("\x00\x01", 2) + Str16(kFilter) + std::string(1, (char)subQos)));
                }
                else if (type == 9)
                    c.subacked = true;
                else if (type == 4)
                    c.acked++;
                else if (type == 3)
                {
                    u32 tl = ((u8)p[0] << 8) | (u8)p[1];
                    // The payload follows the two length bytes, the topic and, when the QoS bits
                    // are set, a two-byte packet identifier. For "b/dev0/t" it starts at 10 at QoS
                    // 0, so a body of 74 bytes leaves the expected 64.
                    u32 off = 2 + tl + (((h >> 1) & 3) ? 2 : 0);
                    if (len - off != kPayload || memcmp(p + off, payload.data(), kPayload) != 0)
                        bad++;
                    // A delivery above QoS 0 is answered with a PUBACK carrying the same packet
                    // identifier. The answers are collected and sent together once all buffered
                    // frames have been handled.
                    if ((h >> 1) & 3)
                        acks += Frame(0x40, std::string(p + 2 + tl, 2));
                    delivered++;
                }
            });
            if (!ok)
                bad++;
            if (!acks.empty())
                SendAll(c.fd, acks);
        }
        if (!started)
        {
            // Publishing waits for the SUBACK and every publisher's CONNACK, since a message
            // published before the subscription exists would not reach the subscriber.
            bool ready = sub.subacked;
            for (int i = 0; i < kPublishers; i++)
                ready = ready && cs[i].connacked;
            if (ready)
            {
                started = true;
                // The clock starts again here, which leaves connecting and subscribing out of the
                // rate.
                t0 = std::chrono::steady_clock::now();
            }
        }
        pump();
    }
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    u32 acked = 0;
    for (int i = 0; i < kPublishers; i++)
        acked += cs[i].acked;
    // RunLoad reads this line with sscanf, so the two formats must change together.
    printf("delivered %u acked %u bad %u seconds %.6f\n", delivered, acked, bad, sec);
    for (auto& c : cs)
    {
        SendAll(c.fd, std::string("\xe0\x00", 2));
        close(c.fd);
    }
    return delivered == total && bad == 0 && (qos == 0 || acked == total) ? 0 : 1;
}

// ---- broker side ----

// Relay owner of the type-24 link: a PUBLISH whose topic matches the
// subscriber's filter goes to the sessions whose client id starts with "sub",
// at QoS 0.
struct RelayOwner
{
    // Guards subs, which Cb changes on connect and on error and reads for each relayed message.
    std::mutex mu;
    std::vector<i32> subs;
    i32 iLink = -1;

    static BOOL Cb(void* u, SERVER_LINK_MSG* m)
    {
        RelayOwner* o = (RelayOwner*)u;
        if (m->byMqttMsgType == MSG_CONNECT && strncmp(m->szClientId, "sub", 3) == 0)
        {
            std::lock_guard<std::mutex> g(o->mu);
            o->subs.push_back(m->iAcceptHandle);
        }
        else if (m->byMqttMsgType == MSG_PRIVATE_ERROR)
        {
            {
                // The handle leaves subs before it is closed below, so later messages no longer
                // pick it as a target. The inner block releases mu before the close call.
                std::lock_guard<std::mutex> g(o->mu);
                for (size_t i = 0; i < o->subs.size(); i++)
                {
                    if (o->subs[i] == m->iAcceptHandle)
                    {
                        o->subs.erase(o->subs.begin() + (long)i);
                        break;
                    }
                }
            }
            Interim_CloseAcceptHandle(o->iLink, m->iAcceptHandle);
        }
        else if (m->byMqttMsgType == MSG_PUBLISH)
        {
            char body[2 + 512 + 4096];
            // With the topic cut to 255 bytes and the data limited to 4096, at most 4353 bytes are
            // written to body. Larger messages are not relayed.
            u32 tl = (u32)strnlen(m->szTopic, 255);
            if (m->dwDataLen > 4096)
                return TRUE;
            body[0] = (char)(tl >> 8);
            body[1] = (char)(tl & 0xFF);
            memcpy(body + 2, m->szTopic, tl);
            memcpy(body + 2 + tl, m->pData, m->dwDataLen);
            if (!TopicMatches(kFilter, m->szTopic))
                return TRUE;
            i32 targets[16];
            size_t n = 0;
            {
                std::lock_guard<std::mutex> g(o->mu);
                // Up to 16 handles are copied under the lock, so the sends below run without
                // holding mu.
                for (; n < o->subs.size() && n < 16; n++)
                    targets[n] = o->subs[n];
            }
            for (size_t i = 0; i < n; i++)
            {
                SERVER_LINK_SEND_PARAM s{};
                s.iAcceptHandle = targets[i];
                s.byMsgType = 3;
                s.pData = body;
                // The data is a PUBLISH body without a packet identifier, as QoS 0 has none: 2 + 8
                // + 64 = 74 bytes for this load.
                s.dwDataLen = 2 + tl + m->dwDataLen;
                Interim_ServerLinkSendData(o->iLink, &s);
            }
        }
        return TRUE;
    }
};

// utime + stime of a process, in seconds.
double ProcCpu(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The process name in parentheses may itself contain spaces or parentheses, so fields are
    // counted from the last ')'.
    size_t p = s.rfind(')');
    if (p == std::string::npos)
        return 0;
    std::vector<std::string> fld;
    size_t i = p + 2;
    while (i < s.size())
    {
        size_t e = s.find(' ', i);
        fld.push_back(s.substr(i, e - i));
        if (e == std::string::npos)
            break;
        i = e + 1;
    }
    if (fld.size() < 13)
        return 0;
    // The list starts at the third field of the stat line, so entries 11 and 12 are user and
    // system time in clock ticks. With 100 ticks per second, 150 and 50 ticks give 2.0 seconds.
    return (std::stod(fld[11]) + std::stod(fld[12])) / (double)sysconf(_SC_CLK_TCK);
}

// A "Vm..." field of /proc/PID/status in KiB.
long ProcKb(pid_t pid, const char* field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
    {
        // rfind with position 0 tests for a prefix only. The field name is passed with its colon,
        // and atol skips the blanks before the number.
        if (line.rfind(field, 0) == 0)
            return atol(line.c_str() + strlen(field) + 1);
    }
    return 0;
}

// Runs one load in a child process and accepts it only if every message was delivered and, at QoS
// 1, acknowledged. *pSec is written only on success.
bool RunLoad(const char* self, u16 port, int qos, u32 perPublisher, int subQos, double* pSec)
{
    std::string out = Run(std::string(self) + " --client " + std::to_string(port) + " " + std::to_string(qos) + " " +
                          std::to_string(perPublisher) + " " + std::to_string(subQos));
    u32 delivered = 0, acked = 0, bad = 0;
    double sec = 0;
    if (sscanf(out.c_str(), "delivered %u acked %u bad %u seconds %lf", &delivered, &acked, &bad, &sec) != 4)
    {
        printf("client failed: %s\n", out.c_str());
        return false;
    }
    u32 total = perPublisher * kPublishers;
    if (delivered != total || bad != 0 || (qos == 1 && acked != total))
    {
        printf("different work: %s", out.c_str());
        return false;
    }
    *pSec = sec;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && strcmp(argv[1], "--client") == 0)
    {
        return RunClient((u16)atoi(argv[2]), atoi(argv[3]), (u32)atoi(argv[4]), atoi(argv[5]));
    }
    u32 perPublisher = argc >= 2 ? (u32)atoi(argv[1]) : 25000;
    signal(SIGPIPE, SIG_IGN);

    // mosquitto as its users start it: one listener, anonymous clients; its
    // queue of 1000 messages a client is raised so that it drops none of a
    // run's QoS 1 messages (the load keeps at most 200 in flight, yet the
    // default queue drops some).
    u16 wMosq = (u16)FreePort();
    std::string conf = "/tmp/bench_mqtt_relay_" + std::to_string(getpid()) + ".conf";
    {
        // The inner block closes the stream, so the configuration is on disk before mosquitto is
        // started.
        std::ofstream f(conf);
        f << "listener " << wMosq << " 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 100000\nlog_dest none\n";
    }
    pid_t mosq = fork();
    if (mosq == 0)
    {
        execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), (char*)nullptr);
        // Reached only if execl fails; _exit leaves the child without running the parent's exit
        // handlers or flushing its copied output buffers.
        _exit(127);
    }

    if (!GetCoreGlobalCtrl()->Init())
    {
        printf("core init failed\n");
        return 1;
    }
    // The link gets a pointer to this object as its user data, so owner has to outlive the link,
    // which main destroys before it returns.
    RelayOwner owner;
    SERVER_LINK_COND c{};
    c.pIP = (char*)"127.0.0.1";
    c.wPort = (u16)FreePort();
    c.byProType = ENUM_SERVER_LINK_MQTT;
    c.fnDataCallBack = RelayOwner::Cb;
    c.pUserData = &owner;
    owner.iLink = Interim_CreateServerLink(&c);
    if (owner.iLink < 0)
    {
        printf("server link failed\n");
        kill(mosq, SIGTERM);
        return 1;
    }
    // Waits up to 5 seconds, 100 times 50 ms, for both brokers to listen, so that the first load
    // does not meet a closed port.
    for (int i = 0; i < 100 && !(Listening(c.wPort) && Listening(wMosq)); i++)
        usleep(50000);
    int rc = 0;
    // Both deliver to the subscriber at QoS 0: the link's profile takes a
    // subscription at QoS 1 only and its relay sends at QoS 0, so mosquitto's
    // subscriber asks for QoS 0 (a broker delivers at the lower of the two).
    const int kRounds = 3;
    printf("8 publishers, 1 subscriber (filter %s, delivery at QoS 0), %u messages a publisher, %d rounds, order alternating\n",
           kFilter, perPublisher, kRounds);
    printf("%-10s %4s %5s %12s %10s %12s %10s\n", "broker", "qos", "round", "msg/s", "cpu_s", "cpu_us/msg", "peak_kB");
    for (int qos = 0; qos <= 1 && rc == 0; qos++)
    {
        std::vector<double> rate[2], us[2], ratio;
        for (int round = 0; round < kRounds && rc == 0; round++)
        {
            for (int k = 0; k < 2 && rc == 0; k++)
            {
                // b is 0 for the link and 1 for mosquitto, and also indexes rate and us. Rounds 0
                // and 2 run the link first and round 1 runs mosquitto first, so neither always
                // gets the same place.
                int b = (round + k) % 2;
                bool ours = b == 0;
                pid_t pid = ours ? getpid() : mosq;
                // The link runs in this process, so its cost is the usage of the whole process;
                // mosquitto's is read from /proc. Only the difference across the run is kept.
                double cpu0 = ours ? CpuSeconds(RUSAGE_SELF) : ProcCpu(pid);
                double sec = 0;
                if (!RunLoad(argv[0], ours ? c.wPort : wMosq, qos, perPublisher, ours ? 1 : 0, &sec))
                {
                    rc = 1;
                    break;
                }
                double cpu = (ours ? CpuSeconds(RUSAGE_SELF) : ProcCpu(pid)) - cpu0;
                double total = (double)perPublisher * kPublishers;
                rate[b].push_back(total / sec);
                us[b].push_back(cpu * 1e6 / total);
                // VmHWM is the peak over the life of the process, so this column cannot fall from
                // one round to the next.
                printf("%-10s %4d %5d %12.0f %10.3f %12.2f %10ld\n", ours ? "lanyx" : "mosquitto", qos, round + 1,
                       total / sec, cpu, cpu * 1e6 / total, ProcKb(pid, "VmHWM:"));
            }
            // Each ratio pairs the two results of the same round; a value above 1 means the link
            // carried more messages per second.
            if (rc == 0)
                ratio.push_back(rate[0].back() / rate[1].back());
        }
        if (rc == 0)
        {
            // The vector is taken by value so that sorting leaves the caller's order alone. With
            // three rounds the median is element 1.
            auto fnMmm = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                char buf[96];
                snprintf(buf, sizeof(buf), "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
                return std::string(buf);
            };
            printf("qos %d (min / median / max): lanyx/mosquitto msg/s %s; cpu us/msg lanyx %s, mosquitto %s\n", qos,
                   fnMmm(ratio).c_str(), fnMmm(us[0]).c_str(), fnMmm(us[1]).c_str());
        }
    }
    kill(mosq, SIGTERM);
    // Waits for mosquitto to exit, so no zombie process remains and its configuration file is
    // removed only after it has ended.
    waitpid(mosq, nullptr, 0);
    unlink(conf.c_str());
    Interim_DestroyServerLink(owner.iLink);
    GetCoreGlobalCtrl()->Fini();
    return rc;
}
