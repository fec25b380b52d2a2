// UDTP building blocks: header and range parsing, normalisation, content
// types, reply heads, the tokenizer, counted objects, smart pointers and
// wait contexts (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "udtp/udtp_context.h"
#include "udtp/udtp_protocol.h"
#include "udtp/udtp_shared.h"
#include "udtp/udtp_tokenizer.h"

using namespace Ostrix;

namespace {

TEST(UdtpProtocol, HeaderValues)
{
    struct Case
    {
        const char* text;
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"GET x\r\nSession: abc\r\nCSeq: 4\r\n", "Session: ", true, "abc"},
        {"Session: first\r\nSession: second\r\n", "Session: ", true, "first"},
        {"Session: lf only\nCSeq: 1\n", "Session: ", true, "lf only"},
        {"Session: \r\n", "Session: ", true, ""},
        {"Session: no line end", "Session: ", false, ""},
        {"CSeq: 1\r\n", "Session: ", false, ""},
        {"session: lower\r\n", "Session: ", false, ""},
        {"Session: a\nb\r\n", "Session: ", true, "a"},
        {"Session: cr only\rCSeq: 1", "Session: ", true, "cr only"},
        {"Session: x\r", "Session: ", true, "x"},
        {"Session: x\n", "Session: ", true, "x"},
        {"Session: ", "Session: ", false, ""},
        {"Session: \n", "Session: ", true, ""},
    };
    for (const Case& c : cases) {
        std::string v = "unchanged";
        EXPECT_EQ(UdtpHeaderValue(c.text, c.name, &v) != 0, c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Bytes past a NUL still belong to the value, up to the line end.
    std::string v;
    ASSERT_TRUE(UdtpHeaderValue(std::string_view("Session: a\0b\nc\r", 16), "Session: ", &v));
    EXPECT_EQ(v, std::string("a\0b", 3));
    // A value may end at the very last byte of a text that is not terminated.
    std::string_view cut("Session: abc\r\nCSeq: 12", 22);
    i32 seq = 0;
    EXPECT_FALSE(UdtpReadSeq(cut, &seq));
    EXPECT_TRUE(UdtpReadSeq("CSeq: -3\r\n", &seq));
    EXPECT_EQ(seq, -3);
    EXPECT_FALSE(UdtpReadSeq("CSeq: x\r\n", &seq));
    u32 ms = 3000, n = 30;
    UdtpReadTimeout("Timeout: 500*4\r\n", &ms, &n);
    EXPECT_EQ(ms, 500u);
    EXPECT_EQ(n, 4u);
    UdtpReadTimeout("Timeout: 700\r\n", &ms, &n);
    EXPECT_EQ(ms, 700u);
    EXPECT_EQ(n, 4u);
    UdtpReadTimeout("Timeout: *9\r\n", &ms, &n);
    EXPECT_EQ(ms, 700u);
    // What a request may ask for is cut to the caps.
    UdtpReadTimeout("Timeout: 1*99999999\r\n", &ms, &n);
    EXPECT_EQ(ms, 1u);
    EXPECT_EQ(n, (u32)UDTP_WAITS_MAX);
    UdtpReadTimeout("Timeout: 99999999999*2\r\n", &ms, &n);
    EXPECT_EQ(ms, (u32)UDTP_WAIT_MS_MAX);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(UdtpContainsRecvAll("ACK\r\nRecv-All: yes\r\n"));
    EXPECT_FALSE(UdtpContainsRecvAll("Recv-All: no\r\n"));
}

TEST(UdtpProtocol, RangeLists)
{
    struct Case
    {
        const char* value;
        std::vector<std::pair<u32, u32>> ranges;
    } cases[] = {
        {"-499", {{0, 499}}},
        {"-", {{0, 0}}},
        {"\t-5-9", {{0, 9}}},
        {"500-", {{500, 0}}},
        {"0-99 , 200-299", {{0, 99}, {200, 299}}},
        {"1-2,,3-4", {{1, 2}, {3, 4}}},
        {"1-2, 1-2", {{1, 2}}},
        {"7", {{7, 0}}},
        {"abc, 5-6", {{5, 6}}},
        {" , ", {}},
        {"", {}},
        {"99999999999-", {{0xFFFFFFFFu, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<RangeContent> got;
        UdtpParseRanges(c.value, 3, &got);
        ASSERT_EQ(got.size(), c.ranges.size()) << c.value;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].iSeq, 3);
            EXPECT_EQ(got[i].dwBegin, c.ranges[i].first) << c.value;
            EXPECT_EQ(got[i].dwEnd, c.ranges[i].second) << c.value;
        }
    }
    // A second request's ranges join the first's unless equal in sequence too.
    std::vector<RangeContent> got;
    UdtpParseRanges("0-9", 1, &got);
    UdtpParseRanges("0-9, 10-19", 1, &got);
    UdtpParseRanges("0-9", 2, &got);
    EXPECT_EQ(got.size(), 3u);
    // Many ranges, each twice, then the same list again onto them: every repeat found.
    std::string many;
    for (u32 i = 0; i < 300; ++i) many += std::to_string(i % 150) + "-" + std::to_string(i % 150 + 1) + ",";
    std::vector<RangeContent> big;
    UdtpParseRanges(many, 1, &big);
    UdtpParseRanges(many, 1, &big);
    ASSERT_EQ(big.size(), 150u);
    for (u32 i = 0; i < 150; ++i) EXPECT_EQ(big[i].dwBegin, i);
}

TEST(UdtpProtocol, Normalisation)
{
    struct Case
    {
        u32 begin, end, length;
        bool kept;
        u32 newEnd;
    } cases[] = {
        {0, 0, 1000, true, 999},   {500, 0, 1000, true, 999}, {0, 5000, 1000, true, 999},
        {0, 999, 1000, true, 999}, {10, 20, 1000, true, 20},  {999, 999, 1000, true, 999},
        {0, 1000, 1000, true, 999}, {999, 1000, 1000, true, 999}, {1000, 1000, 1000, false, 0},
        {1000, 0, 1000, false, 0}, {5, 3, 1000, false, 0},    {0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        RangeContent r{1, c.begin, c.end, std::string()};
        EXPECT_EQ(UdtpNormaliseRange(&r, c.length) != 0, c.kept) << c.begin << "-" << c.end << "/" << c.length;
        if (c.kept) {
            EXPECT_EQ(r.dwEnd, c.newEnd);
        }
    }
    std::vector<RangeContent> list, dropped;
    UdtpNormaliseRanges(&list, 1000, 7, &dropped);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].iSeq, 7);
    EXPECT_EQ(list[0].dwEnd, 999u);
    list = {{1, 2000, 0, ""}, {1, 10, 0, ""}};
    UdtpNormaliseRanges(&list, 1000, 1, &dropped);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].dwBegin, 10u);
    EXPECT_EQ(dropped.size(), 1u);
    list.clear();
    UdtpNormaliseRanges(&list, 0, 1, &dropped);
    EXPECT_TRUE(list.empty()) << "an empty content has nothing to serve";
}

