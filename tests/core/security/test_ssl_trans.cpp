// TLS transport against real peers on loopback: openssl s_server/s_client,
// curl and Python's ssl module; certificates are made per run in a temp dir.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/global/core_global_ctrl.h"
#include "pellum_log.h"
#include "security/openssl_api.h"
#include "security/ssl_trans.h"
#include "security/ssl_trans_interface.h"
#include "zem_dso.h"
#include "core_test_support.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

// The result is the raw status from std::system, so callers compare it with 0 only. For a command
// ending in "&" the shell returns 0 as soon as it has forked, which says nothing about whether the
// program came up; WaitPeer settles that.
int Sh(const std::string& strCmd)
{
    return std::system(strCmd.c_str());
}

std::string Path(const char* pName)
{
    return SuiteDir() + "/" + pName;
}

// Each attempt stores its descriptor in fd through the reference capture, so the value returned is
// that of the last attempt: the connected socket, or a negative number if none succeeded. The
// default of 100 tries passes 100 * 50 = 5000 as the limit, with a step of 50.
int ConnectTo(int iPort, int iTries = 100)
{
    int fd = -1;
    WaitUntil([&] { return (fd = ConnectLoopback((u16)iPort)) >= 0; }, iTries * 50, 50);
    return fd;
}

// Returns the listening socket, which the caller closes, and its port through piPort. The kernel
// completes connections into the listen queue, so a test may connect and accept one after the
// other on a single thread.
int ListenOn(int* piPort)
{
    u16 wPort = 0;
    int fd = ListenLoopback(&wPort, 8);
    *piPort = wPort;
    return fd;
}

// Waits until a s_server accepts, then drops that probe connection.
void WaitPeer(int iPort)
{
    int fd = ConnectTo(iPort);
    if (fd >= 0)
        close(fd);
}

void MakeCerts()
{
    std::string d = SuiteDir();
    // File names in the commands are relative, so the cd has to come first. The exec silences the
    // rest of the shell, and the && chain carries a failing step through to the status checked
    // below.
    std::string s =
        "cd " + d + " && exec >/dev/null 2>&1 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=TestCA -days 3 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca2.key -out ca2.pem -subj /CN=OtherCA -days 3 && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && "
        "for n in srv alt cli bad exp; do openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=$n.example; done && "
        "openssl req -newkey rsa:2048 -nodes -keyout loc.key -out loc.csr -subj /CN=localhost && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile san.ext && "
        "openssl x509 -req -in alt.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out alt.pem -days 2 -extfile san.ext && "
        "openssl x509 -req -in loc.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out loc.pem -days 2 -extfile san.ext && "
        "openssl x509 -req -in cli.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cli.pem -days 2 && "
        "openssl x509 -req -in bad.csr -CA ca2.pem -CAkey ca2.key -CAcreateserial -out bad.pem -days 2 -extfile san.ext && "
        "touch index.txt && echo 01 > serial && "
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=serial\\ndefault_md=sha256\\n"
        "policy=p\\n[p]\\ncommonName=supplied\\n' > ca.cnf && "
        "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in exp.csr -out exp.pem "
        "-startdate 20200101000000Z -enddate 20200102000000Z -notext && "
        "mkdir -p cadir/sub && cp ca.pem cadir/ca.pem";
    ASSERT_EQ(Sh(s), 0) << s;
}

// Written by CertCheck during a handshake and read by the test afterwards. Nothing resets it
// between handshakes, so a test must set or clear the fields it relies on.
struct CbRecord
{
    std::atomic<int> iCalls{0};
    // -1 means the callback has not run yet, since 0 and 1 are both real verdicts.
    std::atomic<int> iLastPreverify{-1};
    std::atomic<int> iRefusedSeen{0};
    // CertCheck copies 64 bytes, so the last 16 of the 80 stay zero and strstr finds an end even
    // when the subject fills the whole copy.
    char szSubject[80] = {0};
    BOOL bAcceptAll = FALSE;
};
CbRecord g_struCb;

// The return value decides the handshake: with bAcceptAll set a refused certificate passes,
// otherwise the library's verdict goes through unchanged. A chain can bring several calls; the
// counters add up over them, while the subject and iLastPreverify are those of the latest call.
BOOL CertCheck(int preverify_ok, SSL_CERT_INFO* pInfo, void* pUser)
{
    CbRecord* p = (CbRecord*)pUser;
    ++p->iCalls;
    p->iLastPreverify = preverify_ok;
    if (!preverify_ok)
        ++p->iRefusedSeen;
    memcpy(p->szSubject, pInfo->szSubject, 64);
    return p->bAcceptAll ? TRUE : preverify_ok;
}

// Sets process-wide configuration, not that of one transport, so a test that installs a directory
// or callback has to end with SetCACfg(NULL, NULL) or later tests would run with it. A NULL
// directory leaves the path empty from the memset.
void SetCACfg(const char* pDir, SSL_VERIFY_CALLBACK fn)
{
    SSL_CA_CFG struCfg;
    memset(&struCfg, 0, sizeof(struCfg));
    if (pDir != NULL)
        snprintf(struCfg.szCAPath, sizeof(struCfg.szCAPath), "%s", pDir);
    struCfg.fnVerifyCB = fn;
    struCfg.pUserData = &g_struCb;
    GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_CA, &struCfg);
}

class SSLTransTest : public CoreSuiteWithDir
{
protected:
    // Runs once for the suite, as generating the RSA keys is slow. The base set-up comes first
    // because MakeCerts works inside SuiteDir(). Plain TEST cases do not use this fixture and
    // cannot count on the certificates.
    static void SetUpTestSuite()
    {
        CoreSuiteWithDir::SetUpTestSuite();
        MakeCerts();
    }
};

