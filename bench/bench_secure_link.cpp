// Suite-hello key exchanges per second through the secure-link listener over
// plain UDP on loopback (type-0 hello, type-1 hello with an RSA-1024 private
// decrypt, one AES-128-ECB command frame echoed), beside a UDP server written
// directly on OpenSSL in this program that answers the same client with the
// same messages (the same RSA and AES work, the same round trips). Every
// exchange is checked; three rounds, order alternating.
// Usage: bench_secure_link [EXCHANGES]
#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "bench_process.h"
#include "securelink/secure_link_api.h"

namespace {

struct Totals
{
    long lExchanges = 0;
    long lEchoBytes = 0;
    long lErrors = 0;
};

void Put32(u8* p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

u32 Get32(const u8* p)
{
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

std::string Hello(u8 byType, const u8* pKey, u16 wKeyLen)
{
    std::string s(36, '\0');
    memcpy(&s[0], "DMSC", 4);
    s[5] = 36;
    s[7] = (char)byType;
    s[11] = s[15] = s[19] = 1;
    if (byType == 1)
    {
        s.push_back((char)(wKeyLen >> 8));
        s.push_back((char)wKeyLen);
        s.append((const char*)pKey, wKeyLen);
    }
    return s;
}

void Ecb(const u8* pKey, const u8* pIn, u8* pOut, size_t n, int enc)
{
    AES_KEY k;
    if (enc)
        AES_set_encrypt_key(pKey, 128, &k);
    else
        AES_set_decrypt_key(pKey, 128, &k);
    for (size_t i = 0; i < n; i += 16)
        AES_ecb_encrypt(pIn + i, pOut + i, &k, enc);
}

// A 32-byte payload frame (48 bytes padded) with its token, under the link key.
std::string Frame(const u8* pKey, const u8* pPayload, const u8* pToken)
{
    u8 f[52 + 48] = {0};
    memcpy(f, "DMBD", 4);
    Put32(f + 4, 52 + 48);
    Put32(f + 8, 32);
    f[12] = 52;
    f[13] = 4;
    Put32(f + 24, 7);
    Ecb(pKey, pToken, f + 32, 16, AES_ENCRYPT);
    u8 plain[48] = {0};
    memcpy(plain, pPayload, 32);
    Ecb(pKey, plain, f + 52, 48, AES_ENCRYPT);
    return std::string((const char*)f, sizeof(f));
}

// Checks an echoed frame: the 32 payload bytes come back under the same key.
bool EchoOk(const u8* pKey, const std::string& r, const u8* pPayload)
{
    if (r.size() != 100 || memcmp(r.data(), "DMBD", 4) != 0 || Get32((const u8*)r.data() + 8) != 32)
        return false;
    u8 plain[48];
    Ecb(pKey, (const u8*)r.data() + 52, plain, 48, AES_DECRYPT);
    return memcmp(plain, pPayload, 32) == 0;
}

std::string Recv(int fd, int iMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, iMs) <= 0)
        return "";
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

// The listener's owner: echoes each command frame's payload on its session.
std::atomic<i32> g_iListen{-1};

void OnData(i32 h, SECURE_RECV_DATA* d, void*)
{
    if (h < 0)
        return;
    QWUDP_SOCK_ADDR a{};
    strcpy(a.szIP, d->szIP);
    a.wPort = d->wPort;
    SECURE_SEND_DATA s{};
    s.pstSockAddr = &a;
    s.iSessionID = h;
    s.dwTimeOut = 1000;
    s.dwCommand = 0x55;
    s.pData = d->pData;
    s.dwDataLen = d->dwDataLen;
    Interim_SecureServSendTo(g_iListen, &s);
}

// One exchange with the listener from a new source port: both hellos and an echoed frame.
bool ThroughListener(u16 wPort, Totals* t)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(wPort);
    connect(fd, (sockaddr*)&to, sizeof(to));
    bool bOk = false;
    std::string h0 = Hello(0, nullptr, 0);
    send(fd, h0.data(), h0.size(), 0);
    std::string r = Recv(fd, 3000);
    if (r.size() > 38 && Get32((const u8*)r.data() + 20) == 100)
    {
        const u16 wLen = (u16)(((u8)r[36] << 8) | (u8)r[37]);
        const u8* pDer = (const u8*)r.data() + 38;
        RSA* pPub = r.size() >= 38u + wLen ? d2i_RSAPublicKey(nullptr, &pDer, wLen) : nullptr;
        u8 key[16], enc[128], payload[32], token[16];
        RAND_bytes(key, sizeof(key));
        RAND_bytes(payload, sizeof(payload));
        memcpy(token, "BENCH-TOKEN-0001", 16);
        const int iEnc = pPub != nullptr ? RSA_public_encrypt(16, key, enc, pPub, RSA_PKCS1_PADDING) : -1;
        RSA_free(pPub);
        if (iEnc == 128)
        {
            std::string h1 = Hello(1, enc, 128);
            send(fd, h1.data(), h1.size(), 0);
            r = Recv(fd, 3000);
            if (r.size() == 36 && Get32((const u8*)r.data() + 20) == 200)
            {
                std::string f = Frame(key, payload, token);
                send(fd, f.data(), f.size(), 0);
                r = Recv(fd, 3000);
                bOk = EchoOk(key, r, payload);
            }
        }
    }
    close(fd);
    if (bOk)
    {
        t->lExchanges++;
        t->lEchoBytes += 32;
    }
    else
        t->lErrors++;
    return bOk;
}

// The anchor: a UDP server written directly on OpenSSL, in a thread of this
// program, answering the same client with the same messages: the public key
// for a type-0 hello, the session key taken with the private key (decoded
// from DER per exchange, as the key holder keeps it) for a type-1 hello, and
// each command frame echoed under that key. One session per source address.
struct DirectServer
{
    int fd = -1;
    u16 wPort = 0;
    std::atomic<bool> bStop{false};
    std::thread t;
    std::vector<u8> pub, pri;

