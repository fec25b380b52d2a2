// TLS 1.3 handshakes per second and bulk MB/s of the library's TLS server
// (CSSLTrans, set up per connection as an accepting link does) beside a
// server written directly on the OpenSSL table with one context, as a plain
// OpenSSL server would be. One client, written on the table, talks to both
// over a socket pair; every handshake must complete and every byte of the
// bulk stream is compared with what was sent. Three interleaved rounds,
// order rotated, min/median/max with processor time per unit of work.
// Usage: bench_tls CERT.pem KEY.pem [handshakes] [bulk MiB]
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "security/openssl_api.h"
#include "security/ssl_trans.h"
#include "security/ssl_trans_interface.h"

using namespace Ostrix;

namespace {

// OpenSSL's control numbers for the protocol version bounds and TLS 1.3.
constexpr int  kCtrlMinProto = 123;
constexpr int  kCtrlMaxProto = 124;
constexpr long kTls13 = 0x0304;
constexpr int  kChunk = 65536;
constexpr int  kTimeoutMs = 10000;

COpenSSLAPI* A() { return GetGlobalOpenSSLAPI(); }

double CpuNow()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The byte at offset i of the bulk stream.
inline char StreamByte(u64 i) { return (char)((i * 131u + (i >> 16)) & 0xFF); }

void FillChunk(char* p, u64 qwAt)
{
    for (int i = 0; i < kChunk; ++i)
        p[i] = StreamByte(qwAt + i);
}

// The one client of both servers: TLS 1.3 only, over its end of a socket pair.
struct Client
{
    SSL_CTX* pCtx = nullptr;

    bool Init()
    {
        pCtx = A()->SSLTrans_CTX_new(A()->SSLTrans_TLS_client_method(NULL), NULL);
        if (pCtx == nullptr)
            return false;
        A()->SSLTrans_CTX_ctrl(pCtx, kCtrlMinProto, kTls13, NULL, 0);
        A()->SSLTrans_CTX_ctrl(pCtx, kCtrlMaxProto, kTls13, NULL, 0);
        return true;
    }

    // Handshakes, then reads qwBytes of the bulk stream and compares them whole.
    bool Run(int fd, u64 qwBytes)
    {
        SSL* c = A()->SSLTrans_new(pCtx, NULL);
        if (c == nullptr || A()->SSLTrans_set_fd(c, fd, 0) != 1)
            return false;
        bool bOk = A()->SSLTrans_connect(c, -1) == 1;
        static thread_local std::vector<char> buf(kChunk);
        u64 qwGot = 0;
        while (bOk && qwGot < qwBytes)
        {
            int n = A()->SSLTrans_read(c, buf.data(), kChunk, -1);
            if (n <= 0)
            {
                bOk = false;
                break;
            }
            for (int i = 0; i < n; ++i)
                if (buf[i] != StreamByte(qwGot + i))
                    bOk = false;
            qwGot += n;
        }
        A()->SSLTrans_shutdown(c, 0);
        A()->SSLTrans_free(c);
        return bOk && qwGot == qwBytes;
    }
};

// One server side of one connection: accepts on fd, then sends qwBytes.
using ServeFn = std::function<bool(int fd, u64 qwBytes)>;

// The library's server, made, given its certificate and destroyed per
// connection as the accepting TLS link does; bulk through the memory-BIO path
// (records drained from the cipher sink into the socket).
bool ServeLibrary(const SSL_TRANS_PARAM& prm, int fd, u64 qwBytes)
{
    CSSLTransInterface* s = Interim_CreateSSLServerEx(6, FALSE);
    if (s == nullptr)
        return false;
    bool bOk = Interim_SetSSLServerParam(s, &prm, sizeof(prm)) && s->SSLTrans_new()
               && s->SSLTrans_accept_with_timeout(fd, kTimeoutMs);
    if (bOk && qwBytes > 0)
    {
        bOk = s->SSL_BIO_set_read_write() != FALSE;
        static thread_local std::vector<char> plain(kChunk), cipher(kChunk + 4096);
        for (u64 at = 0; bOk && at < qwBytes; at += kChunk)
        {
            FillChunk(plain.data(), at);
            int n = s->SSLTrans_write_with_BIO(plain.data(), kChunk, cipher.data(), (int)cipher.size());
            for (int off = 0; bOk && off < n;)
            {
                ssize_t w = send(fd, cipher.data() + off, n - off, MSG_NOSIGNAL);
                if (w > 0)
                    off += (int)w;
                else if (w < 0 && errno == EAGAIN)
                {
                    pollfd pfd{fd, POLLOUT, 0};   // the library left the socket non-blocking
                    bOk = poll(&pfd, 1, kTimeoutMs) == 1;
                }
                else
                    bOk = false;
            }
            bOk = bOk && n > 0;
        }
    }
    Interim_DestroySSLTrans(s);
    return bOk;
}

// The anchor: one context made once, one SSL object per connection, bulk
// written straight to the socket.
struct DirectServer
{
    SSL_CTX* pCtx = nullptr;

    bool Init(const char* pCert, const char* pKey)
    {
        pCtx = A()->SSLTrans_CTX_new(A()->SSLTrans_TLS_server_method(NULL), NULL);
        return pCtx != nullptr && A()->SSLTrans_CTX_use_certificate_file(pCtx, pCert, SSL_FILETYPE_PEM_VALUE, 0) == 1
               && A()->SSLTrans_CTX_use_PrivateKey_file(pCtx, pKey, SSL_FILETYPE_PEM_VALUE, 0) == 1;
    }