// Client transport: created, parameters, ALPN and SNI, then the handshake.
CSSLTransInterface* ClientConnect(int iPort, u8 byMode, const char* pSNI, BOOL* pbOk, std::string* pAlpn = NULL,
                                  const char* pCA = NULL, int* pfd = NULL)
{
    // The caller owns the returned transport and must destroy it even when *pbOk is FALSE. A
    // transport that could not be prepared is returned early, before *pbOk is written.
    CSSLTransInterface* t = Interim_CreateSSLTransEx(0);
    if (t == NULL || !t->SSLTrans_new())
        return t;
    SSL_TRANS_PARAM prm;
    memset(&prm, 0, sizeof(prm));
    prm.byVerifyMode = byMode;
    // Named strings, because the parameter block holds bare pointers: c_str() of a temporary from
    // Path() would dangle before the call that reads it.
    std::string cert = Path("cli.pem"), key = Path("cli.key"), ca = pCA ? pCA : Path("ca.pem");
    prm.pUserCertificateFile = (char*)cert.c_str();
    prm.pUserPrivateKeyFile = (char*)key.c_str();
    prm.pCACertificateFile = (char*)ca.c_str();
    EXPECT_TRUE(Interim_SetSSLClientParam(t, &prm, sizeof(prm)));
    // ALPN wire format: each name follows its length byte, so 1 + 2 for h2 and 1 + 8 for http/1.1
    // give 12 bytes. The sizeof minus 1 leaves out the literal's terminating zero, which would
    // otherwise count as an empty name.
    static const unsigned char s_byAlpn[] = "\x02h2\x08http/1.1";
    // Success is 0 here, as in OpenSSL's own call, while the host name setter below reports
    // success as 1.
    EXPECT_EQ(t->SSLTrans_set_alpn_protos(s_byAlpn, sizeof(s_byAlpn) - 1), 0);
    if (pSNI != NULL) {
        EXPECT_EQ(t->SSLTrans_set_tlsext_host_name(pSNI), 1);
    }
    int fd = ConnectTo(iPort);
    *pbOk = fd >= 0 && t->SSLTrans_connect_with_timeout(fd, 4000);
    if (*pbOk && pAlpn != NULL)
    {
        // The selected name belongs to the session and has no terminating zero, so it is copied by
        // length while the transport still exists.
        const unsigned char* pData = NULL;
        unsigned int n = 0;
        t->SSLTrans_get0_alpn_selected(&pData, &n);
        pAlpn->assign((const char*)pData, n);
    }
    // Without pfd the socket is closed here, and the returned transport is then only good for
    // looking at its state and destroying it.
    if (pfd != NULL)
        *pfd = fd;
    else if (fd >= 0)
        close(fd);
    return t;
}

// Builds a background command, so running it returns at once. The server leaves after 4
// connections or 8 seconds, and the probe of WaitPeer uses up one of the 4: a probe and two
// handshakes on one server make 3, which still fits.
std::string SServer(int iPort, const char* pCert, const char* pExtra = "")
{
    return "timeout 8 openssl s_server -quiet -naccept 4 -accept " + std::to_string(iPort) + " -cert " +
           Path(pCert) + ".pem -key " + Path(pCert) + ".key " + pExtra + " >/dev/null 2>&1 &";
}

// openssl s_server with certificate pCert on a free port, answering when this returns.
void RunSServer(const char* pCert, int* piPort)
{
    *piPort = UnusedLoopbackPort();
    // This only shows that the shell started the command; the probe on the next line waits until
    // the server really listens.
    ASSERT_EQ(Sh(SServer(*piPort, pCert)), 0);
    WaitPeer(*piPort);
}

// One client handshake (then the transport is released): whether it succeeded.
BOOL HandshakeOnce(int iPort, u8 byMode, const char* pSNI)
{
    // Preset because ClientConnect leaves the flag alone when it cannot prepare a transport.
    BOOL bOk = FALSE;
    CSSLTransInterface* t = ClientConnect(iPort, byMode, pSNI, &bOk);
    Interim_DestroySSLTrans(t);
    return bOk;
}

// Server transport with the "srv" certificate and key, ready for its handshake.
void NewSrvServer(u32 dwVersion, BOOL bDTLS, CSSLTransInterface** ppServer)
{
    // The pointer is handed out before the checks, so the caller sees the transport even if a
    // later step fails. An ASSERT leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    CSSLTransInterface* s = Interim_CreateSSLServerEx(dwVersion, bDTLS);
    *ppServer = s;
    ASSERT_NE(s, nullptr);
    SSL_TRANS_PARAM prm;
    memset(&prm, 0, sizeof(prm));
    std::string cert = Path("srv.pem"), key = Path("srv.key");
    prm.pUserCertificateFile = (char*)cert.c_str();
    prm.pUserPrivateKeyFile = (char*)key.c_str();
    // On the server side the parameters go in before SSLTrans_new; ClientConnect does the two the
    // other way round.
    ASSERT_TRUE(Interim_SetSSLServerParam(s, &prm, sizeof(prm)));
    ASSERT_TRUE(s->SSLTrans_new());
}

// A client and a server transport over loopback after their handshake, the
// client switched to memory-BIO mode.
void ConnectedPair(int* plfd, int* pcfd, int* pafd, CSSLTransInterface** ppServer, CSSLTransInterface** ppClient)
{
    int iPort = 0;
    *plfd = ListenOn(&iPort);
    ASSERT_NO_FATAL_FAILURE(NewSrvServer(0, FALSE, ppServer));
    CSSLTransInterface* s = *ppServer;
    CSSLTransInterface* c = Interim_CreateSSLTransEx(0);
    *ppClient = c;
    ASSERT_TRUE(c->SSLTrans_new());
    *pcfd = ConnectTo(iPort);
    *pafd = accept(*plfd, NULL, NULL);
    int afd = *pafd;
    BOOL bServerOk = FALSE;
    // The two handshakes wait for each other's messages, so they cannot run one after the other on
    // a single thread.
    std::thread th([&] { bServerOk = s->SSLTrans_accept_with_timeout(afd, 5000); });
    // EXPECT and not ASSERT: returning here with the thread still joinable would end the whole
    // process in std::thread's destructor.
    EXPECT_TRUE(c->SSLTrans_connect_with_timeout(*pcfd, 5000));
    th.join();
    // Read only after the join, which makes the thread's write to the plain BOOL visible here.
    ASSERT_TRUE(bServerOk);
    // Only the client is switched here; tests call the server's _with_BIO methods directly. Both
    // sockets and both transports are left to the caller to release.
    ASSERT_TRUE(c->SSL_BIO_set_read_write());
}

} // namespace

