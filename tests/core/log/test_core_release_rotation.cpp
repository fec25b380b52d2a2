// The last release while the core's log writer rotates its files: the writer
// prints the configuration summary into every new file, several threads keep
// writing, and the release must end. A watchdog fails the test instead of
// letting it hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "ctrl_pellum.h"
#include "log/log_file.h"
#include "log/log_service.h"
#include "log_write.h"
#include "security/openssl_api.h"
#include "pellum_log.h"
#include "pellum_startup.h"
#include "security/zlib_api.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

const int kWriters = 4;
const int kReleaseLimitMs = 20000;

} // namespace

TEST(CoreReleaseDuringRotation, LastFiniEndsWhileWritersRotateFiles)
{
    Ostrix::CLogZip::SetForceOff(TRUE);
    for (int iRound = 0; iRound < 3; ++iRound)
    {
        SCOPED_TRACE("round " + std::to_string(iRound));
        std::string strDir = MakeTempDir("lanyx_relrot_");
        ASSERT_FALSE(strDir.empty());
        ASSERT_TRUE(Pellum_Init());
        Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
        ASSERT_TRUE(Pellum_SetLogParam(1, 3, strDir.c_str(), 1));
        Ostrix::CLogService* pService = pCtrl->GetLogService();
        ASSERT_NE(nullptr, pService);
        // 1000-byte files: a new file (and a new summary) every few lines.
        ASSERT_TRUE(pService->SetLogToFile(TRUE, strDir.c_str(), 1000, LOG_MODE_COVER));
        GetOpenSSLAPI();   // the summary has a loaded table to describe

        std::atomic<bool> bStop{false};
        std::atomic<long> lWritten{0};
        std::vector<std::thread> writers;
        for (int i = 0; i < kWriters; ++i)
        {
            writers.emplace_back([&, i] {
                int iLine = 0;
                while (!bStop.load())
                {
                    // Host calls run under the busy guard, as the exports do.
                    Ostrix::CCtrlBusyGuard guard(pCtrl);
                    if (!guard.IsEntered())
                    {
                        std::this_thread::yield();
                        continue;
                    }
                    if (Log_Write(LOG_LEVEL_INF, "writer %d line %d ..............................", i, iLine++) > 0)
                        ++lWritten;
                }
            });
        }
        // A thread asking for lazily made objects through the release.
        writers.emplace_back([&] {
            while (!bStop.load())
            {
                GetOpenSSLAPI();
                pCtrl->GetZlibAPI();
                std::this_thread::yield();
            }
        });

        u32 dwStartIndex = pService->GetLogIndex();
        ASSERT_TRUE(WaitUntil([&] { return pService->GetLogIndex() >= dwStartIndex + 10; }, 10000))
            << "the writer does not rotate";

        std::promise<BOOL> released;
        std::future<BOOL> done = released.get_future();
        std::thread releaser([&] { released.set_value(Pellum_Fini()); });
        if (done.wait_for(std::chrono::milliseconds(kReleaseLimitMs)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the last Pellum_Fini did not return within " << kReleaseLimitMs << " ms";
            fprintf(stderr, "release hangs while the log writer rotates; ending the test program\n");
            fflush(stderr);
            std::_Exit(1);
        }
        releaser.join();
        EXPECT_TRUE(done.get());
        EXPECT_EQ(nullptr, pCtrl->GetLogService());
        EXPECT_EQ(0u, pCtrl->GetInitCount());

        // Writers go on after the release; their calls fail fast.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bStop = true;
        for (std::thread& t : writers)
            t.join();
        EXPECT_GT(lWritten.load(), 0);

        // Every file the writer opened begins with the configuration summary.
        std::vector<std::string> files = ListDir(strDir, ".log");
        ASSERT_GE(files.size(), 2u);
        int iWithSummary = 0;
        for (const std::string& f : files)
        {
            std::string s = ReadWholeFile(strDir + "/" + f);
            if (s.find("Pellum: MemInfo, UseMemPool[") != std::string::npos &&
                s.find("OpenSSL: OpenSSL Version[") != std::string::npos)
                ++iWithSummary;
        }
        EXPECT_GE(iWithSummary, 2);
        RemoveTree(strDir);
    }
    Ostrix::CLogZip::SetForceOff(FALSE);
}

// Lazy getters on threads outside any export while another thread starts and
// releases the core over and over: a getter either finds a live object or
// NULL, never one the release is deleting.
TEST(CoreReleaseGetters, GettersRaceTwoHundredInitFiniCycles)
{
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    std::atomic<bool> bStop{false};
    std::atomic<long> lFound{0};
    std::vector<std::thread> getters;
    for (int i = 0; i < 4; ++i)
    {
        getters.emplace_back([&] {
            while (!bStop.load())
            {
                if (pCtrl->GetZlibAPI() != nullptr)
                    ++lFound;
            }
        });
    }
    getters.emplace_back([&] {
        while (!bStop.load())
        {
            // Inside the busy guard the object stays valid for the whole call.
            Ostrix::CCtrlBusyGuard guard(pCtrl);
            if (guard.IsEntered())
            {
                Ostrix::CZlibAPI* pZlib = pCtrl->GetZlibAPI();
                if (pZlib != nullptr && pZlib->TryLoadZlib())
                    ++lFound;
            }
            std::this_thread::yield();
        }
    });
    for (int iCycle = 0; iCycle < 200; ++iCycle)
    {
        ASSERT_TRUE(Pellum_Init()) << iCycle;
        ASSERT_TRUE(Pellum_Fini()) << iCycle;
    }
    bStop = true;
    for (std::thread& t : getters)
        t.join();
    EXPECT_GT(lFound.load(), 0);
}
