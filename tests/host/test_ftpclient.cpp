// FTP upload client through the public header, against pyftpdlib and a hostile fake server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "link_test_peer.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

NET_FTP_CLIENT_PARAM ClientParam(int port)
{
    NET_FTP_CLIENT_PARAM p;
    memset(&p, 0, sizeof(p));
    snprintf(p.szServer, sizeof(p.szServer), "127.0.0.1");
    p.wPort = (unsigned short)port;
    snprintf(p.szUserName, sizeof(p.szUserName), "ftpuser");
    snprintf(p.szPassword, sizeof(p.szPassword), "ftppass");
    return p;
}

NET_FTP_UPLOAD_PARAM UploadParam(const std::string& local, const char* dir = "", const char* name = "")
{
    NET_FTP_UPLOAD_PARAM u;
    memset(&u, 0, sizeof(u));
    snprintf(u.szLocalFile, sizeof(u.szLocalFile), "%s", local.c_str());
    snprintf(u.szRemoteDir, sizeof(u.szRemoteDir), "%s", dir);
    snprintf(u.szRemoteName, sizeof(u.szRemoteName), "%s", name);
    return u;
}

NET_FTP_PROGRESS Progress(int h)
{
    NET_FTP_PROGRESS p;
    memset(&p, 0, sizeof(p));
    EXPECT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_PROGRESS, nullptr, 0, &p, sizeof(p)));
    return p;
}

// Waits until the transfer ends (status 1 or 5), then collects its thread.
unsigned Finish(int h, int ms = 20000)
{
    unsigned st = 0;
    WaitUntil([&] {
        st = Progress(h).dwStatus;
        return st == NET_FTP_STATUS_DONE || st == NET_FTP_STATUS_FAILED;
    }, ms, 10);
    NET_FTP_Control(h, NET_FTP_CONTROL_STOP, nullptr, 0, nullptr, 0);
    return st;
}

class FtpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void SetUp() override
    {
        root = MakeTempDir("ftp-root");
        local = MakeTempDir("ftp-local");
    }
    void TearDown() override
    {
        for (int h : handles) NET_FTP_DestroyClient(h);
        peer.Stop();
        RemoveTree(root);
        RemoveTree(local);
    }
    void StartServer() { ASSERT_TRUE(peer.StartPy("ftp_peer.py", {root})); }
    int Create(int port)
    {
        NET_FTP_CLIENT_PARAM p = ClientParam(port);
        int h = NET_FTP_CreateClient(&p);
        if (h >= 0) handles.push_back(h);
        return h;
    }
    std::string root, local;
    LinkTestPeer peer;
    std::vector<int> handles;
};

TEST_F(FtpClientTest, NewUploadIntoAFolderMadeByMkd)
{
    StartServer();
    int h = Create(peer.Port());
    ASSERT_GE(h, 0) << LANYX_GetLastError();
    std::string data = Pattern(300001, 1);
    WriteWholeFile(local + "/up.bin", data);
    NET_FTP_UPLOAD_PARAM u = UploadParam(local + "/up.bin", "incoming");
    // The folder is missing: CWD fails and nothing is made.
    EXPECT_FALSE(NET_FTP_UploadFile(h, &u));
    EXPECT_EQ(Progress(h).dwStatus, 550u);
    char dir[] = "incoming";
    EXPECT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_MKD, dir, sizeof(dir), nullptr, 0));
    ASSERT_TRUE(NET_FTP_UploadFile(h, &u));
    // A resume while the transfer's thread is recorded is refused.
    EXPECT_FALSE(NET_FTP_Control(h, NET_FTP_CONTROL_RESUME, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Finish(h), (unsigned)NET_FTP_STATUS_DONE);
    NET_FTP_PROGRESS pr = Progress(h);
    EXPECT_EQ(pr.dwPercent, 100u);
    EXPECT_EQ(pr.dwSentBytes, data.size());
    EXPECT_TRUE(ReadWholeFile(root + "/incoming/up.bin") == data);

    // SIZE of the file in the current folder; of a missing one: its code.
    char name[512] = "up.bin";
    NET_FTP_SIZE_RESULT r;
    ASSERT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_SIZE, name, sizeof(name), &r, sizeof(r)));
    EXPECT_EQ(r.dwReplyCode, 213u);
    EXPECT_EQ(r.dwSize, data.size());
    char missing[512] = "none.bin";
    EXPECT_FALSE(NET_FTP_Control(h, NET_FTP_CONTROL_SIZE, missing, sizeof(missing), &r, sizeof(r)));
    EXPECT_EQ(r.dwReplyCode, 550u);
    EXPECT_FALSE(NET_FTP_Control(h, NET_FTP_CONTROL_SIZE, name, 100, &r, sizeof(r)));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_FALSE(NET_FTP_Control(h, NET_FTP_CONTROL_PROGRESS, nullptr, 0, &pr, 12));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    char back[] = "/";
    EXPECT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_CWD, back, sizeof(back), nullptr, 0));
    char bad[] = "nowhere";
    EXPECT_FALSE(NET_FTP_Control(h, NET_FTP_CONTROL_CWD, bad, sizeof(bad), nullptr, 0));
    // A line break in a name would add a command: refused.
    NET_FTP_UPLOAD_PARAM inj = UploadParam(local + "/up.bin", "", "x\r\nDELE up.bin");
    EXPECT_FALSE(NET_FTP_UploadFile(h, &inj));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    // The same file again replaces it (DELE, then STOR).
    u = UploadParam(local + "/up.bin", "/incoming", "");
    ASSERT_TRUE(NET_FTP_UploadFile(h, &u));
    EXPECT_EQ(Finish(h), (unsigned)NET_FTP_STATUS_DONE);
    EXPECT_TRUE(ReadWholeFile(root + "/incoming/up.bin") == data);
}