    bool Serve(int fd, u64 qwBytes)
    {
        SSL* s = A()->SSLTrans_new(pCtx, NULL);
        if (s == nullptr || A()->SSLTrans_set_fd(s, fd, 0) != 1)
            return false;
        bool bOk = A()->SSLTrans_accept(s, -1) == 1;
        static thread_local std::vector<char> plain(kChunk);
        for (u64 at = 0; bOk && at < qwBytes; at += kChunk)
        {
            FillChunk(plain.data(), at);
            bOk = A()->SSLTrans_write(s, plain.data(), kChunk, -1) == kChunk;
        }
        A()->SSLTrans_shutdown(s, 0);
        A()->SSLTrans_free(s);
        return bOk;
    }
};

struct Result
{
    double dRate = 0;      // units per second
    double dCpuUs = 0;     // processor microseconds per unit, both ends together
};

// iConns connections of qwBytes each; the unit is a handshake (qwBytes 0) or a MiB.
bool Measure(const ServeFn& fnServe, Client& client, int iConns, u64 qwBytes, Result* pOut)
{
    double dCpu0 = CpuNow();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iConns; ++i)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return false;
        bool bClient = false;
        std::thread th([&] { bClient = client.Run(sv[1], qwBytes); });
        bool bServer = fnServe(sv[0], qwBytes);
        if (!bServer)
            shutdown(sv[0], SHUT_RDWR);   // unblocks the client
        th.join();
        close(sv[0]);
        close(sv[1]);
        if (!bServer || !bClient)
        {
            fprintf(stderr, "connection %d failed (server %d, client %d)\n", i, bServer, bClient);
            return false;
        }
    }
    double dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double dUnits = qwBytes == 0 ? iConns : (double)iConns * qwBytes / (1024.0 * 1024.0);
    pOut->dRate = dUnits / dSec;
    pOut->dCpuUs = (CpuNow() - dCpu0) * 1e6 / dUnits;
    return true;
}

void Print(const char* pName, const char* pUnit, std::vector<Result> v)
{
    auto fnRow = [&](const char* pWhat, auto get) {
        std::vector<double> x;
        for (const Result& r : v)
            x.push_back(get(r));
        std::sort(x.begin(), x.end());
        printf("  %-9s %-12s %10.1f %10.1f %10.1f\n", pName, pWhat, x.front(), x[x.size() / 2], x.back());
    };
    fnRow(pUnit, [](const Result& r) { return r.dRate; });
    fnRow("cpu us/unit", [](const Result& r) { return r.dCpuUs; });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: %s cert.pem key.pem [handshakes] [bulk MiB]\n", argv[0]);
        return 2;
    }
    const int iHandshakes = argc > 3 ? atoi(argv[3]) : 300;
    const u64 qwBulk = (argc > 4 ? strtoull(argv[4], nullptr, 10) : 256) * 1024 * 1024;
    GetCoreGlobalCtrl()->Init();
    SSL_TRANS_PARAM prm;
    memset(&prm, 0, sizeof(prm));
    prm.pUserCertificateFile = argv[1];
    prm.pUserPrivateKeyFile = argv[2];
    // Held for the whole run, as a listener holds the library's TLS state.
    CSSLTransInterface* pKeeper = Interim_CreateSSLServerEx(6, FALSE);
    Client client;
    DirectServer direct;
    if (pKeeper == nullptr || !client.Init() || !direct.Init(argv[1], argv[2]))
    {
        fprintf(stderr, "OpenSSL contexts could not be made from %s and %s\n", argv[1], argv[2]);
        return 1;
    }
    ServeFn fnLib = [&](int fd, u64 n) { return ServeLibrary(prm, fd, n); };
    ServeFn fnDirect = [&](int fd, u64 n) { return direct.Serve(fd, n); };

    // Same work checked first: a handshake and 4 MiB compared whole on each side.
    Result warm;
    if (!Measure(fnLib, client, 2, 4u << 20, &warm) || !Measure(fnDirect, client, 2, 4u << 20, &warm))
        return 1;

    std::vector<Result> hsLib, hsDirect, bulkLib, bulkDirect;
    for (int round = 0; round < 3; ++round)
    {
        bool bLibFirst = round % 2 == 0;
        for (int k = 0; k < 2; ++k)
        {
            bool bLib = (k == 0) == bLibFirst;
            Result hs, bulk;
            if (!Measure(bLib ? fnLib : fnDirect, client, iHandshakes, 0, &hs)
                || !Measure(bLib ? fnLib : fnDirect, client, 1, qwBulk, &bulk))
                return 1;
            (bLib ? hsLib : hsDirect).push_back(hs);
            (bLib ? bulkLib : bulkDirect).push_back(bulk);
        }
    }
    printf("TLS 1.3 over a socket pair, %d handshakes and %llu MiB a round, 3 rounds (min / median / max)\n",
           iHandshakes, (unsigned long long)(qwBulk >> 20));
    Print("library", "handshake/s", hsLib);
    Print("direct", "handshake/s", hsDirect);
    Print("library", "MiB/s", bulkLib);
    Print("direct", "MiB/s", bulkDirect);
    auto fnMed = [](std::vector<Result> v) {
        std::sort(v.begin(), v.end(), [](const Result& a, const Result& b) { return a.dRate < b.dRate; });
        return v[v.size() / 2].dRate;
    };
    printf("median ratio library/direct: handshakes %.2f, bulk %.2f\n", fnMed(hsLib) / fnMed(hsDirect),
           fnMed(bulkLib) / fnMed(bulkDirect));
    if (A()->m_fnCTXFree != NULL)
    {
        A()->m_fnCTXFree(client.pCtx);
        A()->m_fnCTXFree(direct.pCtx);
    }
    Interim_DestroySSLTrans(pKeeper);
    GetCoreGlobalCtrl()->Fini();
    return 0;
}
