// HTTP client session internals: URL parsing, the request head table, the
// parameter calls, multipart lengths and pieces, the response-head and chunk
// readers, Digest answers and buffer growth.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "httpclient/http_client_response.h"
#include "httpclient/http_client_session.h"
#include "pellum_crypto.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "test_support.h"

using Ostrix::CHttpClientSession;

namespace {

class Session : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void SetUp() override
    {
        s = new (-1) CHttpClientSession();
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->Start(nullptr));
    }
    void TearDown() override { delete s; }
    std::vector<std::string> Heads()
    {
        std::vector<std::string> v;
        for (unsigned i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) v.push_back(s->HeadLine(i));
        return v;
    }
    BOOL Set(unsigned code, const void* name, unsigned nameLen, const void* value, unsigned valueLen)
    {
        return s->SetHttpParam(code, (void*)name, nameLen, (void*)value, valueLen);
    }
    CHttpClientSession* s = nullptr;
};

TEST_F(Session, ParseUrlTakesAddressPortPathAndRequestLine)
{
    struct Case { const char* url; unsigned char encode; bool ok; unsigned error; const char* addr; unsigned port; const char* line; };
    Case cases[] = {
        {"http://10.0.0.1:8080/x?y=1", 0, true, 0, "10.0.0.1", 8080, "GET /x?y=1 HTTP/1.1\r\n"},
        {"https://[::1]:8443/a", 0, true, 0, "::1", 8443, "GET /a HTTP/1.1\r\n"},
        {"https://[::1]/", 0, true, 0, "::1", 443, "GET / HTTP/1.1\r\n"},
        {"http://127.0.0.1/", 0, true, 0, "127.0.0.1", 80, "GET / HTTP/1.1\r\n"},
        {"http://127.0.0.1/a b%+\xc3\xa9", 0, true, 0, "127.0.0.1", 80, "GET /a%20b%25%2B%C3%A9 HTTP/1.1\r\n"},
        {"http://127.0.0.1/a b", 1, true, 0, "127.0.0.1", 80, "GET /a b HTTP/1.1\r\n"},
        {"http://127.0.0.1/a", 2, false, 17, nullptr, 0, nullptr},
        {"http://127.0.0.1", 0, false, 17, nullptr, 0, nullptr},
        {"ftp://127.0.0.1/", 0, false, 17, nullptr, 0, nullptr},
        {"http://127.0.0.1:99999/", 0, false, 17, nullptr, 0, nullptr},
        {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", 0,
         false, 43, nullptr, 0, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        Pellum_SetLastError(0);
        BOOL ok = s->ParseUrl(c.url, c.encode);
        EXPECT_EQ(ok, c.ok ? TRUE : FALSE);
        if (!c.ok) {
            EXPECT_EQ(Pellum_GetLastError(), c.error);
            continue;
        }
        EXPECT_STREQ(s->IPAddr(), c.addr);
        EXPECT_EQ(s->Port(), c.port);
        EXPECT_STREQ(s->RequestLine(), c.line);
    }
    // A path that does not fit the request line is refused whole.
    std::string longUrl = "http://127.0.0.1/" + std::string(2040, 'p');
    EXPECT_FALSE(s->ParseUrl(longUrl.c_str(), 1));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    EXPECT_STREQ(s->RequestLine(), "GET /a b HTTP/1.1\r\n");   // the last accepted URL's
}

TEST_F(Session, HostLineFollowsTheServer)
{
    ASSERT_TRUE(s->ParseUrl("http://127.0.0.1:81/a", 0));
    EXPECT_EQ(Heads()[1], "Host: 127.0.0.1:81\r\n");
    ASSERT_TRUE(s->ParseUrl("http://127.0.0.1:81/b", 0));
    EXPECT_EQ(Heads()[1], "Host: 127.0.0.1:81\r\n");
    ASSERT_TRUE(s->ParseUrl("http://[::1]:82/c", 0));
    EXPECT_EQ(Heads()[1], "Host: [::1]:82\r\n");
    EXPECT_EQ(Heads()[2], "");
}

TEST_F(Session, HeadTableKeepsOrderAndRefusesAFullTable)
{
    EXPECT_EQ(Heads()[0], "Accept-Encoding: gzip\r\n");
    for (int i = 1; i < 15; ++i) {
        std::string n = "X-" + std::to_string(i);
        ASSERT_TRUE(Set(ENUM_HTTP_PARAM, n.c_str(), (unsigned)n.size(), "v", 1));
    }
    EXPECT_TRUE(Set(ENUM_HTTP_PARAM, "X-16", 4, "v", 1));   // full: accepted, nothing stored
    for (auto& h : Heads()) EXPECT_EQ(h.find("X-16"), std::string::npos);
    EXPECT_TRUE(Set(ENUM_HTTP_PARAM, "X-2", 3, nullptr, 0));
    auto h = Heads();
    EXPECT_EQ(h[1], "X-1: v\r\n");
    EXPECT_EQ(h[2], "X-3: v\r\n");
    EXPECT_EQ(h[14], "");
    EXPECT_TRUE(Set(ENUM_HTTP_PARAM, "X-1", 3, "w", 1));   // replaced in place
    EXPECT_EQ(Heads()[1], "X-1: w\r\n");
    // Lines that would break the head are refused.
    EXPECT_FALSE(Set(ENUM_HTTP_PARAM, "X-Bad", 5, "a\r\nInjected: 1", 14));
    EXPECT_FALSE(Set(ENUM_HTTP_PARAM, std::string(63, 'n').c_str(), 63, "v", 1));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    std::string longValue(4092, 'v');
    EXPECT_FALSE(Set(ENUM_HTTP_PARAM, "X-L", 3, longValue.c_str(), (unsigned)longValue.size()));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    char v[32];
    EXPECT_TRUE(s->GetHttpParam(ENUM_HTTP_REQ_HEAD, (void*)"X-1", 3, v, 3));   // "w\r\n" exactly
    EXPECT_STREQ(v, "w");
    EXPECT_FALSE(s->GetHttpParam(ENUM_HTTP_REQ_HEAD, (void*)"X-1", 3, v, 2));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    EXPECT_FALSE(s->GetHttpParam(ENUM_HTTP_RESPONSE_HEAD, (void*)"Server", 6, v, sizeof(v)));
    EXPECT_EQ(Pellum_GetLastError(), 12u);
}

TEST_F(Session, ParameterChecks)
{
    unsigned u1 = 1, u5 = 5, big = 0x20000001, mib = 1 << 20, more = 0x8000000;
    unsigned char d4 = 4, d2 = 2;
    struct Case { unsigned code; const void* value; unsigned len; bool ok; };
    Case cases[] = {
        {ENUM_HTTP_VER, &u1, 4, true}, {ENUM_HTTP_VER, &u5, 4, false}, {ENUM_HTTP_VER, &u1, 5, false},
        {ENUM_HTTP_AUTHEN_MODE, &u5, 4, false}, {ENUM_HTTP_RECV_BODY_SIZE, &big, 4, false}, {ENUM_HTTP_RECV_BODY_SIZE, &mib, 4, true},
        {ENUM_HTTP_CONNECT_TIMEOUT, &u1, 2, false}, {ENUM_HTTP_DIGEST_MODE, &d4, 1, false}, {4, &u1, 4, false}, {17, &u1, 4, false},
        {24, &u1, 4, false}, {ENUM_HTTP_ALPN_PROTO, "\x02h2", 3, true}, {ENUM_HTTP_LOCAL_IP, "127.0.0.1", 9, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.code);
        Pellum_SetLastError(0);
        EXPECT_EQ(Set(c.code, nullptr, 0, c.value, c.len), c.ok ? TRUE : FALSE);
        if (!c.ok) {
            EXPECT_EQ(Pellum_GetLastError(), 17u);
        }
    }
    EXPECT_EQ(s->AuthenMode(), 0);   // set back after the refused 5
    EXPECT_EQ(s->DigestMode(), 4);   // kept although refused
    EXPECT_EQ(s->MaxBodyLen(), 0x4000000u);
    EXPECT_TRUE(Set(ENUM_HTTP_RECV_BODY_SIZE, nullptr, 0, &more, 4));
    EXPECT_EQ(s->MaxBodyLen(), 0x8000000u);
    EXPECT_TRUE(Set(ENUM_HTTP_DIGEST_MODE, nullptr, 0, &d2, 1));
    std::string user(481, 'u');
    EXPECT_FALSE(Set(ENUM_HTTP_USER, user.c_str(), 481, "p", 1));
    LANYX_HTTP_CERTIFICATE cert;
    memset(&cert, 0, sizeof(cert));
    cert.byVerifyMode = 1;
    cert.pUserCertificateFile = (char*)"c.pem";
    cert.pUserPrivateKeyFile = (char*)"k.pem";
    EXPECT_FALSE(Set(ENUM_HTTP_CERTIFICATE, nullptr, 0, &cert, sizeof(cert)));   // no CA file
    cert.pCACertificateFile = (char*)"ca.pem";
    EXPECT_TRUE(Set(ENUM_HTTP_CERTIFICATE, nullptr, 0, &cert, sizeof(cert)));
    EXPECT_FALSE(Set(ENUM_HTTP_CERTIFICATE, nullptr, 0, &cert, 48));
}

TEST_F(Session, MemoryBodySetsItsLines)
{
    ASSERT_TRUE(Set(ENUM_HTTP_BODY, nullptr, 0, "{\"a\":1}", 7));
    auto h = Heads();
    EXPECT_EQ(h[1], "Content-Type: application/json\r\n");
    EXPECT_EQ(h[2], "Content-Length: 7\r\n");
    ASSERT_TRUE(Set(ENUM_HTTP_BODY, nullptr, 0, "<x/>", 4));
    EXPECT_EQ(Heads()[1], "Content-Type: application/json\r\n");   // an existing line stays
    EXPECT_EQ(Heads()[2], "Content-Length: 4\r\n");
    ASSERT_TRUE(Set(ENUM_HTTP_BODY, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Heads()[2], "");
}

TEST_F(Session, MultipartLengthsAndPieces)
{
    LANYX_MIME_UNIT u[2];
    memset(u, 0, sizeof(u));
    strcpy(u[0].szName, "a");
    strcpy(u[0].szContentType, "text/plain");
    u[0].pData = (char*)"hello";
    u[0].dwDataLen = 5;
    ASSERT_TRUE(Set(ENUM_HTTP_MIME_BODY, nullptr, 0, u, sizeof(LANYX_MIME_UNIT)));
    ASSERT_EQ(strlen(s->Boundary()), 36u);
    EXPECT_EQ(s->CalcMimePartLen(&s->MimeList()[0], 36), 136);
    EXPECT_EQ(s->CalcMimeBodyLen(s->MimeList(), 1, 36), 136 + 42);
    u32 len = 0;
    ZEM_FILE hf = ZEM_INVALID_FILE;
    ASSERT_EQ(s->GetNextMimeData(&len, &hf), 1);
    std::string b = s->Boundary();
    EXPECT_EQ(std::string((char*)s->ReqBody(), len), "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain\r\n"
                                                      "Content-Length: 5\r\n\r\nhello\r\n");
    EXPECT_EQ(len, 136u);
    ASSERT_EQ(s->GetNextMimeData(&len, &hf), 2);
    EXPECT_EQ(std::string((char*)s->ReqBody(), len), "--" + b + "--\r\n");

    // A file of 1,000,000 bytes: a full first piece, then the rest and CR LF.
    std::string dir = LanyxTest::MakeTempDir("lanyx_httpc_mime");
    std::string path = dir + "/f.bin";
    LanyxTest::WriteWholeFile(path, std::string(1000000, 'f'));
    memset(&u[1], 0, sizeof(u[1]));
    strcpy(u[1].szName, "file");
    strcpy(u[1].szContentType, "application/octet-stream");
    snprintf(u[1].szFilePath, sizeof(u[1].szFilePath), "%s", path.c_str());
    u[1].byIsFile = 1;
    ASSERT_TRUE(Set(ENUM_HTTP_MIME_BODY, nullptr, 0, &u[1], sizeof(LANYX_MIME_UNIT)));
    ASSERT_EQ(s->GetNextMimeData(&len, &hf), 1);
    EXPECT_EQ(len, 512000u);
    u32 total = len;
    ASSERT_EQ(s->GetNextMimeData(&len, &hf), 1);
    EXPECT_EQ(std::string((char*)s->ReqBody() + len - 2, 2), "\r\n");
    total += len;
    ASSERT_EQ(s->GetNextMimeData(&len, &hf), 2);
    total += len;
    EXPECT_EQ((i64)total, s->CalcMimeBodyLen(s->MimeList(), 1, 36));

    // Both switches drop their lines from the head and from the lengths.
    ASSERT_TRUE(Set(ENUM_HTTP_MIME_NO_CONTENT_LENGTH, nullptr, 0, nullptr, 0));
    ASSERT_TRUE(Set(ENUM_HTTP_MIME_NO_CONTENT_TYPE, nullptr, 0, nullptr, 0));
    ASSERT_TRUE(Set(ENUM_HTTP_MIME_BODY, nullptr, 0, u, sizeof(LANYX_MIME_UNIT)));
    EXPECT_EQ(s->CalcMimePartLen(&s->MimeList()[0], 36), 36 + 5 + 8 + 1 + 41);
    ASSERT_EQ(s->GetNextMimeData(&len, &hf), 1);
    EXPECT_EQ(std::string((char*)s->ReqBody(), len), "--" + std::string(s->Boundary()) + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhello\r\n");

    // A memory part of the buffer size or more goes in pieces like a file.
    std::string large = LanyxTest::RunCommand("head -c 600000 /dev/urandom | base64 -w0").substr(0, 600000);
    ASSERT_EQ(large.size(), 600000u);
    u[0].pData = (char*)large.data();
    u[0].dwDataLen = (unsigned)large.size();
    ASSERT_TRUE(Set(ENUM_HTTP_MIME_BODY, nullptr, 0, u, sizeof(LANYX_MIME_UNIT)));
    std::string sent;
    for (int r = 1; r == 1;) {
        r = s->GetNextMimeData(&len, &hf);
        ASSERT_NE(r, 0);
        EXPECT_LE(len, 512000u);
        sent.append((char*)s->ReqBody(), len);
    }
    std::string head = "--" + std::string(s->Boundary()) + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
    EXPECT_TRUE(sent == head + large + "\r\n--" + s->Boundary() + "--\r\n");
    EXPECT_EQ((i64)sent.size(), s->CalcMimeBodyLen(s->MimeList(), 1, 36));

    // A memory part just below the buffer size does not fit with its head.
    std::string big(511990, 'm');
    u[0].pData = (char*)big.data();
    u[0].dwDataLen = (unsigned)big.size();
    ASSERT_TRUE(Set(ENUM_HTTP_MIME_BODY, nullptr, 0, u, sizeof(LANYX_MIME_UNIT)));
    EXPECT_EQ(s->GetNextMimeData(&len, &hf), 0);
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    // A missing file is refused when the parts are set.
    strcpy(u[1].szFilePath, "/nonexistent/lanyx");
    EXPECT_FALSE(Set(ENUM_HTTP_MIME_BODY, nullptr, 0, &u[1], sizeof(LANYX_MIME_UNIT)));
    EXPECT_EQ(Pellum_GetLastError(), 35u);
    EXPECT_FALSE(Set(ENUM_HTTP_BODY_WITH_FILEPATH, nullptr, 0, "/nonexistent/lanyx", 18));
    EXPECT_EQ(Pellum_GetLastError(), 35u);
    LanyxTest::RemoveTree(dir);
}

TEST(HttpClientResponse, HeadReader)
{
    struct Case { const char* head; unsigned complete; long long len; unsigned chunked, toClose, close, statusOk; };
    Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello", 1, 5, 0, 0, 0, 1},
        {"HTTP/1.1 200 OK\r\ncontent-length:  12 \r\n\r\n", 1, 12, 0, 1, 0, 1},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", 1, -1, 1, 1, 1, 1},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", 1, -1, 0, 1, 0, 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 1, HTTP_CLIENT_LEN_OVERFLOW, 0, 1, 0, 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", 1, 9223372036854775807ll, 0, 1, 0, 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 1, HTTP_CLIENT_LEN_INVALID, 0, 1, 0, 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", 1, HTTP_CLIENT_LEN_INVALID, 0, 1, 0, 1},
        {"SSH-2.0-OpenSSH\r\n\r\n", 1, -1, 0, 1, 0, 0},
        {"HTTP/1.1 200 OK\r\nX-Note: Content-Length: 7\r\n", 0, -1, 0, 1, 0, 0},
        // Fields are read from the head alone, names and Connection tokens without regard to case.
        {"HTTP/1.1 200 OK\r\nContent-Length: 17\r\nCONNECTION: Keep-Alive\r\n\r\nConnection: close\r\n", 1, 17, 0, 0, 0, 1},
        {"HTTP/1.1 200 OK\r\nConnection: Upgrade, close\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", 1, -1, 1, 1, 1, 1},
        {"HTTP/1.1 200 OK\r\nX-Connection: close\r\nConnection: keep-alive-ish\r\n\r\n", 1, -1, 0, 1, 0, 1},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n", 0, -1, 0, 1, 1, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.head);
        HTTP_CLIENT_HEAD_INFO i;
        HttpClient_ParseHead(c.head, (u32)strlen(c.head), &i);
        EXPECT_EQ(i.bComplete, c.complete);
        EXPECT_EQ(i.iContentLen, c.len);
        EXPECT_EQ(i.bChunked, c.chunked);
        EXPECT_EQ(i.bReadToClose, c.toClose);
        EXPECT_EQ(i.bCloseLink, c.close);
        EXPECT_EQ(i.bStatusLineOk, c.statusOk);
    }
    // Status, interim replies and replies that end at their head.
    struct Status { const char* head; unsigned status, interim, noBody; };
    Status st[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n", 100, 1, 1},
        {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", 103, 1, 1},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", 101, 0, 1},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, 0, 1},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n", 304, 0, 1},
        {"HTTP/1.1 200\r\n\r\n", 200, 0, 0},
        {"HTTP/1.1 2040 X\r\n\r\n", 0, 0, 0},
    };
    for (auto& c : st) {
        SCOPED_TRACE(c.head);
        HTTP_CLIENT_HEAD_INFO i;
        HttpClient_ParseHead(c.head, (u32)strlen(c.head), &i);
        EXPECT_EQ(i.dwStatus, c.status);
        EXPECT_EQ(i.bInterim, c.interim);
        EXPECT_EQ(i.bNoBody, c.noBody);
    }
    // The Content-Encoding line the value is read from: the first one at the start of a CR LF line, in the head.
    struct Enc { const char* head; unsigned at; };
    Enc enc[] = {
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", 17},
        {"HTTP/1.1 200 OK\r\nX-A: b\ncontent-encoding: gzip\r\nContent-Encoding: br\r\n\r\n", 48},
        {"HTTP/1.1 200 OK\r\nX-Content-Encoding: gzip\r\nContent-Encoding : gzip\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\n\r\nContent-Encoding: gzip\r\n", 0},
    };
    for (auto& c : enc) {
        SCOPED_TRACE(c.head);
        HTTP_CLIENT_HEAD_INFO i;
        HttpClient_ParseHead(c.head, (u32)strlen(c.head), &i);
        EXPECT_EQ(i.dwEncodingAt, c.at);
    }
    // The blank line is found from where the last search stopped, across the pieces it came in.
    const char* h = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\n";
    for (u32 cut = 0; cut <= 24; ++cut) {
        EXPECT_EQ(HttpClient_FindHeadEnd(h, 24, cut), 0u) << cut;
        EXPECT_EQ(HttpClient_FindHeadEnd(h, 25, cut), 25u) << cut;
        EXPECT_EQ(HttpClient_FindHeadEnd(h, 35, cut), 25u) << cut;
    }
}