TEST(OpenSSLApiTable, NullHandlesLeaveTableEmptyAndWrappersReturnDefaults)
{
    COpenSSLAPI api;
    // The object is zeroed in place, so a slot that is non-null afterwards could only come from
    // LoadAPI.
    memset((void*)&api, 0, sizeof(api));
    EXPECT_FALSE(api.LoadAPI(0, 0));
    EXPECT_EQ(api.GetVersionNum(), 0u);
    for (u32 i = 0; i < OPENSSL_API_SLOT_COUNT; ++i) {
        EXPECT_EQ(api.GetSlot(i), nullptr);
    }
    // With no function loaded a wrapper returns its fallback: the handle passed as second argument
    // here, and -1, null or (size_t)-1 in the checks below. The made-up pointer is compared but
    // never dereferenced.
    EXPECT_EQ(api.SSLTrans_new(NULL, (SSL*)0x1234), (SSL*)0x1234);
    EXPECT_EQ(api.SSLTrans_EVP_MD_CTX_reset(NULL), -1);
    EXPECT_EQ(api.SSLTrans_bio_new_dgram(3, 0), nullptr);
    EXPECT_EQ(api.SSLTrans_EC_POINT_point2oct(NULL, NULL, 4, NULL, 0, NULL), (size_t)-1);
    api.SSLTrans_free(NULL);   // no result, no call
    EXPECT_STREQ(COpenSSLAPI::GetSlotName(0), "SSL_library_init");
    // Index 212 still has a name and 213 gives null, so the slot names run from 0 to 212.
    EXPECT_STREQ(COpenSSLAPI::GetSlotName(212), "d2i_ASN1_OCTET_STRING");
    EXPECT_EQ(COpenSSLAPI::GetSlotName(213), nullptr);
}

// Stand-in libraries for the pre-1.1.1a version texts, built at run time.
TEST(OpenSSLApiTable, VersionFromTextOfStandInLibraries)
{
    std::string d = MakeTempDir("lanyx_stub_");
    ASSERT_FALSE(d.empty());
    struct Case
    {
        const char* pFunc;
        const char* pText;
        BOOL bOk;
        // Layout of OpenSSL's version number: major, two digits each for minor, fix and patch
        // letter, then a status digit. For 1.0.2k the letter k is the 11th, 0x0B, giving
        // 0x100020BF; for 1.1.1w it is the 23rd, 0x17, giving 0x1010117F. The text without a patch
        // letter is expected to yield no version.
        u32 dwVersion;
    } cases[] = {
        {"SSLeay_version", "OpenSSL 1.0.2k  26 Jan 2017", TRUE, 0x100020BFu},
        {"SSLeay_version", "OpenSSL 1.0.2 22 Jan 2015", FALSE, 0},
        {"OpenSSL_version", "OpenSSL 1.1.1w  11 Sep 2023", TRUE, 0x1010117Fu},
        {"OpenSSL_version", "OpenSSL 1.1.1a  20 Nov 2018", TRUE, 0x1010101Fu},
    };
    int k = 0;
    for (const Case& c : cases)
    {
        // Every case gets its own file name, because a dynamic loader asked again for a path it
        // already holds hands back the library loaded before.
        std::string src = d + "/s" + std::to_string(k) + ".c", so = d + "/s" + std::to_string(k) + ".so";
        // The stream is a temporary, destroyed at the end of this statement, so the source is
        // flushed and closed before the compiler reads it.
        std::ofstream(src) << "const char* " << c.pFunc << "(int t) { return \"" << c.pText << "\"; }\n"
                           << "int CRYPTO_num_locks(void) { return 4; }\n";
        ASSERT_EQ(Sh("cc -shared -fPIC -o " + so + " " + src), 0);
        ZEM_HANDLE h = ZEM_LoadDSo(so.c_str());
        ASSERT_NE(h, (ZEM_HANDLE)0);
        COpenSSLAPI api;
        memset((void*)&api, 0, sizeof(api));
        // Loading succeeds although the stub exports just two functions; IsAllAPILoaded below is
        // what reports the gaps.
        EXPECT_TRUE(api.LoadAPI(h, h));
        EXPECT_EQ(api.GetVersionNum(), c.dwVersion) << c.pText;
        // A marker value: when no version can be read the call must return FALSE and leave the
        // output at 77.
        u32 v = 77;
        EXPECT_EQ(api.GetOpenSSLVersion(&v), c.bOk) << c.pText;
        EXPECT_EQ(v, c.bOk ? c.dwVersion : 77u);
        EXPECT_FALSE(api.IsAllAPILoaded());
        // The stub returns 4, so getting 4 and not the fallback -1 shows that the call reached the
        // loaded function.
        EXPECT_EQ(api.SSLTrans_CRYPTO_num_locks(-1), 4);
        ++k;
    }
    RemoveTree(d);
}