    bool Start(const u8* pPubDer, int iPubLen, const u8* pPriDer, int iPriLen)
    {
        pub.assign(pPubDer, pPubDer + iPubLen);
        pri.assign(pPriDer, pPriDer + iPriLen);
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0)
            return false;
        socklen_t len = sizeof(a);
        getsockname(fd, (sockaddr*)&a, &len);
        wPort = ntohs(a.sin_port);
        t = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        bStop = true;
        t.join();
        close(fd);
    }
    void Run()
    {
        std::map<std::pair<u32, u16>, std::array<u8, 16>> keys;
        u8 buf[2048];
        while (!bStop)
        {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (sockaddr*)&from, &fl);
            if (n < 4)
                continue;
            auto who = std::make_pair((u32)from.sin_addr.s_addr, (u16)from.sin_port);
            std::string out;
            if (memcmp(buf, "DMSC", 4) == 0 && n >= 36 && buf[7] == 0)
            {
                out.assign(36, '\0');
                Put32((u8*)&out[20], 100);
                out.push_back((char)(pub.size() >> 8));
                out.push_back((char)pub.size());
                out.append((const char*)pub.data(), pub.size());
            }
            else if (memcmp(buf, "DMSC", 4) == 0 && n >= 38 && buf[7] == 1)
            {
                const u16 wLen = (u16)((buf[36] << 8) | buf[37]);
                const u8* pp = pri.data();
                RSA* pPri = d2i_RSAPrivateKey(nullptr, &pp, (long)pri.size());
                u8 dec[128];
                int iDec = pPri != nullptr && 38 + wLen <= n ? RSA_private_decrypt(wLen, buf + 38, dec, pPri, RSA_PKCS1_PADDING) : -1;
                RSA_free(pPri);
                if (iDec != 16)
                    continue;
                memcpy(keys[who].data(), dec, 16);
                out.assign(36, '\0');
                Put32((u8*)&out[20], 200);
            }
            else if (memcmp(buf, "DMBD", 4) == 0 && n == 100)
            {
                auto it = keys.find(who);
                if (it == keys.end())
                    continue;
                u8 tok[16], plain[48];
                Ecb(it->second.data(), buf + 32, tok, 16, AES_DECRYPT);
                Ecb(it->second.data(), buf + 52, plain, 48, AES_DECRYPT);
                out = Frame(it->second.data(), plain, tok);
                keys.erase(it);
            }
            else
                continue;
            sendto(fd, out.data(), out.size(), 0, (sockaddr*)&from, fl);
        }
    }
};

struct Figure
{
    double dRate = 0;    // exchanges per second
    double dCpuUs = 0;   // processor microseconds per exchange, client and server together
};

