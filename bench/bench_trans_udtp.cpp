// Raw transfer and UDTP throughput over loopback, each beside a plain loop
// doing the same work: asynchronous NET_TRANS TCP sends against a plain TCP
// copy into the same sink, and a UDTP file download (client in this program)
// against a plain download of the same file in the same 1100-byte datagrams,
// missing blocks asked again until the file is whole; both files are
// compared whole and the time runs to the last byte. Three interleaved rounds
// of each pair, the order rotated: min / median / max of MB/s and of
// processor microseconds per MB.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "bench_process.h"
#include "zem_addr.h"
#include "zem_file.h"
#include "zem_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A run's figure: MB/s and processor microseconds per MB.
void Note(BenchFigure* pOut, double bytes, double secs, double cpu)
{
    pOut->dRate = bytes / secs / 1e6;
    pOut->dCpuUs = cpu * 1e6 / (bytes / 1e6);
}

ZEM_SOCKET Listen(u16* pPort, int type)
{
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(2, "127.0.0.1", 0, &a);
    ZEM_SOCKET s = ZEM_CreateSocket(2, type, type == ZEM_SOCK_STREAM ? ZEM_IPPROTO_TCP : ZEM_IPPROTO_UDP);
    ZEM_Bind(s, &a);
    if (type == ZEM_SOCK_STREAM) ZEM_Listen(s, 8);
    ZEM_ADDR_T local;
    ZEM_GetAddrBySockFd(s, &local, nullptr);
    *pPort = ZEM_GetAddrPort(&local);
    return s;
}

// One connection read to the end; the byte count.
long long SinkOne(ZEM_SOCKET ls)
{
    ZEM_ADDR_T peer;
    ZEM_SOCKET c = ZEM_Accept(ls, &peer, 10000);
    if (c == ZEM_INVALID_SOCKET) return -1;
    std::vector<char> buf(1 << 16);
    long long total = 0;
    for (;;) {
        int n = ZEM_Recv(c, buf.data(), (int)buf.size());
        if (n <= 0) break;
        total += n;
    }
    ZEM_CloseSocket(c, FALSE);
    return total;
}

void NoRecv(int, NET_TRANS_RECV_DATA*, NET_TRANS_PEER*, void*) {}

// Library: asynchronous client session.
bool LibTcp(long long bytes, BenchFigure* pOut)
{
    std::string chunk(1 << 16, 'x');
    u16 port = 0;
    ZEM_SOCKET ls = Listen(&port, ZEM_SOCK_STREAM);
    long long got = 0;
    std::thread sink([&] { got = SinkOne(ls); });
    NET_TRANS_PARAM p;
    memset(&p, 0, sizeof(p));
    p.byMode = TRANS_MODE_ASYN;
    p.wPort = port;
    strcpy(p.szIP, "127.0.0.1");
    p.dwSendTimeout = p.dwRecvTimeout = p.dwConnectTimeout = 5000;
    p.fnRecvCB = &NoRecv;
    p.nSocket = -1;
    double cpu0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = Clock::now();
    int h = NET_TRANS_Create(&p);
    if (h < 0) { printf("NET_TRANS_Create failed %u\n", LANYX_GetLastError()); return false; }
    long long sent = 0;
    while (sent < bytes) {
        NET_TRANS_SEND_PARAM sp{chunk.data(), (unsigned)chunk.size(), 5000};
        int n = NET_TRANS_Send(h, &sp, nullptr);
        if (n != (int)chunk.size()) { printf("NET_TRANS_Send returned %d\n", n); return false; }
        sent += n;
    }
    NET_TRANS_Destroy(h);
    sink.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ZEM_CloseSocket(ls, FALSE);
    if (got != sent) { printf("sink got %lld of %lld\n", got, sent); return false; }
    Note(pOut, (double)sent, secs, CpuSeconds(RUSAGE_SELF) - cpu0);
    return true;
}

