// UDTP servers through the public header, against a Python client written
// from the wire format.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

using LanyxTest::ReadWholeFile;

namespace {

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + i / 1009 + seed * 7) & 0xFF);
    return s;
}

// What the host serves and saw; one per server.
struct Host
{
    std::string name;
    std::map<std::string, std::string> objects;
    std::mutex m;
    std::vector<unsigned> sendResults;
    std::vector<std::string> requests;
    std::vector<std::pair<unsigned, unsigned>> asked;   // ranges the read callback was asked for
    std::atomic<int> reads{0};

    // First line "GET <target> UDTP/1.0": file:<path>, obj:<key>, pic:<size>, or anything else.
    static int Request(const char* pReq, unsigned int dwLen, int* pType, char* pOut, unsigned int* pdwOutLen, void* pUser)
    {
        auto* h = (Host*)pUser;
        std::string req(pReq, dwLen);
        {
            std::lock_guard<std::mutex> lk(h->m);
            h->requests.push_back(req);
        }
        size_t a = req.find(' '), b = req.find(' ', a + 1);
        std::string target = a == std::string::npos ? "" : req.substr(a + 1, b - a - 1);
        if (target.rfind("file:", 0) == 0) {
            *pType = BY_FILE;
            strcpy(pOut, target.c_str() + 5);
        } else if (target.rfind("obj:", 0) == 0 && h->objects.count(target.substr(4))) {
            *pType = BY_OBJ;
            strcpy(pOut, target.c_str() + 4);
            *pdwOutLen = (unsigned)h->objects[target.substr(4)].size();
        } else if (target.rfind("objshort:", 0) == 0 && h->objects.count(target.substr(9))) {
            // Announces more bytes than the read callback will give.
            *pType = BY_OBJ;
            strcpy(pOut, target.c_str() + 9);
            *pdwOutLen = (unsigned)h->objects[target.substr(9)].size() + 1500;
        } else if (target.rfind("pic:", 0) == 0) {
            unsigned n = (unsigned)std::stoul(target.substr(4));
            std::string pic = Pattern(std::min<unsigned>(n, UDTP_OUTPUT_BUF_LEN), 3);
            memcpy(pOut, pic.data(), pic.size());
            *pType = BY_PIC;
            *pdwOutLen = n;
        }
        return 0;
    }
    static int Read(UDTP_OBJ_RANGE* r, void** ppData, unsigned int* pdwLen, void* pUser)
    {
        auto* h = (Host*)pUser;
        h->reads++;
        {
            std::lock_guard<std::mutex> lk(h->m);
            h->asked.emplace_back(r->dwBegin, r->dwEnd);
        }
        auto it = h->objects.find(std::string(r->pKey, r->dwKeyLen));
        if (it == h->objects.end() || r->dwBegin >= it->second.size()) return -1;
        *ppData = (void*)(it->second.data() + r->dwBegin);
        *pdwLen = std::min<unsigned>(r->dwEnd - r->dwBegin + 1, (unsigned)it->second.size() - r->dwBegin);
        return 0;
    }
    static int Sent(UDTP_OBJ_RANGE* r, unsigned int dwResult, void* pUser)
    {
        (void)r;
        auto* h = (Host*)pUser;
        std::lock_guard<std::mutex> lk(h->m);
        h->sendResults.push_back(dwResult);
        return 0;
    }
};

long JsonInt(const std::string& j, const std::string& key)
{
    size_t p = j.find("\"" + key + "\": ");
    return p == std::string::npos ? -9999 : std::stol(j.substr(p + key.size() + 4));
}
std::string JsonRaw(const std::string& j, const std::string& key)
{
    size_t p = j.find("\"" + key + "\": ");
    if (p == std::string::npos) return "";
    p += key.size() + 4;
    if (j[p] == '"') return j.substr(p + 1, j.find('"', p + 1) - p - 1);
    int depth = 0;
    size_t q = p;
    for (; q < j.size(); ++q) {
        if (j[q] == '[') ++depth;
        if (j[q] == ']') --depth;
        if (depth == 0 && (j[q] == ',' || j[q] == '}')) break;
        if (depth == 0 && j[q] == ']') { ++q; break; }
    }
    return j.substr(p, q - p);
}

class UdtpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void SetUp() override { m_dir = LanyxTest::MakeTempDir("udtp"); }
    void TearDown() override
    {
        for (int h : m_servers) NET_UDTP_Destroy(h);
        LanyxTest::RemoveTree(m_dir);
    }

    int Serve(Host& host, const char* ip, int* pPort)
    {
        for (int tries = 0; tries < 20; ++tries) {
            NET_UDTP_PARAM p;
            memset(&p, 0, sizeof(p));
            *pPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
            p.wPort = (unsigned short)*pPort;
            strcpy(p.szAddress, ip);
            p.fnRequestCallBack = &Host::Request;
            p.fnObjReadCallBack = &Host::Read;
            p.fnObjSendCallBack = &Host::Sent;
            p.pUserData = &host;
            int h = NET_UDTP_CreateListen(&p);
            if (h >= 0) {
                m_servers.push_back(h);
                return h;
            }
        }
        return -1;
    }
    std::string Client(const char* fam, int port, const std::string& args, int limit = 60)
    {
        return LanyxTest::RunCommandLine(LanyxTest::PythonCommand(
            std::string(LANYX_TEST_DIR) + "/peers/udtp_client.py " + fam + " " + std::to_string(port) + " " + args, limit));
    }
    std::string File(const std::string& name, const std::string& bytes)
    {
        std::string path = m_dir + "/" + name;
        LanyxTest::WriteWholeFile(path, bytes);
        return path;
    }

    // Hosts outlive the servers that call them (destroyed in TearDown).
    Host& NewHost() { return m_hosts.emplace_back(); }

    std::string m_dir;
    std::vector<int> m_servers;
    std::list<Host> m_hosts;
};

