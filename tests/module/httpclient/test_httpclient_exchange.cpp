// HTTP client through the public header against nginx, apache, lighttpd and a
// Python peer on loopback: framing, replies without a body, gzip, TLS,
// keep-alive, authentication, multipart, hostile and broken servers, the
// asynchronous form, stop and the package query.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "real_servers.h"
#include "test_support.h"

namespace {

using LanyxTest::MakeTempDir;
using LanyxTest::ReadWholeFile;
using LanyxTest::RunCommand;
using LanyxTest::WriteWholeFile;

// Fills n bytes by formula, so a test can rebuild the expected body instead of storing it. With
// seed 5 the bytes run 5, 12, 19 and repeat after 251 bytes. As 251 does not divide power-of-two
// block sizes, a block of 4096 bytes that is lost or doubled shifts the pattern and shows in a
// comparison. Bodies from the Python peer are compared with seeds 3 and 13, so the peer has to
// produce the same sequence.
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 7 + seed) % 251);
    return s;
}

// The Python peer of these tests; killed by its id at the end.
struct PyPeer
{
    FILE* f = nullptr;
    int port = 0;
    int pid = 0;
    std::string dir;

    PyPeer()
    {
        dir = MakeTempDir("lanyx_httpc_py");
        // The peer receives the temporary folder as an argument, because the upload test later
        // reads upload.head and upload.bin from it.
        std::string cmd = LanyxTest::PythonCommand(std::string(LANYX_TEST_DIR) + "/peers/http_client_peer.py --folder " + dir + " --limit 150",
                                                   160);
        f = popen(cmd.c_str(), "r");
        char line[128] = {0};
        // fgets blocks until the peer has printed its first line, so the constructor returns with
        // the port known. If the line is absent or does not parse, port stays 0 and SetUp fails on
        // it.
        if (f && fgets(line, sizeof(line), f)) sscanf(line, "PORT %d PID %d", &port, &pid);
    }
    ~PyPeer()
    {
        // The signal has to come before pclose, which waits for the child to exit. The test on pid
        // matters because kill with 0 would signal the whole process group, this test program
        // included.
        if (pid > 0) kill(pid, SIGTERM);
        if (f) pclose(f);
        LanyxTest::RemoveTree(dir);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// nginx serving a temporary folder over HTTP and HTTPS, as its users set it up.
struct Nginx
{
    std::string dir;
    int port = 0;
    int sport = 0;
    // Set once the HTTPS port accepts connections; SetUp refuses to run a test without it.
    bool ok = false;

    Nginx()
    {
        dir = MakeTempDir("lanyx_httpc_nginx");
        // nginx workers can run under another account than the one that made the folder, so it
        // must be readable and searchable by others.
        chmod(dir.c_str(), 0755);
        port = LanyxTest::UnusedLoopbackPort();
        sport = LanyxTest::UnusedLoopbackPort();
        std::string html = dir + "/html";
        mkdir(html.c_str(), 0755);
        mkdir((html + "/ssi").c_str(), 0755);
        mkdir((dir + "/tmp").c_str(), 0755);
        WriteWholeFile(html + "/small.bin", "0123456789abcdef");
        WriteWholeFile(html + "/large.bin", Pattern(1 << 20, 5));
        std::string text;
        // The 20000 lines come to 828890 bytes. mid.txt is the first 3000 bytes of the same text,
        // which gives a second gzip reply that is much shorter than the first.
        for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a text that compresses well\n";
        WriteWholeFile(html + "/big.txt", text);
        WriteWholeFile(html + "/mid.txt", text.substr(0, 3000));
        // The variable is never set, so nginx puts in the default and the page reads before,
        // middle, after. The final length is not known when the head is sent, which makes nginx
        // answer in chunks.
        WriteWholeFile(html + "/ssi/page.html", "<p>before</p><!--# echo var=\"ssi_value\" default=\"middle\" --><p>after</p>\n");
        RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + dir +
                   "/key.pem -out " + dir + "/cert.pem 2>/dev/null");
        // A second self-signed certificate that has not signed the server's one; used as the CA
        // file, it has to make verification fail.
        RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other -keyout " + dir + "/okey.pem -out " + dir +
                   "/other.pem 2>/dev/null");
        // Runs after the files and keys have been written, since it changes only what exists at
        // that moment.
        RunCommand("chmod -R a+rX " + dir);
        // Several settings carry the tests. The log line starts with the connection number, which
        // shows whether requests shared a link. The high keepalive_requests stops nginx from
        // closing a link by count. Only text is compressed, so the .bin files keep their plain
        // form, and gzip is off under /ssi/ because nginx would otherwise compress text/html too.
        // The temp paths stay inside the folder, so no system directory has to be writable.
        std::string conf = "worker_processes auto;\npid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log;\n"
                           "events { worker_connections 256; }\nhttp {\n"
                           "  types { text/plain txt; text/html html; application/octet-stream bin; }\n"
                           "  log_format lanyx '$connection $request $status';\n"
                           "  access_log " + dir + "/access.log lanyx;\n"
                           "  client_body_temp_path " + dir + "/tmp/b; proxy_temp_path " + dir + "/tmp/p;\n"
                           "  fastcgi_temp_path " + dir + "/tmp/f; uwsgi_temp_path " + dir + "/tmp/u; scgi_temp_path " + dir + "/tmp/s;\n"
                           "  keepalive_requests 1000000;\n"
                           "  gzip on; gzip_types text/plain; gzip_min_length 100;\n"
                           "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + html + "; location /ssi/ { ssi on; gzip off; } }\n"
                           "  server { listen 127.0.0.1:" + std::to_string(sport) + " ssl; root " + html + ";\n"
                           "    ssl_certificate " + dir + "/cert.pem; ssl_certificate_key " + dir + "/key.pem; location /ssi/ { ssi on; gzip off; } }\n"
                           "}\n";
        WriteWholeFile(dir + "/nginx.conf", conf);
        // The daemon setting keeps nginx in the foreground under timeout, which ends it after 200
        // seconds even if the destructor never runs. The ampersand inside the subshell lets
        // RunCommand return while nginx goes on.
        RunCommand("cd " + dir + " && (timeout -k 2 200 nginx -p " + dir + " -c " + dir + "/nginx.conf -g 'daemon off;' >" + dir +
                   "/out.log 2>&1 &)");
        ok = LanyxTest::WaitConnectable((uint16_t)sport);
    }
    ~Nginx()
    {
        // The process started above is a shell, so the id of nginx itself is taken from its pid
        // file. An empty file or a number that is not positive is skipped, because kill would then
        // address a process group.
        std::string pid = ReadWholeFile(dir + "/nginx.pid");
        if (!pid.empty() && atoi(pid.c_str()) > 0) kill(atoi(pid.c_str()), SIGTERM);
        // nginx deletes its pid file when it exits, so an empty read means it has finished.
        // Removing the folder earlier would pull files away from a running server.
        LanyxTest::WaitUntil([&] { return ReadWholeFile(dir + "/nginx.pid").empty(); }, 3000, 20);
        LanyxTest::RemoveTree(dir);
    }
    // The flag switches scheme and port together, as each port speaks only one of the two
    // protocols.
    std::string Url(const std::string& path, bool https = false) const
    {
        return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(https ? sport : port) + path;
    }
    std::string File(const std::string& name) const { return ReadWholeFile(dir + "/html/" + name); }
};

