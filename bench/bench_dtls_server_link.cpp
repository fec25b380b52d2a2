// DTLS handshakes (cookie exchange included) and echoed datagrams per second
// through a type-25 server link, beside a one-socket DTLS echo server written
// directly on the OpenSSL table; the same certificate and the same client.
// Usage: bench_dtls_server_link CERT.pem KEY.pem [SESSIONS] [ECHOES]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "bench_process.h"
#include "link_cond.h"
#include "security/openssl_api.h"
#include "serverlink/server_link_api.h"

using namespace Ostrix;

namespace {

COpenSSLAPI* A()
{
    return GetOpenSSLAPI();
}

const int MSG = 64;

struct TimeVal
{
    long sec;
    long usec;
};

void SetRecvTimeout(BIO* b, long sec)
{
    TimeVal tv = {sec, 0};
    A()->SSLTrans_BIO_ctrl(b, 33 /* receive time-out */, 0, &tv, 0);
}

long RssKiB()
{
    long pages = 0, rss = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f != nullptr)
    {
        if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        fclose(f);
    }
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Result
{
    int iSessions = 0;
    long lEchoes = 0;      // answers the client checked
    double dHandshakeSec = 0;
    double dEchoSec = 0;
    bool bOk = true;
};

// The client: per session a new socket, a handshake, ECHOES round trips of
// MSG bytes checked byte for byte, a close notify.
Result RunClient(SSL_CTX* ctx, u16 wPort, int iSessions, int iEchoes)
{
    Result r;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char out[MSG], in[4096];
    // Sockets stay open to the end: each session comes from an address of
    // its own, as distinct clients do (a closed client's route lingers).
    std::vector<int> fds;
    for (int i = 0; i < iSessions && r.bOk; i++)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        connect(fd, (sockaddr*)&sa, sizeof(sa));
        SSL* ssl = A()->SSLTrans_new(ctx, nullptr);
        BIO* b = A()->SSLTrans_bio_new_dgram(fd, 0);
        unsigned char peer[128] = {0};
        memcpy(peer, &sa, sizeof(sa));
        A()->SSLTrans_BIO_ctrl(b, 32 /* set connected */, 0, peer, 0);
        SetRecvTimeout(b, 3);
        A()->SSLTrans_set_bio(ssl, b, b);
        auto t0 = std::chrono::steady_clock::now();
        if (A()->SSLTrans_connect(ssl, -1) != 1)
        {
            fprintf(stderr, "handshake %d failed\n", i);
            r.bOk = false;
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < iEchoes && r.bOk; k++)
        {
            memset(out, 'a' + (k % 26), sizeof(out));
            out[0] = (char)i;
            if (A()->SSLTrans_write(ssl, out, MSG, -1) != MSG)
            {
                r.bOk = false;
                break;
            }
            int n = A()->SSLTrans_read(ssl, in, sizeof(in), -1);
            if (n != MSG || memcmp(in, out, MSG) != 0)
            {
                fprintf(stderr, "session %d echo %d: got %d bytes\n", i, k, n);
                r.bOk = false;
                break;
            }
            r.lEchoes++;
        }
        auto t2 = std::chrono::steady_clock::now();
        A()->SSLTrans_shutdown(ssl, 0);
        A()->SSLTrans_free(ssl);
        fds.push_back(fd);
        r.dHandshakeSec += std::chrono::duration<double>(t1 - t0).count();
        r.dEchoSec += std::chrono::duration<double>(t2 - t1).count();
        r.iSessions += r.bOk ? 1 : 0;
    }
    for (int fd : fds) close(fd);
    return r;
}

// ---- the direct server: one socket, one client at a time --------------------

unsigned char g_bySecret[16];