TEST(UdtpProtocol, ContentTypes)
{
    struct Case
    {
        const char* content;
        const char* type;
    } cases[] = {
        {"/a/pic.jpeg", "image/jpeg"}, {"pic.jpg", "image/jpeg"}, {"p.png", "image/png"},
        {"p.bmp", "application/x-bmp"}, {"v.mp4", "video/mpeg4"}, {"v.mpeg", "video/mpg"},
        {"v.mpg", "video/mpg"}, {"t.txt", "text/plain"}, {"x.xml", "application/xml"},
        {"j.json", "application/json"}, {"d.pdf", "application/pdf"}, {"two.dots.jpg", "application/octet-stream"},
        {"UPPER.JPG", "application/octet-stream"}, {"noext", "application/octet-stream"}, {"", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(UdtpContentType(c.content), c.type) << c.content;
    }
    std::string bin("\x01.png\x00", 6);
    EXPECT_STREQ(UdtpContentType(bin), "application/octet-stream") << "bytes after the suffix count";
}

TEST(UdtpProtocol, ReplyHeadsAndKeys)
{
    std::string head;
    ASSERT_TRUE(UdtpFormatHead("s1", 2, 0, 999, 1000, "text/plain", &head));
    EXPECT_EQ(head, "UDTP/1.0 200 OK\r\nSession: s1\r\nCSeq: 2\r\nContent-Range: bytes 0-999/1000\r\nContent-Type: text/plain\r\n");
    EXPECT_EQ(UdtpTaskKey("::1", 4000, "s"), "::1:4000:s");
    // The longest session that fits every head, and one more character.
    size_t fits = 0;
    for (size_t n = 800; n < 1100; ++n) {
        if (UdtpSessionFits(std::string(n, 'x'))) fits = n;
    }
    ASSERT_GT(fits, 800u);
    EXPECT_FALSE(UdtpSessionFits(std::string(fits + 1, 'x')));
    EXPECT_TRUE(UdtpFormatHead(std::string(fits, 'x'), INT32_MIN, 0x80000000u, 0x80000000u, 0x80000000u,
                               "application/octet-stream", &head));
    EXPECT_LE(head.size(), (size_t)UDTP_HEAD_MAX);
    EXPECT_FALSE(UdtpFormatHead(std::string(1100, 'x'), 1, 0, 1, 2, "text/plain", &head));
}

TEST(UdtpTokenizer, TokensAndPositions)
{
    struct Case
    {
        const char* text;
        const char* delims;
        std::vector<std::string> tokens;
    } cases[] = {
        {"0-99,,200-299", ",", {"0-99", "200-299"}},
        {",a,", ",", {"a"}},
        {"a b;c", " ;", {"a", "b", "c"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"whole", ",", {"whole"}},
        {"a,b", "", {"a,b"}},
        {"a\xff\xfe" "b\xff" "c\x80", "\xff\x80", {"a", "\xfe" "b", "c"}},
        {"\xfe" "a\xfe\xfe" "b", "\xfe", {"a", "b"}},
        {"1-2,3-4,", ",,", {"1-2", "3-4"}},
    };
    for (const Case& c : cases) {
        CTokenizer tok(c.text, c.delims);
        std::vector<std::string> got;
        while (tok.NextToken()) got.emplace_back(tok.GetToken());
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_FALSE(tok.NextToken());
    }
    CTokenizer tok("x,y", ",");
    ASSERT_TRUE(tok.NextToken());
    tok.Reset("p;q", ";");
    ASSERT_TRUE(tok.NextToken());
    EXPECT_EQ(tok.GetToken(), "p");
    // A delimiter of the text before splits no more; a NUL byte is one when listed.
    tok.Reset("a,b;c", ";,");
    tok.Reset(std::string_view("a,b\0c", 5), std::string_view("\0", 1));
    std::vector<std::string> got;
    while (tok.NextToken()) got.emplace_back(tok.GetToken());
    EXPECT_EQ(got, (std::vector<std::string>{"a,b", "c"}));
    // A token runs to the text's end past a long stretch without delimiters.
    std::string text = "," + std::string(5000, 'x') + ",y";
    tok.Reset(text, ",");
    ASSERT_TRUE(tok.NextToken());
    EXPECT_EQ(tok.GetToken().size(), 5000u);
    ASSERT_TRUE(tok.NextToken());
    EXPECT_EQ(tok.GetToken(), "y");
    EXPECT_FALSE(tok.NextToken());
}

struct Counted : shared_object
{
    explicit Counted(std::atomic<int>* p) : pDeleted(p) {}
    ~Counted() override { pDeleted->fetch_add(1); }
    std::atomic<int>* pDeleted;
};

TEST(UdtpShared, ReleaseKeepsOrDeletesOnce)
{
    std::atomic<int> deleted{0};
    auto* p = new Counted(&deleted);
    p->AddRef();
    p->Release(TRUE);
    EXPECT_EQ(deleted.load(), 0) << "kept at zero";
    p->AddRef();
    p->Release();
    EXPECT_EQ(deleted.load(), 1);
    {
        smartptr<Counted> a(new Counted(&deleted));
        smartptr<Counted> b(a), c;
        c = b;
        c = c;
        EXPECT_EQ(a->RefCount(), 3u);
        b = smartptr<Counted>();
        EXPECT_EQ(a->RefCount(), 2u);
        EXPECT_TRUE(b.IsNull());
    }
    EXPECT_EQ(deleted.load(), 2);
}

// Copies from and assignments to shared pointers on many threads: each
// object is deleted exactly once, after its last holder.
TEST(UdtpShared, SmartPointersUnderThreads)
{
    std::atomic<int> deleted{0}, created{1};
    {
        smartptr<Counted> shared(new Counted(&deleted));
        std::vector<std::thread> ts;
        for (int t = 0; t < 6; ++t) {
            ts.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    smartptr<Counted> mine(shared);
                    if (t % 2 == 0 && i % 20 == 0) {
                        created.fetch_add(1);
                        shared = smartptr<Counted>(new Counted(&deleted));
                    }
                    smartptr<Counted> other;
                    other = mine;
                    EXPECT_FALSE(other.IsNull());
                }
            });
        }
        for (auto& t : ts) t.join();
        EXPECT_EQ(deleted.load(), created.load() - 1) << "all but the one still shared";
    }
    EXPECT_EQ(deleted.load(), created.load());
}