TEST_F(UdtpTest, FileRangeForms)
{
    Host& host = NewHost();
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0) << LANYX_GetLastError();
    const std::string data = Pattern(5500, 1);
    std::string path = File("data.txt", data);
    struct Case
    {
        const char* ranges;
        std::vector<std::pair<unsigned, unsigned>> spans;
    } cases[] = {
        {nullptr, {{0, 5499}}},
        {"-499", {{0, 499}}},
        {"500-", {{500, 5499}}},
        {"0-99 , 200-299", {{0, 99}, {200, 299}}},
        {"4000-99999", {{4000, 5499}}},
        {"100-199,,100-199", {{100, 199}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string out = m_dir + "/out" + std::to_string(n);
        // The padding lets the first pass of a peer that has not answered yet carry full datagrams.
        std::string args = "fetch target=file:" + path + " session=r" + std::to_string(n++) + " pad=1200 out=" + out;
        if (c.ranges) args += " 'ranges=" + std::string(c.ranges) + "'";
        std::string j = Client("4", port, args);
        std::string expect, segs = "[";
        for (auto& s : c.spans) {
            expect += data.substr(s.first, s.second - s.first + 1);
            segs += std::string(segs.size() > 1 ? ", " : "") + "[" + std::to_string(s.first) + ", " + std::to_string(s.second) + "]";
        }
        segs += "]";
        EXPECT_EQ(JsonRaw(j, "segments"), segs) << c.ranges << " " << j;
        EXPECT_TRUE(ReadWholeFile(out) == expect) << (c.ranges ? c.ranges : "whole");
        EXPECT_EQ(JsonRaw(j, "type"), "text/plain");
        EXPECT_EQ(JsonInt(j, "length"), 5500);
        EXPECT_EQ(JsonInt(j, "max_content"), c.spans[0].second - c.spans[0].first + 1 >= 1000 ? 1000 : JsonInt(j, "max_content"));
        EXPECT_EQ(JsonInt(j, "sent_all_in_pass"), 1) << j;
        EXPECT_EQ(JsonInt(j, "extra_after_ack"), 0) << "the acknowledgement ends the file task " << j;
    }
    // A first dot before the last suffix makes the type unknown.
    std::string odd = File("two.dots.jpg", Pattern(10, 2));
    std::string j = Client("4", port, "fetch target=file:" + odd + " session=t out=" + m_dir + "/odd");
    EXPECT_EQ(JsonRaw(j, "type"), "application/octet-stream");
    // Ranges all beyond the content: nothing is sent.
    j = Client("4", port, "nothing target=file:" + path + " session=beyond ranges=6000-7000");
    EXPECT_EQ(JsonInt(j, "datagrams"), 0) << j;
}

// A whole file past one 2000000-byte block, and the same over IPv6.
TEST_F(UdtpTest, WholeFilePastOneBlockOnBothFamilies)
{
    const std::string data = Pattern(2300000, 4);
    std::string path = File("big.bin", data);
    for (const char* fam : {"4", "6"}) {
        Host& host = NewHost();
        int port = 0;
        ASSERT_GE(Serve(host, fam[0] == '6' ? "::1" : "127.0.0.1", &port), 0) << LANYX_GetLastError();
        std::string out = m_dir + "/big" + fam;
        std::string j = Client(fam, port, "fetch target=file:" + path + " session=big out=" + out);
        EXPECT_EQ(JsonRaw(j, "segments"), "[[0, 2299999]]") << fam << " " << j;
        EXPECT_TRUE(ReadWholeFile(out) == data) << fam;
        EXPECT_EQ(JsonRaw(j, "type"), "application/octet-stream");
    }
}

TEST_F(UdtpTest, DroppedDatagramsAreAskedForAgainWithAHigherCSeq)
{
    Host& host = NewHost();
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0);
    const std::string data = Pattern(50000, 5);
    std::string path = File("drop.bin", data);
    std::string out = m_dir + "/drop";
    std::string j = Client("4", port, "fetch target=file:" + path + " session=d drop=4 timeout=300*10 out=" + out);
    EXPECT_GE(JsonInt(j, "rounds"), 1) << j;
    EXPECT_EQ(JsonRaw(j, "retrans_cseq").substr(0, 2), "[2") << j;
    EXPECT_EQ(JsonRaw(j, "segments"), "[[0, 49999]]") << j;
    EXPECT_TRUE(ReadWholeFile(out) == data);
    EXPECT_EQ(JsonInt(j, "extra_after_ack"), 0) << j;
}

TEST_F(UdtpTest, ObjectsThroughTheHostCallbacks)
{
    Host& host = NewHost();
    host.objects["cam/7"] = Pattern(3500, 6);
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0);
    std::string out = m_dir + "/obj";
    std::string j = Client("4", port, "fetch target=obj:cam/7 session=o 'ranges=0-999, 2000-3499' timeout=300*10 pad=1200 out=" + out);
    EXPECT_EQ(JsonRaw(j, "segments"), "[[0, 999], [2000, 3499]]") << j;
    EXPECT_TRUE(ReadWholeFile(out) == host.objects["cam/7"].substr(0, 1000) + host.objects["cam/7"].substr(2000));
    EXPECT_EQ(JsonInt(j, "extra_after_ack"), 0) << "the acknowledgement ends the object task " << j;
    EXPECT_GE(host.reads.load(), 2);
    std::lock_guard<std::mutex> lk(host.m);
    EXPECT_EQ(host.sendResults, (std::vector<unsigned>{UDTP_OBJ_SEND_ALL, UDTP_OBJ_SEND_ALL}));
}