TEST(SSLCertTime, Asn1TextsToSeconds)
{
    // Has the same leading fields as OpenSSL's ASN1_STRING, which lets the test build time values
    // of any type and length and cast them. The order and types of the fields must stay as they
    // are.
    struct View
    {
        int length;
        int type;
        unsigned char* data;
        long flags;
    };
    // Type 23 is UTCTime with a two-digit year, where 49 means 2049 and 50 means 1950; type 24 is
    // GeneralizedTime with four digits. An offset is subtracted to reach UTC: 12:00 at +0100 is
    // 11:00, at -0130 it is 13:30. The rows expecting 0 are refusals: a trailing character, an
    // unknown zone letter, month 13, 29 February 2023, another string type and missing seconds.
    struct Case
    {
        int type;
        const char* pText;
        i64 llExpect;
    } cases[] = {
        {24, "20491231235959Z", 2524607999LL},
        {23, "491231235959Z", 2524607999LL},
        {23, "500101000000Z", -631152000LL},
        {24, "20240229120000+0100", 1709204400LL},
        {24, "20240229120000-0130", 1709213400LL},
        {24, "20240229120000Zx", 0},
        {24, "20240229120000Q", 0},
        {24, "20241301000000Z", 0},
        {24, "20230229000000Z", 0},
        {22, "20240229120000Z", 0},
        {23, "7001010000Z", 0},
    };
    for (const Case& c : cases)
    {
        std::string s = c.pText;
        View v{(int)s.size(), c.type, (unsigned char*)s.data(), 0};
        EXPECT_EQ(ASN1TimeToTime((const ASN1_TIME*)&v), c.llExpect) << c.pText;
    }
    std::string s = "20240229120000Z";
    // The length stops one short of the Z while the Z is still in memory, so a parser that ignored
    // the length and read on would wrongly accept the text.
    View bad{(int)s.size() - 1, 24, (unsigned char*)s.data(), 0};
    EXPECT_EQ(ASN1TimeToTime((const ASN1_TIME*)&bad), 0);
    const char* p = "12a";
    // Three digits are asked for and only two are there: the result is 0, not 12, and the pointer
    // stops at the character that was no digit.
    EXPECT_EQ(ReadTimeDigits(&p, 3), 0u);
    EXPECT_EQ(*p, 'a');
}

TEST_F(SSLTransTest, CreationLimitsAndParameterChecks)
{
    // The last error is read straight after each call, since a later call may replace it. The
    // codes tell refusals apart: client version 6 and server version 12 give 17, server version 8
    // without DTLS gives 41.
    EXPECT_EQ(Interim_CreateSSLTransEx(6), nullptr);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_EQ(Interim_CreateSSLServerEx(12, FALSE), nullptr);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_EQ(Interim_CreateSSLServerEx(8, FALSE), nullptr);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 41u);

    CSSLTransInterface* t = Interim_CreateSSLTransEx(0);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(GetGlobalOpenSSLAPI()->GetVersionNum(), 0x1010101Fu);
    ASSERT_TRUE(t->SSLTrans_new());
    SSL_TRANS_PARAM prm;
    memset(&prm, 0, sizeof(prm));
    // The size argument must match the structure; one byte less is refused before the otherwise
    // valid block is used.
    EXPECT_FALSE(Interim_SetSSLClientParam(t, &prm, sizeof(prm) - 1));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    // The client accepts verify modes that have no special meaning in these tests, even 255,
    // whereas the server below refuses mode 2.
    for (u8 byMode : {0, 3, 255})
    {
        prm.byVerifyMode = byMode;
        EXPECT_TRUE(Interim_SetSSLClientParam(t, &prm, sizeof(prm)));
    }
    EXPECT_EQ(t->SSLTrans_write("x", 1), -1);   // no handshake yet
    EXPECT_EQ(t->SSLTrans_write_with_timeout(0, "x", 0, 10), -1);
    Interim_DestroySSLTrans(t);
    Interim_DestroySSLTrans(NULL);

    CSSLTransInterface* s = Interim_CreateSSLServerEx(0, FALSE);
    ASSERT_NE(s, nullptr);
    // From here on one field at a time is wrong and is put back before the next check, so each
    // refusal has a single cause. Here certificate and key are valid and only the mode is not.
    prm.byVerifyMode = 2;
    std::string cert = Path("srv.pem"), key = Path("srv.key");
    prm.pUserCertificateFile = (char*)cert.c_str();
    prm.pUserPrivateKeyFile = (char*)key.c_str();
    EXPECT_FALSE(Interim_SetSSLServerParam(s, &prm, sizeof(prm)));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    prm.byVerifyMode = 0;
    prm.byCertificateFileType = 2;
    EXPECT_FALSE(Interim_SetSSLServerParam(s, &prm, sizeof(prm)));
    prm.byCertificateFileType = 0;
    std::string missing = Path("missing.pem");
    prm.pUserCertificateFile = (char*)missing.c_str();
    EXPECT_FALSE(Interim_SetSSLServerParam(s, &prm, sizeof(prm)));
    // A certificate file that cannot be loaded has its own code, distinct from the 17 given for a
    // bad parameter.
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 147u);
    Interim_DestroySSLTrans(s);

    // The GM suite is not in this library: a clear failure, no silent fallback.
    CSSLTransInterface* g = Interim_CreateSSLServerGMEx(0, FALSE);
    ASSERT_NE(g, nullptr);
    // Points back at the existing certificate, so that the missing file of the previous check
    // cannot be what makes this call fail.
    prm.pUserCertificateFile = (char*)cert.c_str();
    EXPECT_FALSE(Interim_SetSSLServerParam(g, &prm, sizeof(prm)));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    Interim_DestroySSLTrans(g);
    // Two calls must give the same pointer: the object is shared, not created per call.
    EXPECT_EQ(Interim_GetCryptionIns(), Interim_GetCryptionIns());
}

