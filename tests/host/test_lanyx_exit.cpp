// A host that leaves main without LANYX_Fini: the library's threads still run
// while the process destroys its static objects, and the exit must be clean.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "test_support.h"

namespace {

const char* kChildEnv = "LANYX_EXIT_CHILD";

// Runs after every static object is destroyed (registered before any was
// built), past the next idle-pool sweep of the library's timer thread (once a second).
void LingerAfterStaticDestruction()
{
    usleep(1500 * 1000);
}

// Runs before any initialiser (the environment comes as an argument here).
void RegisterLinger(int, char**, char** ppEnv)
{
    const size_t nLen = strlen(kChildEnv);
    for (char** pp = ppEnv; pp != nullptr && *pp != nullptr; ++pp)
    {
        if (strncmp(*pp, kChildEnv, nLen) == 0 && (*pp)[nLen] == '=')
            atexit(LingerAfterStaticDestruction);
    }
}

__attribute__((section(".preinit_array"), used)) void (*const s_pfnRegisterLinger)(int, char**, char**) =
    RegisterLinger;

} // namespace

// Run by the test below in a child process only.
TEST(LanyxExit, DISABLED_ChildLeavesWithoutFini)
{
    ASSERT_TRUE(LANYX_Init());
    usleep(50 * 1000);
    fflush(nullptr);
    std::exit(0);
}

TEST(LanyxExit, ReturnWithoutFiniExitsCleanly)
{
    std::string strDir = LanyxTest::MakeTempDir("lanyx_exit_");
    ASSERT_FALSE(strDir.empty());
    std::string strOut = strDir + "/out.txt";
    std::string strCmd = std::string(kChildEnv) + "=1 /proc/" + std::to_string(getpid()) +
                         "/exe --gtest_also_run_disabled_tests --gtest_filter=LanyxExit.DISABLED_ChildLeavesWithoutFini > '" +
                         strOut + "' 2>&1";
    int iStatus = std::system(strCmd.c_str());
    std::string strText = LanyxTest::ReadWholeFile(strOut);
    ASSERT_TRUE(WIFEXITED(iStatus)) << strText;
    EXPECT_EQ(0, WEXITSTATUS(iStatus)) << strText;
    EXPECT_EQ(std::string::npos, strText.find("runtime error")) << strText;
    EXPECT_EQ(std::string::npos, strText.find("Sanitizer")) << strText;
    EXPECT_NE(std::string::npos, strText.find("LANYX_Init SUCC")) << strText;
    LanyxTest::RemoveTree(strDir);
}
