#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zem_sysutil.h"

namespace
{

class DebugOn
{
public:
    DebugOn() { setenv("QZLANYX_DEBUG", "1", 1); }
    ~DebugOn() { unsetenv("QZLANYX_DEBUG"); }
};

} // namespace

TEST(SysUtil, SleepAndUSleep)
{
    auto t0 = std::chrono::steady_clock::now();
    ZEM_USleep(1);
    auto dYield = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(dYield, std::chrono::milliseconds(50));
    t0 = std::chrono::steady_clock::now();
    ZEM_USleep(2500);
    auto dSleep = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(dSleep, std::chrono::milliseconds(2));
    t0 = std::chrono::steady_clock::now();
    ZEM_Sleep(15);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(15));
}

TEST(SysUtil, CpuNumberAndTimes)
{
    u32 dwCpus = ZEM_GetCPUNumber();
    EXPECT_GE(dwCpus, 1u);
    EXPECT_EQ(static_cast<long>(dwCpus), sysconf(_SC_NPROCESSORS_ONLN));

    EXPECT_EQ(ZEM_GetCPUTimes(nullptr, nullptr), -1);
    u32 dwSize = 0;
    EXPECT_EQ(ZEM_GetCPUTimes(nullptr, &dwSize), -1);
    EXPECT_EQ(dwSize, dwCpus * sizeof(ZEM_CPU_TIMES_T));
    std::vector<ZEM_CPU_TIMES_T> vec(dwCpus);
    u32 dwSmall = dwSize - 1;
    EXPECT_EQ(ZEM_GetCPUTimes(vec.data(), &dwSmall), -1);
    EXPECT_EQ(dwSmall, dwSize);
    ASSERT_EQ(ZEM_GetCPUTimes(vec.data(), &dwSize), 0);
    for (const ZEM_CPU_TIMES_T& r : vec)
    {
        EXPECT_GE(r.ullKernelTime, r.ullIdleTime);  // kernel time includes idle time
        EXPECT_EQ(r.aullReserved[0], 0u);
        EXPECT_EQ(r.aullReserved[1], 0u);
    }
    EXPECT_GT(vec[0].ullKernelTime + vec[0].ullUserTime, 0u);

    // cpu0 as /proc/stat gives it (user nice system idle iowait irq softirq), in 100 ns.
    FILE* fp = std::fopen("/proc/stat", "r");
    ASSERT_NE(fp, nullptr);
    char szLine[512];
    unsigned long long u = 0, n = 0, s = 0, idle = 0, io = 0;
    while (std::fgets(szLine, sizeof(szLine), fp) != nullptr)
    {
        if (std::sscanf(szLine, "cpu0 %llu %llu %llu %llu %llu", &u, &n, &s, &idle, &io) == 5)
        {
            break;
        }
    }
    std::fclose(fp);
    const double kScale = 1e7 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double kSlack = 200 * kScale;  // two seconds of ticks between the two reads
    EXPECT_NEAR(static_cast<double>(vec[0].ullUserTime), (u + n) * kScale, kSlack);
    EXPECT_NEAR(static_cast<double>(vec[0].ullIdleTime), (idle + io) * kScale, kSlack);
}

TEST(SysUtil, MemoryStatus)
{
    EXPECT_EQ(ZEM_GetMemoryStatus(nullptr), -1);
    ZEM_MEMORY_STATUS_T st;
    ASSERT_EQ(ZEM_GetMemoryStatus(&st), 0);
    long lPages = sysconf(_SC_PHYS_PAGES);
    long lPage = sysconf(_SC_PAGESIZE);
    EXPECT_NEAR(static_cast<double>(st.ullTotalPhys), static_cast<double>(lPages) * lPage, 64.0 * 1024 * 1024);
    EXPECT_GT(st.ullAvailPhys, 0u);
    EXPECT_LE(st.ullAvailPhys, st.ullTotalPhys);
    EXPECT_GE(st.ullTotalPageFile, st.ullTotalPhys);
    EXPECT_GT(st.ullTotalVirtual, st.ullAvailVirtual);
    EXPECT_GT(st.ullAvailVirtual, 0u);
}

