// UDTP servers against peers that never answer: one forged-looking request
// asking for the longest retry setting, and a thousand sources at once. What
// goes back to a silent peer stays within a small multiple of what it sent,
// threads do not grow per source, and memory returns once the peers are gone.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "QZLanyx.h"
#include "hostile_probe.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

std::string g_path;
std::atomic<int> g_requests{0};

// Every request names the one test file.
int Request(const char*, unsigned int, int* pType, char* pOut, unsigned int*, void*)
{
    ++g_requests;
    *pType = BY_FILE;
    strcpy(pOut, g_path.c_str());
    return 0;
}

long JsonNumber(const std::string& j, const std::string& key)
{
    size_t p = j.find("\"" + key + "\": ");
    return p == std::string::npos ? -1 : std::stol(j.substr(p + key.size() + 4));
}

class UdtpHostileTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }

    void SetUp() override
    {
        m_dir = MakeTempDir("udtp_hostile");
        g_path = m_dir + "/f";
        WriteWholeFile(g_path, std::string(1 << 20, 'f'));
        for (int i = 0; i < 20 && m_handle < 0; ++i)
        {
            NET_UDTP_PARAM p;
            memset(&p, 0, sizeof(p));
            m_port = UnusedLoopbackPort(SOCK_DGRAM);
            p.wPort = (unsigned short)m_port;
            strcpy(p.szAddress, "127.0.0.1");
            p.fnRequestCallBack = &Request;
            m_handle = NET_UDTP_CreateListen(&p);
        }
        ASSERT_GE(m_handle, 0) << LANYX_GetLastError();
        // One answered download first: the first-use allocations are made,
        // and its task's thread ends after the acknowledgement.
        int iThreads = SampleProcess().iThreads;
        ASSERT_TRUE(Fetch("warm"));
        ASSERT_TRUE(WaitUntil([&] { return SampleProcess().iThreads <= iThreads + Pool(); }, 5000, 20));
        m_base = SampleProcess();
    }

    void TearDown() override
    {
        if (m_handle >= 0) {
            EXPECT_TRUE(NET_UDTP_Destroy(m_handle));
        }
        RemoveTree(m_dir);
    }

    // Workers the request pool may keep.
    static int Pool() { return (int)std::thread::hardware_concurrency() * 2 + 2; }

    std::string Client(const std::string& args, int limit = 60)
    {
        return RunCommandLine(PythonCommand(std::string(LANYX_TEST_DIR) + "/peers/udtp_client.py 4 " +
                                                std::to_string(m_port) + " " + args,
                                            limit));
    }

    bool Fetch(const std::string& session)
    {
        std::string out = m_dir + "/" + session;
        std::string j = Client("fetch target=f session=" + session + " rounds=20 out=" + out);
        return ReadWholeFile(out) == std::string(1 << 20, 'f');
    }

    // Threads back to the baseline (the request pool may keep a few idle
    // workers) and the live heap, and outside the sanitizer the resident
    // size, within 20 % of the baseline resident size 10 s after the peers left.
    void ExpectReleased(const ProcSample& peak)
    {
        const int iPool = Pool();
        bool bBack = WaitUntil([&] { return IsReleased(m_base, SampleProcess(), iPool); },
            10000, 50);
        ProcSample after = SampleProcess();
        PrintSamples(::testing::UnitTest::GetInstance()->current_test_info()->name(), m_base, peak, after);
        EXPECT_TRUE(bBack) << "threads " << after.iThreads << " (baseline " << m_base.iThreads << "), live heap "
                           << after.uHeap << " (baseline " << m_base.uHeap << "), resident " << after.uRssKiB
                           << " KiB (baseline " << m_base.uRssKiB << ")";
    }

    std::string m_dir;
    int m_handle = -1;
    int m_port = 0;
    ProcSample m_base;
};

} // namespace

// The request asks for 99999999 waits and a whole range, and never answers.
TEST_F(UdtpHostileTest, OneSilentRequestIsNotAmplified)
{
    const std::string req = "GET f UDTP/1.0\r\nSession: amp\r\nCSeq: 1\r\nRange: bytes=0-999\r\n"
                            "Timeout: 1*99999999\r\nSent-All: yes\r\n\r\n";
    int iBefore = g_requests.load();
    PeakSampler sampler;
    std::string j = Client("amplify seconds=" + std::to_string(NET_UDTP_UNANSWERED_MS / 1000 + 4) +
                           " raw=" + HexOf(req.data(), req.size()));
    ProcSample peak = sampler.Stop();
    printf("%s\n", j.c_str());
    EXPECT_EQ(g_requests.load(), iBefore + 1);
    long sent = JsonNumber(j, "sent"), back = JsonNumber(j, "bytes");
    EXPECT_EQ(sent, (long)req.size()) << j;
    EXPECT_GE(JsonNumber(j, "datagrams"), 1) << "the request is served at all " << j;
    EXPECT_LE(back, NET_UDTP_UNANSWERED_FACTOR * sent) << j;
    ExpectReleased(peak);
}

// A thousand sockets send one request each and never answer; a real client
// is served right after them.
TEST_F(UdtpHostileTest, ThousandSilentSources)
{
    const int kSources = 1000;
    PeakSampler sampler;
    std::string j = Client("sources target=f count=" + std::to_string(kSources) +
                           " seconds=" + std::to_string(NET_UDTP_UNANSWERED_MS / 1000 + 4));
    ProcSample peak = sampler.Stop();
    printf("%s\n", j.c_str());
    EXPECT_EQ(JsonNumber(j, "sources"), kSources) << j;
    // Every source got at most its own allowance back.
    EXPECT_GE(JsonNumber(j, "datagrams"), 1) << j;
    EXPECT_LE(JsonNumber(j, "bytes"), NET_UDTP_UNANSWERED_FACTOR * JsonNumber(j, "sent")) << j;
    // Threads: the running tasks (a tenth of the sources at most) and the
    // request pool, not one per source.
    EXPECT_LE(peak.iThreads, m_base.iThreads + std::min(NET_UDTP_TASKS_MAX, kSources / 10) + Pool() + 4)
        << "baseline " << m_base.iThreads << ", peak " << peak.iThreads;
    // Live heap: the queue and the running tasks (a request copy and one
    // datagram's read each), far below a task per source.
    EXPECT_LE(peak.uHeap, m_base.uHeap + (size_t)(16u << 20)) << "baseline " << m_base.uHeap;
    EXPECT_TRUE(Fetch("after")) << "a client that answers is served after the flood";
    ExpectReleased(peak);
}
