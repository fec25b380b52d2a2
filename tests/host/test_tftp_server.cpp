// TFTP server through the public header: the tftp-hpa client and curl
// download files byte for byte; a scripted Python client drives the edge cases.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "scripted_peer.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

// Both fields start at 0xFFFF, a value no check here expects, so a query that succeeds without
// writing one of them shows up as a mismatch and can't pass for 0 percent.
struct Progress
{
    uint32_t percent = 0xFFFF;
    uint32_t state = 0xFFFF;
};

// A failed query is recorded as a non-fatal failure and the struct is still returned, so a loop
// that polls through here adds one failure per poll on a dead handle.
Progress Get(int h)
{
    Progress p;
    EXPECT_TRUE(LANYX_GetSendFileProgress(h, &p.percent, &p.state));
    return p;
}

// Polls because an "ok" from the scripted client means the datagram was sent, not that the server
// has handled it. Percent and state come from one query, so a match needs both values at the same
// moment.
bool WaitProgress(int h, uint32_t percent, uint32_t state, int ms = 5000)
{
    return WaitUntil([&] {
        Progress p = Get(h);
        return p.percent == percent && p.state == state;
    }, ms);
}

// Gives the same bytes for the same size and seed, so a file can be checked against its source
// without storing expected data.
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The byte comes from bits 16 to 23. The low 8 bits of this generator repeat every 256
        // steps, which would make all 512-byte blocks of a file equal and hide a lost or swapped
        // block; bits 16 to 23 repeat only after 16 MiB.
        s[i] = (char)(x >> 16);
    }
    return s;
}

// Each test gets its own LANYX_Init, its own directory and a list of the servers it started. A
// test that stops a server itself has to take the handle off the list.
class TftpServer : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, but TearDown still runs, then with an empty handle
    // list.
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        m_dir = MakeTempDir("lanyx_tftp_");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override
    {
        // The order matters: the servers go first, while the library is still initialised, and the
        // directory goes last, when no server has a file in it to serve.
        for (int h : m_handles) LANYX_StopTFTPServer(h);
        LANYX_Fini();
        RemoveTree(m_dir);
    }
    std::string MakeFile(const std::string& name, size_t n, unsigned seed = 7)
    {
        std::string path = m_dir + "/" + name;
        WriteWholeFile(path, Pattern(n, seed));
        return path;
    }
    // The port is chosen first and handed back even when the start fails. Only a handle of 0 or
    // more is remembered for TearDown; a failed start returns its negative value for the test to
    // check.
    int Start(const std::string& path, uint16_t* pwPort)
    {
        *pwPort = UnusedLoopbackPort(SOCK_DGRAM);
        int h = LANYX_StartTFTPServer("127.0.0.1", *pwPort, path.c_str());
        if (h >= 0) m_handles.push_back(h);
        return h;
    }
    // Returns void because the ASSERT macros need it, so the handle goes out through ph. A fatal
    // failure leaves only this function, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void StartEdge(const std::string& path, int* ph, ScriptedPeer* peer)
    {
        uint16_t wPort = 0;
        *ph = Start(path, &wPort);
        ASSERT_GE(*ph, 0);
        ASSERT_TRUE(peer->Start({LANYX_PYTHON, std::string(LANYX_TEST_DIR) + "/peers/tftp_edge_client.py",
                                 "127.0.0.1", std::to_string(wPort)}));
    }
    // StartEdge, then the peer's socket "a" opened on 127.0.0.1.
    void StartEdgeAndOpenA(const std::string& path, int* ph, ScriptedPeer* peer)
    {
        ASSERT_NO_FATAL_FAILURE(StartEdge(path, ph, peer));
        // rfind with position 0 is a prefix test: it gives 0 when the reply begins with "ok",
        // whatever follows, and npos otherwise. The tests below read the peer's replies the same
        // way.
        ASSERT_EQ(peer->Ask("open a 127.0.0.1").rfind("ok", 0), 0u);
    }
    std::string m_dir;
    std::vector<int> m_handles;
};