TEST_F(FtpClientTest, StopThenResumeAppends)
{
    StartServer();
    int h = Create(peer.Port());
    ASSERT_GE(h, 0);
    std::string data = Pattern(24u << 20, 2);
    WriteWholeFile(local + "/big.bin", data);
    NET_FTP_UPLOAD_PARAM u = UploadParam(local + "/big.bin", "", "big.bin");
    ASSERT_TRUE(NET_FTP_UploadFile(h, &u));
    ASSERT_TRUE(WaitUntil([&] { return Progress(h).dwSentBytes > (1u << 20); }, 10000, 1));
    ASSERT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_STOP, nullptr, 0, nullptr, 0));
    NET_FTP_PROGRESS pr = Progress(h);
    ASSERT_GT(pr.dwSentBytes, 0u);
    ASSERT_LT(pr.dwSentBytes, data.size()) << "the transfer ended before the stop";
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(root + "/big.bin").size() == pr.dwSentBytes; }, 5000));
    ASSERT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_RESUME, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Finish(h, 60000), (unsigned)NET_FTP_STATUS_DONE);
    EXPECT_TRUE(ReadWholeFile(root + "/big.bin") == data);

    // A resume offset given by the host: APPE from that byte on.
    WriteWholeFile(root + "/part.bin", data.substr(0, 1000));
    u = UploadParam(local + "/big.bin", "", "part.bin");
    u.dwResumeOffset = 1000;
    ASSERT_TRUE(NET_FTP_UploadFile(h, &u));
    EXPECT_EQ(Finish(h, 60000), (unsigned)NET_FTP_STATUS_DONE);
    EXPECT_TRUE(ReadWholeFile(root + "/part.bin") == data);
}

TEST_F(FtpClientTest, StreamedUploadEndsWithTheMark)
{
    StartServer();
    int h = Create(peer.Port());
    ASSERT_GE(h, 0);
    std::string data = Pattern(200000, 3);
    for (unsigned total : {(unsigned)data.size(), 0u}) {
        NET_FTP_UPLOAD_PARAM u = UploadParam("", "", total ? "stream.bin" : "stream0.bin");
        u.byStream = 1;
        u.dwStreamTotal = total;
        ASSERT_TRUE(NET_FTP_UploadFile(h, &u));
        // Time for a transfer thread woken by a stale end signal (the stop of the
        // previous stream posts it) to close the data link before any data.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (size_t off = 0; off < data.size(); off += 7000) {
            size_t n = std::min<size_t>(7000, data.size() - off);
            ASSERT_TRUE(NET_FTP_InputData(h, data.data() + off, (unsigned)n));
        }
        EXPECT_EQ(Progress(h).dwPercent, total ? 100u : 0u);
        unsigned mark = NET_FTP_STREAM_END_MARK;
        ASSERT_TRUE(NET_FTP_InputData(h, &mark, 4));
        EXPECT_EQ(Finish(h), (unsigned)NET_FTP_STATUS_DONE);
        EXPECT_TRUE(ReadWholeFile(root + (total ? "/stream.bin" : "/stream0.bin")) == data);
    }
    // Not a stream upload: no data is taken.
    EXPECT_FALSE(NET_FTP_InputData(h, "abcd", 4));
}