// Reads the resident memory of this process in kB. The offset 6 is the length of "VmRSS:", and
// atol skips the blanks that follow it. Gives 0 if the field is not found.
long RssKb()
{
    std::string s = ReadWholeFile("/proc/self/status");
    size_t at = s.find("VmRSS:");
    return at == std::string::npos ? 0 : atol(s.c_str() + at + 6);
}

// Outcome of one exchange. The body is a copy, so it stays comparable after the handle has been
// used again or destroyed.
struct Result
{
    int ok = 0;
    unsigned status = 0;
    unsigned error = 0;
    std::string body;
};

// Runs one exchange with the library supplying the out buffer, and gathers what the tests compare.
// Fields without a parameter here stay zero from the memset. A false ok does not stop the test;
// the caller has to check it before relying on status or body.
Result Exchange(int h, const std::string& url, unsigned char method = LANYX_HTTP_METHOD_GET, unsigned async = 0,
                LANYX_HTTP_DATA_CB cb = nullptr, void* user = nullptr, unsigned char plain = 0, unsigned char readLock = 0)
{
    LANYX_HTTP_SHORT_EXCHANGE_EX ex;
    memset(&ex, 0, sizeof(ex));
    ex.lpReqUrl = (char*)url.c_str();
    ex.dwReqUrlLen = (unsigned)url.size();
    ex.byHttpMethod = method;
    ex.bAsyncRecv = async;
    ex.fnCB = cb;
    ex.pUserData = user;
    ex.byPlainCallback = plain;
    ex.byReadLock = readLock;
    Result r;
    r.ok = NET_HTTPCLIENT_ShortLinkExchange(h, &ex);
    // Read straight after the exchange, before another library call can replace the last error.
    r.error = LANYX_GetLastError();
    r.status = ex.dwHttpStatus;
    // The length is passed explicitly, so bodies with zero bytes are copied whole. After a
    // failure, or without a buffer, the body stays empty.
    if (r.ok && ex.lpOutBuf) r.body.assign((const char*)ex.lpOutBuf, ex.dwOutBufLen);
    return r;
}

// Sets a four-byte parameter, passed by address with its size. The ASSERT returns from this helper
// only: the calling test is marked as failed but runs on.
void SetU32(int h, unsigned code, unsigned v)
{
    ASSERT_TRUE(NET_HTTPCLIENT_SetParam(h, code, nullptr, 0, &v, 4));
}

// The user name travels in the key slot and the password in the value slot, each with its length
// and without the terminating zero. Which scheme is used is set apart from this, through
// ENUM_HTTP_AUTHEN_MODE.
void SetUser(int h)
{
    ASSERT_TRUE(NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_USER, (void*)"user", 4, (void*)"secret", 6));
}

std::string ResponseField(int h, const char* name)
{
    char v[256] = {0};
    if (!NET_HTTPCLIENT_GetParam(h, ENUM_HTTP_RESPONSE_HEAD, (void*)name, (unsigned)strlen(name), v, sizeof(v))) return "<none>";
    return v;
}

// Both servers are started once and shared by the whole suite, while each test gets a fresh
// handle. Tests therefore share the server logs and the peer's folder, but no link, parameter or
// credential of h.
class HttpClient : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(LANYX_Init());
        s_py = new PyPeer();
        s_nginx = new Nginx();
    }
    static void TearDownTestSuite()
    {
        delete s_py;
        delete s_nginx;
        LANYX_Fini();
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not
        // start is reported here and not as a series of network errors.
        ASSERT_GT(s_py->port, 0);
        ASSERT_TRUE(s_nginx->ok);
        h = NET_HTTPCLIENT_Create();
        // Handle 0 is valid; only a negative value means failure.
        ASSERT_GE(h, 0);
    }
    void TearDown() override { EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h)); }
    // Fetches the peer's log through a handle of its own, so the link, the credentials and the
    // last reply head of h are left as they were.
    std::string PyLog()
    {
        int g = NET_HTTPCLIENT_Create();
        Result r = Exchange(g, s_py->Url("/log"));
        NET_HTTPCLIENT_Destroy(g);
        return r.body;
    }
    static PyPeer* s_py;
    static Nginx* s_nginx;
    int h = -1;
};
PyPeer* HttpClient::s_py = nullptr;
Nginx* HttpClient::s_nginx = nullptr;