TEST_F(TftpServer, StartRefusesBadParameters)
{
    std::string ok = MakeFile("f", 10);
    struct Case { const char* what; std::string ip; bool nullIP; std::string path; bool nullPath; uint32_t error; };
    // The slash counts towards the length: "/" plus 260 letters is 261 characters, one too many,
    // and "/" plus 259 is 260, which still fits. The 47-character address is cut from the
    // 48-character one below.
    std::string longIP(48, '1'), path261 = "/" + std::string(260, 'p'), path260 = "/" + std::string(259, 'p');
    const Case cases[] = {
        {"NULL path", "127.0.0.1", false, "", true, 17},
        {"path of 261 characters", "127.0.0.1", false, path261, false, 17},
        {"path of 260 characters (fits, missing file)", "127.0.0.1", false, path260, false, 35},
        {"IP text of 48 characters (refused before the file is opened)", longIP, false, m_dir + "/none", false, 17},
        {"IP text of 47 characters (fits, missing file)", longIP.substr(1), false, m_dir + "/none", false, 35},
        {"missing file", "", true, m_dir + "/none", false, 35},
    };
    for (const Case& c : cases) {
        // In the last row the IP is NULL and the error is still that of the missing file, so a
        // NULL address passes the parameter check.
        int h = LANYX_StartTFTPServer(c.nullIP ? nullptr : c.ip.c_str(), UnusedLoopbackPort(SOCK_DGRAM),
                                      c.nullPath ? nullptr : c.path.c_str());
        EXPECT_EQ(h, -1) << c.what;
        EXPECT_EQ(LANYX_GetLastError(), c.error) << c.what;
    }
    // The port is taken: the second server cannot bind it.
    uint16_t wPort = 0;
    // Started through the fixture, so it becomes m_handles[0], which the progress queries below
    // use and TearDown stops.
    ASSERT_GE(Start(ok, &wPort), 0);
    EXPECT_EQ(LANYX_StartTFTPServer("127.0.0.1", wPort, ok.c_str()), -1);
    EXPECT_EQ(LANYX_GetLastError(), 72u);
    uint32_t p = 0, s = 0;
    // No server was started under handle 511, and -1 is what a failed start returns; both must be
    // refused, not read as an idle server.
    EXPECT_FALSE(LANYX_GetSendFileProgress(511, &p, &s));
    EXPECT_FALSE(LANYX_GetSendFileProgress(-1, &p, &s));
    EXPECT_FALSE(LANYX_StopTFTPServer(511));
    // Either pointer may be NULL; nothing requested yet: 0 percent, sending.
    EXPECT_TRUE(LANYX_GetSendFileProgress(m_handles[0], nullptr, &s));
    EXPECT_EQ(s, 2u);
    EXPECT_TRUE(LANYX_GetSendFileProgress(m_handles[0], &p, nullptr));
    EXPECT_EQ(p, 0u);
}

// A plain TEST, because the fixture would call LANYX_Init. It relies on every other test in the
// process having paired its LANYX_Init with a LANYX_Fini.
TEST(TftpServerNoInit, ExportsFailBeforeInit)
{
    EXPECT_EQ(LANYX_StartTFTPServer("127.0.0.1", 6969, "/etc/hostname"), -1);
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    uint32_t p, s;
    EXPECT_FALSE(LANYX_GetSendFileProgress(0, &p, &s));
    EXPECT_FALSE(LANYX_StopTFTPServer(0));
}