// Plain: blocking socket copy into the same kind of sink.
bool PlainTcp(long long bytes, BenchFigure* pOut)
{
    std::string chunk(1 << 16, 'x');
    u16 port = 0;
    ZEM_SOCKET ls = Listen(&port, ZEM_SOCK_STREAM);
    long long got = 0;
    std::thread sink2([&] { got = SinkOne(ls); });
    double cpu0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = Clock::now();
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(2, "127.0.0.1", port, &a);
    ZEM_SOCKET c = ZEM_CreateSocket(2, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    ZEM_ConnectWithTimeOut(c, &a, 5000);
    long long sent2 = 0;
    while (sent2 < bytes) {
        int n = ZEM_Sendn(c, chunk.data(), (int)chunk.size(), 5000);
        if (n != (int)chunk.size()) { printf("plain send %d\n", n); return false; }
        sent2 += n;
    }
    ZEM_CloseSocket(c, FALSE);
    sink2.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ZEM_CloseSocket(ls, FALSE);
    if (got != sent2) { printf("plain sink got %lld of %lld\n", got, sent2); return false; }
    Note(pOut, (double)sent2, secs, CpuSeconds(RUSAGE_SELF) - cpu0);
    return true;
}

std::string g_path;
int UdtpRequest(const char*, unsigned int, int* pType, char* pOut, unsigned int*, void*)
{
    *pType = BY_FILE;
    strcpy(pOut, g_path.c_str());
    return 0;
}

// The bench's UDTP client: whole file, missing ranges asked again with a
// higher CSeq, then the acknowledgement.
bool UdtpDownload(u16 port, const std::string& expect, long long* pDatagrams)
{
    ZEM_ADDR_T srv;
    ZEM_MakeAddrByString(2, "127.0.0.1", port, &srv);
    ZEM_SOCKET s = ZEM_CreateSocket(2, ZEM_SOCK_DGRAM, ZEM_IPPROTO_UDP);
    ZEM_SetBuffSize(s, 0, 32 << 20);
    std::vector<char> got(expect.size());
    std::vector<bool> have((expect.size() + 999) / 1000, false);
    size_t haveCount = 0;
    std::string ranges;
    for (int cseq = 1; cseq < 50 && haveCount < have.size(); ++cseq) {
        std::string req = "GET bench UDTP/1.0\r\nSession: bench\r\nCSeq: " + std::to_string(cseq) + "\r\n";
        if (!ranges.empty()) req += "Range: bytes=" + ranges + "\r\n";
        req += "Sent-All: yes\r\n\r\n";
        ZEM_SendTo(s, req.data(), (int)req.size(), &srv);
        char buf[2048];
        for (;;) {
            int n = ZEM_RecvWithTimeOut(s, buf, sizeof(buf), 300);
            if (n <= 0) break;
            ++*pDatagrams;
            std::string_view d(buf, n);
            size_t sep = d.find("\r\n\r\n");
            size_t cr = d.find("Content-Range: bytes ");
            if (sep == std::string_view::npos || cr == std::string_view::npos) continue;
            unsigned first = 0, last = 0, len = 0;
            sscanf(std::string(d.substr(cr + 21, 40)).c_str(), "%u-%u/%u", &first, &last, &len);
            size_t clen = d.size() - sep - 4;
            // A block counts once it came whole (a first answer to an unproven
            // address may carry only part of one).
            if (last >= expect.size() || clen != last - first + 1 || first % 1000 != 0
                || clen != std::min<size_t>(1000, expect.size() - first)) continue;
            memcpy(got.data() + first, d.data() + sep + 4, clen);
            if (!have[first / 1000]) { have[first / 1000] = true; ++haveCount; }
            if (d.substr(0, sep).find("Sent-All: yes") != std::string_view::npos) break;
        }
        ranges.clear();
        for (size_t i = 0; i < have.size(); ++i) {
            if (have[i]) continue;
            size_t j = i;
            while (j + 1 < have.size() && !have[j + 1]) ++j;
            if (!ranges.empty()) ranges += ",";
            ranges += std::to_string(i * 1000) + "-" + std::to_string(std::min(expect.size(), (j + 1) * 1000) - 1);
            i = j;
        }
    }
    std::string ack = "ACK UDTP/1.0\r\nSession: bench\r\nRecv-All: yes\r\n\r\n";
    ZEM_SendTo(s, ack.data(), (int)ack.size(), &srv);
    ZEM_CloseSocket(s, FALSE);
    return haveCount == have.size() && memcmp(got.data(), expect.data(), expect.size()) == 0;
}

std::string g_data;
long long g_udtpDatagrams = 0, g_plainDatagrams = 0;

// The file both downloads serve, written once.
bool MakeFile(size_t fileBytes, const std::string& dir)
{
    g_data.assign(fileBytes, '\0');
    for (size_t i = 0; i < g_data.size(); ++i) g_data[i] = (char)(i * 7 + i / 1000);
    g_path = dir + "/bench_udtp.bin";
    FILE* f = fopen(g_path.c_str(), "wb");
    if (!f) return false;
    fwrite(g_data.data(), 1, g_data.size(), f);
    fclose(f);
    return true;
}

bool LibUdtp(BenchFigure* pOut)
{
    u16 port = 0;
    ZEM_SOCKET probe = Listen(&port, ZEM_SOCK_DGRAM);
    ZEM_CloseSocket(probe, FALSE);
    NET_UDTP_PARAM p;
    memset(&p, 0, sizeof(p));
    p.wPort = port;
    strcpy(p.szAddress, "127.0.0.1");
    p.fnRequestCallBack = &UdtpRequest;
    int h = NET_UDTP_CreateListen(&p);
    if (h < 0) { printf("NET_UDTP_CreateListen failed %u\n", LANYX_GetLastError()); return false; }
    long long datagrams = 0;
    double cpu0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = Clock::now();
    bool ok = UdtpDownload(port, g_data, &datagrams);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    NET_UDTP_Destroy(h);
    if (!ok) { printf("UDTP download incomplete\n"); return false; }
    g_udtpDatagrams = datagrams;
    Note(pOut, (double)g_data.size(), secs, CpuSeconds(RUSAGE_SELF) - cpu0);
    return true;
}

// Anchor: the same download without UDTP. A sender thread reads the same
// file and answers a request naming the missing 1000-byte blocks (or all)
// with one 1100-byte datagram per block (100-byte head carrying the offset,
// as UDTP's head does) and an end marker; the receiver asks again for what is
// missing until it has every block, then compares the file whole.
// Request: "ALL" or a list of block numbers (u32 each). Data: the offset in
// the first 8 bytes of a 100-byte head, then up to 1000 content bytes. End: a
// 4-byte datagram "DONE".
bool PlainDownload(BenchFigure* pOut)
{
    const std::string& expect = g_data;
    std::string path = g_path + ".plain";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(expect.data(), 1, expect.size(), f);
    fclose(f);
    u16 port = 0;
    ZEM_SOCKET srv = Listen(&port, ZEM_SOCK_DGRAM);
    ZEM_SetTimeOut(srv, 5000, 100);   // the sender looks at the stop flag between requests
    std::atomic<bool> stop{false};
    size_t blocks = (expect.size() + 999) / 1000;
    std::thread sender([&] {
        FILE* in = fopen(path.c_str(), "rb");
        std::vector<char> req(65536), dgram(1100, 0);
        while (!stop) {
            ZEM_ADDR_T from;
            int n = ZEM_RecvFrom(srv, req.data(), (int)req.size(), &from);
            if (n <= 0) continue;
            std::vector<u32> want;
            if (n == 3 && memcmp(req.data(), "ALL", 3) == 0) {
                for (size_t b = 0; b < blocks; ++b) want.push_back((u32)b);
            } else {
                for (int i = 0; i + 4 <= n; i += 4) {
                    u32 b;
                    memcpy(&b, req.data() + i, 4);
                    if (b < blocks) want.push_back(b);
                }
            }
            for (u32 b : want) {
                u64 off = (u64)b * 1000;
                size_t len = std::min<size_t>(1000, expect.size() - off);
                memcpy(dgram.data(), &off, 8);
                fseek(in, (long)off, SEEK_SET);
                if (fread(dgram.data() + 100, 1, len, in) != len) break;
                ZEM_SendTo(srv, dgram.data(), (int)(100 + len), &from);
            }
            ZEM_SendTo(srv, "DONE", 4, &from);
        }
        fclose(in);
    });
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(2, "127.0.0.1", port, &a);
    ZEM_SOCKET rx = ZEM_CreateSocket(2, ZEM_SOCK_DGRAM, ZEM_IPPROTO_UDP);
    ZEM_SetBuffSize(rx, 0, 32 << 20);
    std::vector<char> got(expect.size());
    std::vector<bool> have(blocks, false);
    size_t haveCount = 0;
    long long datagrams = 0;
    double cpu0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = Clock::now();
    std::string req = "ALL";
    for (int round = 0; round < 50 && haveCount < blocks; ++round) {
        ZEM_SendTo(rx, req.data(), (int)req.size(), &a);
        char buf[2048];
        for (;;) {
            int n = ZEM_RecvWithTimeOut(rx, buf, sizeof(buf), 300);
            if (n <= 0 || (n == 4 && memcmp(buf, "DONE", 4) == 0)) break;
            ++datagrams;
            u64 off;
            memcpy(&off, buf, 8);
            if (n < 100 || off % 1000 != 0 || off >= expect.size() || (size_t)(n - 100) != std::min<size_t>(1000, expect.size() - off)) continue;
            memcpy(got.data() + off, buf + 100, n - 100);
            if (!have[off / 1000]) { have[off / 1000] = true; ++haveCount; }
        }
        req.clear();
        for (size_t b = 0; b < blocks && req.size() < 60000; ++b)
            if (!have[b]) req.append((const char*)&b, 4);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    stop = true;
    sender.join();
    ZEM_CloseSocket(rx, FALSE);
    ZEM_CloseSocket(srv, FALSE);
    remove(path.c_str());
    if (haveCount != blocks || memcmp(got.data(), expect.data(), expect.size()) != 0) {
        printf("plain UDP download incomplete (%zu of %zu blocks)\n", haveCount, blocks);
        return false;
    }
    g_plainDatagrams = datagrams;
    Note(pOut, (double)expect.size(), secs, cpu);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long long tcpMB = argc > 1 ? atoll(argv[1]) : 2000;
    long long udtpMB = argc > 2 ? atoll(argv[2]) : 50;
    const int kRounds = 3;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!LANYX_Init()) return 1;
    long long tcpBytes = tcpMB << 20;
    std::vector<BenchSide> tcp = {
        {"NET_TRANS async TCP", [&](BenchFigure* f) { return LibTcp(tcpBytes, f); }},
        {"plain TCP copy", [&](BenchFigure* f) { return PlainTcp(tcpBytes, f); }},
    };
    std::vector<BenchSide> udtp = {
        {"UDTP file download", &LibUdtp},
        {"plain UDP download", &PlainDownload},
    };
    std::vector<std::vector<BenchFigure>> tcpFigs, udtpFigs;
    bool ok = RunRounds(tcp, kRounds, &tcpFigs);
    ok = ok && MakeFile((size_t)(udtpMB << 20), "/tmp") && RunRounds(udtp, kRounds, &udtpFigs);
    if (!g_path.empty()) remove(g_path.c_str());
    LANYX_Fini();
    if (!ok) return 1;
    printf("%lld MB over TCP, a %lld MB file over UDP; %d rounds, order rotated (min / median / max)\n", tcpMB, udtpMB, kRounds);
    PrintRounds(tcp, tcpFigs, "MB/s", "MB", 1);
    PrintRounds(udtp, udtpFigs, "MB/s", "MB", 1);
    printf("datagrams in the last download: UDTP %lld, plain %lld; maxrss %ld KB\n", g_udtpDatagrams, g_plainDatagrams, MaxRssKb());
    return 0;
}
