// Message and exception callbacks delivered on the object's pool thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/global/core_global_ctrl.h"
#include "msg_callback.h"

using namespace Ostrix;

namespace {

struct Seen
{
    std::mutex m;
    std::atomic<int> iCount{0};
    std::thread::id idThread;
    u32 a = 0, b = 0, c = 0, dwLastError = 0;
    void* pUser = nullptr;
    u8 byRecord[396];
    u8 byModule[280];
};
Seen* g_pSeen = nullptr;

void OnMessage(u32 a, u32 b, u32 c, void* pUser)
{
    std::lock_guard<std::mutex> lock(g_pSeen->m);
    g_pSeen->a = a;
    g_pSeen->b = b;
    g_pSeen->c = c;
    g_pSeen->pUser = pUser;
    g_pSeen->dwLastError = GetCoreGlobalCtrl()->GetLastError();
    g_pSeen->idThread = std::this_thread::get_id();
    g_pSeen->iCount++;
}

// Keeps a delivered exception record in pDst.
template <class INFO> void NoteException(u8* pDst, const INFO* p, void* pUser)
{
    std::lock_guard<std::mutex> lock(g_pSeen->m);
    memcpy(pDst, p, sizeof(*p));
    g_pSeen->pUser = pUser;
    g_pSeen->idThread = std::this_thread::get_id();
    g_pSeen->iCount++;
}

void OnException(const PELLUM_EXCEPTION_INFO* p, void* pUser)
{
    NoteException(g_pSeen->byRecord, p, pUser);
}

void OnModuleException(const PELLUM_MODULE_EXCEPTION_INFO* p, void* pUser)
{
    NoteException(g_pSeen->byModule, p, pUser);
}

bool WaitCount(int n)
{
    for (int i = 0; i < 400 && g_pSeen->iCount.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return g_pSeen->iCount.load() >= n;
}

class MsgCallBackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
        g_pSeen = &m_Seen;
    }
    void TearDown() override
    {
        GetCoreGlobalCtrl()->Fini();
        g_pSeen = nullptr;
    }
    Seen m_Seen;
};

TEST_F(MsgCallBackTest, CoreObjectExistsWhileStarted)
{
    CMsgCallBackBase* p = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->CheckResource());
    EXPECT_EQ(GetCoreGlobalCtrl()->GetMsgCallBackBase(), p);
}

TEST_F(MsgCallBackTest, MessageCallbackOnPoolThreadWithErrorCode)
{
    CMsgCallBackBase obj;
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(obj.PostMessageOrCallBack(1, 2, 3, 17), -1);  // no receiver: dropped, reported
    EXPECT_FALSE(obj.HasThreadPool());

    int iUser = 0;
    ASSERT_EQ(obj.SetExceptionMessOrCallBack(0, nullptr, OnMessage, &iUser), 0);
    GetCoreGlobalCtrl()->SetLastError(5);
    ASSERT_EQ(obj.PostMessageOrCallBack(1, 2, 3, 17), 0);
    ASSERT_TRUE(WaitCount(1));
    std::lock_guard<std::mutex> lock(m_Seen.m);
    EXPECT_EQ(m_Seen.a, 1u);
    EXPECT_EQ(m_Seen.b, 2u);
    EXPECT_EQ(m_Seen.c, 3u);
    EXPECT_EQ(m_Seen.pUser, &iUser);
    EXPECT_EQ(m_Seen.dwLastError, 17u);  // set on the pool thread
    EXPECT_NE(m_Seen.idThread, std::this_thread::get_id());
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 5u);  // the caller's is untouched
}

TEST_F(MsgCallBackTest, WindowTargetFails)
{
    CMsgCallBackBase obj;
    int iWnd = 0;
    ASSERT_EQ(obj.SetExceptionMessOrCallBack(0x400, &iWnd, OnMessage, nullptr), 0);
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(obj.PostMessageOrCallBack(1, 2, 3, 17), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_FALSE(obj.HasThreadPool());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_Seen.iCount.load(), 0);
}

TEST_F(MsgCallBackTest, ExceptionRecordsDelivered)
{
    CMsgCallBackBase obj;
    PELLUM_EXCEPTION_PARAM stReport;
    for (u32 i = 0; i < 3; ++i)
        stReport.dwWord[i] = 0x100 + i;
    for (u32 i = 0; i < 128; ++i)
        stReport.byData[i] = (u8)(i * 7 + 1);

    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(obj.PostException(&stReport));  // no callback yet
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(obj.SetExceptionCallback(nullptr));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);

    int iUser = 0;
    PELLUM_EXCEPTION_CALLBACK_PARAM stCb;
    memset(&stCb, 0, sizeof(stCb));
    stCb.fnCB = OnException;
    stCb.pUser = &iUser;
    ASSERT_TRUE(obj.SetExceptionCallback(&stCb));
    PELLUM_EXCEPTION_CALLBACK_PARAM stNull;
    memset(&stNull, 0, sizeof(stNull));
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(obj.SetExceptionCallback(&stNull));  // keeps the previous callback
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_FALSE(obj.PostException(nullptr));

    ASSERT_TRUE(obj.PostException(&stReport));
    ASSERT_TRUE(WaitCount(1));
    {
        std::lock_guard<std::mutex> lock(m_Seen.m);
        u8 byExpected[396];
        memset(byExpected, 0, sizeof(byExpected));
        memcpy(byExpected, &stReport, sizeof(stReport));
        EXPECT_EQ(memcmp(m_Seen.byRecord, byExpected, sizeof(byExpected)), 0);
        EXPECT_EQ(m_Seen.pUser, &iUser);
        EXPECT_NE(m_Seen.idThread, std::this_thread::get_id());
    }

    PELLUM_MODULE_EXCEPTION_PARAM stModule;
    for (u32 i = 0; i < 6; ++i)
        stModule.dwWord[i] = 0xA0 + i;
    stModule.byData[0] = 0x5A;
    stModule.byData[1] = 0xA5;
    EXPECT_FALSE(obj.PostModuleException(&stModule));  // no module callback yet
    PELLUM_MODULE_EXCEPTION_CALLBACK_PARAM stModCb;
    memset(&stModCb, 0, sizeof(stModCb));
    EXPECT_FALSE(obj.SetModuleExceptionCallback(&stModCb));
    stModCb.fnCB = OnModuleException;
    ASSERT_TRUE(obj.SetModuleExceptionCallback(&stModCb));
    ASSERT_TRUE(obj.PostModuleException(&stModule));
    ASSERT_TRUE(WaitCount(2));
    std::lock_guard<std::mutex> lock(m_Seen.m);
    u8 byExpected[280];
    memset(byExpected, 0, sizeof(byExpected));
    memcpy(byExpected, &stModule, sizeof(stModule));
    EXPECT_EQ(memcmp(m_Seen.byModule, byExpected, sizeof(byExpected)), 0);
}

} // namespace
