// TLS 1.3 handshakes per second and bulk MB/s through the memory-BIO path of
// CSSLTrans, beside the same loops written directly on the OpenSSL table.
// Usage: bench_tls CERT.pem KEY.pem
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "security/openssl_api.h"
#include "security/ssl_trans.h"
#include "security/ssl_trans_interface.h"

using namespace Ostrix;

static COpenSSLAPI* A() { return GetGlobalOpenSSLAPI(); }

// Moves pending cipher text from one connection's write BIO to the other's read BIO.
static void Pump(SSL* pFrom, SSL* pTo)
{
    static char buf[65536];
    int n;
    while ((n = A()->SSLTrans_bio_read(A()->m_fnGetWbio(pFrom), buf, sizeof(buf), 0)) > 0)
        A()->SSLTrans_bio_write(A()->SSLTrans_get_rbio(pTo), buf, n, 0);
}

static bool Handshake(SSL* c, SSL* s)
{
    for (int i = 0; i < 20; ++i)
    {
        int rc = A()->SSLTrans_connect(c, -1);
        Pump(c, s);
        int rs = A()->SSLTrans_accept(s, -1);
        Pump(s, c);
        if (rc == 1 && rs == 1)
            return true;
    }
    return false;
}

// OpenSSL's control numbers for the lowest protocol version and TLS 1.3.
#define BENCH_SSL_CTRL_SET_MIN_PROTO_VERSION 123
#define BENCH_TLS1_3_VERSION                 0x0304

// Handshakes per second with contexts and memory BIOs made directly on the
// table (the anchor of the library's figure); 0 when a step fails.
static double DirectHandshakes(const char* pCert, const char* pKey, int iCount)
{
    SSL_CTX* sc = A()->SSLTrans_CTX_new(A()->SSLTrans_TLS_server_method(NULL), NULL);
    SSL_CTX* cc = A()->SSLTrans_CTX_new(A()->SSLTrans_TLS_client_method(NULL), NULL);
    if (sc == NULL || cc == NULL
        || A()->SSLTrans_CTX_use_certificate_file(sc, pCert, SSL_FILETYPE_PEM_VALUE, 0) != 1
        || A()->SSLTrans_CTX_use_PrivateKey_file(sc, pKey, SSL_FILETYPE_PEM_VALUE, 0) != 1)
        return 0;
    A()->SSLTrans_CTX_ctrl(sc, BENCH_SSL_CTRL_SET_MIN_PROTO_VERSION, BENCH_TLS1_3_VERSION, NULL, 0);
    A()->SSLTrans_CTX_ctrl(cc, BENCH_SSL_CTRL_SET_MIN_PROTO_VERSION, BENCH_TLS1_3_VERSION, NULL, 0);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iCount; ++i)
    {
        SSL* s = A()->SSLTrans_new(sc, NULL);
        SSL* c = A()->SSLTrans_new(cc, NULL);
        if (s == NULL || c == NULL)
            return 0;
        A()->SSLTrans_set_bio(s, A()->SSLTrans_bio_new(A()->SSLTrans_bio_s_mem(NULL), NULL),
                              A()->SSLTrans_bio_new(A()->SSLTrans_bio_s_mem(NULL), NULL));
        A()->SSLTrans_set_bio(c, A()->SSLTrans_bio_new(A()->SSLTrans_bio_s_mem(NULL), NULL),
                              A()->SSLTrans_bio_new(A()->SSLTrans_bio_s_mem(NULL), NULL));
        bool bOk = Handshake(c, s);
        A()->SSLTrans_free(c);
        A()->SSLTrans_free(s);
        if (!bOk)
            return 0;
    }
    // The two contexts stay until the process ends (the table has no context free).
    return iCount / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: %s cert.pem key.pem\n", argv[0]);
        return 2;
    }
    GetCoreGlobalCtrl()->Init();
    SSL_TRANS_PARAM prm;
    memset(&prm, 0, sizeof(prm));
    prm.pUserCertificateFile = argv[1];
    prm.pUserPrivateKeyFile = argv[2];
    CSSLTransInterface* s0 = Interim_CreateSSLServerEx(6, FALSE);
    CSSLTransInterface* c0 = Interim_CreateSSLTransEx(0);
    if (s0 == NULL || c0 == NULL || !Interim_SetSSLServerParam(s0, &prm, sizeof(prm)))
        return 1;
    const int kHandshakes = 300;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kHandshakes; ++i)
    {
        s0->SSLTrans_new();
        c0->SSLTrans_new();
        s0->SSL_BIO_set_read_write();
        c0->SSL_BIO_set_read_write();
        if (!Handshake(c0->GetSSL(), s0->GetSSL()))
            return 1;
    }
    double dHs = kHandshakes / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double dHsDirect = DirectHandshakes(argv[1], argv[2], kHandshakes);
    if (dHsDirect == 0)
    {
        fprintf(stderr, "direct OpenSSL handshake loop failed\n");
        return 1;
    }

    // Bulk: 64 KB writes through SSLTrans_write_with_BIO / SSLTrans_read_with_BIO.
    static char plain[65536], cipher[200000], out[70000];
    const int kRounds = 2000;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
    {
        int n = c0->SSLTrans_write_with_BIO(plain, sizeof(plain), cipher, sizeof(cipher));
        int st = 0;
        int r = s0->SSLTrans_read_with_BIO(cipher, n, out, sizeof(out), &st);
        while (r > 0)
            r = s0->SSLTrans_read_with_BIO(NULL, 0, out, sizeof(out), &st);
    }
    double dMB = kRounds * 65536.0 / 1e6 / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The same bulk loop directly on the table.
    SSL* c = c0->GetSSL();
    SSL* s = s0->GetSSL();
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
    {
        A()->SSLTrans_write(c, plain, sizeof(plain), -1);
        int n = A()->SSLTrans_bio_read(A()->m_fnGetWbio(c), cipher, sizeof(cipher), 0);
        A()->SSLTrans_bio_write(A()->SSLTrans_get_rbio(s), cipher, n, 0);
        while (A()->SSLTrans_read(s, out, sizeof(out), -1) > 0)
        {
        }
    }
    double dMBDirect =
        kRounds * 65536.0 / 1e6 / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("handshakes/s (TLS 1.3, memory BIO) CSSLTrans: %.0f\n", dHs);
    printf("handshakes/s direct OpenSSL loop:           %.0f (ratio %.2f)\n", dHsDirect, dHs / dHsDirect);
    printf("bulk MB/s CSSLTrans memory-BIO: %.1f\n", dMB);
    printf("bulk MB/s direct OpenSSL loop:  %.1f (ratio %.2f)\n", dMBDirect, dMB / dMBDirect);
    Interim_DestroySSLTrans(c0);
    Interim_DestroySSLTrans(s0);
    GetCoreGlobalCtrl()->Fini();
    return 0;
}