// A range ending at the content length is served up to the last byte: the host
// is asked for no byte past the end and the send is reported whole.
TEST_F(UdtpTest, ObjectRangeEndingAtTheLengthEndsAtTheLastByte)
{
    Host& host = NewHost();
    host.objects["edge"] = Pattern(2500, 8);
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0);
    std::string out = m_dir + "/edge";
    std::string j = Client("4", port, "fetch target=obj:edge session=e ranges=1000-2500 timeout=300*10 pad=1200 out=" + out);
    EXPECT_EQ(JsonRaw(j, "segments"), "[[1000, 2499]]") << j;
    EXPECT_TRUE(ReadWholeFile(out) == host.objects["edge"].substr(1000));
    std::lock_guard<std::mutex> lk(host.m);
    EXPECT_EQ(host.asked, (std::vector<std::pair<unsigned, unsigned>>{{1000, 2499}}));
    EXPECT_EQ(host.sendResults, (std::vector<unsigned>{UDTP_OBJ_SEND_ALL}));
}

// A host read shorter than the range: datagrams carry only the bytes read.
TEST_F(UdtpTest, ShortObjectReadsSendOnlyWhatWasRead)
{
    Host& host = NewHost();
    host.objects["short"] = Pattern(1500, 12);
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0);
    std::string out = m_dir + "/short";
    std::string j = Client("4", port, "fetch target=objshort:short session=sh rounds=0 timeout=300*10 pad=1200 out=" + out);
    EXPECT_EQ(JsonRaw(j, "segments"), "[[0, 1499]]") << j;
    EXPECT_EQ(JsonInt(j, "length"), 3000) << j;
    EXPECT_EQ(JsonInt(j, "sent_all_in_pass"), 1) << "the last datagram sent ends the pass " << j;
    EXPECT_TRUE(ReadWholeFile(out) == host.objects["short"]);
    std::lock_guard<std::mutex> lk(host.m);
    EXPECT_EQ(host.sendResults, (std::vector<unsigned>{UDTP_OBJ_SEND_PART}));
}

TEST_F(UdtpTest, PicturesUpToTheOutputBuffer)
{
    Host& host = NewHost();
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0);
    std::string out = m_dir + "/pic";
    std::string j = Client("4", port, "fetch target=pic:204801 session=p out=" + out);
    EXPECT_EQ(JsonRaw(j, "segments"), "[[0, 204800]]") << j;
    EXPECT_TRUE(ReadWholeFile(out) == Pattern(204801, 3));
    j = Client("4", port, "nothing target=pic:204802 session=p2");
    EXPECT_EQ(JsonInt(j, "datagrams"), 0) << j;
    j = Client("4", port, "nothing target=unknown session=p3");
    EXPECT_EQ(JsonInt(j, "datagrams"), 0) << "no type, no task";
}

// A client that has answered once and then falls silent.
TEST_F(UdtpTest, SilentClientGetsTheLastDatagramResentPerRetrySetting)
{
    Host& host = NewHost();
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0);
    std::string path = File("quiet.bin", Pattern(2500, 7));
    std::string j = Client("4", port, "silent target=file:" + path + " timeout=500*4 answer=1 pad=1200");
    EXPECT_EQ(JsonInt(j, "datagrams"), 3) << j;
    EXPECT_EQ(JsonInt(j, "resends"), 4) << j;
    std::string gaps = JsonRaw(j, "gaps_ms");
    for (size_t p = 1; p < gaps.size(); p = gaps.find(", ", p) == std::string::npos ? gaps.size() : gaps.find(", ", p) + 2) {
        EXPECT_GE(std::stol(gaps.substr(p)), 400) << gaps;
    }
}

TEST_F(UdtpTest, TwoClientsOfOnePathGetTheirOwnBytes)
{
    Host& host = NewHost();
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0);
    const std::string data = Pattern(1500000, 8);
    std::string path = File("shared.bin", data);
    std::string out = m_dir + "/par";
    std::string j = Client("4", port, "parallel target=file:" + path + " out=" + out);
    EXPECT_TRUE(ReadWholeFile(out + ".0") == data) << j;
    EXPECT_TRUE(ReadWholeFile(out + ".1") == data) << j;
}