// Sizes around the block size and the server's read-ahead (64 KiB), and one
// past 65535 blocks (block numbers wrap; the percent of a file over 42 MB
// overflows 32 bits).
TEST_F(TftpServer, TftpHpaAndCurlDownloadByteForByte)
{
    if (RunQuiet("command -v tftp >/dev/null") != 0 || RunQuiet("command -v curl >/dev/null") != 0)
        GTEST_SKIP() << "tftp (Debian tftp-hpa) or curl is not installed";
    // 511 ends with a short first block, while 512 and 1024 fill their blocks and need an empty
    // one to mark the end. The last size makes 98304 full blocks and one of 123 bytes, so the
    // 16-bit block number wraps once.
    const size_t sizes[] = {0, 511, 512, 1024, 65536, 65537, 48u * 1024 * 1024 + 123};
    for (size_t n : sizes) {
        std::string name = "file" + std::to_string(n);
        // The size doubles as the seed, so files of different sizes also differ in content.
        std::string path = MakeFile(name, n, (unsigned)n);
        std::string want = ReadWholeFile(path);
        for (int client = 0; client < 2; ++client) {
            uint16_t wPort = 0;
            // Each client gets a fresh server, so the progress starts from 0 again and the watcher
            // can't mistake the previous download for a fall-back.
            int h = Start(path, &wPort);
            ASSERT_GE(h, 0);
            std::string out = m_dir + "/out" + std::to_string(client) + "_" + name;
            // Binary mode keeps the tftp client from converting line ends, which would break the
            // byte comparison. The 120 s limit turns a stalled transfer into a failed command.
            std::string cmd = client == 0
                ? "cd '" + m_dir + "' && timeout 120 tftp -m binary 127.0.0.1 " + std::to_string(wPort) + " -c get " +
                      name + " '" + out + "'"
                : "timeout 120 curl -s -S -o '" + out + "' tftp://127.0.0.1:" + std::to_string(wPort) + "/" + name;
            // Progress while the big file runs: never falls back, stays below 100.
            std::atomic<bool> stop{false};
            std::atomic<uint32_t> maxSeen{0}, fallBacks{0}, midSeen{0};
            std::thread watcher([&] {
                uint32_t last = 0;
                while (!stop) {
                    uint32_t p = 0, s = 0;
                    if (LANYX_GetSendFileProgress(h, &p, &s)) {
                        // The last value is updated after a drop too, so each drop counts once:
                        // 40, 30, 35 gives one fall-back.
                        if (p < last) ++fallBacks;
                        if (p > 0 && p < 100) ++midSeen;
                        last = p;
                        if (p > maxSeen) maxSeen = p;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            int rc = RunQuiet(cmd);
            // The client may exit before its last ACK is handled, so the end state is waited for.
            // An empty file ends at 0 percent, not 100. This must stay an EXPECT: returning here
            // with the watcher still joinable would end the process.
            EXPECT_TRUE(WaitProgress(h, n == 0 ? 0 : 100, 1)) << name << " client " << client;
            stop = true;
            watcher.join();
            EXPECT_EQ(rc, 0) << cmd;
            std::string got = ReadWholeFile(out);
            EXPECT_EQ(got.size(), want.size()) << name << " client " << client;
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print 48 MiB of binary data.
            EXPECT_TRUE(got == want) << name << " client " << client;
            EXPECT_EQ(fallBacks.load(), 0u) << name;
            // A small file can finish between two samples 5 ms apart, so only the large one must
            // show a value between 1 and 99.
            if (n > 1024 * 1024) {
                EXPECT_GT(midSeen.load(), 0u) << name;
            }
            EXPECT_TRUE(LANYX_StopTFTPServer(h));
            // Start put this handle at the end of the list; removing it keeps TearDown from
            // stopping it a second time.
            m_handles.pop_back();
        }
    }
}

// The first case asks for blksize and tsize, and the answer is still data block 1 with 512 bytes:
// the options get no reply of their own and don't change the block size.
TEST_F(TftpServer, ProgressPointsAndIgnoredOptions)
{
    // Percent counts acknowledged bytes, rounded down: 512 of 1000 gives 51. For 1024 bytes, ACK 2
    // covers all the data but the empty block 3 is still open, so the value is held at 99 until
    // ACK 3. In the 600-byte case ACK 7 arrives while block 1 is out and sets state 4.
    struct Case { size_t size; std::vector<std::string> steps; };
    // Steps: "ack N", "data N LEN", "p PERCENT STATE".
    const Case cases[] = {
        {1000, {"p 0 2", "rrq blksize 1428 tsize 0", "data 1 512", "p 0 2", "ack 1", "data 2 488", "p 51 2", "ack 2",
                "p 100 1"}},
        {1024, {"rrq", "data 1 512", "ack 1", "data 2 512", "p 50 2", "ack 2", "data 3 0", "p 99 2", "ack 3", "p 100 1"}},
        {0, {"rrq", "data 1 0", "p 0 2", "ack 1", "p 0 1"}},
        // A new read request after the end or an error starts over.
        {600, {"rrq", "data 1 512", "ack 1", "data 2 88", "ack 2", "p 100 1", "rrq", "data 1 512", "p 0 2", "ack 7",
               "p 0 4", "rrq", "data 1 512", "p 0 2", "ack 1", "data 2 88", "ack 2", "p 100 1"}},
    };
    for (const Case& c : cases) {
        int h = -1;
        ScriptedPeer peer;
        ASSERT_NO_FATAL_FAILURE(StartEdgeAndOpenA(MakeFile("f" + std::to_string(c.size), c.size), &h, &peer));
        for (const std::string& step : c.steps) {
            std::istringstream in(step);
            std::string op;
            in >> op;
            if (op == "p") {
                uint32_t percent, state;
                in >> percent >> state;
                EXPECT_TRUE(WaitProgress(h, percent, state, 2000)) << c.size << ": " << step << " got "
                                                                  << Get(h).percent << "/" << Get(h).state;
            } else if (op == "data") {
                std::string block, len;
                in >> block >> len;
                std::string got = peer.Ask("recv a 2000");
                // The space after the length makes the match exact: an expected length of 51 would
                // otherwise accept 512.
                EXPECT_EQ(got.rfind("data " + block + " " + len + " ", 0), 0u) << c.size << ": " << step << " got " << got;
            } else if (op == "rrq") {
                std::string rest;
                // The rest keeps its leading space, so "rrq blksize 1428" becomes "rrq a name
                // blksize 1428" and a bare "rrq" becomes "rrq a name". The file on disk is called
                // f1000 or the like, yet the request is answered.
                std::getline(in, rest);
                EXPECT_EQ(peer.Ask("rrq a name" + rest), "ok");
            } else {
                // Puts the socket name after the verb: "ack 1" is sent as "ack a 1".
                EXPECT_EQ(peer.Ask(op + " a" + step.substr(op.size())), "ok");
            }
        }
        // After the last step the server must be silent; a stray repeat of a block would appear
        // here.
        EXPECT_EQ(peer.Ask("recv a 100"), "none") << c.size;
    }
}

// What counts is the distance to the block in flight. With block 2 out, ACK 1 is one behind and
// brings block 2 again; with block 3 out, the same ACK 1 is two behind and ends the transfer in
// state 4.
TEST_F(TftpServer, DuplicateAckResendsAndOldAckIsAnError)
{
    int h = -1;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartEdgeAndOpenA(MakeFile("f", 2048), &h, &peer));
    peer.Ask("rrq a f");
    EXPECT_EQ(peer.Ask("recv a 2000").rfind("data 1 512", 0), 0u);
    peer.Ask("ack a 1");
    std::string first = peer.Ask("recv a 2000");
    EXPECT_EQ(first.rfind("data 2 512", 0), 0u);
    peer.Ask("ack a 1");
    // The whole reply is compared, not just block number and length.
    EXPECT_EQ(peer.Ask("recv a 2000"), first);   // the same block again
    EXPECT_EQ(Get(h).state, 2u);
    peer.Ask("ack a 2");
    EXPECT_EQ(peer.Ask("recv a 2000").rfind("data 3 512", 0), 0u);
    // ACK 2 covers 1024 of 2048 bytes. The percent can be read without waiting because block 3,
    // the answer to that ACK, has already arrived.
    EXPECT_EQ(Get(h).percent, 50u);
    peer.Ask("ack a 1");                         // two behind
    EXPECT_TRUE(WaitProgress(h, 50, 4));
    EXPECT_EQ(peer.Ask("recv a 200"), "none");
}

TEST_F(TftpServer, ErrorPacketOf516BytesSetsTheErrorState)
{
    int h = -1;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartEdgeAndOpenA(MakeFile("f", 2048), &h, &peer));
    peer.Ask("rrq a f");
    EXPECT_EQ(peer.Ask("recv a 2000").rfind("data 1 512", 0), 0u);
    // Too long (517) and too short (an ACK without its block) change nothing.
    EXPECT_EQ(peer.Ask("error a 1 517"), "ok");
    EXPECT_EQ(peer.Ask("raw a 0004"), "ok");
    // The 200 ms of silence also give the server time to take both packets before the state is
    // read.
    EXPECT_EQ(peer.Ask("recv a 200"), "none");
    EXPECT_EQ(Get(h).state, 2u);
    EXPECT_EQ(peer.Ask("error a 1 516"), "ok");   // no terminator in the packet
    EXPECT_TRUE(WaitProgress(h, 0, 4));
}

TEST_F(TftpServer, OnlyTheRequestingPeerIsHeard)
{
    int h = -1;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartEdgeAndOpenA(MakeFile("f", 2048), &h, &peer));
    ASSERT_EQ(peer.Ask("open b 127.0.0.1").rfind("ok", 0), 0u);   // another port
    ASSERT_EQ(peer.Ask("open c 127.0.0.2").rfind("ok", 0), 0u);   // another address
    // Before any read request: ACK, ERROR and WRQ are ignored, nothing is sent.
    peer.Ask("ack a 1");
    peer.Ask("ack a 0");
    peer.Ask("error b 0 20");
    peer.Ask("wrq a f");
    // The wait on the first socket covers everything sent above, so the second needs only a short
    // look.
    EXPECT_EQ(peer.Ask("recv a 300"), "none");
    EXPECT_EQ(peer.Ask("recv b 10"), "none");
    Progress p = Get(h);
    EXPECT_EQ(p.percent, 0u);
    EXPECT_EQ(p.state, 2u);
    peer.Ask("rrq a f");
    // Kept whole, to be compared with the first block that socket "c" gets after the restart.
    std::string block1 = peer.Ask("recv a 2000");
    EXPECT_EQ(block1.rfind("data 1 512", 0), 0u);
    // Another port or address acknowledges or fails: ignored.
    peer.Ask("ack b 1");
    peer.Ask("ack c 1");
    peer.Ask("ack c 0");
    peer.Ask("error c 1 30");
    peer.Ask("error b 1 30");
    EXPECT_EQ(peer.Ask("recv a 300"), "none");
    EXPECT_EQ(peer.Ask("recv b 10"), "none");
    EXPECT_EQ(peer.Ask("recv c 10"), "none");
    p = Get(h);
    EXPECT_EQ(p.percent, 0u);
    EXPECT_EQ(p.state, 2u);
    peer.Ask("ack a 1");
    EXPECT_EQ(peer.Ask("recv a 2000").rfind("data 2 512", 0), 0u);
    EXPECT_EQ(Get(h).percent, 25u);
    // A new read request restarts the transfer for its sender.
    peer.Ask("rrq c f");
    // The new requester gets the file from its beginning, and the 25 percent earned by "a" is
    // dropped.
    EXPECT_EQ(peer.Ask("recv c 2000"), block1);
    EXPECT_EQ(Get(h).percent, 0u);
    // Block 2 was the last one sent to "a", so this ACK would have been valid before the restart.
    // Now it comes from a stranger and must neither be answered nor move the transfer of "c",
    // which the next ACK checks.
    peer.Ask("ack a 2");
    EXPECT_EQ(peer.Ask("recv a 300"), "none");
    peer.Ask("ack c 1");
    EXPECT_EQ(peer.Ask("recv c 2000").rfind("data 2 512", 0), 0u);
    EXPECT_EQ(Get(h).percent, 25u);
}

// Six ticks of 5 s without a datagram: the first tick comes within 5 s of the
// start, so the state turns between 30 and 35 s after the last datagram.
TEST_F(TftpServer, SilenceOf30SecondsTimesOut)
{
    int h = -1;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartEdgeAndOpenA(MakeFile("f", 2048), &h, &peer));
    peer.Ask("rrq a f");
    EXPECT_EQ(peer.Ask("recv a 2000").rfind("data 1 512", 0), 0u);
    auto t0 = std::chrono::steady_clock::now();
    // 29 s stays just under the earliest possible time-out of 30 s, so the state must still be
    // sending.
    std::this_thread::sleep_for(std::chrono::seconds(29));
    EXPECT_EQ(Get(h).state, 2u);
    EXPECT_TRUE(WaitProgress(h, 0, 3, 12000));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The latest turn is at 35 s; the extra second allows for polling and scheduling.
    EXPECT_LT(s, 36.0);
    // A late ACK is still taken; the state stays timed out until done.
    peer.Ask("ack a 1");
    EXPECT_EQ(peer.Ask("recv a 2000").rfind("data 2 512", 0), 0u);
    EXPECT_EQ(Get(h).state, 3u);
}

} // namespace