TEST_F(HttpClient, NginxFilesByLengthChunkedAndGzipOverOneKeptLink)
{
    // The order mixes the framings on one link: length, gzip, length, chunked, length. Bytes left
    // unread by one reply would spoil the next, and the repeated small file checks the link once
    // more after the chunked page.
    struct Case { const char* path; const char* encoding; } cases[] = {
        {"/small.bin", "<none>"}, {"/big.txt", "gzip"}, {"/large.bin", "<none>"}, {"/ssi/page.html", "<none>"}, {"/small.bin", "<none>"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        Result r = Exchange(h, s_nginx->Url(c.path));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(ResponseField(h, "Content-Encoding"), c.encoding);
        if (strcmp(c.path, "/ssi/page.html") == 0) {
            EXPECT_EQ(ResponseField(h, "Transfer-Encoding"), "chunked");
            EXPECT_EQ(r.body, "<p>before</p>middle<p>after</p>\n");
        } else {
            // The path loses its leading slash because File adds the folder and a slash itself.
            // The SSI page cannot be compared this way, since the file on disk still holds the
            // directive.
            EXPECT_EQ(r.body, s_nginx->File(c.path + 1));
        }
    }
    // Every request travelled over one connection (nginx logs a request after
    // its response has gone: wait for the five lines).
    std::vector<std::string> lines;
    LanyxTest::WaitUntil([&] {
        lines = LanyxTest::RunLines("cat " + s_nginx->dir + "/access.log");
        return lines.size() >= 5;
    });
    // Also protects the loop below: with fewer than five lines, size() - 5 would wrap round to a
    // huge unsigned index.
    ASSERT_GE(lines.size(), 5u);
    std::vector<std::string> conns;
    for (auto& line : lines) conns.push_back(line.substr(0, line.find(' ')));
    // Only the last five lines belong to this test, because the log is shared by the suite. The
    // text before the first blank is the connection number, and all five must match.
    for (size_t i = conns.size() - 5; i < conns.size(); ++i) EXPECT_EQ(conns[i], conns.back());
}

// The out buffer holds the body and zeros after it, up to what any earlier,
// longer reply of the handle filled: plain, gzip, chunked, asynchronous, and
// the forms after one another on one handle.
TEST_F(HttpClient, OutBufferIsZeroPastTheBodyAfterLongerReplies)
{
    // upTo is the last index that has to be zero; 0 asks only for the byte right after the body.
    // After large.bin with its 1048576 bytes, small.bin must leave zeros from index 16 to index
    // 1048576. Gzip replies ignore upTo and use the length of the gzip reply before them.
    struct Step { const char* path; unsigned async; size_t upTo; } steps[] = {
        {"/large.bin", 0, 0}, {"/small.bin", 0, 1 << 20}, {"/large.bin", 0, 0}, {"/ssi/page.html", 0, 1 << 20},
        {"/big.txt", 0, 0}, {"/mid.txt", 0, 0}, {"/large.bin", 1, 0}, {"/small.bin", 1, 1 << 20},
        {"/large.bin", 1, 0}, {"/small.bin", 0, 1 << 20}, {"/mid.txt", 1, 0},
    };
    size_t gzipLen = 0;
    for (auto& st : steps) {
        SCOPED_TRACE(std::string(st.path) + (st.async ? " async" : ""));
        std::string url = s_nginx->Url(st.path);
        // The structure is filled here and not through Exchange, because the test has to look at
        // the library's buffer beyond the body, which Result does not keep.
        LANYX_HTTP_SHORT_EXCHANGE_EX ex;
        memset(&ex, 0, sizeof(ex));
        ex.lpReqUrl = (char*)url.c_str();
        ex.dwReqUrlLen = (unsigned)url.size();
        ex.bAsyncRecv = st.async;
        ASSERT_TRUE(NET_HTTPCLIENT_ShortLinkExchange(h, &ex)) << LANYX_GetLastError();
        ASSERT_EQ(ex.dwHttpStatus, 200u);
        const unsigned char* out = (const unsigned char*)ex.lpOutBuf;
        std::string body((const char*)out, ex.dwOutBufLen);
        bool gzip = ResponseField(h, "Content-Encoding") == "gzip";
        if (strcmp(st.path, "/ssi/page.html") == 0)
            EXPECT_EQ(body, "<p>before</p>middle<p>after</p>\n");
        else
            EXPECT_TRUE(body == s_nginx->File(st.path + 1));
        // For mid.txt after big.txt this gives 828890, so the bytes from 3000 up to that index are
        // checked. gzipLen is updated only afterwards, or the reply would be measured against
        // itself.
        size_t upTo = gzip ? gzipLen : st.upTo;
        if (gzip) gzipLen = ex.dwOutBufLen;
        size_t nonZero = 0;
        // The second half of the condition makes the loop run at least once, even when upTo lies
        // below the body length. For large.bin with upTo 0 it checks index 1048576 and stops,
        // which proves the zero that ends the body.
        for (size_t i = ex.dwOutBufLen; i <= upTo || i == ex.dwOutBufLen; ++i) nonZero += out[i] != 0;
        EXPECT_EQ(nonZero, 0u) << "past " << ex.dwOutBufLen << " up to " << upTo;
    }
}

TEST_F(HttpClient, NginxOverTlsWithAndWithoutVerification)
{
    // No certificate parameter has been set on h, so the self-signed certificate must be accepted
    // here.
    Result r = Exchange(h, s_nginx->Url("/big.txt", true));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, s_nginx->File("big.txt"));
    r = Exchange(h, s_nginx->Url("/ssi/page.html", true));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "<p>before</p>middle<p>after</p>\n");

    // Verified against the server's own certificate, then against another one.
    std::string cert = s_nginx->dir + "/cert.pem", key = s_nginx->dir + "/key.pem", other = s_nginx->dir + "/other.pem";
    for (int pass = 0; pass < 2; ++pass) {
        // A new handle for each pass forces a new handshake; a link kept from the first pass would
        // hide the failure expected in the second.
        int g = NET_HTTPCLIENT_Create();
        LANYX_HTTP_CERTIFICATE c;
        memset(&c, 0, sizeof(c));
        c.byVerifyMode = 1;
        c.pUserCertificateFile = (char*)cert.c_str();
        c.pUserPrivateKeyFile = (char*)key.c_str();
        // Both branches are named strings, so the conditional yields one of them and no temporary,
        // and the pointer stays valid throughout the exchange.
        c.pCACertificateFile = (char*)(pass == 0 ? cert : other).c_str();
        ASSERT_TRUE(NET_HTTPCLIENT_SetParam(g, ENUM_HTTP_CERTIFICATE, nullptr, 0, &c, sizeof(c)));
        Result v = Exchange(g, s_nginx->Url("/small.bin", true));
        if (pass == 0) {
            EXPECT_TRUE(v.ok) << v.error;
            EXPECT_EQ(v.body, "0123456789abcdef");
        } else {
            EXPECT_FALSE(v.ok);
            EXPECT_NE(v.error, 0u);
        }
        NET_HTTPCLIENT_Destroy(g);
    }
}

