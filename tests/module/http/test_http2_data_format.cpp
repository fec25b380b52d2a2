// Server-side HTTP/2 framing: preface, requests kept readable until released, response header blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core_errors.h"
#include "http/http2_data_format.h"
#include "pellum_startup.h"

using Ostrix::CH2BuffStorage;
using Ostrix::CHTTP2DataFormat;

namespace {

const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string Frame(unsigned type, unsigned flags, unsigned stream, const std::string& payload)
{
    size_t n = payload.size();
    std::string f = {(char)(n >> 16), (char)(n >> 8), (char)n, (char)type, (char)flags, (char)(stream >> 24),
                     (char)(stream >> 16), (char)(stream >> 8), (char)stream};
    return f + payload;
}

// :method GET, :scheme http, :path /, :authority localhost.
const std::string kGet = std::string("\x82\x86\x84\x01\x09", 5) + "localhost";

struct Events
{
    std::vector<std::string> seen;   // "type:stream:len"
    static u32 CB(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen, void* pUser)
    {
        std::string e = std::to_string(dwType) + ":" + std::to_string(dwStreamID);
        if (dwType == H2_EVENT_STREAM_ERROR && dwLen == 4) e += "!" + std::to_string(pPayload[3]);
        ((Events*)pUser)->seen.push_back(e);
        return H2_NO_ERROR;
    }
    // Events other than stream openings and DATA bookkeeping.
    std::string Main() const
    {
        std::string s;
        for (const std::string& e : seen) {
            if (e.rfind("250:", 0) == 0 || e.rfind("251:", 0) == 0 || e.rfind("252:", 0) == 0) continue;
            s += (s.empty() ? "" : " ") + e;
        }
        return s;
    }
};

class H2DataFormatTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(f.Init(&Events::CB, maxContent, &ev)); }
    BOOL Feed(const std::string& s) { return f.WriteData((const u8*)s.data(), (u32)s.size(), 0); }
    std::string Block(u32 sid, u32* pLen = nullptr)
    {
        u32 n = 0;
        u8* p = f.GetSendHead(sid, &n);
        std::string s = p ? std::string((const char*)p, n) : "<none>";
        CHTTP2DataFormat::FreeBuffer(p);
        if (pLen) *pLen = n;
        return s;
    }
    CHTTP2DataFormat f;
    Events ev;
    u32 maxContent = 0;
};

}  // namespace

TEST_F(H2DataFormatTest, PrefaceInPiecesAndWrongPreface)
{
    // 10 + 14 bytes, then the client's SETTINGS in the same read as the preface's end.
    EXPECT_TRUE(Feed(kPreface.substr(0, 10)));
    EXPECT_EQ(ev.Main(), "");
    EXPECT_TRUE(Feed(kPreface.substr(10) + Frame(4, 0, 0, "") + Frame(4, 1, 0, "")));
    // The SETTINGS ACK reaches no one; an empty SETTINGS does.
    EXPECT_EQ(ev.Main(), "254:0 4:0");

    CHTTP2DataFormat g;
    Events e2;
    ASSERT_TRUE(g.Init(&Events::CB, 0, &e2));
    std::string junk = "GET / HTTP/1.1\r\nHost: x\r\n";
    EXPECT_FALSE(g.WriteData((const u8*)junk.data(), 24, 0));
    EXPECT_EQ(g.GetConnError(), (u32)H2_PROTOCOL_ERROR);
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_BAD_DATA);
    EXPECT_TRUE(e2.seen.empty());
}

