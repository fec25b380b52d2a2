// Gathered sends of a link bound to the completion queue: bytes straight from
// the caller's buffers, the rest queued in order behind a full socket,
// handed-over buffers freed once, a destroy with sends pending, and TLS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "core_test_support.h"
#include "link/link_api.h"
#include "link/link_async_io.h"
#include "link/link_base.h"
#include "test_link_fixture.h"
#include "test_support.h"
#include "zem_sysutil.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

using LinkTestKit::LastErr;

u32 Crc32(const std::string& s)
{
    u32 c = 0xFFFFFFFFu;
    for (unsigned char b : s)
    {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

std::string Pattern(size_t n, u32 seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = (char)(((i * 7 + seed) ^ (i >> 9)) & 0xFF);
    return out;
}

BOOL DropReceived(void*, char*, u32, u32 status)
{
    return status == 0;
}

// Handed-over buffers: each one counted when the link frees it.
struct Owned
{
    std::atomic<int> freed{0};
    std::vector<char*> bufs;
    static void Free(void* p)
    {
        char* buf = (char*)p;
        Owned* self = *(Owned**)buf;
        self->freed.fetch_add(1);
        delete[] buf;
    }
    // A heap copy of the bytes after a pointer-sized owner word; *ppData: the bytes.
    char* Make(const std::string& s, const char** ppData)
    {
        char* buf = new char[sizeof(Owned*) + s.size()];
        Owned* self = this;
        memcpy(buf, &self, sizeof(self));
        memcpy(buf + sizeof(self), s.data(), s.size());
        *ppData = buf + sizeof(self);
        return buf;
    }
};

// The loopback sink of tests/peers: reads after --delay seconds, prints the byte count and CRC.
struct DigestPeer
{
    FILE* f = nullptr;
    int port = 0;
    bool Start(const std::string& args)
    {
        std::string cmd = std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR + "/peers/stream_digest_peer.py " + args;
        f = popen(cmd.c_str(), "r");
        char line[64] = {0};
        return f != nullptr && fgets(line, sizeof(line), f) != nullptr && sscanf(line, "PORT %d", &port) == 1;
    }
    std::string Result()
    {
        char line[128] = {0};
        if (fgets(line, sizeof(line), f) == nullptr)
            line[0] = 0;
        pclose(f);
        f = nullptr;
        return line;
    }
    ~DigestPeer()
    {
        if (f != nullptr)
            pclose(f);
    }
};

std::string Expect(const std::string& all)
{
    char out[64];
    snprintf(out, sizeof(out), "TOTAL %zu CRC %08x\n", all.size(), Crc32(all));
    return out;
}

// A client link of the given type bound to the completion queue, receiving
// into DropReceived (a TLS link does not check the certificate).
CLinkBase* BoundLinkOfType(int port, u32 dwType, u32 dwTimeOut)
{
    LINK_COND_EX cond = LinkTestKit::ClientLinkCond("127.0.0.1", (u16)port, dwType, dwTimeOut, dwTimeOut);
    CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
    if (p != nullptr && !Link_StartRecv(p, DropReceived, p, 0))
    {
        Link_DestroyLink(p);
        return nullptr;
    }
    return p;
}

CLinkBase* BoundLink(int port) { return BoundLinkOfType(port, ENUM_LINK_TCP, 1000); }
CLinkBase* BoundTlsLink(int port) { return BoundLinkOfType(port, ENUM_LINK_TCP_SSL, 3000); }

class LinkSendPiecesTest : public CoreSuiteWithDir
{
protected:
    // Arguments of the digest peer's TLS server: a fresh self-signed certificate.
    std::string TlsPeerArgs()
    {
        std::string d = SuiteDir();
        if (system(("cd " + d + " && test -s peer.pem || openssl req -x509 -newkey rsa:2048 -nodes -days 2"
                    " -subj /CN=localhost -keyout peer.key -out peer.pem >/dev/null 2>&1").c_str()) != 0)
            return "";
        return "--tls " + d + "/peer.pem " + d + "/peer.key ";
    }
};

} // namespace

// An idle socket takes small pieces at once: nothing is posted, a handed-over
// buffer is freed before the call returns, and the peer gets the bytes in order.
TEST_F(LinkSendPiecesTest, IdleSocketSendsFromCallerBuffers)
{
    DigestPeer peer;
    ASSERT_TRUE(peer.Start("--timeout 20"));
    CLinkBase* p = BoundLink(peer.port);
    ASSERT_NE(p, nullptr) << LastErr();
    Owned owned;
    std::string all;
    for (int i = 0; i < 20; ++i)
    {
        std::string head = "head" + std::to_string(i) + ":";
        std::string body = Pattern(100 + i * 37, (u32)i);
        const char* pBody = nullptr;
        char* buf = owned.Make(body, &pBody);
        LINK_SEND_PIECE pieces[3] = {{head.data(), (u32)head.size()}, {nullptr, 0}, {pBody, (u32)body.size()}};
        LINK_SEND_HANDOVER hand = {2, Owned::Free, buf};
        ASSERT_EQ(Link_SendPiecesByLink(p, pieces, 3, 0, &hand), (i32)(head.size() + body.size()));
        EXPECT_EQ(owned.freed.load(), i + 1) << "send " << i << " was queued, not sent at once";
        EXPECT_EQ(p->GetLinkAsyncIO()->GetPendingSendCount(), 0);
        all += head + body;
        head.assign(head.size(), 'X');
    }
    // Bad pieces: a null buffer with a length, nothing at all; a hand-over is still freed.
    LINK_SEND_PIECE bad[2] = {{"ab", 2}, {nullptr, 5}};
    const char* pData = nullptr;
    LINK_SEND_HANDOVER hand = {1, Owned::Free, owned.Make("zz", &pData)};
    EXPECT_EQ(Link_SendPiecesByLink(p, bad, 2, 0, &hand), -1);
    EXPECT_EQ(owned.freed.load(), 21);
    LINK_SEND_PIECE empty[1] = {{"", 0}};
    EXPECT_EQ(Link_SendPiecesByLink(p, empty, 1, 0, nullptr), -1);
    EXPECT_EQ(Link_SendPiecesByLink(p, nullptr, 0, 0, nullptr), -1);
    Link_DestroyLink(p);
    EXPECT_EQ(peer.Result(), Expect(all));
}

// A peer that reads only once told to: the first large send fills the
// socket and the rest is queued; later sends (gathered, handed over, or the
// plain copying send) queue behind it. The caller's own buffers are
// overwritten at once; the peer still reads every byte in order, and each
// handed-over buffer is freed once, after the peer read it.
TEST_F(LinkSendPiecesTest, FullSocketQueuesTheRestInOrder)
{
    std::string go = SuiteDir() + "/go-plain-full";
    unlink(go.c_str());
    DigestPeer peer;
    ASSERT_TRUE(peer.Start("--go " + go + " --rcvbuf 65536 --timeout 20"));
    CLinkBase* p = BoundLink(peer.port);
    ASSERT_NE(p, nullptr) << LastErr();
    Owned owned;
    std::string all;
    int handed = 0;
    for (int i = 0; i < 12; ++i)
    {
        std::string head = "frame" + std::to_string(i);
        // The first one is more than the socket's buffers hold.
        std::string body = Pattern(i == 0 ? 8 * 1024 * 1024 : 700000 + i * 1234, (u32)i);
        std::string tail = Pattern(3000 + i, (u32)(100 + i));
        if (i % 3 == 2)
        {
            // The copying send between gathered ones.
            std::string one = head + body + tail;
            ASSERT_EQ(Link_SendDataByLink(p, one.data(), (u32)one.size(), 0), (i32)one.size());
            all += one;
            continue;
        }
        const char* pBody = nullptr;
        char* buf = i % 3 == 0 ? owned.Make(body, &pBody) : nullptr;
        if (buf == nullptr)
            pBody = body.data();
        LINK_SEND_PIECE pieces[3] = {{head.data(), (u32)head.size()}, {pBody, (u32)body.size()},
                                     {tail.data(), (u32)tail.size()}};
        // A hand-over covers the pieces from the body on: then the tail goes in a call of its own.
        LINK_SEND_HANDOVER hand = {1, Owned::Free, buf};
        u32 count = buf != nullptr ? 2 : 3;
        u32 want = (u32)(head.size() + body.size() + (count == 3 ? tail.size() : 0));
        ASSERT_EQ(Link_SendPiecesByLink(p, pieces, count, 0, buf != nullptr ? &hand : nullptr), (i32)want);
        all += head + body;
        if (count == 2)
        {
            ++handed;
            ASSERT_EQ(Link_SendPiecesByLink(p, &pieces[2], 1, 0, nullptr), (i32)tail.size());
        }
        all += tail;
        if (i == 0)
        {
            EXPECT_GT(p->GetLinkAsyncIO()->GetPendingSendCount(), 0) << "the socket took 8 MiB at once";
            EXPECT_EQ(owned.freed.load(), 0) << "freed while its bytes were queued";
            WriteWholeFile(go, "go");
        }
        head.assign(head.size(), 'X');
        tail.assign(tail.size(), 'Y');
        body.assign(body.size(), 'Z');
    }
    EXPECT_TRUE(WaitUntil([&] { return owned.freed.load() == handed; }, 15000, 5));
    EXPECT_TRUE(WaitUntil([&] { return p->GetLinkAsyncIO()->GetPendingSendCount() == 0; }, 15000, 5));
    Link_DestroyLink(p);
    EXPECT_EQ(peer.Result(), Expect(all));
    EXPECT_EQ(owned.freed.load(), handed);
}

// A destroy right after large sends, queued while the peer does not read yet:
// the graceful close still delivers every byte and frees the buffer once; an
// abortive close drops the queue and still frees it once.
TEST_F(LinkSendPiecesTest, DestroyWithSendsPending)
{
    for (int abort = 0; abort < 2; ++abort)
    {
        DigestPeer peer;
        // The peer of the abortive close reads a reset (its report goes nowhere).
        ASSERT_TRUE(peer.Start(std::string("--rcvbuf 65536 --timeout 20 --delay ") + (abort ? "1.5 2>/dev/null" : "0.5")));
        CLinkBase* p = BoundLink(peer.port);
        ASSERT_NE(p, nullptr) << LastErr();
        Owned owned;
        std::string body = Pattern(8 * 1024 * 1024, 7);
        const char* pBody = nullptr;
        char* buf = owned.Make(body, &pBody);
        LINK_SEND_PIECE pieces[2] = {{"start", 5}, {pBody, (u32)body.size()}};
        LINK_SEND_HANDOVER hand = {1, Owned::Free, buf};
        ASSERT_EQ(Link_SendPiecesByLink(p, pieces, 2, 0, &hand), (i32)(5 + body.size()));
        EXPECT_GT(p->GetLinkAsyncIO()->GetPendingSendCount(), 0);
        EXPECT_EQ(owned.freed.load(), 0);
        if (abort)
            p->SetLinkForceClose();
        Link_DestroyLink(p);
        EXPECT_TRUE(WaitUntil([&] { return owned.freed.load() == 1; }, 5000, 5)) << abort;
        std::string got = peer.Result();
        if (!abort) {
            EXPECT_EQ(got, Expect("start" + body));
        } else {
            EXPECT_NE(got, Expect("start" + body));
        }
        EXPECT_EQ(owned.freed.load(), 1);
    }
}

// On a TLS link the pieces are joined, encrypted as one write and the cipher
// text leaves as the gathered send sends it; openssl s_server prints what it
// decrypted.
TEST_F(LinkSendPiecesTest, TlsLinkJoinsAndEncrypts)
{
    std::string d = SuiteDir();
    ASSERT_EQ(system(("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                      " -keyout srv.key -out srv.pem >/dev/null 2>&1").c_str()), 0);
    u16 port = UnusedLoopbackPort();
    std::string out = d + "/sserver.out";
    // s_server ends at the end of its input: a pause keeps it open.
    std::string cmd = "exec timeout 20 sh -c 'sleep 15 | openssl s_server -quiet -naccept 1 -accept 127.0.0.1:" +
                      std::to_string(port) + " -cert " + d + "/srv.pem -key " + d + "/srv.key > " + out + " 2>/dev/null'";
    pid_t pid = fork();
    if (pid == 0)
    {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    CLinkBase* p = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        LINK_COND_EX cond = LinkTestKit::ClientLinkCond("127.0.0.1", port, ENUM_LINK_TCP_SSL, 3000, 3000);
        p = Link_CreateLinkEx(&cond, FALSE, nullptr);
        return p != nullptr;
    }, 3000, 20));
    ASSERT_TRUE(Link_StartRecv(p, DropReceived, p, 0));
    Owned owned;
    std::string all;
    for (int i = 0; i < 4; ++i)
    {
        std::string head = "tls" + std::to_string(i) + ":";
        std::string body = Pattern(300000 + i * 999, (u32)(40 + i));
        const char* pBody = nullptr;
        char* buf = owned.Make(body, &pBody);
        LINK_SEND_PIECE pieces[2] = {{head.data(), (u32)head.size()}, {pBody, (u32)body.size()}};
        LINK_SEND_HANDOVER hand = {1, Owned::Free, buf};
        ASSERT_EQ(Link_SendPiecesByLink(p, pieces, 2, 0, &hand), (i32)(head.size() + body.size()));
        EXPECT_EQ(owned.freed.load(), i + 1) << "the plain text is freed once encrypted";
        all += head + body;
        ASSERT_EQ(Link_SendDataByLink(p, "|", 1, 0), 1);
        all += "|";
    }
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(out).size() >= all.size(); }, 10000, 10));
    Link_DestroyLink(p);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::string got = ReadWholeFile(out);
    EXPECT_EQ(got.size(), all.size());
    EXPECT_TRUE(got == all);
}