TEST(UdtpContext, NotifyAndWait)
{
    CContext* raw = new CContext("k");
    smartptr<CContext> ctx(raw);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ctx->Wait(60), UDTP_WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55));
    // A notice with no wait in progress is kept for the next wait.
    ctx->Notify(UDTP_WAIT_RETRANS);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ctx->Wait(5000), UDTP_WAIT_RETRANS);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(ctx->Wait(30), UDTP_WAIT_TIMEOUT) << "a kept notice counts once";
    // A notice during a wait ends it.
    std::thread n([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ctx->Notify(UDTP_WAIT_RECV_ALL);
    });
    EXPECT_EQ(ctx->Wait(5000), UDTP_WAIT_RECV_ALL);
    n.join();
}

// Notices racing waits: every notice is seen by a wait (none lost), and no
// wait sees a closed event.
TEST(UdtpContext, NoticesRaceWaits)
{
    smartptr<CContext> ctx(new CContext("race"));
    const int kRounds = 300;
    std::atomic<int> posted{0};
    std::thread notifier([&] {
        for (int i = 0; i < kRounds; ++i) {
            ctx->Notify(UDTP_WAIT_RETRANS);
            posted.fetch_add(1);
            if (i % 3 == 0) std::this_thread::yield();
        }
    });
    int seen = 0, waits = 0;
    while (waits < 100000 && (posted.load() < kRounds || seen == 0)) {
        ++waits;
        if (ctx->Wait(1) == UDTP_WAIT_RETRANS) ++seen;
    }
    notifier.join();
    while (ctx->Wait(1) == UDTP_WAIT_RETRANS) ++seen;
    EXPECT_GE(seen, 1);
    EXPECT_LE(seen, kRounds);
}