int Cookie(SSL* ssl, unsigned char* out, unsigned int* len)
{
    unsigned char peer[128] = {0};
    A()->SSLTrans_BIO_ctrl(A()->SSLTrans_get_rbio(ssl), 46 /* get peer */, 0, peer, 0);
    unsigned char in[6];
    memcpy(in, peer + 2, 6);
    return A()->SSLTrans_HMAC(A()->SSLTrans_EVP_sha1(nullptr), g_bySecret, 16, in, 6, out, len, nullptr) ? 1 : 0;
}

int DirectGenerate(SSL* ssl, unsigned char* out, unsigned int* len)
{
    return Cookie(ssl, out, len);
}

int DirectVerify(SSL* ssl, const unsigned char* c, unsigned int clen)
{
    unsigned char mac[64];
    unsigned int len = 0;
    return Cookie(ssl, mac, &len) && len == clen && memcmp(mac, c, len) == 0 ? 1 : 0;
}

struct Direct
{
    SSL_CTX* ctx = nullptr;
    int fd = -1;
    u16 wPort = 0;
    std::atomic<long> lRecords{0};
    std::atomic<int> iAccepted{0};
    std::atomic<bool> bStop{false};
    std::thread th;

    bool Start(const char* cert, const char* key)
    {
        ctx = A()->SSLTrans_CTX_new(A()->SSLTrans_DTLS_server_method(nullptr), nullptr);
        if (ctx == nullptr || A()->SSLTrans_CTX_use_certificate_file(ctx, cert, SSL_FILETYPE_PEM_VALUE, 0) != 1 ||
            A()->SSLTrans_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM_VALUE, 0) != 1)
            return false;
        A()->SSLTrans_RAND_Bytes(g_bySecret, 16);
        A()->SSLTrans_CTX_ctrl(ctx, 44, 0, nullptr, 0);
        A()->SSLTrans_CTX_ctrl(ctx, 41, 1, nullptr, 0);
        A()->SSLTrans_CTX_set_cookie_generate_cb(ctx, DirectGenerate);
        A()->SSLTrans_CTX_set_cookie_verify_cb(ctx, DirectVerify);
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, (sockaddr*)&sa, sizeof(sa)) != 0) return false;
        socklen_t l = sizeof(sa);
        getsockname(fd, (sockaddr*)&sa, &l);
        wPort = ntohs(sa.sin_port);
        th = std::thread([this] { Loop(); });
        return true;
    }
    void Loop()
    {
        char buf[4096];
        while (!bStop)
        {
            SSL* ssl = A()->SSLTrans_new(ctx, nullptr);
            BIO* b = A()->SSLTrans_bio_new_dgram(fd, 0);
            SetRecvTimeout(b, 1);
            A()->SSLTrans_set_bio(ssl, b, b);
            A()->SSLTrans_set_options(ssl, 0x2000 /* cookie exchange */, 0);
            unsigned char peer[128] = {0};
            int r = 0;
            while (!bStop && (r = A()->SSLTrans_DTLSv1_listen(ssl, (BIO_ADDR*)peer)) <= 0)
            {
            }
            if (r > 0 && A()->SSLTrans_accept(ssl, -1) == 1)
            {
                iAccepted++;
                int n;
                while ((n = A()->SSLTrans_read(ssl, buf, sizeof(buf), -1)) > 0)
                {
                    A()->SSLTrans_write(ssl, buf, n, -1);
                    lRecords++;
                }
            }
            A()->SSLTrans_free(ssl);
        }
    }
    void Stop()
    {
        bStop = true;
        th.join();
        close(fd);
        A()->m_fnCTXFree(ctx);
    }
};

// ---- the server link ----------------------------------------------------------

std::atomic<long> g_lLinkRecords{0};
std::atomic<i32> g_iLink{-1};

BOOL LinkEcho(void*, SERVER_LINK_MSG* m)
{
    SERVER_LINK_SEND_PARAM s{};
    s.pIP = m->szPeerIP;
    s.wPort = m->wPeerPort;
    s.pData = m->pData;
    s.dwDataLen = m->dwDataLen;
    if (Interim_ServerLinkSendData(g_iLink, &s) == (i32)m->dwDataLen) g_lLinkRecords++;
    return TRUE;
}