TEST_F(FtpClientTest, Utf8NamesAndEmptyFile)
{
    StartServer();
    int h = Create(peer.Port());
    ASSERT_GE(h, 0);
    WriteWholeFile(local + "/a.bin", "payload");
    EXPECT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_UTF8_ON, nullptr, 0, nullptr, 0));
    NET_FTP_UPLOAD_PARAM u = UploadParam(local + "/a.bin", "", "\xb2\xe2\xca\xd4.bin");   // GB18030
    u.byEncoding = 1;
    ASSERT_TRUE(NET_FTP_UploadFile(h, &u));
    EXPECT_EQ(Finish(h), (unsigned)NET_FTP_STATUS_DONE);
    EXPECT_EQ(ReadWholeFile(root + "/\xe6\xb5\x8b\xe8\xaf\x95.bin"), "payload");
    EXPECT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_UTF8_OFF, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(NET_FTP_Control(h, 9, nullptr, 0, nullptr, 0));

    WriteWholeFile(local + "/empty.bin", "");
    u = UploadParam(local + "/empty.bin");
    EXPECT_FALSE(NET_FTP_UploadFile(h, &u));
    EXPECT_EQ(LANYX_GetLastError(), 39u);
    EXPECT_EQ(Progress(h).dwStatus, (unsigned)NET_FTP_STATUS_FAILED);
    u = UploadParam(local + "/missing.bin");
    EXPECT_FALSE(NET_FTP_UploadFile(h, &u));
    EXPECT_EQ(LANYX_GetLastError(), 35u);
}