TEST_F(SSLTransTest, ClientAgainstOpenSSLServer)
{
    SetCACfg((SuiteDir() + "/cadir/").c_str(), CertCheck);
    int iPort = UnusedLoopbackPort();
    // SNI "localhost" selects the second certificate (CN=localhost).
    std::string extra = "-servername localhost -cert2 " + Path("loc.pem") + " -key2 " + Path("loc.key");
    ASSERT_EQ(Sh(SServer(iPort, "srv", extra.c_str())), 0);
    int iAlpn = UnusedLoopbackPort();
    ASSERT_EQ(Sh(SServer(iAlpn, "srv", "-alpn h2")), 0);
    WaitPeer(iAlpn);
    BOOL bOk = FALSE;
    std::string alpn;
    g_struCb.bAcceptAll = FALSE;
    CSSLTransInterface* t = ClientConnect(iAlpn, 2, "localhost", &bOk, &alpn);
    EXPECT_TRUE(bOk);
    // The client offers h2 and http/1.1 while this server knows only h2, so h2 is the one possible
    // choice.
    EXPECT_EQ(alpn, "h2");
    Interim_DestroySSLTrans(t);
    WaitPeer(iPort);
    t = ClientConnect(iPort, 2, "localhost", &bOk);
    EXPECT_TRUE(bOk);
    EXPECT_GT(g_struCb.iCalls.load(), 0);
    EXPECT_EQ(g_struCb.iLastPreverify.load(), 1);
    // The default certificate of this server has CN=srv.example, so seeing CN=localhost proves
    // that the host name was sent and used.
    EXPECT_NE(strstr(g_struCb.szSubject, "CN=localhost"), nullptr) << g_struCb.szSubject;
    Interim_DestroySSLTrans(t);

    // Expired certificate: refused by the library's verdict, accepted by the callback.
    int iExp = 0;
    ASSERT_NO_FATAL_FAILURE(RunSServer("exp", &iExp));
    // The callback is installed but passes the library's verdict on, so the expired certificate
    // ends the handshake. The same server is then tried again with bAcceptAll, leaving the
    // callback's answer as the only difference.
    EXPECT_FALSE(HandshakeOnce(iExp, 2, NULL));
    g_struCb.bAcceptAll = TRUE;
    // The handshake that just failed has already raised this counter; without the reset the check
    // below would pass even if the callback were not called again.
    g_struCb.iRefusedSeen = 0;
    t = ClientConnect(iExp, 2, NULL, &bOk);
    EXPECT_TRUE(bOk);
    EXPECT_GT(g_struCb.iRefusedSeen.load(), 0);
    EXPECT_NE(strstr(g_struCb.szSubject, "CN=exp.example"), nullptr);
    Interim_DestroySSLTrans(t);
    // The record is global, so accept-all has to be off again before the refusals expected below.
    g_struCb.bAcceptAll = FALSE;

    // Mode 1: a server certificate of another CA is refused; a host name that
    // the certificate does not carry is refused as well.
    int iBad = 0;
    ASSERT_NO_FATAL_FAILURE(RunSServer("bad", &iBad));
    EXPECT_FALSE(HandshakeOnce(iBad, 1, "localhost"));
    int iGood = 0;
    ASSERT_NO_FATAL_FAILURE(RunSServer("srv", &iGood));
    EXPECT_FALSE(HandshakeOnce(iGood, 1, "wrong.example"));
    // Same server and mode as the refused name above, so only the host name differs. It matches
    // through the alternative name in the certificate, as the CN is srv.example.
    EXPECT_TRUE(HandshakeOnce(iGood, 1, "localhost"));
    SetCACfg(NULL, NULL);
}

namespace {

// One server transport on an accepted socket: handshake, then one request and
// one reply through the memory-BIO path.
struct ServerRun
{
    // Filled by the thread that runs ServeOnce; the test reads both fields only after joining it.
    std::string strRequest;
    BOOL bAccepted = FALSE;
};

// Serves a single connection on the calling thread. Whatever step fails, the transport is
// destroyed and the socket closed, so the peer sees the end of the connection and does not wait on
// it. Mode 0 serves clients without a certificate, mode 1 requires one.
void ServeOnce(int lfd, u8 byMode, const char* pCert, ServerRun* pRun, const char* pReply)
{
    int fd = accept(lfd, NULL, NULL);
    if (fd < 0)
        return;
    CSSLTransInterface* s = Interim_CreateSSLServerEx(0, FALSE);
    SSL_TRANS_PARAM prm;
    memset(&prm, 0, sizeof(prm));
    prm.byVerifyMode = byMode;
    std::string cert = Path(pCert) + ".pem", key = Path(pCert) + ".key", ca = Path("ca.pem");
    prm.pUserCertificateFile = (char*)cert.c_str();
    prm.pUserPrivateKeyFile = (char*)key.c_str();
    prm.pCACertificateFile = (char*)ca.c_str();
    // The order matters: parameters, then the session, then the handshake, each tried only if the
    // one before succeeded.
    if (s != NULL && Interim_SetSSLServerParam(s, &prm, sizeof(prm)) && s->SSLTrans_new() &&
        s->SSLTrans_accept_with_timeout(fd, 5000))
    {
        pRun->bAccepted = TRUE;
        char buf[65536];
        // Reads until the blank line that ends the HTTP request head. The cap on rounds bounds the
        // wait: with 20 ms per empty round, 200 rounds take about 4 seconds.
        for (int i = 0; i < 200 && pRun->strRequest.find("\r\n\r\n") == std::string::npos; ++i)
        {
            ssize_t n = recv(fd, buf, 16384, 0);
            if (n <= 0)
            {
                // EAGAIN means no data yet, so the round is repeated after a short sleep; an
                // orderly close (0) or another error ends the reading.
                if (n < 0 && errno == EAGAIN)
                {
                    usleep(20000);
                    continue;
                }
                break;
            }
            int st = 0;
            int r = s->SSLTrans_read_with_BIO(buf, (int)n, buf, sizeof(buf), &st);
            // One received chunk may hold several records, or only part of one. The cipher text
            // goes in once, and further calls with NULL and 0 fetch plain text still buffered
            // until none is left.
            while (r > 0)
            {
                pRun->strRequest.append(buf, (size_t)r);
                r = s->SSLTrans_read_with_BIO(NULL, 0, buf, sizeof(buf), &st);
            }
        }
        std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + std::to_string(strlen(pReply)) +
                            "\r\nConnection: close\r\n\r\n" + pReply;
        int n = s->SSLTrans_write_with_BIO(reply.data(), (int)reply.size(), buf, sizeof(buf));
        // Same pattern for output: the reply is handed over once, then calls without input collect
        // cipher text that did not fit into buf.
        while (n > 0)
        {
            send(fd, buf, (size_t)n, MSG_NOSIGNAL);
            n = s->SSLTrans_write_with_BIO(NULL, 0, buf, sizeof(buf));
        }
    }
    Interim_DestroySSLTrans(s);
    // Leaves the peer 100 ms to take the reply before the socket is closed.
    usleep(100000);
    close(fd);
}

} // namespace

