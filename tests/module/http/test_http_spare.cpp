// Spare HTTP/1.1 request parsers and reply builders: bounded, and a reused
// one answers as a new one does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request_parser.h"
#include "http/http_server_pack.h"
#include "http/http_spare.h"

using Ostrix::CHTTPClientReqParse;
using Ostrix::CHttpServerPack;

namespace {

// Turns callbacks into text, so what two parsers reported can be compared with one string
// comparison. Status 3 with the bytes abc adds "3[abc] ".
struct Recorder
{
    std::string events;
    // Static, so it can be passed as a plain function pointer; the recorder comes back through the
    // user argument. A null data pointer is logged as empty brackets and its length is ignored.
    static BOOL Cb(u8* p, u32 len, u32 status, void* user)
    {
        auto* r = (Recorder*)user;
        r->events += std::to_string(status) + "[" + (p ? std::string((char*)p, len) : std::string()) + "] ";
        return TRUE;
    }
};

BOOL Feed(CHTTPClientReqParse* p, const std::string& s)
{
    return p->WriteData((const u8*)s.data(), (u32)s.size(), 0);
}

// What a parser tells the host of a few requests, each answered (reset) in turn.
std::string Answers(CHTTPClientReqParse* p, Recorder& r)
{
    // The 100-byte body of the first probe is well over the 16-byte limit the cases below set, so
    // a limit carried over from an earlier use would show here.
    const std::string probes[] = {
        "POST /p?q=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'),
        "GET /g HTTP/1.1\r\nHost: g\r\n\r\n",
        "POST /c HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
    };
    std::string out;
    for (const std::string& probe : probes) {
        r.events.clear();
        BOOL bOk = Feed(p, probe);
        NET_HTTPSERVER_GENERAL_INFO info;
        // The fill gives fields that GetGeneralInfo leaves alone the same value in both runs,
        // instead of stack leftovers. It holds no NUL, which is why the names below are measured
        // with strnlen.
        memset(&info, 0x5A, sizeof(info));
        BOOL bInfo = p->GetGeneralInfo(&info);
        char szHost[64] = {0};
        BOOL bHost = p->GetValueByContentName("Host", 4, szHost, sizeof(szHost));
        // The parser's state is read before the reset below. One line per probe goes into the
        // result, so a single comparison covers flags, texts and events together.
        out += std::to_string(bOk) + " refuse=" + std::to_string(p->GetRefuseStatus()) + " info=" + std::to_string(bInfo) +
               " url=" + std::string(info.szURL, strnlen(info.szURL, sizeof(info.szURL))) + " method=" +
               std::to_string(info.byMethod) + " user=" + std::string(info.szUserName, strnlen(info.szUserName, sizeof(info.szUserName))) +
               " host=" + std::to_string(bHost) + szHost + " close=" + std::to_string(p->WantsClose()) + " head=" +
               std::to_string(p->IsHeadRequest()) + " send=" + std::to_string(p->CanSendData()) + " mime=" +
               std::to_string(p->IsMimProtocol()) + " pending=" + std::to_string(p->HasPending()) + " moved=" +
               std::to_string(p->GetBytesMoved()) + " events=" + r.events + "\n";
        p->Reset();
    }
    return out;
}

} // namespace