TEST_F(FtpClientTest, LoginFailures)
{
    StartServer();
    NET_FTP_CLIENT_PARAM p = ClientParam(peer.Port());
    snprintf(p.szPassword, sizeof(p.szPassword), "wrong");
    EXPECT_EQ(NET_FTP_CreateClient(&p), -1);
    EXPECT_EQ(NET_FTP_CreateClient(nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    p = ClientParam(UnusedLoopbackPort());
    EXPECT_EQ(NET_FTP_CreateClient(&p), -1);
    EXPECT_FALSE(NET_FTP_DestroyClient(5));
}

TEST_F(FtpClientTest, HostileServer)
{
    std::string data = Pattern(3u << 20, 4);
    WriteWholeFile(local + "/f.bin", data);
    struct Case { const char* scenario; bool created; bool started; unsigned err; unsigned status; };
    const Case cases[] = {
        {"pasv-big", true, false, 11, 0},
        {"pasv-text", true, false, 11, 0},
        {"pasv-foreign", true, true, 0, NET_FTP_STATUS_DONE},
        {"split230", true, true, 0, NET_FTP_STATUS_DONE},
        {"long", true, true, 0, NET_FTP_STATUS_DONE},
        {"reset", true, true, 0, NET_FTP_STATUS_FAILED},
        {"noread", true, true, 0, NET_FTP_STATUS_FAILED},
        {"user230", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::string log = local + "/" + c.scenario + ".log";
        ASSERT_TRUE(peer.StartPy("ftp_fake_peer.py", {c.scenario, log}));
        NET_FTP_CLIENT_PARAM p = ClientParam(peer.Port());
        int h = NET_FTP_CreateClient(&p);
        EXPECT_EQ(h >= 0, c.created) << c.scenario;
        if (h >= 0) {
            NET_FTP_UPLOAD_PARAM u = UploadParam(local + "/f.bin");
            EXPECT_EQ(NET_FTP_UploadFile(h, &u), c.started ? TRUE : FALSE) << c.scenario;
            if (!c.started) {
                EXPECT_EQ(LANYX_GetLastError(), c.err) << c.scenario;
            }
            if (c.started) {
                EXPECT_EQ(Finish(h, 30000), c.status) << c.scenario;
            }
            NET_FTP_DestroyClient(h);
        }
        peer.Stop();
        std::string seen = ReadWholeFile(log);
        if (c.status == NET_FTP_STATUS_DONE) {
            EXPECT_NE(seen.find("data " + std::to_string(data.size())), std::string::npos) << seen;
        }
        if (std::string(c.scenario) == "split230" || std::string(c.scenario) == "long") {
            EXPECT_NE(seen.find("> PWD\n> DELE f.bin\n> PASV\n> STOR f.bin"), std::string::npos) << seen;
        }
    }
}

// The server reads the whole file, the data link closes, then the final reply
// refuses the file: the upload fails (only 226 or 250 means the file was kept).
TEST_F(FtpClientTest, FinalReplyOtherThan226FailsTheUpload)
{
    std::string data = Pattern(200000, 5);
    WriteWholeFile(local + "/f.bin", data);
    for (const char* scenario : {"final451", "final552"}) {
        std::string log = local + "/" + scenario + ".log";
        ASSERT_TRUE(peer.StartPy("ftp_fake_peer.py", {scenario, log}));
        NET_FTP_CLIENT_PARAM p = ClientParam(peer.Port());
        int h = NET_FTP_CreateClient(&p);
        ASSERT_GE(h, 0) << scenario;
        NET_FTP_UPLOAD_PARAM u = UploadParam(local + "/f.bin");
        ASSERT_TRUE(NET_FTP_UploadFile(h, &u)) << scenario;
        // The server has the whole file before it answers.
        EXPECT_TRUE(WaitUntil([&] {
            return ReadWholeFile(log).find("data " + std::to_string(data.size())) != std::string::npos;
        }, 20000)) << scenario;
        EXPECT_TRUE(WaitUntil([&] { return Progress(h).dwStatus == NET_FTP_STATUS_FAILED; }, 20000))
            << scenario << ": status " << Progress(h).dwStatus;
        NET_FTP_Control(h, NET_FTP_CONTROL_STOP, nullptr, 0, nullptr, 0);
        EXPECT_EQ(Progress(h).dwStatus, (unsigned)NET_FTP_STATUS_FAILED) << scenario;
        NET_FTP_DestroyClient(h);
        peer.Stop();
    }
}

// DONE means the server accepted the file: a server that takes all the bytes
// and then refuses them (451) shows SENDING, then FAILED, never DONE; with
// pyftpdlib the file is whole on the server when DONE shows.
TEST_F(FtpClientTest, DoneOnlyAfterTheServerAccepts)
{
    std::string data = Pattern(1u << 20, 6);
    WriteWholeFile(local + "/f.bin", data);
    for (bool refused : {true, false}) {
        std::string log = local + "/late.log";
        if (refused) {
            ASSERT_TRUE(peer.StartPy("ftp_fake_peer.py", {"late451", log}));
        } else {
            StartServer();
        }
        int h = Create(peer.Port());
        ASSERT_GE(h, 0);
        NET_FTP_UPLOAD_PARAM u = UploadParam(local + "/f.bin");
        ASSERT_TRUE(NET_FTP_UploadFile(h, &u));
        unsigned st = 0;
        bool sawAllSent = false;
        ASSERT_TRUE(WaitUntil([&] {
            NET_FTP_PROGRESS pr = Progress(h);
            st = pr.dwStatus;
            sawAllSent = sawAllSent || (st == NET_FTP_STATUS_SENDING && pr.dwPercent == 100);
            return st == NET_FTP_STATUS_DONE || st == NET_FTP_STATUS_FAILED;
        }, 20000, 1));
        if (refused) {
            EXPECT_EQ(st, (unsigned)NET_FTP_STATUS_FAILED);
            EXPECT_TRUE(sawAllSent) << "all bytes were sent before the refusal";
            EXPECT_NE(ReadWholeFile(log).find("data " + std::to_string(data.size())), std::string::npos);
        } else {
            EXPECT_EQ(st, (unsigned)NET_FTP_STATUS_DONE);
            EXPECT_TRUE(ReadWholeFile(root + "/f.bin") == data);
        }
        NET_FTP_Control(h, NET_FTP_CONTROL_STOP, nullptr, 0, nullptr, 0);
        NET_FTP_DestroyClient(h);
        handles.clear();
        peer.Stop();
    }
}

// A refused login leaves the server's reply code as the last error.
TEST_F(FtpClientTest, RefusedLoginSaysWhy)
{
    StartServer();
    struct Case { const char* user; const char* password; unsigned err; };
    const Case cases[] = {{"ftpuser", "wrong", 530}};
    for (const Case& c : cases) {
        NET_FTP_CLIENT_PARAM p = ClientParam(peer.Port());
        snprintf(p.szUserName, sizeof(p.szUserName), "%s", c.user);
        snprintf(p.szPassword, sizeof(p.szPassword), "%s", c.password);
        EXPECT_EQ(NET_FTP_CreateClient(&p), -1) << c.user;
        EXPECT_EQ(LANYX_GetLastError(), c.err) << c.user;
    }
    // The right account still logs in on the same server.
    EXPECT_GE(Create(peer.Port()), 0);
}

// An upload without a folder lands where the login left (or the host's own
// CWD), also after uploads into folders; a folder is always taken from there.
// A finished upload reports all its bytes, and a resume after it appends nothing.
TEST_F(FtpClientTest, EmptyFolderIsTheLoginFolder)
{
    StartServer();
    RunQuiet("mkdir -p " + root + "/sub");
    int h = Create(peer.Port());
    ASSERT_GE(h, 0);
    std::string data = Pattern(70001, 7);
    WriteWholeFile(local + "/f.bin", data);
    struct Step { const char* dir; const char* name; const char* where; };
    const Step steps[] = {
        {"sub", "a.bin", "/sub/a.bin"},
        {"", "b.bin", "/b.bin"},
        {"sub", "c.bin", "/sub/c.bin"},
        {"sub", "d.bin", "/sub/d.bin"},
        {"", "e.bin", "/e.bin"},
    };
    for (const Step& st : steps) {
        NET_FTP_UPLOAD_PARAM u = UploadParam(local + "/f.bin", st.dir, st.name);
        ASSERT_TRUE(NET_FTP_UploadFile(h, &u)) << st.name << " " << LANYX_GetLastError();
        ASSERT_EQ(Finish(h), (unsigned)NET_FTP_STATUS_DONE) << st.name;
        EXPECT_TRUE(ReadWholeFile(root + st.where) == data) << st.where;
        NET_FTP_PROGRESS pr = Progress(h);
        EXPECT_EQ(pr.dwSentBytes, data.size()) << st.name;
        EXPECT_EQ(pr.dwPercent, 100u) << st.name;
    }
    ASSERT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_RESUME, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Finish(h), (unsigned)NET_FTP_STATUS_DONE);
    EXPECT_TRUE(ReadWholeFile(root + "/e.bin") == data);
    // The host's own CWD moves that base folder.
    RunQuiet("mkdir -p " + root + "/sub/deeper");
    char sub[] = "sub";
    ASSERT_TRUE(NET_FTP_Control(h, NET_FTP_CONTROL_CWD, sub, sizeof(sub), nullptr, 0));
    const Step after[] = {
        {"", "g.bin", "/sub/g.bin"},
        {"deeper", "h.bin", "/sub/deeper/h.bin"},
        {"", "i.bin", "/sub/i.bin"},
    };
    for (const Step& st : after) {
        NET_FTP_UPLOAD_PARAM u = UploadParam(local + "/f.bin", st.dir, st.name);
        ASSERT_TRUE(NET_FTP_UploadFile(h, &u)) << st.name << " " << LANYX_GetLastError();
        ASSERT_EQ(Finish(h), (unsigned)NET_FTP_STATUS_DONE) << st.name;
        EXPECT_TRUE(ReadWholeFile(root + st.where) == data) << st.where;
    }
}

// The 12 SMTP and 5 FTP calls are dynamic symbols of the library.
TEST(MailFtpExports, AreInTheDynamicSymbolTable)
{
    std::string syms = RunCommand("nm -D --defined-only " + std::string(LANYX_BUILD_DIR) + "/lib/libQZLanyx.so");
    const char* names[] = {
        "NET_SMTPCLIENT_Create", "NET_SMTPCLIENT_Destroy", "NET_SMTPCLIENT_AddRecipient", "NET_SMTPCLIENT_AddAttachment",
        "NET_SMTPCLIENT_SetMailBody", "NET_SMTPCLIENT_SendMail", "LANYX_SMTPCLIENT_Create", "LANYX_SMTPCLIENT_Destroy",
        "LANYX_SMTPCLIENT_AddRecipient", "LANYX_SMTPCLIENT_AddAttachment", "LANYX_SMTPCLIENT_SetMailText",
        "LANYX_SMTPCLIENT_SendMail", "NET_FTP_CreateClient", "NET_FTP_DestroyClient", "NET_FTP_UploadFile",
        "NET_FTP_InputData", "NET_FTP_Control",
    };
    for (const char* n : names) {
        EXPECT_NE(syms.find(std::string(" T ") + n + "\n"), std::string::npos) << n;
    }
}

} // namespace
