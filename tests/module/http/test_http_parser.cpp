// HTTP/1.x request parser: header, bodies, pipelining, multipart, Digest, filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "http/http_request_parser.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"

using Ostrix::CHTTPClientReqParse;

namespace {

// Drives the HTTP/1.x request parser directly, without sockets. Bytes go in through WriteData or
// AppendPending, and the parser reports through a callback with a status, data and a user pointer;
// Recorder keeps those calls as Events, and the tests compare them with the parser's own answers.
// After a request completes, further bytes are kept until Reset, which stands for the reply, and
// FeedPending then parses the next request from them. The tests cover head limits, framing and
// refusals, pipelining, chunked and multipart bodies, websocket upgrades, Digest fields and URL
// filters.
struct Event
{
    u32 status;
    std::string data;
};

// Passed to the parser as the user pointer, so it must outlive the calls into the parser. Several
// parsers may report to one Recorder, in which case their events share one list.
struct Recorder
{
    std::vector<Event> events;
    CHTTPClientReqParse* parser = nullptr;
    bool answer = false;  // reset (as a reply does) inside the callback
    static BOOL Cb(u8* p, u32 len, u32 status, void* user)
    {
        auto* r = (Recorder*)user;
        // The data is copied by length, since it may contain NUL bytes. A null pointer is recorded
        // as an empty string.
        r->events.push_back({status, p ? std::string((char*)p, len) : std::string()});
        return TRUE;
    }
};

// GoogleTest builds a new fixture for each test, so parser and recorder start fresh. Tests that
// need a body maximum or a second connection set up a parser of their own.
struct ParserFixture : ::testing::Test
{
    CHTTPClientReqParse parser;
    Recorder rec;
    // With 0 as the second argument the bodies in these tests arrive in one piece; a value such as
    // 100 splits a plain body.
    void SetUp() override { parser.SetParam(&Recorder::Cb, 0, &rec, nullptr); }
    BOOL Feed(const std::string& s) { return parser.WriteData((const u8*)s.data(), (u32)s.size(), 0); }
};

} // namespace

// The head is written one byte per call, so the parser must keep its state between calls and
// report once, when the final LF arrives. After that it no longer receives and is ready for a
// reply.
TEST_F(ParserFixture, HeaderSplitAtEveryByte)
{
    std::string req = "GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n";
    for (char c : req) {
        ASSERT_TRUE(Feed(std::string(1, c)));
    }
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].status, (u32)HTTP_DATA_COMPLETE);
    EXPECT_TRUE(parser.CanSendData());
    EXPECT_FALSE(parser.IsReceiving());
    NET_HTTPSERVER_GENERAL_INFO info;
    ASSERT_TRUE(parser.GetGeneralInfo(&info));
    // The path is percent-decoded and the query stays attached: /a%20b?x=1 becomes "/a b?x=1".
    EXPECT_STREQ(info.szURL, "/a b?x=1");
    EXPECT_EQ(info.byMethod, 0);
}

TEST_F(ParserFixture, HeaderLimit)
{
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
    // The filler is sized so that start, filler and the 4 closing bytes add up to 10239, the
    // longest head accepted. One byte more, 10240 in the second half of the test, is refused.
    std::string ok = head + std::string(10239 - head.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(ok.size(), 10239u);
    EXPECT_TRUE(Feed(ok));
    EXPECT_EQ(rec.events.size(), 1u);

    CHTTPClientReqParse p2;
    // A new parser is used because the first one holds a completed request and would keep further
    // bytes instead of parsing them.
    p2.SetParam(&Recorder::Cb, 0, &rec, nullptr);
    std::string big = head + std::string(10240 - head.size() - 4, 'a') + "\r\n\r\n";
    EXPECT_FALSE(p2.WriteData((const u8*)big.data(), (u32)big.size(), 0));
    EXPECT_EQ(Pellum_GetLastError(), 41u);
}

TEST_F(ParserFixture, ContentLengthCases)
{
    {
        CHTTPClientReqParse p;
        Recorder r;
        p.SetParam(&Recorder::Cb, 0, &r, nullptr);
        // A length of 0 means that the request completes with its head, with one event and no
        // data.
        std::string req = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
        ASSERT_TRUE(p.WriteData((const u8*)req.data(), (u32)req.size(), 0));
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].status, (u32)HTTP_DATA_COMPLETE);
        EXPECT_TRUE(r.events[0].data.empty());
    }
    // A 150-byte body with a 100-byte maximum: one piece, then the rest.
    CHTTPClientReqParse p;
    Recorder r;
    p.SetParam(&Recorder::Cb, 100, &r, nullptr);
    std::string body(150, 'b');
    // Distinct first and last bytes make a shifted piece visible. With a maximum of 100 the first
    // event must start with A, and the second must be 49 times b followed by Z.
    body[0] = 'A';
    body[149] = 'Z';
    std::string req = "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 150\r\n\r\n" + body;
    ASSERT_TRUE(p.WriteData((const u8*)req.data(), (u32)req.size(), 0));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].status, (u32)HTTP_DATA_PART);
    EXPECT_EQ(r.events[0].data, body.substr(0, 100));
    EXPECT_EQ(r.events[1].status, (u32)HTTP_DATA_COMPLETE);
    EXPECT_EQ(r.events[1].data, body.substr(100));
}