// The reference answers come from a parser built directly, outside the spare store. Each case then
// puts a taken parser through some earlier use, gives it back, takes one again and expects the
// same answers from it.
TEST(HttpSpare, ReusedParserAnswersAsANewOne)
{
    CHTTPClientReqParse fresh;
    Recorder rf;
    fresh.SetParam(&Recorder::Cb, 0, &rf, nullptr);
    const std::string want = Answers(&fresh, rf);

    NET_HTTPSERVER_URL_FILTER entry{};
    strcpy(entry.szUrl, "/stream/*");
    entry.byMethod = 2;
    NET_HTTPSERVER_URL_FILTER_LIST list{};
    // The list points at the local entry, so both have to stay alive while parsers that were given
    // the list are fed.
    list.pURLFilterList = &entry;
    list.dwURLFilterListCount = 1;
    // The HEAD method and the user name are both things Answers prints, so either would be noticed
    // if it survived into the next use.
    const std::string digest = "HEAD /a HTTP/1.0\r\nAuthorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", "
                               "uri=\"/a\", response=\"0123\"\r\n\r\n";
    struct Case
    {
        const char* name;
        std::string request;   // on a listener of 16-byte bodies with a URL filter
        std::string behind;    // bytes that arrive while it is answered
        bool accepted;
        bool replied;          // answered (reset) before it is given back, else given back as it is (the connection ended)
        bool kept;             // a spare afterwards
    };
    // The bodies are chosen around the 16-byte limit: a plain body of 40 is accepted, a multipart
    // body of 15 is accepted, and one announcing 17 is refused from its head alone. The parsers
    // expected back as spares are those accepted, answered, with nothing queued and not streamed.
    const Case cases[] = {
        {"chunked body", "POST /c HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", true, true, true},
        {"expect", "POST /e HTTP/1.1\r\nHost: e\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab", "", true, true, true},
        {"upgrade refused", "GET /ws HTTP/1.1\r\nHost: w\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", "", true, true, true},
        {"digest head 1.0", digest, "", true, true, true},
        {"multipart", "POST /m HTTP/1.1\r\nHost: m\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 15\r\n\r\n"
                      "--B\r\n\r\nx\r\n--B--", "", true, true, true},
        {"error reply", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "", false, false, false},
        {"body in pieces", "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'p'), "", true, true, true},
        {"multipart over the bound", "POST /mb HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                                     "Content-Length: 17\r\n\r\n", "", false, false, false},
        {"ended mid-head", "GET /half HTTP/1.1\r\nHo", "", true, false, false},
        {"ended mid-body", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nabc", "", true, false, false},
        {"request kept behind", "GET /1 HTTP/1.1\r\nHost: x\r\n\r\n", "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n", true, true, false},
        {"streamed by the filter", "POST /stream/1 HTTP/1.1\r\nHost: x\r\n\r\nabc", "", true, true, false},
    };
    // Spares left by an earlier test in the same process would upset the exact counts below.
    Ostrix::HttpSpare_Release();
    // One idle parser stays in the store between cases, so from the second case on the parser
    // taken here has already been used.
    for (const Case& c : cases) {
        CHTTPClientReqParse* p = Ostrix::HttpSpare_TakeParser();
        ASSERT_NE(p, nullptr);
        Recorder ra;
        p->SetParam(&Recorder::Cb, 16, &ra, &list);
        EXPECT_EQ(Feed(p, c.request), c.accepted ? TRUE : FALSE) << c.name;
        if (!c.behind.empty()) {
            EXPECT_TRUE(p->AppendPending((const u8*)c.behind.data(), (u32)c.behind.size()));
        }
        // Without this reset the parser goes back in the middle of a request, as when a connection
        // drops.
        if (c.replied) p->Reset();
        Ostrix::HttpSpare_GiveParser(p);
        EXPECT_EQ(Ostrix::HttpSpare_Count(), c.kept ? 1u : 0u) << c.name;

        // If the case kept its parser, this take returns a used one; if not, the store is empty
        // and a new one is made. Both must give the reference answers.
        CHTTPClientReqParse* q = Ostrix::HttpSpare_TakeParser();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(Ostrix::HttpSpare_Count(), 0u) << c.name;
        Recorder rb;
        // The limit, filter and recorder of the case are replaced by the settings the reference
        // parser had; otherwise the answers could not be compared.
        q->SetParam(&Recorder::Cb, 0, &rb, nullptr);
        EXPECT_EQ(Answers(q, rb), want) << c.name;
        Ostrix::HttpSpare_GiveParser(q);
        // The probe leaves the parser idle: it is the next case's.
        EXPECT_EQ(Ostrix::HttpSpare_Count(), 1u) << c.name;
    }
    Ostrix::HttpSpare_Release();
    EXPECT_EQ(Ostrix::HttpSpare_Count(), 0u);
}

namespace {

// Returns head and body in one string. A failed pack gives an empty string, which the caller can
// tell from a real reply.
std::string Packed(CHttpServerPack* pack)
{
    u32 len = 0;
    u8* p = pack->PackHeader(&len, TRUE);
    return p ? std::string((char*)p, len) : std::string();
}

// Sets no status, so a 404 left over from an earlier reply would appear in place of the default
// 200.
void SmallReply(CHttpServerPack* pack)
{
    EXPECT_TRUE(pack->SetHeader("X-B", "1"));
    EXPECT_TRUE(pack->SetHttpParam(ENUM_HTTP_SERVER_CONTENT, nullptr, 0, "hi", 2));
}

} // namespace

TEST(HttpSpare, ReusedReplyBuilderBuildsAsANewOne)
{
    CHttpServerPack fresh;
    SmallReply(&fresh);
    const std::string want = Packed(&fresh);

    Ostrix::HttpSpare_Release();
    CHttpServerPack* a = Ostrix::HttpSpare_TakePack();
    ASSERT_NE(a, nullptr);
    // The first reply is larger than the second in every respect: another status, three headers, a
    // 300-byte value and a 2000-byte body. Leftovers of it would change the packed text.
    u32 code = 404;
    EXPECT_TRUE(a->SetHttpParam(ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4));
    EXPECT_TRUE(a->SetHeader("X-A", "a"));
    EXPECT_TRUE(a->SetHeader("Connection", "close"));
    EXPECT_TRUE(a->SetHeader("X-Long", std::string(300, 'l').c_str()));
    std::string body(2000, 'b');
    EXPECT_TRUE(a->SetHttpParam(ENUM_HTTP_SERVER_CONTENT, nullptr, 0, body.data(), (u32)body.size()));
    EXPECT_NE(Packed(a), "");
    // Given back as the reply left it: the spare is reset.
    Ostrix::HttpSpare_GivePack(a);
    EXPECT_EQ(Ostrix::HttpSpare_Count(), 1u);

    CHttpServerPack* b = Ostrix::HttpSpare_TakePack();
    // The same pointer proves that the comparison below is made on a reused builder.
    EXPECT_EQ(b, a);
    EXPECT_EQ(Ostrix::HttpSpare_Count(), 0u);
    SmallReply(b);
    EXPECT_EQ(Packed(b), want);
    Ostrix::HttpSpare_GivePack(b);
    Ostrix::HttpSpare_Release();
    EXPECT_EQ(Ostrix::HttpSpare_Count(), 0u);
}

// Many threads each holding several parsers and builders at once, as a burst
// of connections does: what stays afterwards is the cap, and a spare given
// back by a thread is what that thread takes next.
TEST(HttpSpare, BurstLeavesAtMostTheCap)
{
    Ostrix::HttpSpare_Release();
    const u32 dwCap = Ostrix::HttpSpare_Cap();
    ASSERT_GE(dwCap, (u32)HTTP_SPARE_PER_GROUP);
    const u32 dwThreads = dwCap + 3;   // more threads than groups: every group is used
    // Works as a barrier: a thread adds itself, then waits until the number reaches dwThreads.
    // Giving back earlier would let one thread reuse another's objects, and fewer would exist at
    // once.
    std::atomic<u32> dwTaken{0};
    std::atomic<u32> dwFailed{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < dwThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<CHTTPClientReqParse*> parsers;
            std::vector<CHttpServerPack*> packs;
            // Two more than a group's share, so the threads return more than can be kept.
            for (u32 i = 0; i < HTTP_SPARE_PER_GROUP + 2; ++i) {
                parsers.push_back(Ostrix::HttpSpare_TakeParser());
                packs.push_back(Ostrix::HttpSpare_TakePack());
                if (parsers.back() == nullptr || packs.back() == nullptr) ++dwFailed;
            }
            // All held at once before any goes back.
            ++dwTaken;
            while (dwTaken.load() < dwThreads) std::this_thread::yield();
            for (CHTTPClientReqParse* p : parsers) Ostrix::HttpSpare_GiveParser(p);
            for (CHttpServerPack* p : packs) Ostrix::HttpSpare_GivePack(p);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(dwFailed.load(), 0u);
    // The cap holds for parsers and builders separately, hence twice the cap. The joins above must
    // come first, or threads could still be giving back.
    EXPECT_EQ(Ostrix::HttpSpare_Count(), 2 * dwCap);

    // This thread's group is full too: a spare it takes comes back to it.
    CHTTPClientReqParse* p = Ostrix::HttpSpare_TakeParser();
    EXPECT_EQ(Ostrix::HttpSpare_Count(), 2 * dwCap - 1);
    Ostrix::HttpSpare_GiveParser(p);
    CHTTPClientReqParse* pAgain = Ostrix::HttpSpare_TakeParser();
    EXPECT_EQ(pAgain, p);
    Ostrix::HttpSpare_GiveParser(pAgain);
    EXPECT_EQ(Ostrix::HttpSpare_Count(), 2 * dwCap);

    Ostrix::HttpSpare_Release();
    EXPECT_EQ(Ostrix::HttpSpare_Count(), 0u);
}