void Print(const char* name, const Result& r, double dCpu, long lRss)
{
    printf("%-12s sessions %d  handshakes/s %8.1f  echoes %ld  datagrams/s %9.1f  cpu %.2f s  rss %ld KiB\n", name,
           r.iSessions, r.iSessions / r.dHandshakeSec, r.lEchoes, 2.0 * r.lEchoes / r.dEchoSec, dCpu, lRss);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: %s CERT.pem KEY.pem [SESSIONS] [ECHOES]\n", argv[0]);
        return 2;
    }
    int iSessions = argc > 3 ? atoi(argv[3]) : 200;
    int iEchoes = argc > 4 ? atoi(argv[4]) : 50;
    if (!GetCoreGlobalCtrl()->Init()) return 1;

    LINK_EX_PARAM ex{};
    ex.dwSSLVersion = 11;
    ex.pUserCertificateFile = argv[1];
    ex.pUserPrivateKeyFile = argv[2];
    SERVER_LINK_COND c{};
    c.pIP = (char*)"127.0.0.1";
    c.byProType = ENUM_SERVER_LINK_KVT_DTLS;
    c.dwRecvTimeout = 1000;
    c.fnDataCallBack = LinkEcho;
    memcpy(c.byParam, &ex, offsetof(LINK_EX_PARAM, byCmdAsync));
    g_iLink = Interim_CreateServerLink(&c);
    if (g_iLink < 0)
    {
        fprintf(stderr, "server link start failed, error %u\n", GetCoreGlobalCtrl()->GetLastError());
        return 1;
    }
    SSL_CTX* cctx = A()->SSLTrans_CTX_new(A()->m_fnDTLSClientMethod(), nullptr);

    Direct d;
    if (!d.Start(argv[1], argv[2])) return 1;
    long lRss0 = RssKiB();
    double dCpu0 = CpuSeconds(RUSAGE_SELF);
    Result rd = RunClient(cctx, d.wPort, iSessions, iEchoes);
    double dCpuDirect = CpuSeconds(RUSAGE_SELF) - dCpu0;
    long lRssDirect = RssKiB() - lRss0;
    d.Stop();

    lRss0 = RssKiB();
    dCpu0 = CpuSeconds(RUSAGE_SELF);
    Result rl = RunClient(cctx, Interim_GetServerLinkPort(g_iLink), iSessions, iEchoes);
    double dCpuLink = CpuSeconds(RUSAGE_SELF) - dCpu0;
    long lRssLink = RssKiB() - lRss0;
    // Both servers saw every session and answered every record.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool bSame = rd.bOk && rl.bOk && rd.iSessions == iSessions && rl.iSessions == iSessions &&
                 d.iAccepted == iSessions && d.lRecords == (long)iSessions * iEchoes &&
                 g_lLinkRecords == (long)iSessions * iEchoes && rd.lEchoes == rl.lEchoes;
    Interim_DestroyServerLink(g_iLink);
    A()->m_fnCTXFree(cctx);
    if (!bSame)
    {
        fprintf(stderr, "different work: direct %d/%ld (server %d/%ld), link %d/%ld (server %ld)\n", rd.iSessions,
                rd.lEchoes, d.iAccepted.load(), d.lRecords.load(), rl.iSessions, rl.lEchoes, g_lLinkRecords.load());
        return 1;
    }
    printf("%d sessions x %d echoes of %d bytes; cpu is the whole process (client and server); rss is the growth\n",
           iSessions, iEchoes, MSG);
    Print("direct", rd, dCpuDirect, lRssDirect);
    Print("server link", rl, dCpuLink, lRssLink);
    GetCoreGlobalCtrl()->Fini();
    return 0;
}