TEST_F(HttpClient, AnotherServerGetsItsOwnLinkAndHostLine)
{
    Result a = Exchange(h, s_nginx->Url("/small.bin"));
    ASSERT_TRUE(a.ok);
    Result b = Exchange(h, s_py->Url("/host"));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.body, "127.0.0.1:" + std::to_string(s_py->port));
    // The same address as the first request but another port and scheme, so a link kept for plain
    // HTTP must not be reused.
    Result c = Exchange(h, s_nginx->Url("/small.bin", true));
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.body, "0123456789abcdef");
}

TEST_F(HttpClient, DigestChallengesAreAnsweredOnceThenUpFront)
{
    struct Case { const char* query; const char* alg; } cases[] = {
        {"?alg=MD5&qop=auth", "MD5"}, {"?alg=SHA-256&qop=auth", "SHA-256"}, {"?alg=MD5&qop=none", "MD5"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.query);
        int g = NET_HTTPCLIENT_Create();
        SetUser(g);
        unsigned char mode = LANYX_HTTP_AUTHEN_DIGEST;
        // The parameter is read as four bytes, so the mode is widened to unsigned before its
        // address is passed.
        unsigned v = mode;
        ASSERT_TRUE(NET_HTTPCLIENT_SetParam(g, ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &v, 4));
        std::string path = std::string("/digest") + c.query;
        Result r = Exchange(g, s_py->Url(path), LANYX_HTTP_METHOD_POST);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, std::string("ok digest ") + c.alg);
        // The stored challenge answers the next exchange up front: no 401 round.
        std::string next = path + "&n=" + std::to_string(&c - cases);
        Result again = Exchange(g, s_py->Url(next));
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.status, 200u);
        NET_HTTPCLIENT_Destroy(g);
        std::string log = PyLog();
        size_t n = 0;
        // The blanks on both sides match the whole path only. A client that first sent the request
        // without credentials would leave the path in the log twice, once for the 401 and once for
        // the answer.
        for (size_t at = log.find(" " + next + " "); at != std::string::npos; at = log.find(" " + next + " ", at + 1)) ++n;
        EXPECT_EQ(n, 1u) << log;
    }
}

TEST_F(HttpClient, BasicIsSentOnlyWhenThisExchangeAskedForIt)
{
    SetUser(h);
    // No mode is set on h: the client has to pick Basic from the server's challenge. The next
    // request then shows that the credentials were not carried over, unlike a stored digest
    // challenge.
    Result r = Exchange(h, s_py->Url("/basic"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "ok basic");
    Result e = Exchange(h, s_py->Url("/echo-auth"));
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.body, "none");
    // Without credentials the 401 is returned as it is, once.
    int g = NET_HTTPCLIENT_Create();
    Result d = Exchange(g, s_py->Url("/basic"));
    // A 401 is a complete HTTP reply, so the exchange counts as successful and the refusal shows
    // only in the status.
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.status, 401u);
    NET_HTTPCLIENT_Destroy(g);
}

TEST_F(HttpClient, CloseDelimitedBodiesAreReadWhole)
{
    // The end of each body is marked by the server closing the link, so the client has to read
    // until then and open a new link for the next size. The sizes cover a tiny body, one just past
    // 2048 bytes and one that needs many receives.
    for (size_t n : {10u, 2049u, 300000u}) {
        SCOPED_TRACE(n);
        Result r = Exchange(h, s_py->Url("/close-body?n=" + std::to_string(n)));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.body, Pattern(n, 3));
    }
}

TEST_F(HttpClient, ChunksArrivingByteByByteAreDecoded)
{
    // The second round starts wherever the first stopped reading, so a chunk ending that was not
    // consumed would break it.
    for (int i = 0; i < 2; ++i) {
        Result r = Exchange(h, s_py->Url("/chunked"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.body, "hello chunked " + std::string(5000, 'x') + "world");
    }
}

TEST_F(HttpClient, RepliesWithoutBodyEndAtTheirHeadAndKeepTheLink)
{
    // Each reply below ends at its head; waiting for a body runs into this time-out.
    SetU32(h, ENUM_HTTP_RECV_TIMEOUT, 3000);
    // The peer's answer to /port identifies the connection, so an equal answer later means that
    // the link was kept.
    Result first = Exchange(h, s_py->Url("/port"));
    ASSERT_TRUE(first.ok) << first.error;
    struct Case { const char* path; unsigned char method; unsigned status; const char* body; } cases[] = {
        {"/raw?case=204", LANYX_HTTP_METHOD_GET, 204, ""},
        {"/raw?case=304-length", LANYX_HTTP_METHOD_GET, 304, ""},   // Content-Length: 1234, no body
        {"/raw?case=304-chunked", LANYX_HTTP_METHOD_GET, 304, ""},
        {"/raw?case=interim", LANYX_HTTP_METHOD_GET, 200, "hello"},  // 100 and 103 skipped, across receives
        {"/file.bin", LANYX_HTTP_METHOD_HEAD, 200, ""},               // Content-Length: 1234, no body
        // "Connection: close", "HTTP/1.0" and "Content-Type: multipart/" inside a body are body bytes.
        {"/raw?case=fields-in-body", LANYX_HTTP_METHOD_GET, 200, "Connection: close\r\nHTTP/1.0 200 OK\r\nContent-Type: multipart/x\r\nport "},
    };
    // The asynchronous exchanges use their own handle, so they cannot disturb the link of h whose
    // port is being compared.
    int g = NET_HTTPCLIENT_Create();
    ASSERT_GE(g, 0);
    SetU32(g, ENUM_HTTP_RECV_TIMEOUT, 3000);
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        Result r = Exchange(h, s_py->Url(c.path), c.method);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, c.status);
        // Only the beginning is compared, because the last case ends with a port number that is
        // not known when the table is written.
        EXPECT_EQ(r.body.substr(0, strlen(c.body)), c.body);
        if (c.method == LANYX_HTTP_METHOD_HEAD) {
            EXPECT_EQ(ResponseField(h, "Content-Length"), "1234");
        }
        // The next exchange travels on the same connection.
        Result port = Exchange(h, s_py->Url("/port"));
        ASSERT_TRUE(port.ok) << port.error;
        EXPECT_EQ(port.body, first.body);
        if (strstr(c.path, "fields-in-body")) {
            // Skips the five characters of "port " and compares the number behind them, which
            // shows that the body was read to its end.
            EXPECT_EQ(r.body.substr(r.body.find("port ") + 5), first.body);
        }
        // The asynchronous form ends these replies at their heads too.
        Result a = Exchange(g, s_py->Url(c.path), c.method, 1);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body.substr(0, strlen(c.body)), c.body);
    }
    // A last asynchronous exchange with a real body shows that nothing from the replies above is
    // still waiting on the link of g.
    Result after = Exchange(g, s_py->Url("/host"), LANYX_HTTP_METHOD_GET, 1);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.body, "127.0.0.1:" + std::to_string(s_py->port));
    NET_HTTPCLIENT_Destroy(g);
}