TEST_F(UdtpTest, RequestDatagramsAreReadByLength)
{
    Host& host = NewHost();
    int port = 0;
    ASSERT_GE(Serve(host, "127.0.0.1", &port), 0);
    std::string path = File("edge.txt", Pattern(1200, 9));
    // An over-long Session value is dropped: the reply head could not hold it.
    std::string j = Client("4", port, "nothing target=file:" + path + " session=" + std::string(1000, 'S'));
    EXPECT_EQ(JsonInt(j, "datagrams"), 0) << j;
    // A full 1400-byte datagram is read whole; an empty one does nothing.
    std::string req = "GET file:" + path + " UDTP/1.0\r\nSession: full\r\nCSeq: 1\r\nSent-All: yes\r\nX-Pad: ";
    req += std::string(1400 - req.size() - 2, 'p') + "\r\n";
    ASSERT_EQ(req.size(), 1400u);
    j = Client("4", port, "nothing raw=" + LanyxTest::HexOf(req.data(), req.size()));
    EXPECT_EQ(JsonInt(j, "datagrams"), 2) << j;
    j = Client("4", port, "nothing raw=");
    EXPECT_EQ(JsonInt(j, "datagrams"), 0) << j;
    std::lock_guard<std::mutex> lk(host.m);
    bool sawFull = false;
    for (const std::string& r : host.requests) {
        if (r.size() > 1400 && r.compare(0, 1400, req) == 0) {
            sawFull = true;
            EXPECT_EQ(r.substr(1400, 6), "From: ");
            EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
        }
    }
    EXPECT_TRUE(sawFull);
}

// A new server that gets a stopped server's socket number is served with its own callbacks.
TEST_F(UdtpTest, ReusedSocketNumberUsesTheNewServersCallbacks)
{
    Host& first = NewHost();
    Host& second = NewHost();
    first.objects["k"] = Pattern(100, 10);
    second.objects["k"] = Pattern(100, 11);
    int port1 = 0, port2 = 0;
    int h1 = Serve(first, "127.0.0.1", &port1);
    ASSERT_GE(h1, 0);
    EXPECT_TRUE(NET_UDTP_Destroy(h1));
    m_servers.clear();
    ASSERT_GE(Serve(second, "127.0.0.1", &port2), 0);
    std::string out = m_dir + "/reuse";
    std::string j = Client("4", port2, "fetch target=obj:k session=re out=" + out);
    EXPECT_TRUE(ReadWholeFile(out) == second.objects["k"]) << j;
    EXPECT_EQ(first.reads.load(), 0);
    EXPECT_GE(second.reads.load(), 1);
}

TEST_F(UdtpTest, CreateAndDestroyFailures)
{
    EXPECT_EQ(NET_UDTP_CreateListen(nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    NET_UDTP_PARAM p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szAddress, "10.255.255.1");
    p.wPort = 40000;
    EXPECT_EQ(NET_UDTP_CreateListen(&p), -1);
    EXPECT_EQ(LANYX_GetLastError(), 72u);
    // A bind failure (an address not on this host, a port another socket
    // holds without address reuse) closes the socket the start made.
    int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    ASSERT_EQ(bind(taken, (sockaddr*)&sa, sizeof(sa)), 0);
    ASSERT_EQ(getsockname(taken, (sockaddr*)&sa, &len), 0);
    const size_t fds = LanyxTest::ListDir("/proc/self/fd").size();
    for (int i = 0; i < 3; ++i) {
        strcpy(p.szAddress, "10.255.255.1");
        p.wPort = 40000;
        EXPECT_EQ(NET_UDTP_CreateListen(&p), -1);
        strcpy(p.szAddress, "127.0.0.1");
        p.wPort = ntohs(sa.sin_port);
        EXPECT_EQ(NET_UDTP_CreateListen(&p), -1);
        EXPECT_EQ(LANYX_GetLastError(), 72u);
    }
    EXPECT_EQ(LanyxTest::ListDir("/proc/self/fd").size(), fds) << "a socket left open per failed start";
    close(taken);
    strcpy(p.szAddress, "not-an-address");
    EXPECT_EQ(NET_UDTP_CreateListen(&p), -1);
    EXPECT_FALSE(NET_UDTP_Destroy(19999));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
}

} // namespace