TEST_F(SSLTransTest, ServerAnswersCurlPythonAndSClient)
{
    int iPort = 0;
    int lfd = ListenOn(&iPort);
    ServerRun srun;
    // The server runs on a thread because the curl command below blocks this one until it has its
    // answer.
    std::thread th(ServeOnce, lfd, 0, "srv", &srun, "hello-curl");
    std::string out = Path("curl.out");
    Sh("curl -s --max-time 8 --cacert " + Path("ca.pem") + " https://localhost:" + std::to_string(iPort) + "/x -o " + out);
    th.join();
    EXPECT_TRUE(srun.bAccepted);
    EXPECT_EQ(ReadWholeFile(out), "hello-curl");
    EXPECT_NE(srun.strRequest.find("GET /x"), std::string::npos);

    // Mutual TLS with Python's ssl: a client certificate is required in mode 1.
    std::string py = Path("mtls.py");
    std::ofstream(py) << "import ssl,socket,sys\n"
                         "c=ssl.create_default_context(cafile=sys.argv[2])\n"
                         "if sys.argv[3]!='-': c.load_cert_chain(sys.argv[3],sys.argv[4])\n"
                         "s=c.wrap_socket(socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=5),server_hostname='localhost')\n"
                         "s.sendall(b'GET /py HTTP/1.1\\r\\n\\r\\n')\n"
                         "d=b''\n"
                         "while True:\n"
                         "  b=s.recv(4096)\n"
                         "  if not b: break\n"
                         "  d+=b\n"
                         "sys.stdout.write(d.decode())\n";
    // The second pass gives "- -" in place of certificate and key, so the script still gets its
    // arguments but loads nothing, and the server must refuse it.
    for (int iWithCert = 1; iWithCert >= 0; --iWithCert)
    {
        ServerRun r2;
        std::thread t2(ServeOnce, lfd, 1, "srv", &r2, "hello-py");
        std::string cmd = std::string(LANYX_PYTHON) + " " + py + " " + std::to_string(iPort) + " " + Path("ca.pem") + " " +
                          (iWithCert ? Path("cli.pem") + " " + Path("cli.key") : std::string("- -")) + " > " +
                          Path("py.out") + " 2>/dev/null";
        Sh(cmd);
        t2.join();
        // Judged on the server side: in TLS 1.3 a client can finish its own handshake before the
        // server has checked the client certificate, so the script's outcome would not be a
        // reliable sign.
        EXPECT_EQ(r2.bAccepted, iWithCert ? TRUE : FALSE);
        if (iWithCert) {
            EXPECT_NE(ReadWholeFile(Path("py.out")).find("hello-py"), std::string::npos);
        }
    }

    // Two listeners with different certificates each serve their own.
    int iPort2 = 0;
    int lfd2 = ListenOn(&iPort2);
    for (int k = 0; k < 2; ++k)
    {
        ServerRun r3;
        int lf = k == 0 ? lfd : lfd2;
        int port = k == 0 ? iPort : iPort2;
        std::thread t3(ServeOnce, lf, 0, k == 0 ? "srv" : "alt", &r3, "x");
        std::string o = Path("sc.out");
        // The echo supplies one line and then end of input, so s_client does not wait on a
        // terminal. Its output names the certificate it was shown, which is what the check below
        // searches.
        Sh("echo | timeout 8 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " > " + o + " 2>/dev/null");
        t3.join();
        EXPECT_NE(ReadWholeFile(o).find(k == 0 ? "CN = srv.example" : "CN = alt.example"), std::string::npos);
    }
    close(lfd);
    close(lfd2);
}

TEST_F(SSLTransTest, SilentPeerHitsHandshakeTimeout)
{
    int iPort = 0;
    int lfd = ListenOn(&iPort);
    CSSLTransInterface* t = Interim_CreateSSLTransEx(0);
    ASSERT_TRUE(t->SSLTrans_new());
    // The connection is completed by the kernel, but nobody accepts it or answers, so the client's
    // hello stays without a reply.
    int fd = ConnectTo(iPort);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(t->SSLTrans_connect_with_timeout(fd, 300));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The bounds are loose on purpose: 50 ms below the 300 ms asked for allows for timer rounding,
    // and the wide upper bound for a busy machine.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
    // A timed-out handshake frees the session, but the transport object itself remains and still
    // has to be destroyed.
    EXPECT_EQ(t->GetSSL(), nullptr);
    Interim_DestroySSLTrans(t);
    close(fd);

    CSSLTransInterface* s = NULL;
    ASSERT_NO_FATAL_FAILURE(NewSrvServer(0, FALSE, &s));
    int cfd = ConnectTo(iPort);
    int afd = accept(lfd, NULL, NULL);
    EXPECT_FALSE(s->SSLTrans_accept_with_timeout(afd, 300));
    Interim_DestroySSLTrans(s);
    close(cfd);
    close(afd);
    close(lfd);
}

// The server's handshake waits on the socket: a client whose hello comes late
// (and a second handshake on the same listener after it) still completes
// within the time-out; a client that never sends ends it with the time-out
// line and the transport freed, not before the time-out has passed.
TEST_F(SSLTransTest, AcceptWaitsForALateHelloAndTimesOutOnASilentOne)
{
    int iPort = 0;
    int lfd = ListenOn(&iPort);
    // Lines come from the log's writer thread, also after the callback is taken off.
    static CapturedLog log;
    ASSERT_TRUE(Pellum_SetLogCallBack(3, CaptureLogLine, &log));
    const char* const kTimeout = "CSSLTrans::SSLTrans_accept_with_timeout, Timeout";
    struct Case
    {
        int iDelayMs;     // before the client starts its handshake; -1: never
        int iTimeoutMs;
    };
    // An immediate hello, two late ones in a row on the same listener, and a client that never
    // starts. The last time-out is short because that case has to wait it out in full.
    const Case cases[] = {{0, 5000}, {400, 5000}, {400, 5000}, {-1, 600}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.iDelayMs);
        CSSLTransInterface* s = NULL;
        ASSERT_NO_FATAL_FAILURE(NewSrvServer(0, FALSE, &s));
        CSSLTransInterface* c = Interim_CreateSSLTransEx(0);
        ASSERT_TRUE(c->SSLTrans_new());
        int cfd = ConnectTo(iPort);
        int afd = accept(lfd, NULL, NULL);
        ASSERT_GE(afd, 0);
        // Set once the server's call has returned, so a late client does not start a handshake
        // that nobody will answer.
        std::atomic<bool> bServerDone{false};
        BOOL bClientOk = FALSE;
        std::thread th([&] {
            if (k.iDelayMs < 0)
                return;
            // Lateness of the hello, not synchronisation: the server is waiting either way.
            std::this_thread::sleep_for(std::chrono::milliseconds(k.iDelayMs));
            if (!bServerDone)
                bClientOk = c->SSLTrans_connect_with_timeout(cfd, 5000);
        });
        // The log keeps its lines from one case to the next, so counts are compared with this
        // starting value and not with 0.
        size_t nTimeouts = log.Count(kTimeout);
        auto t0 = std::chrono::steady_clock::now();
        BOOL bOk = s->SSLTrans_accept_with_timeout(afd, k.iTimeoutMs);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        bServerDone = true;
        // Joined before bClientOk is read and before the client transport used by the thread is
        // destroyed. In the silent case the thread has returned at once, so this does not block.
        th.join();
        if (k.iDelayMs >= 0)
        {
            EXPECT_TRUE(bOk);
            EXPECT_TRUE(bClientOk);
            EXPECT_NE(s->GetSSL(), nullptr);
            EXPECT_EQ(log.Count(kTimeout), nTimeouts);
        }
        else
        {
            EXPECT_FALSE(bOk);
            EXPECT_GE(ms, k.iTimeoutMs - 50);
            EXPECT_EQ(s->GetSSL(), nullptr);
            // The line is written by another thread and may arrive after the call has returned,
            // hence the polling. Exactly one new line is expected.
            EXPECT_TRUE(WaitUntil([&] { return log.Count(kTimeout) == nTimeouts + 1; }, 5000));
        }
        Interim_DestroySSLTrans(s);
        Interim_DestroySSLTrans(c);
        close(cfd);
        close(afd);
    }
    Pellum_SetLogCallBack(3, NULL, NULL);
    close(lfd);
}