// Framing as RFC 9112 has it: what is refused gets its status, and nothing
// of a refused request's bytes is parsed as a next request.
TEST(ParserFraming, RefusalsAndAmbiguousLengths)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        u32 refuse;           // 0: accepted
        const char* body;     // body of the first request when accepted
        bool close;           // the reply must close the connection
    };
    // Longer than the whole head may be, so the row that uses it is refused for size whatever the
    // other lines add.
    const std::string big(10300, 'a');
    // In the first row Content-Length would end the body after the three bytes "3 CR LF", while
    // the chunked coding gives abc; chunked is taken and the reply must close. Two equal lengths
    // are accepted, two different ones are not. Twenty nines exceed 64 bits and give 413, not 400.
    // The TLS greeting contains no line end, so it must be refused before a head is complete. Rows
    // with NUL bytes pass an explicit length, because a C string would end at the first NUL.
    const Case cases[] = {
        {"te-wins-over-cl", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "3\r\nabc\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n", 0, "abc", true},
        {"cl-negative", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n", 400, "", false},
        {"cl-not-decimal", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0x10\r\n\r\n", 400, "", false},
        {"cl-plus", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +3\r\n\r\nabc", 400, "", false},
        {"cl-two-values", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", 400, "", false},
        {"cl-repeated-same", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc", 0, "abc", false},
        {"cl-overflow", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n", 413, "", false},
        {"cl-space-before-colon", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length : 3\r\n\r\nabc", 400, "", false},
        {"te-not-chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", 400, "", false},
        {"te-gzip-chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501, "", false},
        {"te-twice", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400, "", false},
        {"bad-chunk-size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, "", false},
        {"version-2", "GET / HTTP/2.0\r\n\r\n", 505, "", false},
        {"version-0.9", "GET / HTTP/0.9\r\n\r\n", 505, "", false},
        {"no-version", "GET /\r\n\r\n", 400, "", false},
        {"junk-line", "\x01\x02 garbage\r\n\r\n", 400, "", false},
        {"tls-hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400, "", false},
        {"nul-in-head", std::string("GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n", 36), 400, "", false},
        {"folded-line", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", 400, "", false},
        {"bare-lf-hides-length", "POST / HTTP/1.1\r\nHost: h\r\nX: a\nContent-Length: 3\r\n\r\nabc", 400, "", false},
        {"bare-cr-line", "POST / HTTP/1.1\r\nHost: h\r\n\rX: 1\r\nContent-Length: 3\r\n\r\nabc", 400, "", false},
        {"bad-header-name", "GET / HTTP/1.1\r\nHost: h\r\nX(y): 1\r\n\r\n", 400, "", false},
        // A bare CR or LF further down outranks the fault of an earlier line.
        {"bare-lf-after-overflow", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\nX: a\nY: b\r\n\r\n", 400, "", false},
        {"bare-cr-after-gzip", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\nX: a\rb\r\n\r\n", 400, "", false},
        {"bare-lf-in-last-line", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\nY: b\n\r\n\r\n", 400, "", false},
        {"bare-cr-in-value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", 400, "", false},
        {"head-too-large", "GET / HTTP/1.1\r\nHost: h\r\nX: " + big + "\r\n\r\n", 431, "", false},
        // HTTP/1.1 needs exactly one Host line (RFC 9112 3.2); HTTP/1.0 may leave it out.
        {"no-host", "GET / HTTP/1.1\r\n\r\n", 400, "", false},
        {"two-hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "", false},
        {"two-hosts-http10", "GET / HTTP/1.0\r\nHost: a\r\nhost: a\r\n\r\n", 400, "", false},
        {"host-any-case", "GET / HTTP/1.1\r\nhOST: h\r\n\r\n", 0, "", false},
        {"http10", "GET / HTTP/1.0\r\n\r\n", 0, "", true},
        {"http10-keepalive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, "", false},
        {"connection-close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive, Close\r\n\r\n", 0, "", true},
        {"leading-empty-line", "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", 0, "", false},
    };
    for (const Case& c : cases) {
        // A parser per row keeps one row's refusal or kept bytes out of the next.
        CHTTPClientReqParse p;
        Recorder r;
        p.SetParam(&Recorder::Cb, 0, &r, nullptr);
        BOOL bOk = p.WriteData((const u8*)c.bytes.data(), (u32)c.bytes.size(), 0);
        if (c.refuse != 0) {
            EXPECT_FALSE(bOk) << c.name;
            EXPECT_EQ(p.GetRefuseStatus(), c.refuse) << c.name;
            // A refused request must not reach the callback at all; the refusal shows in the
            // return value and in GetRefuseStatus.
            EXPECT_TRUE(r.events.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(bOk) << c.name;
        // One event even where a second request follows in the same bytes: that one waits for a
        // Reset, which does not happen here.
        ASSERT_EQ(r.events.size(), 1u) << c.name;
        EXPECT_EQ(r.events[0].status, (u32)HTTP_DATA_COMPLETE) << c.name;
        EXPECT_EQ(r.events[0].data, c.body) << c.name;
        // WantsClose is compared with 0 first, so that a nonzero value other than 1 still counts
        // as true.
        EXPECT_EQ(p.WantsClose() != 0, c.close) << c.name;
        EXPECT_EQ(p.GetRefuseStatus(), 0u) << c.name;
    }
}

// The head's end and a NUL byte inside the head are found wherever the
// pieces cut them; a NUL after the end is the next request's, not this one's.
TEST(ParserFraming, HeadEndAndNulWhereverSplit)
{
    struct Case
    {
        std::string bytes;
        u32 refuse;        // 0: accepted
        u32 pending;       // bytes kept after the accepted head
    };
    // The blank line is missing on purpose and the rows supply it, so a complete head is
    // head.size() + 2 bytes: 25 + 2 = 27.
    const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
    // The position of the NUL decides. Right after the blank line it is one kept byte of a next
    // request; inside a value, or between the CR and LF that end the head, it gives 400.
    const Case cases[] = {
        {head + "\r\n", 0, 0},
        {head + "\r\n" + std::string("\0", 1), 0, 1},
        {head + "\r\nGET", 0, 3},
        {head + std::string("X: a\0b\r\n\r\n", 11), 400, 0},
        {head + std::string("\r\0\n\r\n", 5), 400, 0},
        {std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\0\r\n", 29), 400, 0},
    };
    for (const Case& c : cases) {
        // Two pieces cut at every place, and one byte at a time.
        for (size_t k = 0; k <= c.bytes.size(); ++k) {
            // c refers into the array, so the pointer difference is the row number.
            SCOPED_TRACE(std::to_string(&c - cases) + " cut " + std::to_string(k));
            CHTTPClientReqParse p;
            Recorder rec;
            p.SetParam(&Recorder::Cb, 0, &rec, nullptr);
            std::vector<std::string> pieces;
            if (k < c.bytes.size()) {
                pieces = {c.bytes.substr(0, k), c.bytes.substr(k)};
            } else {
                for (char ch : c.bytes) pieces.emplace_back(1, ch);
            }
            BOOL bOk = TRUE;
            for (const std::string& s : pieces) {
                bOk = p.WriteData((const u8*)s.data(), (u32)s.size(), 0);
                // The cut decides which piece brings the refusal. Stopping there keeps its result
                // in bOk, where a later write could replace it.
                if (!bOk) break;
            }
            if (c.refuse != 0) {
                EXPECT_FALSE(bOk);
                EXPECT_EQ(p.GetRefuseStatus(), c.refuse);
                EXPECT_TRUE(rec.events.empty());
                continue;
            }
            ASSERT_TRUE(bOk);
            ASSERT_EQ(rec.events.size(), 1u);
            EXPECT_EQ(rec.events[0].status, (u32)HTTP_DATA_COMPLETE);
            EXPECT_EQ(p.GetHeadLen(), (u32)(head.size() + 2));
            u32 dwKept = 0;
            // TakePending hands the kept bytes over to the caller, who frees them with
            // Pellum_DelArray.
            u8* pKept = p.TakePending(&dwKept);
            EXPECT_EQ(dwKept, c.pending);
            // With nothing kept, the expected text is the substring at the very end, which is
            // valid and empty.
            EXPECT_EQ(std::string((const char*)pKept, dwKept), c.bytes.substr(head.size() + 2));
            Pellum_DelArray(pKept);
        }
    }
}

// HEAD is a method of its own; Expect: 100-continue asks for the go-ahead
// once the head is accepted, and not for a request without body or a refused one.
TEST(ParserFraming, HeadMethodAndExpectContinue)
{
    CHTTPClientReqParse p;
    Recorder r;
    // The maximum of 100 lies above the 4-byte body used here and below the 5000 bytes announced
    // at the end of the test.
    p.SetParam(&Recorder::Cb, 100, &r, nullptr);
    std::string head = "HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_TRUE(p.WriteData((const u8*)head.data(), (u32)head.size(), 0));
    EXPECT_TRUE(p.IsHeadRequest());
    NET_HTTPSERVER_GENERAL_INFO info;
    ASSERT_TRUE(p.GetGeneralInfo(&info));
    EXPECT_EQ(info.byMethod, NET_HTTPSERVER_METHOD_HEAD);
    p.Reset();
    // The HEAD mark belongs to one request. If it survived the reset, the POST that follows would
    // be answered like a HEAD.
    EXPECT_FALSE(p.IsHeadRequest());
    std::string post = "POST /u HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
    ASSERT_TRUE(p.WriteData((const u8*)post.data(), (u32)post.size(), 0));
    // The first event is the finished HEAD request and the second is the go-ahead. The POST itself
    // is not complete until its 4 body bytes are written.
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].status, (u32)HTTP_REQ_CONTINUE);
    ASSERT_TRUE(p.WriteData((const u8*)"data", 4, 0));
    EXPECT_EQ(r.events.back().status, (u32)HTTP_DATA_COMPLETE);
    EXPECT_EQ(r.events.back().data, "data");
    p.Reset();
    std::string get = "GET / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n";
    ASSERT_TRUE(p.WriteData((const u8*)get.data(), (u32)get.size(), 0));
    // Without a body there is nothing to wait for, so the last event is the completed request and
    // not a go-ahead.
    EXPECT_EQ(r.events.back().status, (u32)HTTP_DATA_COMPLETE);
    // A multipart body over the maximum: 413 at once, no go-ahead.
    CHTTPClientReqParse q;
    Recorder rq;
    q.SetParam(&Recorder::Cb, 100, &rq, nullptr);
    std::string mime = "POST /m HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                       "Content-Length: 5000\r\n\r\n";
    // A plain body over the maximum is delivered in parts, but a multipart body is reported whole,
    // so one that cannot fit is refused from its announced length.
    EXPECT_FALSE(q.WriteData((const u8*)mime.data(), (u32)mime.size(), 0));
    EXPECT_EQ(q.GetRefuseStatus(), 413u);
    EXPECT_TRUE(rq.events.empty());
}

TEST_F(ParserFixture, PipelinedRequestsKeptInOrder)
{
    std::string a = "POST /1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
    std::string b = "GET /2 HTTP/1.1\r\nHost: h\r\n\r\n";
    std::string c = "POST /3 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nxy";
    // The write ends inside the third request line, after "POST /3 HT". The kept bytes therefore
    // hold one whole request and the start of another.
    ASSERT_TRUE(Feed(a + b + c.substr(0, 10)));
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].data, "abc");
    EXPECT_TRUE(parser.HasPending());
    // Bytes arriving before the reply are kept as well.
    ASSERT_TRUE(Feed(c.substr(10)));
    EXPECT_EQ(rec.events.size(), 1u);
    std::vector<std::string> urls;
    NET_HTTPSERVER_GENERAL_INFO_V2 info;
    // The general info describes the current request, so the URL is taken before Reset gives the
    // parser over to the next one.
    ASSERT_TRUE(parser.GetGeneralInfo(&info));
    urls.push_back(info.szURL);
    for (int i = 0; i < 2; ++i) {
        // The order matters: Reset ends the answered request, and FeedPending then parses the kept
        // bytes up to the end of the next one.
        parser.Reset();
        ASSERT_TRUE(parser.FeedPending());
        ASSERT_TRUE(parser.GetGeneralInfo(&info));
        urls.push_back(info.szURL);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"/1", "/2", "/3"}));
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[2].data, "xy");
    EXPECT_FALSE(parser.HasPending());
}

namespace {

// Pipelined requests handed to one parser as the server does: a first read
// written, later reads kept, each request answered (reset, kept bytes fed)
// before the next is parsed. Reads arrive between the replies, or while the
// parser reads the kept bytes (from its callbacks, the 100-continue one
// included, which comes before the body is read).
struct Pipeline
{
    CHTTPClientReqParse p;
    std::string all;
    // Size of one later arrival.
    size_t uRead = 0;
    // Bytes of the stream handed to the parser so far, at most all.size().
    size_t uSent = 0;
    bool bWhileParsing = false;
    std::vector<std::string> urls;
    // Arrive also runs inside the parser's callback, so a failure is noted here and checked after
    // the run.
    bool bAppendOk = true;
    void Arrive()
    {
        // The minimum shortens the last arrival and turns later ones into nothing. With 300 bytes
        // left and reads of 1000, it adds 300 and then 0.
        size_t uNext = std::min(uRead, all.size() - uSent);
        if (uNext > 0 && !p.AppendPending((const u8*)all.data() + uSent, (u32)uNext))
            bAppendOk = false;
        uSent += uNext;
    }
    static BOOL Cb(u8*, u32, u32 status, void* user)
    {
        auto* s = (Pipeline*)user;
        // The URL is read while the request is current. The 100-continue event adds no URL, but it
        // does let more bytes arrive, which tests appending before the body has been read.
        if (status == HTTP_DATA_COMPLETE) {
            NET_HTTPSERVER_GENERAL_INFO info;
            s->urls.push_back(s->p.GetGeneralInfo(&info) ? info.szURL : "?");
        }
        if (s->bWhileParsing)
            s->Arrive();
        return TRUE;
    }
};

} // namespace

TEST(ParserPending, ManyPipelinedRequestsCostLinearCopying)
{
    // 20 000 requests: their bytes are copied a bounded number of times in
    // all (kept, and into each head), and every request is served once, in
    // order.
    const u32 kCount = 20000;
    std::string all;
    std::vector<std::string> want;
    for (u32 i = 0; i < kCount; ++i) {
        const std::string url = "/" + std::to_string(i);
        // Even numbers are GETs and odd ones POSTs with a go-ahead and a two-byte body, so both
        // ways through the parser alternate. With a five-digit number a GET is 32 bytes and a POST
        // 76.
        all += i % 2 ? "POST " + url + " HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab"
                     : "GET " + url + " HTTP/1.1\r\nHost: h\r\n\r\n";
        want.push_back(url);
    }
    struct Case
    {
        size_t uRead;
        bool bWhileParsing;
    };
    // The runs are: everything in one write; reads of 1000 bytes between replies; the same reads
    // from inside the callback; and large reads from inside the callback. A read of 1000 bytes
    // brings about 18 requests while a reply uses up one, so the backlog grows quickly.
    for (const Case& c : {Case{all.size(), false}, Case{1000, false}, Case{1000, true}, Case{40000, true}}) {
        const std::string what = std::to_string(c.uRead) + (c.bWhileParsing ? " while parsing" : " between replies");
        Pipeline s;
        s.all = all;
        s.uRead = c.uRead;
        s.bWhileParsing = c.bWhileParsing;
        s.p.SetParam(&Pipeline::Cb, 0, &s, nullptr);
        // Set before the first write, because the callback may already call Arrive during it and
        // would otherwise hand over the first bytes again.
        s.uSent = std::min(c.uRead, all.size());
        ASSERT_TRUE(s.p.WriteData((const u8*)all.data(), (u32)s.uSent, 0)) << what;
        // The first write has served request 0, so i is the number served so far. A round that
        // does not add exactly one URL ends the loop, and the comparison with the wanted list then
        // fails.
        for (u32 i = 1; i < kCount && s.urls.size() == i; ++i) {
            // The read comes in before the reset, as bytes do that arrive while a reply is being
            // prepared.
            if (!c.bWhileParsing)
                s.Arrive();
            s.p.Reset();
            ASSERT_TRUE(s.p.FeedPending()) << what;
        }
        EXPECT_TRUE(s.bAppendOk) << what;
        EXPECT_EQ(s.urls, want) << what;
        EXPECT_FALSE(s.p.HasPending()) << what;
        // Moving the remaining backlog at each reset would copy about half the stream 20 000
        // times, some 10 000 times its size. A bound of 6 times rules that out and leaves room for
        // a few copies per byte.
        EXPECT_LE(s.p.GetBytesMoved(), 6 * (u64)all.size()) << what;
    }
}

TEST_F(ParserFixture, ChunkedRequestBody)
{
    // Sizes are hexadecimal, so 0A announces ten bytes. The extension after the semicolon and the
    // trailer line must not show up in the body, and the GET behind the last chunk must stay
    // untouched until the reset.
    std::string req = "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "0A\r\n0123456789\r\n3;x=y\r\nabc\r\n0\r\nTrailer: 1\r\n\r\nGET /n HTTP/1.1\r\nHost: h\r\n\r\n";
    // Pieces of 7 bytes cut through size lines, data and line ends alike. substr shortens the last
    // piece by itself.
    for (size_t i = 0; i < req.size(); i += 7) {
        ASSERT_TRUE(Feed(req.substr(i, 7)));
    }
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].status, (u32)HTTP_DATA_COMPLETE);
    // The two chunks are joined and reported once, 10 + 3 bytes.
    EXPECT_EQ(rec.events[0].data, "0123456789abc");
    EXPECT_TRUE(parser.CanSendData());
    parser.Reset();
    ASSERT_TRUE(parser.FeedPending());
    EXPECT_EQ(rec.events.size(), 2u);
    // GetUrl is still empty here although the head is complete; the URL comes from GetGeneralInfo
    // below.
    EXPECT_STREQ(parser.GetUrl(), "");
    NET_HTTPSERVER_GENERAL_INFO info;
    ASSERT_TRUE(parser.GetGeneralInfo(&info));
    EXPECT_STREQ(info.szURL, "/n");

    CHTTPClientReqParse p;
    p.SetParam(&Recorder::Cb, 0, &rec, nullptr);
    std::string bad = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
    EXPECT_FALSE(p.WriteData((const u8*)bad.data(), (u32)bad.size(), 0));
    EXPECT_EQ(Pellum_GetLastError(), 11u);
}

TEST_F(ParserFixture, WebsocketUpgrade)
{
    std::string up = "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
                     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: abc==\r\n\r\n";
    ASSERT_TRUE(Feed(up));
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].status, (u32)HTTP_DATA_UPGRADE);
    // An upgrade hands the whole head to the callback as its data, unlike a plain request without
    // a body.
    EXPECT_EQ(rec.events[0].data, up);
    parser.Reset();
    std::string v8 = up;
    // "8 " is as long as "13", so the rest of the head keeps its place. With a version other than
    // 13 the request is reported as an ordinary one.
    v8.replace(v8.find("13"), 2, "8 ");
    ASSERT_TRUE(Feed(v8));
    EXPECT_EQ(rec.events.back().status, (u32)HTTP_DATA_COMPLETE);
    parser.Reset();
    // The parser accepts a method that the general info cannot express: the request completes, and
    // the failure shows when GetGeneralInfo is asked.
    ASSERT_TRUE(Feed("OPTIONS / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(rec.events.back().status, (u32)HTTP_DATA_COMPLETE);
    NET_HTTPSERVER_GENERAL_INFO info;
    EXPECT_FALSE(parser.GetGeneralInfo(&info));
    EXPECT_EQ(Pellum_GetLastError(), 11u);
}

// The request line and the Upgrade line are read once, when the head ends;
// every later question about them must answer as a fresh scan of the head
// would, wherever the head was split.
TEST(ParserRequestLine, ReadOnceAtHeadEndWhereverSplit)
{
    // What a websocket request needs besides its Upgrade line. The rows place that line before or
    // after these, or replace it with a lookalike.
    const std::string ws = "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: k\r\n";
    struct Case
    {
        std::string req;
        u32 status;
        bool info;      // GetGeneralInfo succeeds
        // 0, 1 and 3 are GET, PUT and DELETE in these rows; -1 means that no method was
        // recognised.
        i32 method;
        const char* url;
    };
    // The method word may have 31 characters. 28 + 3 is accepted and counts as GET by its ending,
    // while 29 + 3 gives method -1 and no general info.
    const std::string m31 = std::string(28, 'X') + "GET";
    const std::string m32 = std::string(29, 'X') + "GET";
    // The longest URL accepted, 1 + 2046 characters. With the extra v in the last row the info
    // fails, but the method is still known.
    const std::string t2047 = "/" + std::string(2046, 'u');
    // Neither a header named X-Upgrade nor the text "Upgrade: websocket" inside another header's
    // value may count as the Upgrade line. The HTTP/1.0 DELETE has a proper one and still
    // completes as a plain request; its URL shows that %2F becomes a slash and a plus sign a
    // space.
    const Case cases[] = {
        {"GET /ws HTTP/1.1\r\nHost: h\r\nupgrade: websocket\r\n" + ws + "\r\n", HTTP_DATA_UPGRADE, true, 0, "/ws"},
        {"GET /l HTTP/1.1\r\nHost: h\r\n" + ws + "UPGRADE: websocket\r\n\r\n", HTTP_DATA_UPGRADE, true, 0, "/l"},
        {"GET /p HTTP/1.1\r\nHost: h\r\nX-Upgrade: websocket\r\n" + ws + "\r\n", HTTP_DATA_COMPLETE, true, 0, "/p"},
        {"GET /v HTTP/1.1\r\nHost: h\r\nX: Upgrade: websocket\r\n" + ws + "\r\n", HTTP_DATA_COMPLETE, true, 0, "/v"},
        {"DELETE /a%2Fb+c HTTP/1.0\r\nUpgrade: websocket\r\n" + ws + "\r\n", HTTP_DATA_COMPLETE, true, 3, "/a/b c"},
        {m31 + " /m HTTP/1.1\r\nHost: h\r\n\r\n", HTTP_DATA_COMPLETE, true, 0, "/m"},
        {m32 + " /m HTTP/1.1\r\nHost: h\r\n\r\n", HTTP_DATA_COMPLETE, false, -1, ""},
        {"PUT " + t2047 + " HTTP/1.1\r\nHost: h\r\n\r\n", HTTP_DATA_COMPLETE, true, 1, t2047.c_str()},
        {"PUT " + t2047 + "v HTTP/1.1\r\nHost: h\r\n\r\n", HTTP_DATA_COMPLETE, false, 1, ""},
    };
    for (const Case& c : cases) {
        // Long heads are split near their ends only: the split that matters
        // is the one around the request line and the head's end.
        for (size_t k = 1; k < c.req.size(); k += (k > 64 && k + 64 < c.req.size()) ? 61 : 1) {
            SCOPED_TRACE(c.req.substr(0, 40) + " split " + std::to_string(k));
            CHTTPClientReqParse p;
            Recorder rec;
            p.SetParam(&Recorder::Cb, 0, &rec, nullptr);
            ASSERT_TRUE(p.WriteData((const u8*)c.req.data(), (u32)k, 0));
            ASSERT_TRUE(p.WriteData((const u8*)c.req.data() + k, (u32)(c.req.size() - k), 0));
            ASSERT_EQ(rec.events.size(), 1u);
            EXPECT_EQ(rec.events[0].status, c.status);
            NET_HTTPSERVER_GENERAL_INFO_V2 info;
            // A fill that is not zero exposes a URL or method the parser leaves unset, since zeros
            // could pass for an empty string or method 0.
            memset(&info, 0x55, sizeof(info));
            EXPECT_EQ(p.GetGeneralInfo(&info) != FALSE, c.info);
            if (c.info) {
                EXPECT_EQ(info.byMethod, (u8)c.method);
                EXPECT_STREQ(info.szURL, c.url);
            } else {
                EXPECT_EQ(Pellum_GetLastError(), 11u);
            }
            // GetMethod answers on its own, also where the general info fails: -1 for the
            // 32-character word and 1 for the PUT with the overlong URL.
            EXPECT_EQ(p.GetMethod(), c.method);
        }
    }
}

// The fixed-text searches of the head go past earlier lines that begin with
// the same byte (and past the name without its colon).
TEST_F(ParserFixture, HeadSearchesGoPastLookalikeLines)
{
    // Accept and X-A come first: one shares the first letter, the other has the whole word as its
    // value but without a colon. A search that gave up or matched there would miss the Digest
    // line.
    std::string auth = "GET /d HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nX-A: Authorization\r\n"
                       "Authorization: Digest username=\"u\", realm=\"r\"\r\n\r\n";
    ASSERT_TRUE(Feed(auth));
    NET_HTTPSERVER_GENERAL_INFO_V2 info;
    ASSERT_TRUE(parser.GetGeneralInfo(&info));
    EXPECT_STREQ(info.szUserName, "u");
    EXPECT_STREQ(info.szRealm, "r");
    parser.Reset();

    std::string body = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--B--\r\n";
    // Content-Length and Cache-Control start with the same letter as Content-Type and stand before
    // it, so the boundary is found only if the search goes on past them.
    std::string mime = "POST /m HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size())
                     + "\r\nCache-Control: no\r\nContent-Type: multipart/form-data; boundary=B\r\n\r\n" + body;
    ASSERT_TRUE(Feed(mime));
    // The first event belongs to the Digest request, which reported to the same recorder.
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[1].status, (u32)HTTP_DATA_MIME_COMPLETE);
    EXPECT_TRUE(parser.IsMimProtocol());
}

TEST_F(ParserFixture, DigestFieldsAsWholeNames)
{
    // The order is chosen for names that contain others: cnonce comes before nonce and ends with
    // it, and both contain the letters nc. Matching parts of names would give wrong values for
    // nonce and nc. The uri field also differs from the request path, so the two cannot be
    // confused.
    std::string req = "GET /dir/index.html HTTP/1.0\r\nAuthorization: Digest username=\"Mufasa\", "
                      "realm=\"testrealm\", cnonce=\"0a4f113b\", nonce=\"dcd98b\", uri=\"/other\", "
                      "qop=auth, nc=00000001, response=\"6629fae4\", algorithm=MD5\r\n\r\n";
    ASSERT_TRUE(Feed(req));
    NET_HTTPSERVER_GENERAL_INFO_V2 info;
    // Filled so that a field left unwritten, or a string without its terminator, does not look
    // correct.
    memset(&info, 0x55, sizeof(info));
    ASSERT_TRUE(parser.GetGeneralInfo(&info));
    EXPECT_STREQ(info.szUserName, "Mufasa");
    EXPECT_STREQ(info.szRealm, "testrealm");
    EXPECT_STREQ(info.szNonce, "dcd98b");
    EXPECT_STREQ(info.szCnonce, "0a4f113b");
    EXPECT_STREQ(info.szUri, "/other");
    EXPECT_STREQ(info.szQop, "auth");
    EXPECT_STREQ(info.szNc, "00000001");
    EXPECT_STREQ(info.szResponse, "6629fae4");
    EXPECT_STREQ(info.szAlgorithm, "MD5");
    char v[64];
    // This request has no Host line, so looking the header up must fail.
    EXPECT_TRUE(parser.GetValueByContentName("host", 4, v, sizeof(v)) == FALSE);
}

// Digest fields after lookalike names, led by a comma, and at the very end of
// the line.
TEST_F(ParserFixture, DigestFieldsAtTheEdgesOfTheLine)
{
    struct Case
    {
        const char* tail;
        const char* nc;
        const char* qop;
        const char* algorithm;
    };
    // Here xnc must not be read as nc, a comma without a space still separates fields, and a value
    // may itself consist of n. A name at the line's end without an equals sign gives an empty
    // value and must not read past the line.
    const Case cases[] = {
        {", xnc=5, nc=7", "7", "", ""},
        {",nc=1,qop=auth,algorithm=SHA-256", "1", "auth", "SHA-256"},
        {", nc=nnnnnnnnnnn, qop", "nnnnnnnnnnn", "", ""},
        {", algorithm", "", "", ""},
        {", qop=a", "", "a", ""},
    };
    for (const Case& c : cases) {
        std::string req = std::string("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Digest username=\"u\", realm=\"r\", "
                                      "nonce=\"n\", uri=\"/\", response=\"x\"")
                        + c.tail + "\r\n\r\n";
        // The parser is shared by the rows. Reset clears the previous request, and on the first
        // round it has to work on an unused parser.
        parser.Reset();
        ASSERT_TRUE(Feed(req)) << c.tail;
        NET_HTTPSERVER_GENERAL_INFO_V2 info;
        ASSERT_TRUE(parser.GetGeneralInfo(&info)) << c.tail;
        EXPECT_STREQ(info.szUserName, "u") << c.tail;
        EXPECT_STREQ(info.szResponse, "x") << c.tail;
        EXPECT_STREQ(info.szNc, c.nc) << c.tail;
        EXPECT_STREQ(info.szQop, c.qop) << c.tail;
        EXPECT_STREQ(info.szAlgorithm, c.algorithm) << c.tail;
    }
}

TEST_F(ParserFixture, MultipartBody)
{
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"f1\"\r\n\r\nvalue1\r\n"
                       "--B\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.txt\"\r\n"
                       "Content-Type: text/plain\r\n\r\nfile\r\ndata\r\n--B--\r\n";
    // Announces 10 bytes more than the body has, so the closing delimiter and Content-Length
    // disagree about the end.
    std::string head = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: "
                       + std::to_string(body.size() + 10) + "\r\n\r\n";
    u32 count = 0;
    std::vector<NET_HTTPSERVER_MIME_UNIT> units;
    std::string tail;
    // A lambda that captures nothing can serve as the callback, so what it needs travels through
    // the user pointer. This replaces the fixture's recorder, which sees no events in this test.
    struct Ctx { CHTTPClientReqParse* p; u32* count; std::vector<NET_HTTPSERVER_MIME_UNIT>* units; std::string* names; } ;
    std::string names;
    Ctx ctx{&parser, &count, &units, &names};
    parser.SetParam([](u8*, u32, u32 status, void* user) -> BOOL {
        auto* c = (Ctx*)user;
        if (status != HTTP_DATA_MIME_COMPLETE) return TRUE;
        *c->count = c->p->GetMimeCount();
        // The size is a round number of bytes, not of units. As many whole units as fit are
        // expected to be filled, and the 0xEE pattern shows whether the remainder was touched.
        std::vector<u8> buf(10000, 0xEE);
        EXPECT_TRUE(c->p->GetMimeCount((NET_HTTPSERVER_MIME_UNIT*)buf.data(), 10000, FALSE));
        u32 n = 10000 / sizeof(NET_HTTPSERVER_MIME_UNIT);
        auto* u = (NET_HTTPSERVER_MIME_UNIT*)buf.data();
        for (u32 i = 0; i < n; ++i) c->units->push_back(u[i]);
        // Two parts were sent. The contents are copied here by pointer and length, within the
        // callback, as the second one holds a CR LF of its own.
        for (u32 i = 0; i < 2; ++i) {
            *c->names += std::string(u[i].szName) + "|" + u[i].szFilename + "|" + u[i].szContentType + "|"
                         + std::string(u[i].pContent, u[i].dwContentLen) + ";";
        }
        for (size_t i = n * sizeof(NET_HTTPSERVER_MIME_UNIT); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
        return TRUE;
    }, 0, &ctx, nullptr);
    // The closing delimiter completes the body before Content-Length bytes are in.
    ASSERT_TRUE(Feed(head + body));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(names, "f1|||value1;up|a.txt|text/plain|file\r\ndata;");
    ASSERT_EQ(units.size(), 10000 / sizeof(NET_HTTPSERVER_MIME_UNIT));
    // Units beyond the two parts must come back zeroed, not with the 0xEE fill.
    EXPECT_EQ(units[2].dwContentLen, 0u);
    EXPECT_EQ(units[2].szName[0], 0);
    // The 10 announced bytes still to come belong to this body.
    parser.Reset();
    // The ten dashes use up what Content-Length still announced. If they were not skipped, the
    // next request line would start with dashes instead of GET.
    ASSERT_TRUE(Feed(std::string(10, '-') + "GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
    NET_HTTPSERVER_GENERAL_INFO info;
    ASSERT_TRUE(parser.GetGeneralInfo(&info));
    EXPECT_STREQ(info.szURL, "/next");
}

TEST_F(ParserFixture, PlainRequestAfterMultipartOnTheSameConnection)
{
    // Keep-alive: the reset after the multipart reply leaves nothing of it
    // behind, whether the next request came with it or later.
    const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--B--\r\n";
    const std::string multi = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The body contains the previous request's closing delimiter, 5 + 5 + 1 = 11 bytes. A boundary
    // left over from the multipart request would end it early or report it as multipart.
    const std::string plain = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello--B--!";
    for (bool bPipelined : {false, true}) {
        CHTTPClientReqParse p;
        Recorder r;
        p.SetParam(&Recorder::Cb, 0, &r, nullptr);
        const std::string first = bPipelined ? multi + plain : multi;
        ASSERT_TRUE(p.WriteData((const u8*)first.data(), (u32)first.size(), 0)) << bPipelined;
        ASSERT_EQ(r.events.size(), 1u) << bPipelined;
        EXPECT_EQ(r.events[0].status, (u32)HTTP_DATA_MIME_COMPLETE);
        p.Reset();
        // Bytes that came with the first request are already in the parser and must be fed.
        // Otherwise nothing is kept and the request is written normally.
        if (bPipelined) {
            ASSERT_TRUE(p.FeedPending());
        } else {
            ASSERT_TRUE(p.WriteData((const u8*)plain.data(), (u32)plain.size(), 0));
        }
        ASSERT_EQ(r.events.size(), 2u) << bPipelined;
        EXPECT_EQ(r.events[1].status, (u32)HTTP_DATA_COMPLETE) << bPipelined;
        EXPECT_EQ(r.events[1].data, "hello--B--!") << bPipelined;
        EXPECT_TRUE(p.CanSendData());
        NET_HTTPSERVER_GENERAL_INFO info;
        ASSERT_TRUE(p.GetGeneralInfo(&info));
        EXPECT_STREQ(info.szURL, "/p");
    }
}

TEST_F(ParserFixture, MultipartCloseDelimiterWithEachTail)
{
    // The closing delimiter alone, with its line end, or with a blank line
    // after it; Content-Length counts the tail. The request is cut at every
    // byte of its tail, the rest and the next request arrive before the
    // reply or after it. Bytes go to the parser as the server hands them on:
    // written while it receives, else kept for after the reply.
    const std::string part = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--B--";
    const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
    for (const char* pTail : {"", "\r\n", "\r\n\r\n"}) {
        const std::string body = part + pTail;
        const std::string req = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // The first cut lies right after the closing delimiter and the last at the request's end,
        // so tails of 0, 2 and 4 bytes give 1, 3 and 5 cuts.
        for (size_t uCut = req.size() - strlen(pTail); uCut <= req.size(); ++uCut) {
            for (bool bBeforeReply : {true, false}) {
                CHTTPClientReqParse p;
                Recorder r;
                p.SetParam(&Recorder::Cb, 0, &r, nullptr);
                bool bReplied = false;
                auto Arrive = [&](const std::string& s) -> bool {
                    if (s.empty())
                        return true;
                    // Writing directly is right only while the parser receives and holds nothing
                    // back. Otherwise the new bytes would overtake the kept ones, so they are
                    // appended behind them.
                    if (p.IsReceiving() && !p.HasPending())
                        return p.WriteData((const u8*)s.data(), (u32)s.size(), 0);
                    return p.AppendPending((const u8*)s.data(), (u32)s.size());
                };
                auto ReplyIfDone = [&]() -> bool {
                    // Replies once, and not before the multipart request has been reported. Later
                    // calls do nothing, which lets the same call stand inside and after the loop.
                    if (bReplied || r.events.size() != 1)
                        return true;
                    bReplied = true;
                    p.Reset();
                    // Must also succeed with nothing kept, as when the reply goes out before the
                    // next request has arrived.
                    return p.FeedPending();
                };
                const std::string what = std::to_string(strlen(pTail)) + " cut " + std::to_string(uCut) +
                                         (bBeforeReply ? " before" : " after");
                // The middle piece is empty when the cut is at the end of the request; Arrive
                // passes over it.
                for (const std::string& piece : {req.substr(0, uCut), req.substr(uCut), next}) {
                    ASSERT_TRUE(Arrive(piece)) << what;
                    if (!bBeforeReply) {
                        ASSERT_TRUE(ReplyIfDone()) << what;
                    }
                }
                // In the order with the reply first, the next request may already have been
                // reported by now, so there can be two events.
                ASSERT_GE(r.events.size(), 1u) << what;
                EXPECT_EQ(r.events[0].status, (u32)HTTP_DATA_MIME_COMPLETE) << what;
                // In the other order this is where the reply happens, with the tail and the next
                // request already kept.
                ASSERT_TRUE(ReplyIfDone()) << what;
                ASSERT_EQ(r.events.size(), 2u) << what;
                EXPECT_EQ(r.events[1].status, (u32)HTTP_DATA_COMPLETE) << what;
                NET_HTTPSERVER_GENERAL_INFO info;
                ASSERT_TRUE(p.GetGeneralInfo(&info)) << what;
                EXPECT_STREQ(info.szURL, "/next") << what;
                EXPECT_FALSE(p.HasPending()) << what;
            }
        }
    }
}

// The boundary is read whole however much of the head it fills: a short one,
// one quoted, one as the head's last line, and one of 9000 bytes in a head
// just under its limit. The body's closing delimiter ends the request.
TEST(ParserMultipart, BoundaryUpToTheHeadsLength)
{
    struct Case { std::string boundary; std::string delimiter; bool last; };
    // The quotes around q-1 are not part of the delimiter in the body. Rows with last set put
    // Content-Type directly before the blank line, so that the boundary ends where the head does.
    const Case cases[] = {
        {"B", "B", false},
        {"\"q-1\"", "q-1", false},
        {"tail", "tail", true},
        {std::string(9000, 'x'), std::string(9000, 'x'), false},
        {std::string(9000, 'y'), std::string(9000, 'y'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boundary.substr(0, 12) + " " + std::to_string(c.boundary.size()));
        const std::string body = "--" + c.delimiter + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--" +
                                 c.delimiter + "--";
        const std::string type = "Content-Type: multipart/form-data; boundary=" + c.boundary + "\r\n";
        const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
        const std::string req = "POST /up HTTP/1.1\r\nHost: h\r\n" + (c.last ? length + type : type + length) + "\r\n" + body;
        CHTTPClientReqParse p;
        Recorder r;
        // The body repeats the 9000-byte delimiter at its start and end, over 18 000 bytes
        // together, so the maximum is set well above that.
        p.SetParam(&Recorder::Cb, 65536, &r, nullptr);
        ASSERT_TRUE(p.WriteData((const u8*)req.data(), (u32)req.size(), 0));
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].status, (u32)HTTP_DATA_MIME_COMPLETE);
        // The data is the raw body, delimiters included.
        EXPECT_EQ(r.events[0].data, body);
        EXPECT_TRUE(p.IsMimProtocol());
    }
}

TEST_F(ParserFixture, MultipartNeverBeyondMaximum)
{
    CHTTPClientReqParse p;
    Recorder r;
    p.SetParam(&Recorder::Cb, 64, &r, nullptr);
    // 65 announced bytes against a maximum of 64: refused on the head alone, before a body byte
    // arrives.
    std::string over = "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 65\r\n\r\n";
    EXPECT_FALSE(p.WriteData((const u8*)over.data(), (u32)over.size(), 0));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    CHTTPClientReqParse q;
    q.SetParam(&Recorder::Cb, 64, &r, nullptr);
    std::string req = "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 20\r\n\r\n";
    ASSERT_TRUE(q.WriteData((const u8*)req.data(), (u32)req.size(), 0));
    // Contains no delimiter, so the multipart body cannot end and goes on taking bytes beyond the
    // announced 20.
    std::string junk(20, 'x');
    ASSERT_TRUE(q.WriteData((const u8*)junk.data(), 20, 0));   // budget grows to 64
    ASSERT_TRUE(q.WriteData((const u8*)junk.data(), 20, 0));
    // The third write brings the total to 60, the fourth to 80, which is over 64. One of the two
    // must fail, and the short-circuit skips the fourth if the third already did.
    EXPECT_FALSE(q.WriteData((const u8*)junk.data(), 20, 0) && q.WriteData((const u8*)junk.data(), 20, 0));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    // Both parsers report to r, so neither the refused nor the unfinished body may have reached
    // the callback.
    EXPECT_TRUE(r.events.empty());
}

// The closing delimiter counts at the body's end or before one or two CR LF.
TEST(HttpParserStatic, MimeCompleteAtTheEnd)
{
    struct Case
    {
        std::string data;
        std::string boundary;
        bool complete;
    };
    // The longest boundary accepted; the last row adds one character and must be rejected although
    // data and boundary agree.
    const std::string b10243(10243, 'q');
    // The tail must be complete: a lone CR or a third CR LF does not count. A boundary that itself
    // ends in dashes still needs the two closing ones, so "a--" matches "--a----". An empty
    // boundary matches nothing, even where the data has four dashes around a letter.
    const Case cases[] = {
        {"x\r\n--b--", "b", true},
        {"--b--", "b", true},
        {"x\r\n--b--\r\n", "b", true},
        {"x\r\n--b--\r\n\r\n", "b", true},
        {"x\r\n--b--\r\n\r\n\r\n", "b", false},
        {"x\r\n--b--\r", "b", false},
        {"--b--x", "b", false},
        {"--b-", "b", false},
        {"x-b--", "b", false},
        {"--bb--", "b", false},
        {"--b-+", "b", false},
        {"-+b--", "b", false},
        {"--a----", "a--", true},
        {"", "b", false},
        {"--b--", "", false},
        {"--" + b10243 + "--", b10243, true},
        {"--" + b10243 + "q--", b10243 + "q", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CHTTPClientReqParse::IsMimeComplete((const u8*)c.data.data(), (u32)c.data.size(), c.boundary.c_str()) != FALSE,
                  c.complete)
            << c.data.substr(0, 20) << " / " << c.boundary.substr(0, 8);
    }
}

TEST(HttpParserStatic, MatchUrlAndFilters)
{
    // The star may run across slashes, here "a/x", and the question mark stands for one character,
    // the 1. The next URL fails because the pattern needs a second slash.
    EXPECT_TRUE(CHTTPClientReqParse::MatchUrl("/api/a/x/image1.jpg", "/api/*/image?.jpg"));
    EXPECT_FALSE(CHTTPClientReqParse::MatchUrl("/api/image.jpg", "/api/*/image?.jpg"));
    EXPECT_TRUE(CHTTPClientReqParse::MatchUrl("/anything", "*"));
    // A star may match nothing, so two of them accept the empty URL.
    EXPECT_TRUE(CHTTPClientReqParse::MatchUrl("", "**"));
    EXPECT_FALSE(CHTTPClientReqParse::MatchUrl("/A", "/a"));
    EXPECT_FALSE(CHTTPClientReqParse::MatchUrl(nullptr, "*"));

    NET_HTTPSERVER_URL_FILTER entry{};
    strcpy(entry.szUrl, "/stream/*");
    // The filter applies to this method as well as to the URL: the GET on the same path below
    // stays an ordinary request, while the POST is treated as a stream.
    entry.byMethod = 2;
    NET_HTTPSERVER_URL_FILTER_LIST list{};
    list.pURLFilterList = &entry;
    list.dwURLFilterListCount = 1;
    CHTTPClientReqParse p;
    Recorder r;
    p.SetParam(&Recorder::Cb, 0, &r, &list);
    std::string get = "GET /stream/1 HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_TRUE(p.WriteData((const u8*)get.data(), (u32)get.size(), 0));
    EXPECT_EQ(r.events.back().status, (u32)HTTP_DATA_COMPLETE);
    p.Reset();
    // No Content-Length is given. On a filtered URL the bytes after the head are passed on as they
    // come, as a part and not as a completed request.
    std::string post = "POST /stream/1 HTTP/1.1\r\nHost: h\r\n\r\nabc";
    ASSERT_TRUE(p.WriteData((const u8*)post.data(), (u32)post.size(), 0));
    EXPECT_EQ(r.events.back().status, (u32)HTTP_DATA_PART);
    EXPECT_EQ(r.events.back().data, "abc");
    p.Reset();
    // The stream outlasts the reset: "more" is delivered as data and not parsed as the start of a
    // request line.
    ASSERT_TRUE(p.WriteData((const u8*)"more", 4, 0));
    EXPECT_EQ(r.events.back().data, "more");
    EXPECT_TRUE(p.CanSendData());
}