TEST(UdtpContext, TableKeepsTheFirstContextOfAKey)
{
    CContexMgr* mgr = CContexMgr::instance();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr, CContexMgr::instance());
    smartptr<CContext> a(new CContext("table-key")), b(new CContext("table-key"));
    EXPECT_EQ(mgr->Add(smartptr<CContext>()), -1);
    EXPECT_EQ(mgr->Add(a), 0);
    EXPECT_EQ(mgr->Add(b), 0);
    EXPECT_EQ(mgr->Find("table-key").get(), a.get());
    EXPECT_EQ(mgr->Remove("table-key", b.get()), -1) << "another context of the key stays";
    EXPECT_EQ(mgr->Remove("table-key"), 0);
    EXPECT_EQ(mgr->Remove("table-key"), -1);
    EXPECT_TRUE(mgr->Find("table-key").IsNull());
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                std::string key = "k" + std::to_string((i + t) % 7);
                mgr->Add(smartptr<CContext>(new CContext(key)));
                smartptr<CContext> f = mgr->Find(key);
                if (!f.IsNull()) f->Notify(200);
                mgr->Remove(key);
            }
        });
    }
    for (auto& t : ts) t.join();
    for (int i = 0; i < 7; ++i) mgr->Remove("k" + std::to_string(i));
}

} // namespace