TEST_F(HttpClient, ApacheAndLighttpdRepliesWithoutBody)
{
    LanyxRealServers::Apache apache;
    LanyxRealServers::Lighttpd lighttpd;
    ASSERT_TRUE(apache.ok) << apache.Errors();
    ASSERT_TRUE(lighttpd.ok);
    for (const std::string& base : {apache.Url(""), lighttpd.Url("")}) {
        SCOPED_TRACE(base);
        SetU32(h, ENUM_HTTP_RECV_TIMEOUT, 3000);
        Result get = Exchange(h, base + "/small.bin");
        ASSERT_TRUE(get.ok) << get.error;
        // The entity tag is taken from a full reply and sent back below in If-None-Match, which
        // makes the server answer 304 for the unchanged file.
        std::string etag = ResponseField(h, "ETag");
        ASSERT_NE(etag, "<none>");
        Result head = Exchange(h, base + "/small.bin", LANYX_HTTP_METHOD_HEAD);
        ASSERT_TRUE(head.ok) << head.error;
        EXPECT_EQ(head.status, 200u);
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(ResponseField(h, "Content-Length"), "16");
        if (base == apache.Url("")) {
            Result none = Exchange(h, base + "/nothing");
            ASSERT_TRUE(none.ok) << none.error;
            EXPECT_EQ(none.status, 204u);
        }
        int g = NET_HTTPCLIENT_Create();
        SetU32(g, ENUM_HTTP_RECV_TIMEOUT, 3000);
        // The extra request field stays on the handle, so one call serves both exchanges below. It
        // is set on g and not on h, because h must still receive the whole file at the end.
        ASSERT_TRUE(NET_HTTPCLIENT_SetParam(g, ENUM_HTTP_PARAM, (void*)"If-None-Match", 13, (void*)etag.c_str(), (unsigned)etag.size()));
        for (unsigned async : {0u, 1u}) {
            Result same = Exchange(g, base + "/small.bin", LANYX_HTTP_METHOD_GET, async);
            ASSERT_TRUE(same.ok) << async << " error " << same.error;
            EXPECT_EQ(same.status, 304u);
            EXPECT_EQ(same.body, "");
        }
        NET_HTTPCLIENT_Destroy(g);
        // The kept link still carries whole replies.
        Result again = Exchange(h, base + "/small.bin");
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.body, "0123456789abcdef");
    }
}

// What a callback has delivered during one exchange. The mutex is needed because the callback may
// run on another thread while the test looks at the fields. A test must keep the object alive
// until delivery has ended.
struct Collected
{
    bool mime = false;
    std::mutex m;
    std::string bytes;
    std::vector<std::string> parts;
    std::vector<std::string> names;
    std::vector<unsigned> ends;
};

// Sorts each call by its arguments: a status other than 0 is recorded as an end, a block of the
// size of a part structure is a multipart part, and the rest is appended as body bytes. The data
// is copied at once, so no pointer into the library is kept.
void Collect(void* data, unsigned len, unsigned status, void* user)
{
    auto* c = (Collected*)user;
    std::lock_guard<std::mutex> lk(c->m);
    if (status != 0) {
        c->ends.push_back(status);
    } else if (c->mime && len == sizeof(LANYX_HTTP_MIME_PART)) {
        auto* p = (LANYX_HTTP_MIME_PART*)data;
        c->parts.emplace_back(p->pContent, p->dwContentLen);
        c->names.push_back(p->szName);
    } else if (data != nullptr) {
        c->bytes.append((const char*)data, len);
    }
}