TEST(HttpClientResponse, ChunkReader)
{
    struct Case { std::string body; int state; const char* decoded; };
    Case cases[] = {
        {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n", HTTP_CHUNK_COMPLETE, "hello world"},
        {"3\r\nabc\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n", HTTP_CHUNK_COMPLETE, "abc"},
        {"3\r\nabc\r\n0\r\n", HTTP_CHUNK_NEED_MORE, nullptr},
        {"a\r\n0123", HTTP_CHUNK_NEED_MORE, nullptr},
        {"FFFFFFFFFFFFFFFFFFFF\r\nabc\r\n", HTTP_CHUNK_MALFORMED, nullptr},
        {"FFFFFFFFF\r\nabc", HTTP_CHUNK_MALFORMED, nullptr},
        {"10000000000000003\r\nabc\r\n0\r\n\r\n", HTTP_CHUNK_MALFORMED, nullptr},
        {"zz\r\nabc\r\n", HTTP_CHUNK_MALFORMED, nullptr},
        {"3\r\nabcd\r\n0\r\n\r\n", HTTP_CHUNK_MALFORMED, nullptr},
        {"-3\r\nabc\r\n", HTTP_CHUNK_MALFORMED, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(HttpClient_ScanChunked((const u8*)c.body.data(), (u32)c.body.size()), c.state);
        if (c.decoded == nullptr) continue;
        std::string b = c.body;
        u32 n = 0;
        ASSERT_TRUE(HttpClient_DecodeChunked((u8*)b.data(), (u32)b.size(), &n));
        EXPECT_EQ(b.substr(0, n), c.decoded);
        EXPECT_EQ(b.find_first_not_of('\0', n), std::string::npos);
    }
    // Fed one byte at a time, the body is complete only with its last byte.
    std::string whole = "4\r\nabcd\r\n1\r\ne\r\n0\r\n\r\n";
    for (size_t i = 1; i < whole.size(); ++i)
        EXPECT_EQ(HttpClient_ScanChunked((const u8*)whole.data(), (u32)i), HTTP_CHUNK_NEED_MORE) << i;
    EXPECT_EQ(HttpClient_ScanChunked((const u8*)whole.data(), (u32)whole.size()), HTTP_CHUNK_COMPLETE);
    // Walked as it arrives, one byte more each time, the data come out once and in order; the walk
    // agrees with the scan at every length, and of every case above.
    std::string out;
    HTTP_CHUNK_CURSOR cur;
    memset(&cur, 0, sizeof(cur));
    auto Take = [](const u8* p, u32 n, void* user) { ((std::string*)user)->append((const char*)p, n); };
    for (size_t i = 0; i <= whole.size(); ++i) {
        i32 w = HttpClient_WalkChunked((const u8*)whole.data(), (u32)i, &cur, Take, &out);
        EXPECT_EQ(w, HttpClient_ScanChunked((const u8*)whole.data(), (u32)i)) << i;
    }
    EXPECT_EQ(out, "abcde");
    for (auto& c : cases) {
        HTTP_CHUNK_CURSOR k;
        memset(&k, 0, sizeof(k));
        EXPECT_EQ(HttpClient_WalkChunked((const u8*)c.body.data(), (u32)c.body.size(), &k, nullptr, nullptr), c.state) << c.body;
    }
}

std::string Field(const std::string& v, const std::string& name)
{
    size_t a = v.find(name + "=\"");
    if (a == std::string::npos) return "";
    a += name.size() + 2;
    return v.substr(a, v.find('"', a) - a);
}

std::string Md5(const std::string& t)
{
    char out[33] = {0};
    Pellum_MD5Hex((const u8*)t.data(), (i32)t.size(), out, 0);
    return std::string(out, 32);
}

TEST_F(Session, DigestAnswers)
{
    ASSERT_TRUE(Set(ENUM_HTTP_USER, "u", 1, "p", 1));
    ASSERT_TRUE(s->ParseUrl("http://127.0.0.1/dir/x?y=1", 1));   // a fresh session's method is GET
    std::string head = "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=\"MD5\"\r\n\r\n";
    unsigned mode = LANYX_HTTP_AUTHEN_DIGEST;
    ASSERT_TRUE(Set(ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &mode, 4));
    ASSERT_TRUE(s->ParseAuthenticate(head.c_str()));
    std::string v = s->LastAuthorization();
    std::string cnonce = Field(v, "cnonce");
    ASSERT_FALSE(cnonce.empty());
    std::string ha1 = Md5("u:r:p"), ha2 = Md5("GET:/dir/x?y=1");
    EXPECT_EQ(Field(v, "response"), Md5(ha1 + ":n:00000001:" + cnonce + ":auth:" + ha2));
    EXPECT_EQ(Field(v, "uri"), "/dir/x?y=1");
    EXPECT_NE(v.find("nc=00000001"), std::string::npos);

    // Without qop in a fresh session: the short form.
    CHttpClientSession* t = new (-1) CHttpClientSession();
    ASSERT_TRUE(t->SetHttpParam(ENUM_HTTP_USER, (void*)"u", 1, (void*)"p", 1));
    ASSERT_TRUE(t->SetHttpParam(ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &mode, 4));
    ASSERT_TRUE(t->Start(nullptr));
    // The exchange takes the method and path, then fails: nothing listens.
    std::string url = "http://127.0.0.1:" + std::to_string(LanyxTest::UnusedLoopbackPort()) + "/z";
    LANYX_HTTP_SHORT_EXCHANGE_EX post;
    memset(&post, 0, sizeof(post));
    post.lpReqUrl = &url[0];
    post.dwReqUrlLen = (unsigned)url.size();
    post.byHttpMethod = LANYX_HTTP_METHOD_POST;
    post.byNeedUrlEncode = 1;
    EXPECT_FALSE(t->ShortLinkExchangeEx(&post, 0));
    ASSERT_TRUE(t->ParseAuthenticate("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n"));
    std::string w = t->LastAuthorization();
    EXPECT_EQ(w.find("qop"), std::string::npos);
    EXPECT_EQ(Field(w, "response"), Md5(Md5("u:r:p") + ":n:" + Md5("POST:/z")));

    // SHA-256 named by the challenge, hashed with MD5 in digest mode 1.
    unsigned char md5 = LANYX_HTTP_DIGEST_MD5;
    ASSERT_TRUE(t->SetHttpParam(ENUM_HTTP_DIGEST_MODE, nullptr, 0, &md5, 1));
    ASSERT_TRUE(t->ParseAuthenticate("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", algorithm=\"SHA-256\"\r\n\r\n"));
    w = t->LastAuthorization();
    EXPECT_EQ(Field(w, "algorithm"), "MD5");   // the digest mode named its algorithm
    EXPECT_EQ(Field(w, "response"), Md5(Md5("u:r:p") + ":n2:" + Md5("POST:/z")));
    delete t;

    // An SM3 challenge refused in mode 2, then a second challenge answered.
    std::string two = "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"1\", algorithm=\"SM3\"\r\n"
                      "WWW-Authenticate: Digest realm=\"b\", nonce=\"2\", algorithm=\"MD5\"\r\n\r\n";
    ASSERT_TRUE(s->ParseAuthenticate(two.c_str()));
    EXPECT_EQ(Field(s->LastAuthorization(), "realm"), "b");
    unsigned sm3only = LANYX_HTTP_AUTHEN_SM3_ONLY;
    ASSERT_TRUE(Set(ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &sm3only, 4));
    EXPECT_FALSE(s->ParseAuthenticate(head.c_str()));
    EXPECT_EQ(Pellum_GetLastError(), 4505u);
    ASSERT_TRUE(Set(ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &mode, 4));
    EXPECT_FALSE(s->ParseAuthenticate("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"1\", algorithm=\"SM3\"\r\n\r\n"));
    EXPECT_EQ(Pellum_GetLastError(), 4504u);
    // A Basic challenge is refused while a Digest mode is set.
    EXPECT_FALSE(s->ParseAuthenticate("HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"a\"\r\n\r\n"));
    EXPECT_FALSE(s->ParseAuthenticate("HTTP/1.1 401 X\r\n\r\n"));
    EXPECT_EQ(Pellum_GetLastError(), 11u);
}

// The challenges of a reply are read in turn: schemes the client does not
// speak and refused Digest algorithms pass to the next field.
// A session made where a full one was read every head slot empty.
TEST_F(Session, FreshSessionHasEmptyHeadSlots)
{
    for (int round = 0; round < 4; ++round) {
        CHttpClientSession* t = new (-1) CHttpClientSession();
        ASSERT_NE(t, nullptr);
        for (unsigned i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) {
            std::string name = "X-Slot" + std::to_string(i);
            t->ModifyReqHead(name.c_str(), "vvvvvvvvvvvvvvvv");
        }
        ASSERT_STRNE(t->HeadLine(HTTP_CLIENT_HEAD_SLOTS - 1), "");
        delete t;
        CHttpClientSession* u = new (-1) CHttpClientSession();
        ASSERT_NE(u, nullptr);
        for (unsigned i = 0; i < HTTP_CLIENT_HEAD_SLOTS; ++i) EXPECT_STREQ(u->HeadLine(i), "") << i;
        delete u;
    }
}

TEST_F(Session, ChallengesReadInTurn)
{
    ASSERT_TRUE(Set(ENUM_HTTP_USER, "u", 1, "p", 1));
    ASSERT_TRUE(s->ParseUrl("http://127.0.0.1/x", 1));
    unsigned mode = LANYX_HTTP_AUTHEN_DIGEST;
    ASSERT_TRUE(Set(ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &mode, 4));
    const std::string st = "HTTP/1.1 401 X\r\n";
    const std::string digest = "WWW-Authenticate: Digest realm=\"b\", nonce=\"2\"\r\n";
    const std::string sm3 = "WWW-Authenticate: Digest realm=\"a\", nonce=\"1\", algorithm=\"SM3\"\r\n";
    const std::string other = "WWW-Authenticate: Negotiate x\r\n";
    std::string many;
    for (int i = 0; i < 100; ++i) many += other;
    struct Case
    {
        std::string head;
        bool ok;
        u32 error;  // the last error of a refusal
    };
    const Case cases[] = {
        {st + other + digest + "\r\n", true, 0},
        {st + many + digest + "\r\n", true, 0},
        {st + sm3 + other + digest + "\r\n", true, 0},
        {st + sm3 + other + "\r\n", false, 11},
        {st + other + sm3 + "\r\n", false, 4504},
        {st + other + "WWW-Authenticate: Basic realm=\"a\"\r\n" + digest, false, 11},
        {st + other + "WWW-Authenticate:", false, 11},
        {st + other + digest + std::string(4096, 'x'), false, 11},
        {st + "\r\n", false, 11},
    };
    for (const Case& c : cases) {
        Pellum_SetLastError(0);
        ASSERT_EQ(s->ParseAuthenticate(c.head.c_str()) != FALSE, c.ok) << c.head.substr(0, 200);
        if (c.ok) {
            EXPECT_EQ(Field(s->LastAuthorization(), "realm"), "b");
        } else {
            EXPECT_EQ(Pellum_GetLastError(), c.error) << c.head.substr(0, 200);
        }
    }
}

TEST_F(Session, BufferGrowth)
{
    u8* p = nullptr;
    u32 size = 0;
    ASSERT_TRUE(s->AdjustBuf(0, &p, &size, FALSE));
    EXPECT_EQ(size, 4096u);
    ASSERT_TRUE(s->AdjustBuf(4096, &p, &size, TRUE));
    EXPECT_EQ(size, 8192u);
    ASSERT_TRUE(s->AdjustBuf(9000, &p, &size, FALSE));
    EXPECT_EQ(size, 12288u);
    EXPECT_FALSE(s->AdjustBuf(0x1400000, &p, &size, FALSE));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    Pellum_DelArray(p);
}

} // namespace