// A TLS link to a peer that reads only when told: the first send's records
// fill the socket and every later one (gathered with frame-like pieces
// across record bounds, handed over or not, and the copying send) queues
// behind in order; the caller's buffers are overwritten at once and each
// handed-over buffer is freed as soon as it is encrypted.
TEST_F(LinkSendPiecesTest, TlsFullSocketQueuesTheRestInOrder)
{
    std::string tls = TlsPeerArgs();
    ASSERT_FALSE(tls.empty());
    std::string go = SuiteDir() + "/go-full";
    unlink(go.c_str());
    DigestPeer peer;
    ASSERT_TRUE(peer.Start(tls + "--go " + go + " --rcvbuf 65536 --timeout 60"));
    CLinkBase* p = BoundTlsLink(peer.port);
    ASSERT_NE(p, nullptr) << LastErr();
    Owned owned;
    std::string all;
    int handed = 0;
    for (int i = 0; i < 16; ++i)
    {
        std::string head = "frame" + std::to_string(i) + ":";
        std::string body = Pattern(i == 0 ? 3 * 1024 * 1024 : 16384 * (i % 5) + 777 * i, (u32)i);
        std::string tail = Pattern(9 + i, (u32)(100 + i));
        if (i % 4 == 3)
        {
            std::string one = head + body + tail;
            ASSERT_EQ(Link_SendDataByLink(p, one.data(), (u32)one.size(), 0), (i32)one.size());
            all += one;
            continue;
        }
        const char* pBody = nullptr;
        char* buf = i % 2 == 0 ? owned.Make(body, &pBody) : nullptr;
        if (buf == nullptr)
            pBody = body.data();
        LINK_SEND_PIECE pieces[6] = {{head.data(), (u32)head.size()}, {tail.data(), (u32)tail.size()},
                                     {nullptr, 0}, {tail.data(), (u32)tail.size()}, {pBody, (u32)body.size()},
                                     {pBody, (u32)body.size()}};
        LINK_SEND_HANDOVER hand = {4, Owned::Free, buf};
        u32 want = (u32)(head.size() + 2 * tail.size() + 2 * body.size());
        ASSERT_EQ(Link_SendPiecesByLink(p, pieces, 6, 0, buf != nullptr ? &hand : nullptr), (i32)want);
        if (buf != nullptr) {
            EXPECT_EQ(owned.freed.load(), ++handed) << "send " << i << ": the plain text is freed once encrypted";
        }
        all += head + tail + tail + body + body;
        if (i == 0) {
            EXPECT_GT(p->GetLinkAsyncIO()->GetPendingSendCount(), 0) << "the socket took 6 MiB at once";
        }
        head.assign(head.size(), 'X');
        tail.assign(tail.size(), 'Y');
        body.assign(body.size(), 'Z');
    }
    EXPECT_GT(p->GetLinkAsyncIO()->GetPendingSendCount(), 0);
    WriteWholeFile(go, "go");
    EXPECT_TRUE(WaitUntil([&] { return p->GetLinkAsyncIO()->GetPendingSendCount() == 0; }, 15000, 5));
    Link_DestroyLink(p);
    EXPECT_EQ(peer.Result(), Expect(all));
}