TEST_F(HttpClient, MultipartReplyReachesTheCallbackPartByPart)
{
    Collected c;
    c.mime = true;
    Result r = Exchange(h, s_py->Url("/multipart"), LANYX_HTTP_METHOD_GET, 0, Collect, &c, 0);
    ASSERT_TRUE(r.ok) << r.error;
    // In this form the exchange can return before the parts have been delivered, so the test waits
    // for an end status. Checking earlier could find too few parts.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { std::lock_guard<std::mutex> lk(c.m); return !c.ends.empty(); }, 5000));
    std::lock_guard<std::mutex> lk(c.m);
    ASSERT_EQ(c.parts.size(), 3u);
    EXPECT_EQ(c.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(c.parts[0], "first part");
    std::string bin;
    // Four rounds of all 256 byte values make 1024 bytes, so the part contains zeros, line ends
    // and dashes that must not be taken for the end of the part.
    for (int k = 0; k < 4; ++k) for (int i = 0; i < 256; ++i) bin += (char)i;
    EXPECT_EQ(c.parts[1], bin);
    EXPECT_EQ(c.parts[2], "third");
}

TEST_F(HttpClient, PlainCallbackSeesEveryPieceAndTheBodyIsReturned)
{
    Collected c;
    // With the plain flag the pieces are checked directly after the call without a wait, so
    // delivery has to be complete when the exchange returns.
    Result r = Exchange(h, s_py->Url("/close-body?n=10000"), LANYX_HTTP_METHOD_GET, 0, Collect, &c, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, Pattern(10000, 3));
    EXPECT_EQ(c.bytes, Pattern(10000, 3));
}

TEST_F(HttpClient, CallbackFormsEndAReplyWithoutBodyAtItsHead)
{
    SetU32(h, ENUM_HTTP_RECV_TIMEOUT, 3000);
    Result first = Exchange(h, s_py->Url("/port"));
    ASSERT_TRUE(first.ok) << first.error;
    for (unsigned char plain : {0, 1}) {
        for (const char* path : {"/raw?case=204", "/raw?case=304-length"}) {
            SCOPED_TRACE(std::string(path) + (plain ? " plain" : " receiver"));
            Collected c;
            Result r = Exchange(h, s_py->Url(path), LANYX_HTTP_METHOD_GET, 0, Collect, &c, plain);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.status, strstr(path, "204") ? 204u : 304u);
            // No receiver is left waiting for a body: the next exchange goes at once, on the same link.
            Result next = Exchange(h, s_py->Url("/port"));
            ASSERT_TRUE(next.ok) << next.error;
            EXPECT_EQ(next.body, first.body);
            std::lock_guard<std::mutex> lk(c.m);
            // Neither form may report body bytes for a reply that ends at its head.
            EXPECT_EQ(c.bytes, "");
        }
    }
}

TEST_F(HttpClient, ChunkedReplyReachesThePlainCallbackWhole)
{
    // 9 MiB in chunks of changing sizes, then a reply whose chunks arrive byte by byte, on one link.
    const size_t n = 9u << 20;
    Collected c;
    Result r = Exchange(h, s_py->Url("/chunked-big?n=" + std::to_string(n)), LANYX_HTTP_METHOD_GET, 0, Collect, &c, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ResponseField(h, "Transfer-Encoding"), "chunked");
    std::string want = Pattern(n, 13);
    EXPECT_EQ(c.bytes.size(), n);
    // Compared as a truth value, so that a mismatch does not print two strings of 9437184 bytes
    // each.
    EXPECT_TRUE(c.bytes == want);
    EXPECT_TRUE(r.body == want);
    // The plain form signals its end by returning, so no call with an end status is expected.
    EXPECT_TRUE(c.ends.empty());
    Collected d;
    r = Exchange(h, s_py->Url("/chunked"), LANYX_HTTP_METHOD_GET, 0, Collect, &d, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(d.bytes, "hello chunked " + std::string(5000, 'x') + "world");
    EXPECT_EQ(r.body, d.bytes);
}

TEST_F(HttpClient, SlowResetAndHostileServersFailClearly)
{
    SetU32(h, ENUM_HTTP_RECV_TIMEOUT, 1500);
    auto t0 = std::chrono::steady_clock::now();
    Result slow = Exchange(h, s_py->Url("/slow?s=4"));
    double ms = LanyxTest::MsSince(t0);
    EXPECT_FALSE(slow.ok);
    EXPECT_EQ(slow.error, (unsigned)LANYX_ERR_HTTP_TIMEOUT);
    // The time-out is 1500 ms: the lower limit leaves 100 ms for timer slack, and the upper one
    // stays below the four seconds asked for in the URL, so the client must have given up by
    // itself.
    EXPECT_GE(ms, 1400);
    EXPECT_LT(ms, 3900);

    Result reset = Exchange(h, s_py->Url("/reset"));
    EXPECT_FALSE(reset.ok);
    EXPECT_NE(reset.error, 0u);

    // An error of 0 in the table means that any error other than 0 is accepted; the other cases
    // must report exactly the number given.
    struct Case { const char* path; unsigned error; } cases[] = {
        {"/hostile-cl-max", 43}, {"/hostile-cl-huge", 43}, {"/hostile-cl-text", 11}, {"/hostile-chunk-overflow", 11},
        {"/hostile-long-header", 43}, {"/hostile-not-http", 11}, {"/hostile-nul-head", 11}, {"/hostile-chunk-big", 0},
    };
    long rss0 = RssKb();
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto t1 = std::chrono::steady_clock::now();
        Result r = Exchange(h, s_py->Url(c.path));
        EXPECT_FALSE(r.ok);
        if (c.error) {
            EXPECT_EQ(r.error, c.error);
        } else {
            EXPECT_NE(r.error, 0u);
        }
        EXPECT_LT(LanyxTest::MsSince(t1), 4000);
    }
    // Nothing announced by the hostile heads was allocated.
    EXPECT_LT(RssKb() - rss0, 32 * 1024);
    // The handle still works afterwards.
    Result ok = Exchange(h, s_nginx->Url("/small.bin"));
    EXPECT_TRUE(ok.ok);
    // A larger maximum accepts the length (the peer then sends nothing).
    int g = NET_HTTPCLIENT_Create();
    // 0x8000000 is 128 MiB. The same URL was refused with error 43 under the default limit; now
    // the length passes and the exchange ends in the receive time-out.
    SetU32(g, ENUM_HTTP_RECV_BODY_SIZE, 0x8000000);
    SetU32(g, ENUM_HTTP_RECV_TIMEOUT, 300);
    Result big = Exchange(g, s_py->Url("/hostile-cl-max"));
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.error, (unsigned)LANYX_ERR_HTTP_TIMEOUT);
    NET_HTTPCLIENT_Destroy(g);
}