TEST_F(H2DataFormatTest, RequestFieldsAndMethods)
{
    ASSERT_TRUE(Feed(kPreface));
    struct Case { std::string block; const char* url; unsigned method; } cases[] = {
        {std::string("\x82\x86\x85", 3), "/index.html", 0},                          // :path by static index 5
        {std::string("\x02\x03PUT\x86\x84", 7), "/", 1},                               // :method as sent
        {std::string("\x83\x86\x04\x04/a?b", 8), "/a?b", 2},                          // POST, literal :path
        {std::string("\x02\x06" "DELETE\x86\x84", 10), "/", 3},
        {std::string("\x02\x03put\x86\x84", 7), "/", 0},                               // methods are case-sensitive
        {std::string("\x02\x04HEAD\x86\x84", 8), "/", 4},
    };
    u32 sid = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(Feed(Frame(1, 5, sid, c.block)));
        NET_HTTPSERVER_GENERAL_INFO info;
        memset(&info, 0, sizeof(info));
        ASSERT_TRUE(f.GetGeneralInfo(sid, &info)) << sid;
        EXPECT_STREQ(info.szURL, c.url);
        EXPECT_EQ(info.byMethod, c.method) << sid;
        sid += 2;
    }
    // A :path longer than the record holds reads as empty; the method behind it is still read.
    {
        std::string block = std::string("\x04\x7f\xb5\x0f", 4) + "/" + std::string(2099, 'p') + std::string("\x02\x03PUT\x86", 6);
        ASSERT_TRUE(Feed(Frame(1, 5, sid, block)));
        NET_HTTPSERVER_GENERAL_INFO info;
        memset(&info, 'x', sizeof(info));
        ASSERT_TRUE(f.GetGeneralInfo(sid, &info));
        EXPECT_STREQ(info.szURL, "");
        EXPECT_EQ(info.byMethod, 1u);
        sid += 2;
    }
    // A Huffman-coded field, asked for in another case; too small an output.
    ASSERT_TRUE(Feed(Frame(1, 5, sid, kGet + std::string("\x40\x88\x25\xa8\x49\xe9\x5b\xa9\x7d\x7f\x89\x25\xa8\x49\xe9\x5b\xb8\xe8\xb4\xbf", 20))));
    char out[32] = {0};
    EXPECT_TRUE(f.GetValueByContentName(sid, "Custom-Key", 10, out, sizeof(out)));
    EXPECT_STREQ(out, "custom-value");
    EXPECT_TRUE(f.GetValueByContentName(sid, "Host", 4, out, sizeof(out)));
    EXPECT_STREQ(out, "localhost");
    EXPECT_FALSE(f.GetValueByContentName(sid, "custom-key", 10, out, 12));
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_BUFFER_SMALL);
    EXPECT_FALSE(f.GetValueByContentName(sid, "absent", 6, out, sizeof(out)));
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
}

TEST_F(H2DataFormatTest, RequestStaysReadableUntilReleased)
{
    // Stream 1 sends its body in two DATA frames (one padded) while stream 3 completes between them.
    ASSERT_TRUE(Feed(kPreface + Frame(1, 4, 1, kGet) + Frame(0, 0, 1, "hello ") + Frame(1, 5, 3, kGet)
                     + Frame(0, 9, 1, std::string("\x03world\0\0\0", 9))));
    EXPECT_EQ(ev.Main(), "254:0 1:3 0:1");
    for (int i = 0; i < 3; ++i) {
        NET_HTTPSERVER_GENERAL_INFO info;
        EXPECT_TRUE(f.GetGeneralInfo(1, &info));
        char ua[16];
        EXPECT_TRUE(f.GetValueByContentName(1, ":authority", 10, ua, sizeof(ua)));
        CH2BuffStorage s;
        ASSERT_TRUE(f.GetDataByStreamID(&s, 1));
        EXPECT_EQ(std::string((const char*)s.m_pBody, s.m_dwBodyLen), "hello world");
    }
    EXPECT_FALSE(f.HasNoStream());
    f.ReleaseStream(1);
    NET_HTTPSERVER_GENERAL_INFO info;
    EXPECT_FALSE(f.GetGeneralInfo(1, &info));
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    EXPECT_TRUE(f.GetGeneralInfo(3, &info));
    f.ReleaseStream(3);
    EXPECT_TRUE(f.HasNoStream());
}