// lCount exchanges, each from a new source port; false on any failed one.
bool Measure(u16 wPort, long lCount, Totals* t, Figure* f)
{
    double dCpu0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < lCount; ++i)
        ThroughListener(wPort, t);
    const double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f->dRate = lCount / dWall;
    f->dCpuUs = (CpuSeconds(RUSAGE_SELF) - dCpu0) * 1e6 / lCount;
    return t->lErrors == 0;
}

std::string Mmm(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    char buf[96];
    snprintf(buf, sizeof(buf), "%.1f / %.1f / %.1f", v.front(), v[v.size() / 2], v.back());
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    const long lCount = argc > 1 ? atol(argv[1]) : 2000;
    if (!GetCoreGlobalCtrl()->Init())
    {
        fprintf(stderr, "core init failed\n");
        return 1;
    }
    SECURE_CREATE_PARAM cp{};
    g_iListen = Interim_SecureCreate(&cp, 0, 0);
    Interim_SecureServSetRecvFun(g_iListen, OnData, nullptr);
    QWUDP_SOCK_ADDR a{};
    strcpy(a.szIP, "127.0.0.1");
    u16 wPort = 0;
    for (u16 w = 47310; w < 47400 && wPort == 0; ++w)
    {
        a.wPort = w;
        if (Interim_SecureBind(g_iListen, &a))
            wPort = w;
    }
    Totals warm;
    if (g_iListen < 0 || wPort == 0 || !ThroughListener(wPort, &warm))
    {
        fprintf(stderr, "listener not ready\n");
        return 1;
    }
    // The direct side takes a key pair made the way the key holder makes it.
    RSA* pRsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    RSA_generate_key_ex(pRsa, 1024, e, nullptr);
    BN_free(e);
    u8* pPub = nullptr;
    u8* pPri = nullptr;
    const int iPubLen = i2d_RSAPublicKey(pRsa, &pPub);
    const int iPriLen = i2d_RSAPrivateKey(pRsa, &pPri);
    RSA_free(pRsa);

    DirectServer direct;
    if (!direct.Start(pPub, iPubLen, pPri, iPriLen) || !ThroughListener(direct.wPort, &warm))
    {
        fprintf(stderr, "direct server not ready\n");
        return 1;
    }
    OPENSSL_free(pPub);
    OPENSSL_free(pPri);

    Totals lib, dir;
    std::vector<double> libRate, dirRate, libCpu, dirCpu, ratio;
    bool bOk = true;
    for (int round = 0; round < 3 && bOk; ++round)
    {
        Figure a, b;
        // The order alternates from round to round.
        bOk = round % 2 == 0 ? Measure(wPort, lCount, &lib, &a) && Measure(direct.wPort, lCount, &dir, &b)
                             : Measure(direct.wPort, lCount, &dir, &b) && Measure(wPort, lCount, &lib, &a);
        libRate.push_back(a.dRate);
        dirRate.push_back(b.dRate);
        libCpu.push_back(a.dCpuUs);
        dirCpu.push_back(b.dCpuUs);
        ratio.push_back(a.dRate / b.dRate);
    }
    direct.Stop();

    // Same work on both sides, or no figures.
    if (!bOk || lib.lErrors != 0 || dir.lErrors != 0 || lib.lExchanges != 3 * lCount || dir.lExchanges != 3 * lCount ||
        lib.lEchoBytes != dir.lEchoBytes)
    {
        fprintf(stderr, "work differs: listener %ld ok %ld errors, direct %ld ok %ld errors\n", lib.lExchanges,
                lib.lErrors, dir.lExchanges, dir.lErrors);
        return 1;
    }
    printf("secure-link key exchanges (type 0 + type 1 + one echoed frame) over UDP on loopback, %ld a round, 3 rounds (min / median / max)\n",
           lCount);
    printf("  listener          : %s exchanges/s, cpu %s us/exchange (client and server), max RSS %ld KB\n",
           Mmm(libRate).c_str(), Mmm(libCpu).c_str(), MaxRssKb());
    printf("  direct on OpenSSL : %s exchanges/s, cpu %s us/exchange (client and server)\n", Mmm(dirRate).c_str(),
           Mmm(dirCpu).c_str());
    std::sort(ratio.begin(), ratio.end());
    printf("  listener / direct : %.2f / %.2f / %.2f\n", ratio.front(), ratio[1], ratio.back());
    Interim_SecureDestroy(g_iListen);
    GetCoreGlobalCtrl()->Fini();
    return 0;
}