// The multipart body exactly as the client must have written it.
std::string ExpectedUpload(const std::string& boundary, const std::vector<LANYX_MIME_UNIT>& units, const std::vector<std::string>& contents)
{
    std::string s;
    for (size_t i = 0; i < units.size(); ++i) {
        const LANYX_MIME_UNIT& u = units[i];
        std::string path = u.szFilePath;
        // Keeps what follows the last slash, so a path ending in /part.bin gives part.bin. An
        // empty path gives an empty name, and the part for memory data then has no filename
        // attribute.
        std::string file = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
        s += "--" + boundary + "\r\n";
        s += "Content-Disposition: form-data; name=\"" + std::string(u.szName) + "\"";
        if (!file.empty()) s += "; filename=\"" + file + "\"";
        s += "\r\nContent-Type: " + std::string(u.szContentType) + "\r\n";
        s += "Content-Length: " + std::to_string(contents[i].size()) + "\r\n\r\n";
        s += contents[i] + "\r\n";
    }
    return s + "--" + boundary + "--\r\n";
}

TEST_F(HttpClient, MultipartUploadArrivesByteForByte)
{
    std::string file = s_py->dir + "/part.bin";
    std::string fileData = Pattern(1000000, 11);
    WriteWholeFile(file, fileData);
    std::string mem = "{\"k\": \"memory part\"}";
    std::vector<LANYX_MIME_UNIT> units(2);
    // Zeroing first ends the copied strings and leaves szFilePath empty and byIsFile 0 in the
    // memory part.
    memset(units.data(), 0, sizeof(LANYX_MIME_UNIT) * 2);
    strcpy(units[0].szContentType, "application/json");
    strcpy(units[0].szName, "meta");
    units[0].pData = (char*)mem.data();
    units[0].dwDataLen = (unsigned)mem.size();
    strcpy(units[1].szContentType, "application/octet-stream");
    strcpy(units[1].szName, "file");
    snprintf(units[1].szFilePath, sizeof(units[1].szFilePath), "%s", file.c_str());
    units[1].byIsFile = 1;
    ASSERT_TRUE(NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_MIME_BODY, nullptr, 0, units.data(), (unsigned)(sizeof(LANYX_MIME_UNIT) * 2)));
    // SetParam writes the size of the file back into the caller's array, although the test never
    // filled that field.
    EXPECT_EQ(units[1].dwDataLen, 1000000u);
    Result r = Exchange(h, s_py->Url("/upload"), LANYX_HTTP_METHOD_POST);
    ASSERT_TRUE(r.ok) << r.error;
    std::string head = ReadWholeFile(s_py->dir + "/upload.head");
    size_t b = head.find("boundary=");
    ASSERT_NE(b, std::string::npos);
    // Skips the nine characters of "boundary=" and takes a boundary of 36 characters. The boundary
    // is read from the request because the client chooses it.
    std::string boundary = head.substr(b + 9, 36);
    std::string want = ExpectedUpload(boundary, units, {mem, fileData});
    std::string got = ReadWholeFile(s_py->dir + "/upload.bin");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    // The announced length has to cover the whole body, including the part heads and the closing
    // boundary.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(want.size())), std::string::npos);

    // The same file as a plain body.
    int g = NET_HTTPCLIENT_Create();
    ASSERT_TRUE(NET_HTTPCLIENT_SetParam(g, ENUM_HTTP_BODY_WITH_FILEPATH, nullptr, 0, (void*)file.c_str(), (unsigned)file.size()));
    Result f = Exchange(g, s_py->Url("/upload"), LANYX_HTTP_METHOD_PUT);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_TRUE(ReadWholeFile(s_py->dir + "/upload.bin") == fileData);
    NET_HTTPCLIENT_Destroy(g);
}

TEST_F(HttpClient, AsynchronousExchange)
{
    Result a = Exchange(h, s_nginx->Url("/small.bin"), LANYX_HTTP_METHOD_GET, 1);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.body, "0123456789abcdef");
    Result l = Exchange(h, s_nginx->Url("/large.bin"), LANYX_HTTP_METHOD_GET, 1);
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_TRUE(l.body == s_nginx->File("large.bin"));
    Result z = Exchange(h, s_nginx->Url("/big.txt"), LANYX_HTTP_METHOD_GET, 1);
    ASSERT_TRUE(z.ok) << z.error;
    EXPECT_TRUE(z.body == s_nginx->File("big.txt"));

    int g = NET_HTTPCLIENT_Create();
    SetUser(g);
    unsigned v = LANYX_HTTP_AUTHEN_DIGEST;
    ASSERT_TRUE(NET_HTTPCLIENT_SetParam(g, ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &v, 4));
    // 7 is the length of the text without its terminating zero. The body goes with the digest
    // request, so the exchange has to succeed with a body as well.
    ASSERT_TRUE(NET_HTTPCLIENT_SetParam(g, ENUM_HTTP_BODY, nullptr, 0, (void*)"{\"a\":1}", 7));
    Result d = Exchange(g, s_py->Url("/digest?alg=MD5&qop=auth"), LANYX_HTTP_METHOD_POST, 1);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.body, "ok digest MD5");
    // A HEAD answer is computed over the method HEAD (the server checks the response).
    int hd = NET_HTTPCLIENT_Create();
    SetUser(hd);
    ASSERT_TRUE(NET_HTTPCLIENT_SetParam(hd, ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &v, 4));
    Result head = Exchange(hd, s_py->Url("/digest?alg=MD5&qop=auth"), LANYX_HTTP_METHOD_HEAD);
    EXPECT_TRUE(head.ok) << head.error;
    EXPECT_EQ(head.status, 200u);
    NET_HTTPCLIENT_Destroy(hd);
    SetU32(g, ENUM_HTTP_RECV_TIMEOUT, 800);
    auto t0 = std::chrono::steady_clock::now();
    Result s = Exchange(g, s_py->Url("/slow?s=3"), LANYX_HTTP_METHOD_GET, 1);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, (unsigned)LANYX_ERR_HTTP_TIMEOUT);
    EXPECT_LT(LanyxTest::MsSince(t0), 2500);
    // The previous exchange was given up before its answer came. This one must return its own
    // reply and not the late one of /slow.
    Result after = Exchange(g, s_py->Url("/host"), LANYX_HTTP_METHOD_GET, 1);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.body, "127.0.0.1:" + std::to_string(s_py->port));
    NET_HTTPCLIENT_Destroy(g);
}