// Many small sends in a row on an idle TLS link, then a destroy with large
// sends still queued: a peer that reads from the start of the drain gets
// every byte in order; one that reads only after the link is gone gets a
// part. Either way every handed-over buffer is freed once and no queued
// record is left behind.
TEST_F(LinkSendPiecesTest, TlsDestroyWithSendsPending)
{
    std::string tls = TlsPeerArgs();
    ASSERT_FALSE(tls.empty());
    for (bool whole : {true, false})
    {
        std::string go = SuiteDir() + "/go-destroy";
        unlink(go.c_str());
        DigestPeer peer;
        ASSERT_TRUE(peer.Start(tls + "--rcvbuf 65536 --timeout 60 --go " + go));
        CLinkBase* p = BoundTlsLink(peer.port);
        ASSERT_NE(p, nullptr) << LastErr();
        std::string all;
        for (int i = 0; i < 300; ++i)
        {
            std::string head = "h" + std::to_string(i);
            std::string body = Pattern(40 + i % 97, (u32)i);
            LINK_SEND_PIECE pieces[2] = {{head.data(), (u32)head.size()}, {body.data(), (u32)body.size()}};
            if (i % 2 == 0) {
                ASSERT_EQ(Link_SendPiecesByLink(p, pieces, 2, 0, nullptr), (i32)(head.size() + body.size()));
            } else {
                std::string one = head + body;
                ASSERT_EQ(Link_SendDataByLink(p, one.data(), (u32)one.size(), 0), (i32)one.size());
            }
            all += head + body;
        }
        Owned owned;
        // Sends of blocks the session keeps for reuse, queued behind a full socket.
        for (int i = 0; i < 24; ++i)
        {
            std::string body = Pattern(300000 + i, (u32)(9 + i));
            const char* pBody = nullptr;
            char* buf = owned.Make(body, &pBody);
            LINK_SEND_PIECE pieces[2] = {{"big", 3}, {pBody, (u32)body.size()}};
            LINK_SEND_HANDOVER hand = {1, Owned::Free, buf};
            ASSERT_EQ(Link_SendPiecesByLink(p, pieces, 2, 0, &hand), (i32)(3 + body.size()));
            all += "big" + body;
        }
        EXPECT_GT(p->GetLinkAsyncIO()->GetPendingSendCount(), 0);
        // The peer reads from the start of the drain, or only once the link is gone.
        if (whole) {
            WriteWholeFile(go, "go");
        }
        Link_DestroyLink(p);
        if (!whole) {
            WriteWholeFile(go, "go");
        }
        std::string got = peer.Result();
        if (whole) {
            EXPECT_EQ(got, Expect(all));
        } else {
            EXPECT_NE(got, Expect(all));
        }
        EXPECT_EQ(owned.freed.load(), 24);
    }
}
