// UDTP file manager: acknowledgements end file sessions at once, and tasks
// that ended by time-out leave with the idle release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "test_support.h"
#include "udtp/udtp_file_mgr.h"

using Ostrix::CFileMgr;

namespace {

std::string g_obj(3000, 'o');

int Request(const char* pReq, unsigned int dwLen, int* pType, char* pOut, unsigned int* pdwOutLen, void* pUser)
{
    (void)pUser;
    std::string req(pReq, dwLen);
    size_t a = req.find(' '), b = req.find(' ', a + 1);
    std::string target = req.substr(a + 1, b - a - 1);
    if (target.rfind("file:", 0) == 0) {
        *pType = BY_FILE;
        strcpy(pOut, target.c_str() + 5);
    } else {
        *pType = BY_OBJ;
        strcpy(pOut, "obj");
        *pdwOutLen = (unsigned)g_obj.size();
    }
    return 0;
}

int Read(UDTP_OBJ_RANGE* r, void** ppData, unsigned int* pdwLen, void* pUser)
{
    (void)pUser;
    *ppData = (void*)(g_obj.data() + r->dwBegin);
    *pdwLen = r->dwEnd - r->dwBegin + 1;
    return 0;
}

TEST(UdtpFileMgr, AcknowledgementsAndIdleRelease)
{
    ASSERT_TRUE(LANYX_Init());
    std::string dir = LanyxTest::MakeTempDir("udtp_mgr");
    std::string path = dir + "/f.bin";
    LanyxTest::WriteWholeFile(path, std::string(4000, 'f'));
    NET_UDTP_PARAM p;
    memset(&p, 0, sizeof(p));
    int port = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    p.wPort = (unsigned short)port;
    strcpy(p.szAddress, "127.0.0.1");
    p.fnRequestCallBack = &Request;
    p.fnObjReadCallBack = &Read;
    int h = NET_UDTP_CreateListen(&p);
    ASSERT_GE(h, 0) << LANYX_GetLastError();
    CFileMgr* mgr = CFileMgr::instance();
    auto client = [&](const std::string& args) {
        return LanyxTest::RunCommandLine(LanyxTest::PythonCommand(
            std::string(LANYX_TEST_DIR) + "/peers/udtp_client.py 4 " + std::to_string(port) + " " + args, 60));
    };

    // An acknowledged file download leaves no session behind, without the idle timer.
    std::string j = client("fetch target=file:" + path + " session=a timeout=300*10 out=" + dir + "/a");
    EXPECT_NE(j.find("\"extra_after_ack\": 0"), std::string::npos) << j;
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return mgr->SessionCount() == 0; }, 2000));
    j = client("fetch target=obj:x session=b timeout=300*10 out=" + dir + "/b");
    EXPECT_NE(j.find("\"extra_after_ack\": 0"), std::string::npos) << j;
    EXPECT_EQ(mgr->TaskCount(), 0u);

    // Silent clients (one answer, then nothing): the tasks end by time-out and
    // stay listed until an idle release, which comes within two periods.
    client("silent target=file:" + path + " session=c timeout=200*2 answer=1");
    client("silent target=obj:x session=d timeout=200*2 answer=1");
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return mgr->RunningRoutines() == 0; }, 3000));
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return mgr->SessionCount() == 0 && mgr->TaskCount() == 0; },
                                     2 * UDTP_IDLE_PERIOD_MS + 1000));
    // Clients that never answer: the tasks end within the short window, no resend.
    client("silent target=file:" + path + " session=e timeout=1000*30");
    client("silent target=obj:x session=f timeout=1000*30");
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return mgr->RunningRoutines() == 0; }, UDTP_UNANSWERED_MS + 3000));
    mgr->ReleaseIdle();
    EXPECT_EQ(mgr->SessionCount(), 0u);
    EXPECT_EQ(mgr->TaskCount(), 0u);

    EXPECT_TRUE(NET_UDTP_Destroy(h));
    LANYX_Fini();
    LanyxTest::RemoveTree(dir);
}

} // namespace

namespace {

int ReadMark(UDTP_OBJ_RANGE* r, void** ppData, unsigned int* pdwLen, void* pUser)
{
    (void)r;
    static char c;
    *ppData = &c;
    *pdwLen = 1;
    return *(int*)pUser;
}

// A socket number that comes back with a new server is served with the new
// server's callbacks and user data.
TEST(UdtpFileMgr, ServerParametersLeaveWithTheirServer)
{
    CFileMgr* mgr = CFileMgr::instance();
    int markA = 1, markB = 2;
    auto make = [](int* pMark) {
        auto* p = new NET_UDTP_PARAM();
        p->fnObjReadCallBack = &ReadMark;
        p->pUserData = pMark;
        return p;
    };
    UDTP_OBJ_RANGE r;
    memset(&r, 0, sizeof(r));
    void* pData = nullptr;
    unsigned int len = 0;
    const unsigned kSocket = 0x7FFF0001;
    EXPECT_EQ(mgr->ObjRead(kSocket, &r, &pData, &len), -1);
    mgr->AddServerParam(kSocket, make(&markA));
    EXPECT_EQ(mgr->ObjRead(kSocket, &r, &pData, &len), 1);
    mgr->RemoveServerParam(kSocket);
    EXPECT_EQ(mgr->ObjRead(kSocket, &r, &pData, &len), -1);
    mgr->AddServerParam(kSocket, make(&markA));
    mgr->AddServerParam(kSocket, make(&markB));
    EXPECT_EQ(mgr->ObjRead(kSocket, &r, &pData, &len), 2);
    mgr->RemoveServerParam(kSocket);
}

} // namespace
