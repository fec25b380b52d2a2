// A family manager's record and new-session checks, and the exports' create
// and release tails over its table: results, last errors and log lines.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "family_session_call.h"
#include "family_session_mgr.h"
#include "log_callback.h"
#include "pellum_log.h"
#include "test_support.h"

using namespace Ostrix;

namespace {

std::mutex g_mLines;
std::vector<std::string> g_lines;   // the error lines the log service handed over

void KeepLine(const tagLOG_CB_INFO* pInfo, void*)
{
    std::lock_guard<std::mutex> g(g_mLines);
    g_lines.emplace_back(pInfo->pLogText, pInfo->dwLen);
}

// Waits (bounded) for a line holding sText, then clears the lines; FALSE when
// it does not come, comes twice, or (bOnly) another line came with it.
bool Seen(const std::string& sText, bool bOnly)
{
    auto count = [&] {
        size_t n = 0;
        for (const std::string& s : g_lines)
            n += s.find(sText) != std::string::npos ? 1 : 0;
        return n;
    };
    bool bCame = LanyxTest::WaitUntil([&] {
        std::lock_guard<std::mutex> g(g_mLines);
        return count() != 0;
    });
    std::lock_guard<std::mutex> g(g_mLines);
    bool bOk = bCame && count() == 1 && (!bOnly || g_lines.size() == 1);
    if (!bOk) {
        for (const std::string& s : g_lines)
            ADD_FAILURE() << "line: " << s;
    }
    g_lines.clear();
    return bOk;
}

constexpr u32 kPreset = 99;        // the last error before each call
constexpr u32 kStartError = 23;    // the code a refused start leaves

// What a creation record asks of the test table.
constexpr int kMake = 1;
constexpr int kNoMemory = 2;       // stands for an allocation that failed
constexpr int kRefuse = 3;         // the session refuses to start

class CTestSession : public CMemberBase
{
public:
    BOOL Start(void* pParam) override
    {
        if (*static_cast<int*>(pParam) != kRefuse)
            return TRUE;
        Pellum_SetLastError(kStartError);
        return FALSE;
    }
    BOOL Stop() override { return TRUE; }
};

// Checks its creation record dwCond: the int kMake or kNoMemory.
class CTestCheckedMgr : public CFamilySessionMgr
{
public:
    using CFamilySessionMgr::CFamilySessionMgr;
    CMemberBase* NewMemoryObject(uintptr_t dwCond) override
    {
        if (RejectNullCond(dwCond, "CTestCheckedMgr::NewMemoryObject, pCond == NULL"))
            return nullptr;
        return CheckNewSession(*(const int*)dwCond != kNoMemory ? new (-1) CTestSession() : nullptr,
                               "CTestCheckedMgr::NewMemoryObject, new CTestSession Failed");
    }
};

// Makes its sessions without a record, as the exports' creation asks.
class CTestFamilyMgr : public CFamilySessionMgr
{
public:
    using CFamilySessionMgr::CFamilySessionMgr;
    CMemberBase* NewMemoryObject(uintptr_t) override
    {
        return CheckNewSession(new (-1) CTestSession(), "CTestFamilyMgr::NewMemoryObject, new CTestSession Failed");
    }
};

class FamilySessionMgr : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Pellum_Init());
        ASSERT_TRUE(Pellum_SetLogCallBack(LOG_LEVEL_ERR, KeepLine, nullptr));
    }
    void TearDown() override
    {
        Pellum_SetLogCallBack(0, nullptr, nullptr);
        EXPECT_TRUE(Pellum_Fini());
        g_lines.clear();
    }
};

} // namespace

TEST_F(FamilySessionMgr, NewMemoryObjectChecks)
{
    CTestCheckedMgr mgr(4);
    struct Case
    {
        uintptr_t dwCond;
        BOOL bMade;
        u32 dwError;
        const char* pszLine;   // NULL: no line
    };
    const Case cases[] = {
        {0, FALSE, OSTRIX_ERR_INVALID_PARAM, "CTestCheckedMgr::NewMemoryObject, pCond == NULL"},
        {(uintptr_t)&kNoMemory, FALSE, OSTRIX_ERR_RESOURCE, "CTestCheckedMgr::NewMemoryObject, new CTestSession Failed"},
        {(uintptr_t)&kMake, TRUE, kPreset, nullptr},
    };
    for (const Case& c : cases) {
        Pellum_SetLastError(kPreset);
        CMemberBase* p = mgr.NewMemoryObject(c.dwCond);
        EXPECT_EQ(c.bMade, p != nullptr) << c.dwCond;
        EXPECT_EQ(c.dwError, Pellum_GetLastError()) << c.dwCond;
        if (c.pszLine != nullptr) {
            EXPECT_TRUE(Seen(c.pszLine, true)) << c.dwCond;
        }
        delete p;
    }
    // The made session wrote no line: the next line seen is this one.
    Log_Write(LOG_LEVEL_ERR, "end of cases");
    EXPECT_TRUE(Seen("end of cases", true));
}

TEST_F(FamilySessionMgr, CreateAndDestroyTails)
{
    CTestFamilyMgr mgr(2);
    ASSERT_TRUE(mgr.CheckResource());
    int iParam = kMake;
    int iRefuse = kRefuse;
    const std::string sFail = "NET_TEST_Create, AllocIndex2 Failed, Error[";

    // A refused start: -1, the session's code kept, the export's line.
    Pellum_SetLastError(kPreset);
    EXPECT_EQ(-1, CreateSession(&mgr, &iRefuse, "NET_TEST_Create"));
    EXPECT_EQ(kStartError, Pellum_GetLastError());
    EXPECT_TRUE(Seen(sFail + std::to_string(kStartError) + "]", false));

    // Two sessions fill the table; each creation clears the last error.
    i32 aHandle[2];
    for (i32& iHandle : aHandle) {
        Pellum_SetLastError(kPreset);
        iHandle = CreateSession(&mgr, &iParam, "NET_TEST_Create");
        ASSERT_GE(iHandle, 0);
        EXPECT_EQ(0u, Pellum_GetLastError());
    }
    EXPECT_NE(aHandle[0], aHandle[1]);

    // The third finds the table full.
    EXPECT_EQ(-1, CreateSession(&mgr, &iParam, "NET_TEST_Create"));
    EXPECT_EQ((u32)OSTRIX_ERR_TABLE_FULL, Pellum_GetLastError());
    EXPECT_TRUE(Seen(sFail + std::to_string(OSTRIX_ERR_TABLE_FULL) + "]", false));

    // Release: TRUE and 0; the same handle again fails with the table's code.
    Pellum_SetLastError(kPreset);
    EXPECT_TRUE(DestroySession(&mgr, aHandle[0]));
    EXPECT_EQ(0u, Pellum_GetLastError());
    Pellum_SetLastError(kPreset);
    EXPECT_FALSE(DestroySession(&mgr, aHandle[0]));
    EXPECT_EQ((u32)OSTRIX_ERR_NO_MEMBER, Pellum_GetLastError());
    Pellum_SetLastError(kPreset);
    EXPECT_FALSE(DestroySession(&mgr, -1));
    EXPECT_NE(0u, Pellum_GetLastError());
    EXPECT_NE(kPreset, Pellum_GetLastError());

    // The freed slot takes a new session; the other one is still there.
    EXPECT_GE(CreateSession(&mgr, &iParam, "NET_TEST_Create"), 0);
    EXPECT_TRUE(DestroySession(&mgr, aHandle[1]));
}