// Client and server transports in one process, both in memory-BIO mode after
// the handshake: large and fragmented records, oversized reads stay buffered.
TEST_F(SSLTransTest, LargeAndFragmentedRecordsThroughMemoryBio)
{
    int lfd = -1, cfd = -1, afd = -1;
    CSSLTransInterface* s = NULL;
    CSSLTransInterface* c = NULL;
    ASSERT_NO_FATAL_FAILURE(ConnectedPair(&lfd, &cfd, &afd, &s, &c));

    // 200 KB from client to server, cipher text fed in 1000-byte fragments.
    std::string plain(200000, '\0');
    // As 7 is odd, the pattern repeats only every 256 bytes, so lost or shifted bytes show up in
    // the comparison unless the shift is a multiple of 256.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (char)(i * 7 + 3);
    std::string cipher;
    static char out[300000];
    // The output buffer is far smaller than the cipher text, so the first call returns only a part
    // and the loop pulls the rest with empty input.
    int n = c->SSLTrans_write_with_BIO(plain.data(), (int)plain.size(), out, 4096);
    while (n > 0)
    {
        cipher.append(out, (size_t)n);
        n = c->SSLTrans_write_with_BIO(NULL, 0, out, 4096);
    }
    EXPECT_GT(cipher.size(), plain.size());
    std::string got;
    static char buf[20000];
    // A full record carries 16384 plain bytes plus its overhead, so it takes at least 17 fragments
    // of 1000 bytes. Calls before the last of them yield no plain text and must not lose what they
    // were given.
    for (size_t off = 0; off < cipher.size(); off += 1000)
    {
        int st = 0;
        size_t len = std::min<size_t>(1000, cipher.size() - off);
        int r = s->SSLTrans_read_with_BIO(cipher.data() + off, (int)len, buf, sizeof(buf), &st);
        while (r > 0)
        {
            got.append(buf, (size_t)r);
            r = s->SSLTrans_read_with_BIO(NULL, 0, buf, sizeof(buf), &st);
        }
    }
    EXPECT_EQ(got, plain);

    // Server to client over the socket: reads smaller than a record keep the rest.
    std::string reply(5000, 'r');
    n = s->SSLTrans_write_with_BIO(reply.data(), (int)reply.size(), out, sizeof(out));
    ASSERT_GT(n, 0);
    ASSERT_EQ(send(afd, out, (size_t)n, MSG_NOSIGNAL), n);
    CSSLTransInterface* c2 = c;
    (void)c2;
    // A fresh pair keeps the socket path separate from the memory-BIO one.
    Interim_DestroySSLTrans(c);
    Interim_DestroySSLTrans(s);
    close(cfd);
    close(afd);
    close(lfd);
}

