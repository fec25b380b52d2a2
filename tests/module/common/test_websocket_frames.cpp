// SHA-1, frame building and reading, the frame reader's checks and the
// opening handshake, each against an outside reference where one exists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pellum_memory_text.h"
#include "test_support.h"
#include "common/sha1.h"
#include "common/websocket_frame_reader.h"
#include "common/websocket_handshake.h"
#include "common/websocket_msg_format.h"

namespace {

std::string Hex(const u8* p, u32 n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (u32 i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

struct Frame
{
    u32 op, fin;
    std::string data;
};

struct Sink
{
    std::vector<Frame> frames;
    static BOOL Cb(void* u, u32 op, u32 fin, u8* p, u32 n)
    {
        ((Sink*)u)->frames.push_back({op, fin, std::string((const char*)p, n)});
        return TRUE;
    }
};

std::string Build(u32 fin, BOOL mask, i32 op, const std::string& payload)
{
    u32 len = 0;
    u8* p = CWebsocketMsgFormat::FormatMessageSend(1, fin, mask, op, (u32)payload.size(), payload.data(), &len);
    std::string s((const char*)p, len);
    Pellum_DelArray(p);
    return s;
}

} // namespace

// Against Python's hashlib: short, padding boundaries (55, 56, 64 bytes), every byte value above 0x7F.
TEST(Sha1, MatchesHashlib)
{
    std::vector<std::string> texts = {"", "abc", std::string(55, 'a'), std::string(56, 'b'), std::string(64, 'c'),
                                      std::string(119, 'd'), "dGhlIHNhbXBsZSBub25jZQ==" WEBSOCKET_GUID};
    std::string high;
    for (int c = 1; c < 256; ++c) high += (char)c;
    texts.push_back(high);
    std::string arg;
    for (auto& t : texts) arg += "'" + Hex((const u8*)t.data(), (u32)t.size()) + "' ";
    std::string ref = LanyxTest::RunPython(
        "-c \"import hashlib,sys; [print(hashlib.sha1(bytes.fromhex(a)).hexdigest()) for a in sys.argv[1:]]\" " + arg);
    std::string mine;
    for (auto& t : texts) {
        u8 out[256] = {0};
        u32 len = sizeof(out);
        Sha1Digest(t.c_str(), out, &len);
        ASSERT_EQ(len, 20u);
        mine += Hex(out, 20) + "\n";
    }
    EXPECT_EQ(mine, ref);
    u8 untouched[41] = {7};
    u32 len = 41;
    Sha1Digest(nullptr, untouched, &len);
    EXPECT_EQ(len, 41u);
    EXPECT_EQ(untouched[0], 7);
}

TEST(WebsocketFrame, HeaderLengthsMaskingAndRoundTrip)
{
    struct Case { u32 len; u32 head; u8 code; };
    const Case cases[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
    for (const Case& c : cases) {
        std::string payload(c.len, '\0');
        for (u32 i = 0; i < c.len; ++i) payload[i] = (char)(i * 7);
        for (BOOL mask : {FALSE, TRUE}) {
            std::string f = Build(1, mask, WEBSOCKET_OP_BINARY, payload);
            u32 head = c.head + (mask ? 4 : 0);
            ASSERT_EQ(f.size(), head + c.len) << c.len;
            EXPECT_EQ((u8)f[0], 0x82);
            EXPECT_EQ((u8)f[1] & 0x7F, c.code);
            EXPECT_EQ(((u8)f[1] & 0x80) != 0, mask != 0);
            u32 gotHead = 0;
            EXPECT_EQ(CWebsocketMsgFormat::GetMsgLenFromHead((const u8*)f.data(), (u32)f.size(), &gotHead), c.len);
            EXPECT_EQ(gotHead, head);
            if (mask && c.len > 16) {
                EXPECT_NE(f.substr(head, 16), payload.substr(0, 16)) << "payload sent in clear";
            }
            u32 op = 99, fin = 99;
            CWebsocketMsgFormat::UnmaskMessage(1, (u32)f.size(), head, (u8*)&f[0], &op, &fin);
            EXPECT_EQ(op, (u32)WEBSOCKET_OP_BINARY);
            EXPECT_EQ(fin, 1u);
            EXPECT_EQ(f.substr(head), payload) << c.len << " mask " << mask;
        }
    }
    // Control frames, and a continuation that is not the last.
    EXPECT_EQ((u8)Build(0, FALSE, WEBSOCKET_OP_CONTINUATION, "x")[0], 0x00);
    EXPECT_EQ((u8)Build(1, FALSE, WEBSOCKET_OP_PING, "")[0], 0x89);
    EXPECT_EQ(Build(1, TRUE, WEBSOCKET_OP_CLOSE, "").size(), 6u);
    // Two keys of two frames differ (a fresh key per frame).
    EXPECT_NE(Build(1, TRUE, 1, "same").substr(2, 4), Build(1, TRUE, 1, "same").substr(2, 4));
    // Unusable headers.
    u8 one[1] = {0x81};
    EXPECT_EQ(CWebsocketMsgFormat::GetMsgLenFromHead(one, 1, nullptr), WEBSOCKET_BAD_LENGTH);
    u8 big[10] = {0x82, 127, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF6};
    EXPECT_EQ(CWebsocketMsgFormat::GetMsgLenFromHead(big, 10, nullptr), WEBSOCKET_BAD_LENGTH);
    big[9] = 0xF5;
    u32 head = 0;
    EXPECT_EQ(CWebsocketMsgFormat::GetMsgLenFromHead(big, 10, &head), 0xFFFFFFF5u);
    EXPECT_EQ(head, 10u);
}

// A stream of masked frames fed one byte at a time and all at once: the same frames.
TEST(WebsocketFrameReader, SplitAnywhereGivesTheSameFrames)
{
    std::string big(70000, 'z');
    std::string stream = Build(1, TRUE, 1, "hello") + Build(0, TRUE, 2, "ab") + Build(1, TRUE, 9, "pp")
                         + Build(1, TRUE, 0, "c") + Build(1, TRUE, 2, big) + Build(1, TRUE, 1, "\xe2\x82\xac")
                         + Build(0, TRUE, 1, "\xe2\x82") + Build(1, TRUE, 0, "\xac");
    for (u32 step : {1u, 3u, 13u, (u32)stream.size()}) {
        CWebsocketFrameReader reader(TRUE);
        Sink sink;
        std::string copy = stream;
        for (u32 i = 0; i < copy.size(); i += step) {
            u32 n = std::min<u32>(step, (u32)copy.size() - i);
            ASSERT_EQ(reader.Feed((u8*)&copy[i], n, &Sink::Cb, &sink), (u32)WEBSOCKET_READ_OK) << step << " at " << i;
        }
        ASSERT_EQ(sink.frames.size(), 8u) << step;
        EXPECT_EQ(sink.frames[0].data, "hello");
        EXPECT_EQ(sink.frames[1].op, 2u);
        EXPECT_EQ(sink.frames[1].fin, 0u);
        EXPECT_EQ(sink.frames[2].op, 9u);
        EXPECT_EQ(sink.frames[2].data, "pp");
        EXPECT_EQ(sink.frames[3].fin, 1u);
        EXPECT_EQ(sink.frames[4].data, big);
        EXPECT_EQ(sink.frames[5].data, "\xe2\x82\xac");
        EXPECT_EQ(sink.frames[7].data, "\xac");
    }
}

TEST(WebsocketFrameReader, HostileFramesGiveTheirCloseCode)
{
    auto raw = [](std::initializer_list<int> bytes) {
        std::string s;
        for (int b : bytes) s += (char)b;
        return s;
    };
    struct Case { const char* name; std::string bytes; BOOL expectMasked; u32 code; };
    const Case cases[] = {
        {"length 2^63", raw({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"length over 32 bits", raw({0x82, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}), TRUE, WEBSOCKET_CLOSE_TOO_BIG},
        {"over the packet limit", raw({0x82, 0xFF, 0, 0, 0, 0, 0x04, 0, 0, 0, 1, 2, 3, 4}), TRUE, WEBSOCKET_CLOSE_TOO_BIG},
        {"unmasked from a client", Build(1, FALSE, 1, "hi"), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"masked from a server", Build(1, TRUE, 1, "hi"), FALSE, WEBSOCKET_CLOSE_PROTOCOL},
        {"control over 125", Build(1, TRUE, 9, std::string(126, 'x')), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"fragmented control", Build(0, TRUE, 10, "p"), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"continuation with no start", Build(1, TRUE, 0, "c"), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"new message inside a fragmented one", Build(0, TRUE, 1, "a") + Build(1, TRUE, 2, "b"), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"invalid UTF-8", Build(1, TRUE, 1, "\xc3\x28"), TRUE, WEBSOCKET_CLOSE_BAD_DATA},
        {"overlong UTF-8", Build(1, TRUE, 1, "\xc0\xaf"), TRUE, WEBSOCKET_CLOSE_BAD_DATA},
        {"surrogate in UTF-8", Build(1, TRUE, 1, "\xed\xa0\x80"), TRUE, WEBSOCKET_CLOSE_BAD_DATA},
        {"text ends inside a character", Build(1, TRUE, 1, "\xe2\x82"), TRUE, WEBSOCKET_CLOSE_BAD_DATA},
        {"close with a one-byte body", Build(1, TRUE, 8, "x"), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"reserved bit", raw({0xC1, 0x80, 0, 0, 0, 0}), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        // Reserved opcodes fail the connection, from either side; the frame before one is delivered.
        {"reserved opcode 3", Build(1, TRUE, 3, "r"), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"reserved opcode 7 after a message", Build(1, TRUE, 1, "ok") + Build(1, TRUE, 7, ""), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"reserved opcode 11 from a server", Build(1, FALSE, 11, ""), FALSE, WEBSOCKET_CLOSE_PROTOCOL},
        {"reserved opcode 15", Build(1, TRUE, 15, "r"), TRUE, WEBSOCKET_CLOSE_PROTOCOL},
        {"reserved control opcode 0xF from a server", Build(1, FALSE, 0xF, "z"), FALSE, WEBSOCKET_CLOSE_PROTOCOL},
    };
    for (const Case& c : cases) {
        CWebsocketFrameReader reader(c.expectMasked);
        reader.SetMaxPackLen(0x4000000);
        Sink sink;
        std::string copy = c.bytes;
        u32 got = reader.Feed((u8*)&copy[0], (u32)copy.size(), &Sink::Cb, &sink);
        EXPECT_EQ(got, c.code) << c.name;
        // Nothing more is read once a frame was refused.
        std::string more = Build(1, c.expectMasked, 1, "after");
        EXPECT_EQ(reader.Feed((u8*)&more[0], (u32)more.size(), &Sink::Cb, &sink), c.code) << c.name;
        for (auto& f : sink.frames) EXPECT_NE(f.data, "after") << c.name;
    }
}

namespace {

struct ClientFields
{
    std::string path = "/chat", host = "server.example.com", origin = "http://example.com";
};

char* ClientRequest(CWebsocketHandshake& hs, BOOL bNewKey, u32* len)
{
    static ClientFields f;
    WEBSOCKET_CLIENT_REQ_INFO info{f.path.c_str(), f.host.c_str(), f.origin.c_str(), nullptr, 13};
    return hs.GetClientInitContent(&info, len, bNewKey);
}

} // namespace

TEST(WebsocketHandshake, ServerAnswersTheRfcExampleAndChecksTheRequest)
{
    const char* base = "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: %s\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://example.com\r\n"
                       "Sec-WebSocket-Version: %s\r\n%s\r\n";
    struct Case { const char* conn; const char* version; const char* first; BOOL ok; };
    const Case cases[] = {
        {"Upgrade", "13", "", TRUE},
        {"keep-alive, Upgrade", "13", "", TRUE},
        {"keep-alive", "13", "", FALSE},
        {"Upgrade", "8", "", FALSE},
    };
    for (const Case& c : cases) {
        char req[1024];
        snprintf(req, sizeof(req), base, c.conn, c.version, "X-One: 1\r\n");
        CWebsocketHandshake hs;
        EXPECT_EQ(hs.CompleteHandshake(req, (u32)strlen(req), FALSE, nullptr), c.ok) << c.conn << " " << c.version;
        if (!c.ok) continue;
        EXPECT_STREQ(hs.GetAccept(), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        char one[8] = {0};
        EXPECT_TRUE(hs.GetWebSocketCustomParam(1, "X-One", 5, one, sizeof(one)));
        EXPECT_STREQ(one, "1");
        char untouched[8] = "keep";
        EXPECT_TRUE(hs.GetWebSocketCustomParam(1, "X-None", 6, untouched, sizeof(untouched)));
        EXPECT_STREQ(untouched, "keep");
        EXPECT_TRUE(hs.SetWebSocketCustomParam(1, "X-Served-By", 11, "a", 1));
        u32 len = 0;
        char* ans = hs.GetServerInitContent(&len);
        ASSERT_NE(ans, nullptr);
        EXPECT_STREQ(ans, "HTTP/1.1 101 Switching Protocol\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept:s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nX-Served-By: a\r\n\r\n");
        Pellum_DelArray(ans);
    }
    CWebsocketHandshake old;
    const char* v10 = "GET /chat HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a==\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n";
    EXPECT_FALSE(old.CompleteHandshake(v10, (u32)strlen(v10), FALSE, nullptr));
    // A header line breaking the answer is refused.
    EXPECT_FALSE(old.SetWebSocketCustomParam(1, "X-Bad", 5, "a\r\nSet-Cookie: x", 16));
}

TEST(WebsocketHandshake, ClientRequestKeyAndAnswerChecks)
{
    CWebsocketHandshake hs;
    u32 len = 0;
    char* req = ClientRequest(hs, TRUE, &len);
    ASSERT_NE(req, nullptr);
    std::string r = req;
    Pellum_DelArray(req);
    EXPECT_EQ(r.rfind("GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: ", 0), 0u);
    EXPECT_NE(r.find("\r\nOrigin: http://example.com\r\nSec-WebSocket-Version: 13\r\n\r\n"), std::string::npos);
    EXPECT_EQ(r.find("Sec-WebSocket-Protocol"), std::string::npos);
    std::string key = hs.GetKey();
    EXPECT_EQ(key.size(), 24u);
    Pellum_DelArray(ClientRequest(hs, FALSE, &len));
    EXPECT_EQ(key, hs.GetKey());
    Pellum_DelArray(ClientRequest(hs, TRUE, &len));
    EXPECT_NE(key, hs.GetKey());
    char* accept = CWebsocketHandshake::AcceptOfKey(0, hs.GetKey());
    std::string good = accept;
    Pellum_DelArray(accept);
    std::string bad = good;
    size_t iAlpha = bad.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    bad[iAlpha] = (char)(islower(bad[iAlpha]) ? toupper(bad[iAlpha]) : tolower(bad[iAlpha]));
    struct Case { std::string answer; BOOL ok; };
    const Case cases[] = {
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nsec-websocket-accept: " + good + "\r\n\r\n", TRUE},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + bad + "\r\n\r\n", FALSE},
        {"HTTP/1.1 401 Unauthorized\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", FALSE},
        {"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", TRUE},
    };
    for (const Case& c : cases) {
        CWebsocketHandshake copy;
        copy = hs;
        EXPECT_EQ(copy.CompleteHandshake(c.answer.c_str(), (u32)c.answer.size(), TRUE, nullptr), c.ok) << c.answer;
    }
}

// A peer's extra header is kept as "name: value" up to the slot's length,
// whatever the case of the names it is told apart from.
TEST(WebsocketHandshake, PeerHeaderKeptUpToTheSlotLength)
{
    const u32 kKept = WEBSOCKET_CUSTOM_LEN - 1 - (u32)strlen("X-Long: ");
    struct Case { u32 len; u32 kept; };
    const Case cases[] = {{1, 1}, {kKept - 1, kKept - 1}, {kKept, kKept}, {kKept + 1, kKept}, {3000, kKept}};
    for (const Case& c : cases) {
        std::string req = "GET / HTTP/1.1\r\nuPGRADE: websocket\r\nconnection: Upgrade\r\nSEC-WEBSOCKET-KEY: a==\r\n"
                          "sec-websocket-version: 13\r\nX-Long: " + std::string(c.len, 'v') + "\r\n\r\n";
        CWebsocketHandshake srv;
        EXPECT_TRUE(srv.CompleteHandshake(req.c_str(), (u32)req.size(), FALSE, nullptr)) << c.len;
        std::vector<char> v(4096, 0);
        EXPECT_TRUE(srv.GetWebSocketCustomParam(1, "X-Long", 6, v.data(), (u32)v.size())) << c.len;
        EXPECT_EQ(std::string(v.data()), std::string(c.kept, 'v')) << c.len;
        // The own headers are not kept as extra ones.
        EXPECT_TRUE(srv.GetWebSocketCustomParam(1, "Upgrade", 7, v.data(), 8)) << c.len;
        EXPECT_EQ(v[0], 'v') << c.len;
    }
}

// Each role reads the lines of its own names (any case, the name as a
// prefix) and keeps every other line as an extra one.
TEST(WebsocketHandshake, OwnNamesReadOthersKeptInEachRole)
{
    enum Field { kNone, kHost, kOrigin, kKey, kAccept, kProtocol };
    struct Case { bool client; const char* name; const char* value; bool kept; Field field; };
    const Case cases[] = {
        {false, "Host", "h", false, kHost},
        {false, "hostname", "z", false, kHost},
        {false, "UPGRADE", "h2c", false, kNone},
        {false, "Connection", "close", false, kNone},
        {false, "Origin", "o", false, kOrigin},
        {false, "Sec-WebSocket-Key", "k", false, kKey},
        {false, "sec-websocket-version", "8", false, kNone},
        {false, "Sec-WebSocket-Protocol", "p", true, kNone},
        {false, "Sec-Websocket-Accept", "a", true, kNone},
        {false, "X-A", "1", true, kNone},
        {true, "Upgrade", "h2c", false, kNone},
        {true, "connectionx", "y", false, kNone},
        {true, "SEC-WEBSOCKET-ACCEPT", "a", false, kAccept},
        {true, "Sec-WebSocket-Protocol", "p", false, kProtocol},
        {true, "Host", "h", true, kNone},
        {true, "Origin", "o", true, kNone},
        {true, "Sec-WebSocket-Key", "k", true, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client ? "client " : "server ") + c.name);
        std::string block = std::string(c.client ? "HTTP/1.1 101 Switching Protocols\r\n" : "GET / HTTP/1.1\r\n") + c.name +
                            ": " + c.value + "\r\n\r\n";
        CWebsocketHandshake hs;
        hs.CompleteHandshake(block.c_str(), (u32)block.size(), c.client ? TRUE : FALSE, nullptr);
        char v[16] = {0};   // the value is copied without a terminator
        EXPECT_TRUE(hs.GetWebSocketCustomParam(1, c.name, (u32)strlen(c.name), v, sizeof(v) - 1));
        EXPECT_STREQ(v, c.kept ? c.value : "");
        const char* const got[] = {"", hs.GetHost(), hs.GetOrigin(), hs.GetKey(), hs.GetAccept(), hs.GetProtocol()};
        for (int f = kHost; f <= kProtocol; ++f) {
            EXPECT_STREQ(got[f], f == c.field ? c.value : "") << f;
        }
    }
}

// Names and values are compared with ASCII letters in either case, every
// other byte as it is: bytes 0x20 apart that are not letters ("\r" and "-",
// 0x13 and "3", 0x0C and ",") differ; a shorter text never matches; a longer
// name matches by its start. Rows cut names and values around 8-byte steps.
TEST(WebsocketHandshake, OwnNamesAndValuesFoldOnlyLetters)
{
    struct Case { const char* upgrade; const char* conn; const char* keyName; const char* version; BOOL ok; };
    const Case cases[] = {
        {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key", "13", TRUE},
        {"UPGRADE: WEBSOCKET", "CONNECTION: UPGRADE", "SEC-WEBSOCKET-KEY", "13", TRUE},
        {"upgrade: WebSocket", "connection: keep-alive, UPGRADE", "sec-websocket-key", "130", TRUE},
        {"Upgrade-Insecure-Requests: websocket", "Connection: upgrade", "Sec-WebSocket-Keys", "13", TRUE},
        {"Upgrade: websocket", "Connection: Upgrade", "Sec\rWebSocket-Key", "13", FALSE},
        {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Ke", "13", FALSE},
        {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key", "1\x13", FALSE},
        {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key", "1", FALSE},
        {"Upgrade: websocket", "Connection: keep-alive\x0c Upgrade", "Sec-WebSocket-Key", "13", FALSE},
        {"Upgrade: websocke", "Connection: Upgrade", "Sec-WebSocket-Key", "13", FALSE},
        {"Upgrade: websocket", "Connectio: Upgrade", "Sec-WebSocket-Key", "13", FALSE},
        {"Upgrad\x05: websocket", "Connection: Upgrade", "Sec-WebSocket-Key", "13", FALSE},
    };
    for (const Case& c : cases) {
        std::string req = std::string("GET /chat HTTP/1.1\r\nHost: h\r\n") + c.upgrade + "\r\n" + c.conn + "\r\n" + c.keyName +
                          ": dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " + c.version + "\r\n\r\n";
        SCOPED_TRACE(req);
        CWebsocketHandshake hs;
        EXPECT_EQ(hs.CompleteHandshake(req.c_str(), (u32)req.size(), FALSE, nullptr), c.ok);
        EXPECT_EQ(hs.IsVersionRefused(), strcmp(c.version, "13") != 0 && strcmp(c.version, "130") != 0);
    }
    // The client's own names, in its role.
    const char* const answers[] = {"SEC-WEBSOCKET-ACCEPT: a", "sec-websocket-protocol: p", "Sec\rWebsocket-Accept: a"};
    const char* const wantAccept[] = {"a", "", ""};
    const char* const wantProtocol[] = {"", "p", ""};
    for (int i = 0; i < 3; ++i) {
        std::string block = std::string("HTTP/1.1 101 Switching Protocols\r\n") + answers[i] + "\r\n\r\n";
        CWebsocketHandshake hs;
        hs.CompleteHandshake(block.c_str(), (u32)block.size(), TRUE, nullptr);
        EXPECT_STREQ(hs.GetAccept(), wantAccept[i]) << answers[i];
        EXPECT_STREQ(hs.GetProtocol(), wantProtocol[i]) << answers[i];
    }
}

TEST(WebsocketHandshake, ExtraHeadersReplaceByNameAndKeepFiveFromThePeer)
{
    CWebsocketHandshake hs;
    EXPECT_TRUE(hs.SetWebSocketCustomParam(1, "X-Token-Long", 12, "1", 1));
    EXPECT_TRUE(hs.SetWebSocketCustomParam(1, "X-Token", 7, "2", 1));   // contained in the first: replaces it
    u32 len = 0;
    char* req = ClientRequest(hs, TRUE, &len);
    std::string r = req;
    Pellum_DelArray(req);
    EXPECT_NE(r.find("X-Token: 2\r\n"), std::string::npos);
    EXPECT_EQ(r.find("X-Token-Long"), std::string::npos);
    std::string req2 = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a==\r\n"
                       "Sec-WebSocket-Version: 13\r\nA1: 1\r\nA2: 2\r\nA3: 3\r\nA4: 4\r\nA5: 5\r\nA6: 6\r\n\r\n";
    CWebsocketHandshake srv;
    EXPECT_TRUE(srv.CompleteHandshake(req2.c_str(), (u32)req2.size(), FALSE, nullptr));
    char v[4] = {0};
    EXPECT_TRUE(srv.GetWebSocketCustomParam(1, "A5", 2, v, 3));
    EXPECT_STREQ(v, "5");
    char w[4] = "no";
    EXPECT_TRUE(srv.GetWebSocketCustomParam(1, "A6", 2, w, 3));
    EXPECT_STREQ(w, "no");
}
