// Test support for the core: suites that start the core once, with or
// without a temporary folder of their own, and log lines caught by a callback.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "log/log_service.h"
#include "test_support.h"

namespace LanyxTest {

// The running suite's folder (empty outside a CoreSuiteWithDir suite).
inline std::string& SuiteDir()
{
    static std::string s_strDir;
    return s_strDir;
}

// Starts the core once for the suite and stops it after.
class CoreSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(GetCoreGlobalCtrl()->Init()); }
    static void TearDownTestSuite() { GetCoreGlobalCtrl()->Fini(); }
};

// CoreSuite with a new temporary folder (SuiteDir) removed after the suite.
class CoreSuiteWithDir : public CoreSuite
{
protected:
    static void SetUpTestSuite()
    {
        CoreSuite::SetUpTestSuite();
        SuiteDir() = MakeTempDir("lanyx_suite_");
        ASSERT_FALSE(SuiteDir().empty());
    }
    static void TearDownTestSuite()
    {
        CoreSuite::TearDownTestSuite();
        RemoveTree(SuiteDir());
        SuiteDir().clear();
    }
};

// Log lines handed to a log callback, with their levels; badRecord notes a
// record whose reserved bytes or length do not hold.
struct CapturedLog
{
    std::mutex m;
    std::vector<std::string> lines;
    std::vector<u32> levels;
    bool badRecord = false;

    // Lines holding s; the level of the first one to *pdwLevel.
    size_t Count(const std::string& s, u32* pdwLevel = nullptr)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (lines[i].find(s) == std::string::npos)
                continue;
            if (n++ == 0 && pdwLevel != nullptr)
                *pdwLevel = levels[i];
        }
        return n;
    }
};

// Log callback (tagLOG_CB_INFO) that appends to the CapturedLog in pUser.
inline void CaptureLogLine(const tagLOG_CB_INFO* pInfo, void* pUser)
{
    CapturedLog* c = static_cast<CapturedLog*>(pUser);
    std::lock_guard<std::mutex> g(c->m);
    for (u8 b : pInfo->byRes)
        if (b != 0)
            c->badRecord = true;
    if (strlen(pInfo->pLogText) != pInfo->dwLen)
        c->badRecord = true;
    c->lines.emplace_back(pInfo->pLogText, pInfo->dwLen);
    c->levels.push_back(pInfo->dwLevel);
}

} // namespace LanyxTest