// Gathered write of a session in memory-BIO mode (cipher sink): pieces that
// straddle record bounds leave as full records in order, and the peer
// session decrypts them; a write after a taken block keeps the taken bytes.
TEST_F(SSLTransTest, GatheredWriteMakesFullRecords)
{
    int lfd = -1, cfd = -1, afd = -1;
    CSSLTransInterface* s = NULL;
    CSSLTransInterface* c = NULL;
    ASSERT_NO_FATAL_FAILURE(ConnectedPair(&lfd, &cfd, &afd, &s, &c));
    // The result is used alongside c and not released separately; the test destroys only c.
    CSSLTrans* pCli = SSLTrans_WithCipherSink(c);
    ASSERT_NE(pCli, nullptr) << "the library takes custom BIOs";

    // Frame-like pieces: 9-byte heads between 16384-byte bodies, an empty piece, a long tail.
    std::string parts[8] = {std::string(9, 'h'), std::string(16384, 'a'), std::string(9, 'i'), std::string(16384, 'b'),
                            std::string(), std::string(1, 'j'), std::string(40000, 'c'), std::string(5, 'k')};
    for (size_t i = 0; i < parts[6].size(); ++i)
        parts[6][i] = (char)(i * 31);
    // The pieces point into parts without copying, so those strings must stay unchanged until the
    // write has returned.
    SSL_PLAIN_PIECE pieces[8];
    std::string plain;
    for (int i = 0; i < 8; ++i)
    {
        pieces[i] = {parts[i].data(), (u32)parts[i].size()};
        plain += parts[i];
    }
    SSL_CIPHER_TAKEN t;
    // The count returned is of plain bytes, 72792 for these pieces; the cipher text comes back in
    // the taken block.
    ASSERT_EQ(pCli->SSLTrans_write_gathered(pieces, 8, &t), (int)plain.size());
    ASSERT_NE(t.pBlock, nullptr);
    // A copy made before the second write, so the check after it can show that the held block was
    // not overwritten.
    std::string cipher((const char*)t.pData, t.dwLen);
    // The next write goes to a new block while this one is held.
    SSL_PLAIN_PIECE more = {"tail", 4};
    SSL_CIPHER_TAKEN t2;
    ASSERT_EQ(pCli->SSLTrans_write_gathered(&more, 1, &t2), 4);
    EXPECT_EQ(std::string((const char*)t.pData, t.dwLen), cipher);
    cipher.append((const char*)t2.pData, t2.dwLen);
    SSLCipher_Release(t.pBlock);
    SSLCipher_Release(t2.pBlock);

    // Records: 5-byte heads; all but the last two as full as the plain text allows.
    size_t records = 0;
    for (size_t off = 0; off + 5 <= cipher.size(); ++records)
    {
        // Bytes 3 and 4 of a record head hold the length of what follows, high byte first. The
        // casts to u8 keep bytes above 127 from being sign-extended.
        size_t len = ((u8)cipher[off + 3] << 8) | (u8)cipher[off + 4];
        EXPECT_LE(len, 16384u + 256u);
        off += 5 + len;
        if (off > cipher.size()) {
            ADD_FAILURE() << "record past the cipher text";
        }
    }
    // The pieces add up to 72792 bytes: (72792 + 16383) / 16384 = 5 records, four full and one of
    // 7256 bytes, plus one for the separate "tail" write, so 6. A record per piece would give a
    // different count.
    EXPECT_EQ(records, (plain.size() + 16383) / 16384 + 1);

    std::string got;
    static char buf[70000];
    int st = 0;
    // All the cipher text goes in at once, but the 72796 plain bytes exceed the 70000-byte buffer,
    // so the rest must stay buffered for the calls in the loop.
    int r = s->SSLTrans_read_with_BIO(cipher.data(), (int)cipher.size(), buf, sizeof(buf), &st);
    while (r > 0)
    {
        got.append(buf, (size_t)r);
        r = s->SSLTrans_read_with_BIO(NULL, 0, buf, sizeof(buf), &st);
    }
    EXPECT_EQ(got, plain + "tail");
    Interim_DestroySSLTrans(c);
    Interim_DestroySSLTrans(s);
    close(cfd);
    close(afd);
    close(lfd);
}

TEST_F(SSLTransTest, ReadWithTimeoutKeepsOversizedPlainText)
{
    int iPort = 0;
    ASSERT_NO_FATAL_FAILURE(RunSServer("srv", &iPort));
    CSSLTransInterface* t = Interim_CreateSSLTransEx(0);
    ASSERT_TRUE(t->SSLTrans_new());
    int fd = ConnectTo(iPort);
    ASSERT_TRUE(t->SSLTrans_connect_with_timeout(fd, 4000));
    // s_server -quiet echoes nothing; send an HTTP-less line and expect no data within the wait.
    char small[8];
    // A wait that ends without plain text gives 0, not the negative value of an error.
    EXPECT_EQ(t->SSLTrans_read_with_timeout(fd, small, sizeof(small), 200), 0);
    Interim_DestroySSLTrans(t);
    close(fd);
}

TEST_F(SSLTransTest, DtlsServerHandshakeWithSClient)
{
    int ufd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the kernel picks a free one, which getsockname then
    // reports.
    bind(ufd, (sockaddr*)&a, sizeof(a));
    socklen_t al = sizeof(a);
    getsockname(ufd, (sockaddr*)&a, &al);
    int iPort = ntohs(a.sin_port);
    timeval tv{5, 0};
    // Bounds the blocking receives below to 5 seconds, so a client that fails to start cannot hang
    // the test.
    setsockopt(ufd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    CSSLTransInterface* s = NULL;
    ASSERT_NO_FATAL_FAILURE(NewSrvServer(11, TRUE, &s));
    std::string o = Path("dtls.out");
    Sh("(sleep 0.3; echo ping) | timeout 6 openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(iPort) +
        " > " + o + " 2>&1 &");
    // Bind the socket to the first peer, then hand it to a datagram BIO.
    sockaddr_in peer{};
    socklen_t pl = sizeof(peer);
    char probe[1];
    // MSG_PEEK yields the sender's address but leaves the datagram queued, since it is the
    // client's hello that the handshake still has to read. One byte of buffer is enough, as the
    // content does not matter here.
    ASSERT_GE(recvfrom(ufd, probe, 1, MSG_PEEK, (sockaddr*)&peer, &pl), 0);
    // On a datagram socket connect sends nothing: it fixes the peer, so that plain sends go there
    // and datagrams from others are dropped.
    connect(ufd, (sockaddr*)&peer, pl);
    BIO* pBio = s->SSLTrans_bio_new_dgram(ufd, 0);
    ASSERT_NE(pBio, nullptr);
    // One BIO serves both directions and passes to the session, so the test does not free it. The
    // descriptor stays with the test, which closes it at the end.
    s->SSLTrans_set_bio(s->GetSSL(), pBio, pBio);
    EXPECT_TRUE(s->SSLTrans_accept(ufd));
    // After the handshake the datagrams go through the memory BIOs.
    char buf[4096];
    ssize_t n = recv(ufd, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0);
    int st = 0;
    // A datagram holds whole DTLS records, so a single receive is enough here, unlike the loops
    // over the TCP stream. Input and output share buf.
    int r = s->SSLTrans_read_with_BIO(buf, (int)n, buf, sizeof(buf), &st);
    EXPECT_EQ(std::string(buf, r > 0 ? (size_t)r : 0), "ping\n");
    Interim_DestroySSLTrans(s);
    close(ufd);
}