TEST(SysUtil, UuidVersion4AndText)
{
    ZEM_UUID_T a;
    ZEM_UUID_T b;
    ASSERT_EQ(ZEM_CreateUUID(&a), 0);
    ASSERT_EQ(ZEM_CreateUUID(&b), 0);
    EXPECT_NE(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(a.wData3 >> 12, 4);
    EXPECT_EQ(a.abyData4[0] & 0xC0, 0x80);
    EXPECT_EQ(ZEM_CreateUUID(nullptr), -1);

    ZEM_UUID_T fixed = {0x12345678, 0x9abc, 0x0def, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    char szBuf[64];
    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(ZEM_UUIDToString(&fixed, szBuf, 35), -1);
    EXPECT_EQ(ZEM_UUIDToString(&fixed, szBuf, 36), -1);  // no room for the terminator
    EXPECT_EQ(szBuf[0], 'x');
    ASSERT_EQ(ZEM_UUIDToString(&fixed, szBuf, 37), 0);
    EXPECT_STREQ(szBuf, "12345678-9ABC-0DEF-0123-456789ABCDEF");
    ASSERT_EQ(ZEM_UUIDToString(&fixed, szBuf, 64), 0);
    EXPECT_EQ(std::strlen(szBuf), 36u);
}

TEST(SysUtil, RandIsInRangeAndNotRepeatedWithinATick)
{
    std::set<i32> setSeen;
    for (int i = 0; i < 2000; ++i)
    {
        i32 r = ZEM_Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        setSeen.insert(r);
    }
    // 2000 draws from 32768 values within a few ticks: nearly all distinct.
    EXPECT_GT(setSeen.size(), 1900u);
    i32 a = ZEM_Rand();
    i32 b = ZEM_Rand();
    i32 c = ZEM_Rand();
    EXPECT_FALSE(a == b && b == c);

    // Threads have their own, differently seeded generators.
    std::vector<i32> vecA;
    std::vector<i32> vecB;
    std::thread t1([&] { for (int i = 0; i < 8; ++i) vecA.push_back(ZEM_Rand()); });
    std::thread t2([&] { for (int i = 0; i < 8; ++i) vecB.push_back(ZEM_Rand()); });
    t1.join();
    t2.join();
    EXPECT_NE(vecA, vecB);
}

TEST(SysUtil, DebugOutputCutsAndAddsLineFeed)
{
    std::string strBig(6000, 'q');
    testing::internal::CaptureStderr();
    ZEM_OutputDebugFormat("%s", strBig.c_str());
    ZEM_OutputDebugString("dropped");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // QZLANYX_DEBUG not set

    DebugOn on;
    testing::internal::CaptureStderr();
    ZEM_OutputDebugFormat("%s", strBig.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(5118, 'q') + "\n");
    testing::internal::CaptureStderr();
    ZEM_OutputDebug("%s", strBig.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(5119, 'q'));
    testing::internal::CaptureStderr();
    ZEM_OutputDebugString("as is %d");
    ZEM_OutputDebugFormat("n=%d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "as is %dn=5\n");
}

TEST(SysUtil, CodePageConversion)
{
    EXPECT_EQ(ZEM_UTF8ToLocal(nullptr), "");
    EXPECT_EQ(ZEM_LocalToUTF8(nullptr), "");
    // The default locale of a host that never set one is taken as UTF-8.
    const char* pText = "caf\xc3\xa9 \xe4\xb8\xad";
    EXPECT_EQ(ZEM_UTF8ToLocal(pText), pText);
    EXPECT_EQ(ZEM_LocalToUTF8(pText), pText);
    EXPECT_EQ(ZEM_UTF8ToLocal("plain"), "plain");
}