namespace {

// A stop, and the last release with a server left running, both in the
// middle of a transfer whose client keeps acknowledging.
TEST(TftpServerRelease, StopAndFiniWithTransfersPending)
{
    // Without the fixture, because the test makes the last LANYX_Fini itself while a server is
    // running.
    ASSERT_TRUE(LANYX_Init());
    std::string dir = MakeTempDir("lanyx_tftp_rel_");
    std::string path = dir + "/f";
    // 100000 bytes are 196 blocks, so with block 4 in flight both transfers are far from their
    // end.
    WriteWholeFile(path, Pattern(100000, 3));
    uint16_t ports[2] = {UnusedLoopbackPort(SOCK_DGRAM), UnusedLoopbackPort(SOCK_DGRAM)};
    int h[2];
    ScriptedPeer peers[2];
    for (int i = 0; i < 2; ++i) {
        h[i] = LANYX_StartTFTPServer("127.0.0.1", ports[i], path.c_str());
        ASSERT_GE(h[i], 0);
        ASSERT_TRUE(peers[i].Start({LANYX_PYTHON, std::string(LANYX_TEST_DIR) + "/peers/tftp_edge_client.py", "127.0.0.1",
                                    std::to_string(ports[i])}));
        ASSERT_EQ(peers[i].Ask("open a 127.0.0.1").rfind("ok", 0), 0u);
        peers[i].Ask("rrq a f");
        // Leaves each server in the same position: three blocks acknowledged, block 4 sent and
        // waiting for its ACK.
        for (int b = 1; b <= 3; ++b) {
            EXPECT_EQ(peers[i].Ask("recv a 2000").rfind("data " + std::to_string(b) + " 512", 0), 0u);
            peers[i].Ask("ack a " + std::to_string(b));
        }
        EXPECT_EQ(peers[i].Ask("recv a 2000").rfind("data 4 512", 0), 0u);
    }
    EXPECT_TRUE(LANYX_StopTFTPServer(h[0]));
    // A server still running would answer this ACK with block 5, so silence shows that the stop
    // took effect.
    peers[0].Ask("ack a 4");
    EXPECT_EQ(peers[0].Ask("recv a 200"), "none");
    EXPECT_FALSE(LANYX_GetSendFileProgress(h[0], nullptr, nullptr));
    EXPECT_TRUE(LANYX_Fini());   // h[1] is still serving
    peers[1].Ask("ack a 4");
    EXPECT_EQ(peers[1].Ask("recv a 200"), "none");
    // Both ports are free again.
    ASSERT_TRUE(LANYX_Init());
    // A start on a port in use fails, so success here shows that both the stop and the LANYX_Fini
    // closed their sockets.
    for (int i = 0; i < 2; ++i) {
        int h2 = LANYX_StartTFTPServer("127.0.0.1", ports[i], path.c_str());
        EXPECT_GE(h2, 0) << LANYX_GetLastError();
        EXPECT_TRUE(LANYX_StopTFTPServer(h2));
    }
    LANYX_Fini();
    RemoveTree(dir);
}

} // namespace