TEST_F(H2DataFormatTest, ReleaseFreesTheEntriesOfEveryStage)
{
    // More streams than the tables hold, each released at another stage: still receiving its body, a
    // reply begun and never sent, a reply taken. A leaked entry would refuse the streams behind it.
    ASSERT_TRUE(Feed(kPreface));
    u32 v200 = 200;
    for (u32 sid = 1; sid < 6 * H2_STREAM_TABLE_SIZE; sid += 2) {
        switch (sid / 2 % 3) {
            case 0:
                ASSERT_TRUE(Feed(Frame(1, 4, sid, kGet) + Frame(0, 0, sid, "part")));
                break;
            case 1:
                ASSERT_TRUE(Feed(Frame(1, 5, sid, kGet)));
                ASSERT_TRUE(f.SetHttpParam(sid, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &v200, 4));
                ASSERT_TRUE(f.SetHttpParam(sid, ENUM_HTTP_SERVER_HEADER, "X-A", 3, "b", 1));
                break;
            default:
                ASSERT_TRUE(Feed(Frame(1, 5, sid, kGet)));
                ASSERT_TRUE(f.SetHttpParam(sid, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, "abc", 3));
                ASSERT_NE(Block(sid), "<none>") << sid;
                break;
        }
        f.ReleaseStream(sid);
        ASSERT_TRUE(f.HasNoStream()) << sid;
    }
    EXPECT_EQ(ev.Main().find('!'), std::string::npos) << ev.Main();
}

TEST_F(H2DataFormatTest, ResponseBlocks)
{
    ASSERT_TRUE(Feed(kPreface + Frame(1, 5, 1, kGet) + Frame(1, 5, 3, kGet) + Frame(1, 5, 5, kGet)));
    u32 v201 = 201, v404 = 404, v999 = 999;
    // Fields before the status: :status still opens the block. Connection fields are left out.
    EXPECT_TRUE(f.SetHttpParam(1, ENUM_HTTP_SERVER_HEADER, "Content-Type", 12, "text/html", 9));
    EXPECT_TRUE(f.SetHttpParam(1, ENUM_HTTP_SERVER_HEADER, "Connection", 10, "close", 5));
    EXPECT_TRUE(f.SetHttpParam(1, ENUM_HTTP_SERVER_HEADER, "X-Mine", 6, "v", 1));
    EXPECT_TRUE(f.SetHttpParam(1, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &v201, 4));
    EXPECT_TRUE(f.SetHttpParam(1, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, "abc", 3));
    EXPECT_TRUE(f.SetHttpParam(1, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, "de", 2));
    EXPECT_EQ(Block(1), std::string("\x18\x03" "201" "\x5f\x09text/html" "\x40\x06x-mine\x01v" "\x5c\x01" "5", 29));
    u32 n = 0;
    u8* p = f.GetSendBody(1, &n);
    EXPECT_EQ(std::string((const char*)p + H2FramedOffset(0), n), "abcde");
    CHTTP2DataFormat::FreeBuffer(p);
    // 404 is one byte; a content-length of the host's own is kept as given.
    EXPECT_TRUE(f.SetHttpParam(3, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &v404, 4));
    EXPECT_TRUE(f.SetHttpParam(3, ENUM_HTTP_SERVER_HEADER, "Content-Length", 14, "0", 1));
    EXPECT_EQ(Block(3), std::string("\x8d\x5c\x01" "0", 4));
    EXPECT_EQ(f.GetSendBody(3, &n), nullptr);
    // Refusals: unknown status, unknown command, a stream that asked nothing; no status means 200.
    EXPECT_FALSE(f.SetHttpParam(5, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &v999, 4));
    EXPECT_FALSE(f.SetHttpParam(5, ENUM_HTTP_SERVER_DISPOSITION, nullptr, 0, "x", 1));
    EXPECT_FALSE(f.SetHttpParam(7, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, "x", 1));
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    EXPECT_EQ(Block(5), std::string("\x88\x5c\x01" "0", 4));
    EXPECT_EQ(Block(5), "<none>");  // taken once
}