TEST_F(HttpClient, StopEndsARunningExchangeAndLaterOnes)
{
    SetU32(h, ENUM_HTTP_RECV_TIMEOUT, 8000);
    // Stop has to come from a second thread, since the main thread is inside the exchange. The
    // delay of 300 ms lets the exchange start first.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(NET_HTTPCLIENT_Stop(h));
    });
    auto t0 = std::chrono::steady_clock::now();
    Result r = Exchange(h, s_py->Url("/slow?s=5"), LANYX_HTTP_METHOD_GET, 0, nullptr, nullptr, 0, 1);
    double ms = LanyxTest::MsSince(t0);
    // Joined before the first ASSERT, because returning from the test with a joinable thread would
    // end the program.
    t.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, (unsigned)LANYX_ERR_NO_MEMBER) << "a stopped exchange names its failure";
    // The limit lies below both the five seconds of the slow reply and the receive time-out of
    // 8000 ms, so only the stop can have ended the exchange this early.
    EXPECT_LT(ms, 2500);
    // A success on another handle leaves 0 behind; the stopped handle's failure replaces it.
    int other = NET_HTTPCLIENT_Create();
    ASSERT_GE(other, 0);
    for (unsigned async : {0u, 1u})
    {
        Result ok = Exchange(other, s_nginx->Url("/small.bin"));
        EXPECT_TRUE(ok.ok) << ok.error;
        EXPECT_EQ(LANYX_GetLastError(), (unsigned)LANYX_ERR_SUCC);
        Result later = Exchange(h, s_nginx->Url("/small.bin"), LANYX_HTTP_METHOD_GET, async);
        EXPECT_FALSE(later.ok) << "the asynchronous form stays stopped too: " << async;
        EXPECT_EQ(later.error, (unsigned)LANYX_ERR_NO_MEMBER) << async;
    }
    NET_HTTPCLIENT_Destroy(other);
}

TEST_F(HttpClient, ShortFormAndExportedClass)
{
    char buf[64] = {0};
    char head[1024] = {0};
    std::string url = s_nginx->Url("/small.bin");
    LANYX_HTTP_SHORT_EXCHANGE s;
    memset(&s, 0, sizeof(s));
    s.lpReqUrl = (char*)url.c_str();
    s.dwReqUrlLen = (unsigned)url.size();
    // In the short form the caller supplies the buffers for body and head, and dwOutBufLen gives
    // the capacity. The number of bytes received comes back in dwRecvLen.
    s.lpOutBuf = buf;
    s.dwOutBufLen = sizeof(buf);
    s.lpHeadBuf = head;
    s.dwHeadBufLen = sizeof(head);
    {
        CQZHttpClient client;
        EXPECT_EQ(client.ShortLinkExchange(&s), 200);
        EXPECT_EQ(std::string(buf, s.dwRecvLen), "0123456789abcdef");
        EXPECT_EQ(std::string(head).substr(0, 15), "HTTP/1.1 200 OK");
        // Four bytes cannot hold the sixteen of the file, so the call must fail instead of
        // returning a shortened body. The capacity is set back before the next exchange.
        s.dwOutBufLen = 4;
        EXPECT_EQ(client.ShortLinkExchange(&s), -1);
        EXPECT_EQ(LANYX_GetLastError(), 17u);
        CQZHttpClient other;
        other = client;   // both hold one handle now
        s.dwOutBufLen = sizeof(buf);
        EXPECT_EQ(other.ShortLinkExchange(&s), 200);
        EXPECT_TRUE(other.SetHttpParam(ENUM_HTTP_PARAM, (void*)"X-A", 3, (void*)"1", 1));
    }
    EXPECT_EQ(LANYX_ShortLinkExchange(h, nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    // No handle with this number has been created, so the call has to fail even though the
    // exchange structure is usable.
    EXPECT_EQ(LANYX_ShortLinkExchange(4000000, &s), -1);
}

TEST_F(HttpClient, PackageQuery)
{
    LANYX_PACKAGE_COND c;
    memset(&c, 0, sizeof(c));
    // The structure carries its own size, which the library checks: the last query sets 1024 and
    // is refused with error 17.
    c.dwSize = sizeof(c);
    c.wPort = (unsigned short)s_py->port;
    strcpy(c.szServerAddr, "127.0.0.1");
    struct Case { const char* code; int ret; unsigned error; const char* url; } cases[] = {
        {"QZ-1000", 1, 0, "http://pkg.example/QZ-1000.bin"}, {"none", 0, 29, "keep"}, {"zero", 0, 11, "keep"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.code);
        snprintf(c.szFirmwareCode, sizeof(c.szFirmwareCode), "%s", k.code);
        LANYX_PACKAGE_INFO info;
        memset(&info, 0, sizeof(info));
        // Known texts are put in first to see which fields are written. A failed query must leave
        // the address as "keep", and the version must stay "host" even when the query succeeds.
        strcpy(info.szPackageUrl, "keep");
        strcpy(info.szVersion, "host");
        EXPECT_EQ(LANYX_GetPakageInfo(&c, &info), k.ret);
        EXPECT_EQ(LANYX_GetLastError(), k.error);
        EXPECT_STREQ(info.szPackageUrl, k.url);
        EXPECT_STREQ(info.szVersion, "host");
    }
    c.dwSize = 1024;
    LANYX_PACKAGE_INFO info;
    EXPECT_EQ(LANYX_GetPakageInfo(&c, &info), 0);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    std::string log = PyLog();
    // The peer's log shows the request from the server's side: the firmware code that arrived and
    // the content type it was sent with.
    EXPECT_NE(log.find("PKG QZ-1000 application/x-www-form-urlencoded"), std::string::npos) << log;
}

} // namespace