// A body past one frame, given in pieces that cross frame boundaries (the buffer grows twice): every byte
// sits where its DATA frame's payload will be, with room for a frame header before each 16384 bytes.
TEST_F(H2DataFormatTest, ReplyBodyInFrameLayout)
{
    ASSERT_TRUE(Feed(kPreface + Frame(1, 5, 1, kGet)));
    std::string body(2 * H2_DEFAULT_FRAME_SIZE + 100, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = (char)(i * 7 % 251);
    const size_t kCuts[] = {0, 10, H2_DEFAULT_FRAME_SIZE + 3, body.size()};
    for (size_t c = 0; c + 1 < std::size(kCuts); ++c) {
        EXPECT_TRUE(f.SetHttpParam(1, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, body.data() + kCuts[c], (u32)(kCuts[c + 1] - kCuts[c])));
    }
    EXPECT_NE(Block(1).find(std::to_string(body.size())), std::string::npos);
    u32 n = 0;
    u8* p = f.GetSendBody(1, &n);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(n, (u32)body.size());
    size_t uBad = 0;
    for (size_t i = 0; i < body.size(); ++i) uBad += p[H2FramedOffset(i)] != (u8)body[i];
    EXPECT_EQ(uBad, 0u);
    EXPECT_EQ(H2FramedOffset(H2_DEFAULT_FRAME_SIZE), (u64)2 * H2_FRAME_HEADER_LEN + H2_DEFAULT_FRAME_SIZE);
    CHTTP2DataFormat::FreeBuffer(p);
    EXPECT_EQ(f.GetSendBody(1, &n), nullptr);
}

TEST_F(H2DataFormatTest, StreamAndConnectionErrors)
{
    maxContent = 10;
    ASSERT_TRUE(f.Init(&Events::CB, maxContent, &ev));
    ASSERT_TRUE(Feed(kPreface + Frame(1, 4, 1, kGet) + Frame(0, 0, 1, "0123456789X")));
    // A body above the limit: that stream is cancelled, the connection goes on.
    EXPECT_EQ(ev.Main(), "254:0 253:1!8");
    ASSERT_TRUE(Feed(Frame(0, 1, 1, "late")));
    EXPECT_EQ(ev.Main(), "254:0 253:1!8 253:1!5");   // STREAM_CLOSED
    // Past the advertised stream limit: REFUSED_STREAM, and the block still enters the table.
    std::string many;
    for (u32 sid = 3; sid < 3 + 2 * (H2_SERVER_MAX_STREAMS + 1); sid += 2) many += Frame(1, 4, sid, kGet);
    ASSERT_TRUE(Feed(many));
    EXPECT_NE(ev.Main().find("253:203!7"), std::string::npos) << ev.Main();
    EXPECT_EQ(ev.Main().find("253:201"), std::string::npos);
    struct Case { const char* name; std::string bytes; u32 code; } cases[] = {
        {"DATA on an idle stream", Frame(0, 1, 99, "x"), H2_PROTOCOL_ERROR},
        {"even stream id", Frame(1, 5, 2, kGet), H2_PROTOCOL_ERROR},
        {"HEADERS on a closed stream", Frame(1, 5, 1, kGet), H2_STREAM_CLOSED_ERROR},
        {"PUSH_PROMISE", Frame(5, 4, 1, std::string("\0\0\0\2", 4)), H2_PROTOCOL_ERROR},
        {"index past the table", Frame(1, 5, 301, "\xbe"), H2_COMPRESSION_ERROR},
    };
    for (const Case& c : cases) {
        CHTTP2DataFormat g;
        Events e;
        ASSERT_TRUE(g.Init(&Events::CB, 0, &e));
        std::string s = kPreface + Frame(1, 5, 1, kGet) + c.bytes;
        EXPECT_FALSE(g.WriteData((const u8*)s.data(), (u32)s.size(), 0)) << c.name;
        EXPECT_EQ(g.GetConnError(), c.code) << c.name;
        // The error sticks.
        EXPECT_FALSE(g.WriteData((const u8*)kGet.data(), 1, 0)) << c.name;
    }
}

TEST_F(H2DataFormatTest, UpgradeRequestBecomesStreamOne)
{
    std::string head = "POST /up?x=1 HTTP/1.1\r\nHost: example\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
                       "HTTP2-Settings: AAMAAABkAAQAoAAAAAIAAAAA\r\nUser-Agent: t/1\r\nX-Spaced:  a b  \r\n\r\n";
    ASSERT_TRUE(f.OpenUpgradeStream("POST", "/up?x=1", head.data(), (u32)head.size(), (const u8*)"body", 4));
    NET_HTTPSERVER_GENERAL_INFO info;
    ASSERT_TRUE(f.GetGeneralInfo(1, &info));
    EXPECT_STREQ(info.szURL, "/up?x=1");
    EXPECT_EQ(info.byMethod, 2);
    char v[32];
    EXPECT_TRUE(f.GetValueByContentName(1, "host", 4, v, sizeof(v)));
    EXPECT_STREQ(v, "example");
    EXPECT_TRUE(f.GetValueByContentName(1, "x-spaced", 8, v, sizeof(v)));
    EXPECT_STREQ(v, "a b");
    for (const char* gone : {"connection", "upgrade", "http2-settings"}) {
        EXPECT_FALSE(f.GetValueByContentName(1, gone, (u32)strlen(gone), v, sizeof(v))) << gone;
    }
    CH2BuffStorage s;
    ASSERT_TRUE(f.GetDataByStreamID(&s, 1));
    EXPECT_EQ(std::string((const char*)s.m_pBody, s.m_dwBodyLen), "body");
    // The client's first stream after the upgrade is 3; 1 again is refused.
    ASSERT_TRUE(Feed(kPreface + Frame(1, 5, 3, kGet)));
    EXPECT_EQ(ev.Main(), "254:0 1:3");
    EXPECT_FALSE(Feed(Frame(1, 5, 1, kGet)));
}

// The upgrade head's lines as fields: CRLF or LF ends, a last line without its end, names lower-cased,
// values trimmed, lines without a name skipped with the connection fields, every Host as :authority.
TEST(H2UpgradeHead, HeadLinesBecomeFields)
{
    std::string tiny = "GET / HTTP/1.1\r\n", tinyWant;
    for (int i = 0; i < 300; ++i) {
        tiny += "A:" + std::to_string(i % 10) + "\n";
        tinyWant += "a=" + std::to_string(i % 10) + "|";
    }
    const std::string kLong = "X-A-Name-Longer-Than-Any-Short-String: v";
    const struct { const char* name; std::string head; std::string want; } cases[] = {
        {"crlf", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\r\n", ":authority=h|x-a=1|"},
        {"lf, last line unended", "GET / HTTP/1.1\nACCEPT:\t text/x \t\nX-B:2", "accept=text/x|x-b=2|"},
        {"skipped", "GET / HTTP/1.1\r\nno colon\r\n: no name\r\nUPGRADE: h2c\r\nKeep-Alive: 1\r\nHTTP2-Settings: x\r\nX-E:\r\n",
         "x-e=|"},
        {"two hosts, long name", "GET / HTTP/1.1\r\nhost: a\r\nHOST: b\r\n" + kLong + "\r\n",
         ":authority=a|:authority=b|x-a-name-longer-than-any-short-string=v|"},
        {"colon and NUL in a value", std::string("GET / HTTP/1.1\r\nX-T: a:b\0c\r\n", 29), std::string("x-t=a:b\0c|", 10)},
        {"request line only", "GET / HTTP/1.1", ""},
        {"empty", "", ""},
        {"many tiny lines", tiny, tinyWant},
    };
    for (const auto& c : cases) {
        CHTTP2DataFormat f;
        Events ev;
        ASSERT_TRUE(f.Init(&Events::CB, 0, &ev));
        ASSERT_TRUE(f.OpenUpgradeStream("GET", "/", c.head.data(), (u32)c.head.size(), (const u8*)"", 0)) << c.name;
        CH2BuffStorage s;
        ASSERT_TRUE(f.GetDataByStreamID(&s, 1)) << c.name;
        std::string got;
        for (u32 dwAt = 0; dwAt + 8 <= s.m_dwHeadLen;) {
            u32 nl = 0, vl = 0;
            memcpy(&nl, s.m_pHead + dwAt, 4);
            memcpy(&vl, s.m_pHead + dwAt + 4, 4);
            ASSERT_LE(dwAt + 8 + nl + vl, s.m_dwHeadLen) << c.name;
            got += std::string((const char*)s.m_pHead + dwAt + 8, nl) + "=" +
                   std::string((const char*)s.m_pHead + dwAt + 8 + nl, vl) + "|";
            dwAt += 8 + nl + vl;
        }
        EXPECT_EQ(got, ":method=GET|:path=/|" + c.want) << c.name;
    }
    // No head with a length: only the request line's fields.
    CHTTP2DataFormat f;
    Events ev;
    ASSERT_TRUE(f.Init(&Events::CB, 0, &ev));
    ASSERT_TRUE(f.OpenUpgradeStream("GET", "/", nullptr, 5, (const u8*)"", 0));
}

TEST_F(H2DataFormatTest, PseudoFieldsKeptFromTheCheckedHead)
{
    ASSERT_TRUE(Feed(kPreface));
    // :method HEAD, :scheme http, a literal :path split between HEADERS and CONTINUATION, :authority.
    std::string head = std::string("\x02\x04HEAD\x86\x04\x0a", 9) + "/split?x=1" + std::string("\x01\x04", 2) + "h:80";
    ASSERT_TRUE(Feed(Frame(1, 0, 1, head.substr(0, 12)) + Frame(9, 4, 1, head.substr(12))));
    // Body, then trailers appended behind the head.
    ASSERT_TRUE(Feed(Frame(0, 0, 1, "abc") + Frame(1, 5, 1, std::string("\x00\x03x-t\x01" "1", 7))));
    EXPECT_EQ(ev.Main(), "254:0 1:1");
    // Asked twice, the same answers.
    for (int i = 0; i < 2; ++i) {
        NET_HTTPSERVER_GENERAL_INFO info;
        memset(&info, 'x', sizeof(info));
        ASSERT_TRUE(f.GetGeneralInfo(1, &info));
        EXPECT_STREQ(info.szURL, "/split?x=1");
        EXPECT_EQ(info.byMethod, (unsigned)NET_HTTPSERVER_METHOD_HEAD);
        EXPECT_TRUE(f.IsHeadRequest(1));
        char v[16];
        EXPECT_TRUE(f.GetValueByContentName(1, "HOST", 4, v, sizeof(v)));
        EXPECT_STREQ(v, "h:80");
        EXPECT_FALSE(f.GetValueByContentName(1, "host", 4, v, 4));
        EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_BUFFER_SMALL);
        EXPECT_TRUE(f.GetValueByContentName(1, "x-t", 3, v, sizeof(v)));
        EXPECT_STREQ(v, "1");
    }
    // Without :authority, Host is not found; a Host field of its own is.
    ASSERT_TRUE(Feed(Frame(1, 5, 3, std::string("\x82\x86\x84", 3)) + Frame(1, 5, 5, std::string("\x82\x86\x84\x66\x01y", 6))));
    char v[16];
    EXPECT_FALSE(f.GetValueByContentName(3, "host", 4, v, sizeof(v)));
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    EXPECT_TRUE(f.GetValueByContentName(5, "host", 4, v, sizeof(v)));
    EXPECT_STREQ(v, "y");
    // A pseudo-header twice: the stream is reset and never readable.
    ev.seen.clear();
    struct Dup { const char* what; std::string block; } dups[] = {
        {":path twice", std::string("\x82\x86\x84\x85", 4)},
        {":method twice", std::string("\x82\x83\x86\x84", 4)},
        {":authority twice", kGet + std::string("\x01\x01z", 3)},
    };
    u32 sid = 7;
    for (const Dup& d : dups) {
        ASSERT_TRUE(Feed(Frame(1, 5, sid, d.block))) << d.what;
        NET_HTTPSERVER_GENERAL_INFO info;
        EXPECT_FALSE(f.GetGeneralInfo(sid, &info)) << d.what;
        sid += 2;
    }
    EXPECT_EQ(ev.Main(), "253:7!1 253:9!1 253:11!1");
}

TEST_F(H2DataFormatTest, StreamsResetBeforeTheirEndHoldNoEntry)
{
    // More streams than the tables hold, each reset by the client before its request is whole: the
    // host never sees them, and the streams behind them are still taken.
    ASSERT_TRUE(Feed(kPreface));
    const std::string kCancel = Frame(3, 0, 0, std::string("\0\0\0\x08", 4));
    u32 sid = 1;
    for (; sid < 3 * H2_STREAM_TABLE_SIZE; sid += 2) {
        std::string rst = kCancel;
        rst[8] = (char)sid;
        rst[7] = (char)(sid >> 8);
        ASSERT_TRUE(Feed(Frame(1, 4, sid, kGet) + rst)) << sid;
    }
    ASSERT_TRUE(f.HasNoStream());
    // A reset stream takes no reply.
    u32 v200 = 200;
    EXPECT_FALSE(f.SetHttpParam(1, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &v200, 4));
    EXPECT_FALSE(f.SetHttpParam(sid - 2, ENUM_HTTP_SERVER_HEADER, "X-A", 3, "b", 1));
    ASSERT_TRUE(Feed(Frame(1, 5, sid, kGet)));
    EXPECT_EQ(ev.Main().find('!'), std::string::npos) << ev.Main();
    NET_HTTPSERVER_GENERAL_INFO info;
    EXPECT_TRUE(f.GetGeneralInfo(sid, &info));
    EXPECT_TRUE(f.SetHttpParam(sid, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &v200, 4));
    EXPECT_NE(Block(sid), "<none>");
}

TEST(H2DataFormatState, ConnectionStateOutlivesEveryRead)
{
    // Three requests cut into two reads at every byte, and fed a byte a read: a complete request is
    // read and released at once, so between reads the connection often holds no stream. What spans
    // reads stays: a partial frame, a header block waiting for its CONTINUATION, a body still
    // coming, the HPACK table (:authority indexed by stream 1, named by index by 3 and 5) and the
    // last stream id.
    const std::string kHost = std::string("\x41\x09", 2) + "localhost";   // :authority, indexed as 62
    const std::string wire = kPreface + Frame(4, 0, 0, "") + Frame(1, 5, 1, std::string("\x82\x86\x84", 3) + kHost)
                             + Frame(1, 0, 3, "\x83\x86") + Frame(9, 4, 3, std::string("\x04\x03/up\xbe", 6))
                             + Frame(0, 0, 3, "abc") + Frame(0, 1, 3, "def") + Frame(1, 5, 5, "\x82\x86\x84\xbe");
    std::vector<std::vector<size_t>> cuts;
    for (size_t k = 1; k < wire.size(); ++k) cuts.push_back({k});
    cuts.emplace_back();
    for (size_t k = 1; k < wire.size(); ++k) cuts.back().push_back(k);
    for (const auto& cut : cuts) {
        CHTTP2DataFormat f;
        Events ev;
        ASSERT_TRUE(f.Init(&Events::CB, 0, &ev));
        std::string got;
        size_t uAt = 0;
        for (size_t i = 0; i <= cut.size(); ++i) {
            size_t uEnd = i < cut.size() ? cut[i] : wire.size();
            const std::string piece = wire.substr(uAt, uEnd - uAt);
            uAt = uEnd;
            size_t uSeen = ev.seen.size();
            ASSERT_TRUE(f.WriteData((const u8*)piece.data(), (u32)piece.size(), 0)) << "cut at " << cut[0];
            for (size_t e = uSeen; e < ev.seen.size(); ++e) {
                const std::string& s = ev.seen[e];
                if (s.rfind("1:", 0) != 0 && s.rfind("0:", 0) != 0) continue;
                u32 sid = (u32)std::stoul(s.substr(2));
                char host[16] = {0};
                CH2BuffStorage body;
                ASSERT_TRUE(f.GetValueByContentName(sid, "host", 4, host, sizeof(host))) << sid;
                ASSERT_TRUE(f.GetBodyByStreamID(&body, sid)) << sid;
                got += " " + std::to_string(sid) + "=" + host + "|" + std::string((const char*)body.m_pBody, body.m_dwBodyLen);
                f.ReleaseStream(sid);
            }
        }
        EXPECT_EQ(got, " 1=localhost| 3=localhost|abcdef 5=localhost|") << "cut at " << cut[0] << " of " << cut.size();
        EXPECT_TRUE(f.HasNoStream());
        // Stream 5 again is a stream already closed: a connection error.
        const std::string again = Frame(1, 5, 5, "\x82\x86\x84\xbe");
        EXPECT_FALSE(f.WriteData((const u8*)again.data(), (u32)again.size(), 0));
        EXPECT_EQ(f.GetConnError(), (u32)H2_STREAM_CLOSED_ERROR);
    }
}
