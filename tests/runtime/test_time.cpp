#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "zem_time.h"

namespace
{

// Times around leap days, DST changes, the epoch and far dates.
const i64 kTimes[] = {
    0,           59,          86399,       951782400,   951868800,   1709622489,
    1710054000,  1710057600,  1730613600,  1730617200,  1711846800,  1729990800,
    4102444799,  4107542400,  2147483647,  2147483648,  946684799,   1583020800,
    1234567890,  1000000000,  1699999999,  253402000000,
};

struct Fields
{
    i32 year, mon, mday, hour, min, sec, wday, yday, isdst, gmtoff;
};

std::vector<Fields> PythonFields(const std::string& strZone)
{
    std::string strCmd = std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR + "/peers/calendar_fields.py " + strZone;
    for (i64 t : kTimes)
    {
        strCmd += " " + std::to_string(t);
    }
    std::vector<Fields> vec;
    FILE* fp = popen(strCmd.c_str(), "r");
    if (fp == nullptr)
    {
        return vec;
    }
    Fields f;
    while (std::fscanf(fp, "%d %d %d %d %d %d %d %d %d %d", &f.year, &f.mon, &f.mday, &f.hour, &f.min,
                       &f.sec, &f.wday, &f.yday, &f.isdst, &f.gmtoff) == 10)
    {
        vec.push_back(f);
    }
    pclose(fp);
    return vec;
}

void ExpectFields(const ZEM_TIME_EXP_T& e, const Fields& f, const std::string& strWhat)
{
    EXPECT_EQ(e.tm_year, f.year) << strWhat;
    EXPECT_EQ(e.tm_mon, f.mon) << strWhat;
    EXPECT_EQ(e.tm_mday, f.mday) << strWhat;
    EXPECT_EQ(e.tm_hour, f.hour) << strWhat;
    EXPECT_EQ(e.tm_min, f.min) << strWhat;
    EXPECT_EQ(e.tm_sec, f.sec) << strWhat;
    EXPECT_EQ(e.tm_wday, f.wday) << strWhat;
    EXPECT_EQ(e.tm_yday, f.yday) << strWhat;
    EXPECT_EQ(e.tm_isdst, f.isdst) << strWhat;
    EXPECT_EQ(e.tm_gmtoff, f.gmtoff) << strWhat;
}

class ScopedTz
{
public:
    explicit ScopedTz(const char* pZone)
    {
        const char* pOld = std::getenv("TZ");
        m_bHad = pOld != nullptr;
        if (m_bHad)
        {
            m_strOld = pOld;
        }
        setenv("TZ", pZone, 1);
        tzset();
    }
    ~ScopedTz()
    {
        if (m_bHad)
        {
            setenv("TZ", m_strOld.c_str(), 1);
        }
        else
        {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_bHad = false;
    std::string m_strOld;
};

} // namespace

TEST(Time, GmtFieldsMatchPythonAndRoundTrip)
{
    std::vector<Fields> vec = PythonFields("UTC");
    ASSERT_EQ(vec.size(), std::size(kTimes));
    for (size_t i = 0; i < vec.size(); ++i)
    {
        ZEM_TIME_T t = ZEM_TimeFromSeconds(kTimes[i]) + 123456;
        ZEM_TIME_EXP_T e;
        ASSERT_EQ(ZEM_TimeToExpTimeGMT(t, &e), 0);
        ExpectFields(e, vec[i], "t=" + std::to_string(kTimes[i]));
        EXPECT_EQ(e.tm_usec, 123456);
        ZEM_TIME_T tBack = -1;
        ASSERT_EQ(ZEM_ExpTimeToTime(&e, &tBack), 0);
        EXPECT_EQ(tBack, t);
    }
}

TEST(Time, LocalFieldsMatchPythonUnderSeveralZones)
{
    for (const char* pZone : {"UTC", "Asia/Shanghai", "America/New_York", "Europe/Berlin", "Asia/Kolkata"})
    {
        std::vector<Fields> vec = PythonFields(pZone);
        ASSERT_EQ(vec.size(), std::size(kTimes)) << pZone;
        ScopedTz tz(pZone);
        for (size_t i = 0; i < vec.size(); ++i)
        {
            ZEM_TIME_EXP_T e;
            ASSERT_EQ(ZEM_TimeToExpTimeLocal(ZEM_TimeFromSeconds(kTimes[i]) + 7, &e), 0);
            ExpectFields(e, vec[i], std::string(pZone) + " t=" + std::to_string(kTimes[i]));
            EXPECT_EQ(e.tm_usec, 7);
            // The local fields with their offset name the same instant
            // (local fields before 1970 are refused).
            ZEM_TIME_T tBack = 0;
            if (e.tm_year >= 70)
            {
                ASSERT_EQ(ZEM_ExpTimeToTimeGMT(&e, &tBack), 0);
                EXPECT_EQ(tBack, ZEM_TimeFromSeconds(kTimes[i]) + 7);
            }
        }
    }
}

TEST(Time, LeapDayAndOffsets)
{
    ZEM_TIME_EXP_T e;
    ZEM_TIME_T tLeap = ZEM_TimeFromSeconds(951782400);  // 2000-02-29 00:00:00 UTC
    ZEM_TimeToExpTimeGMT(tLeap, &e);
    EXPECT_EQ(e.tm_mday, 29);
    EXPECT_EQ(e.tm_mon, 1);
    EXPECT_EQ(e.tm_year, 100);
    EXPECT_EQ(e.tm_wday, 2);
    EXPECT_EQ(e.tm_yday, 59);
    ZEM_TimeToExpTimeGMT(tLeap + ZEM_TimeFromSeconds(86400), &e);
    EXPECT_EQ(e.tm_yday, 60);

    ZEM_TIME_EXP_T e8;
    ZEM_TimeToExpTimeTZ(tLeap, 28800, &e8);
    EXPECT_EQ(e8.tm_hour, 8);
    EXPECT_EQ(e8.tm_mday, 29);
    EXPECT_EQ(e8.tm_gmtoff, 28800);
    EXPECT_EQ(e8.tm_isdst, 0);

    ZEM_TIME_T tPlain = 0;
    ZEM_TIME_T tGmt = 0;
    e8.tm_gmtoff = 3600;
    ASSERT_EQ(ZEM_ExpTimeToTime(&e8, &tPlain), 0);
    ASSERT_EQ(ZEM_ExpTimeToTimeGMT(&e8, &tGmt), 0);
    EXPECT_EQ(tPlain - tGmt, ZEM_TimeFromSeconds(3600));
}

TEST(Time, ExpTimeBefore1970Fails)
{
    ZEM_TIME_EXP_T e = {};
    e.tm_year = 69;
    e.tm_mon = 11;
    e.tm_mday = 31;
    e.tm_hour = 23;
    ZEM_TIME_T t = 42;
    EXPECT_EQ(ZEM_ExpTimeToTime(&e, &t), -1);
    EXPECT_EQ(ZEM_ExpTimeToTimeGMT(&e, &t), -1);
    EXPECT_EQ(t, 42);
    // Out-of-range fields are taken into the arithmetic: month 12 is January next year.
    e.tm_year = 100;
    e.tm_mon = 12;
    e.tm_mday = 1;
    e.tm_hour = 0;
    ASSERT_EQ(ZEM_ExpTimeToTime(&e, &t), 0);
    EXPECT_EQ(t, ZEM_TimeFromSeconds(978307200));  // 2001-01-01
    e.tm_mon = 0;
    e.tm_mday = 0;  // day 0: 31 December before
    ASSERT_EQ(ZEM_ExpTimeToTime(&e, &t), 0);
    EXPECT_EQ(t, ZEM_TimeFromSeconds(946598400));
}

TEST(Time, CTimeWritesFixedText)
{
    ScopedTz tz("Asia/Shanghai");
    ZEM_TIME_T t = ZEM_TimeFromSeconds(1709593689);  // 2024-03-05 07:08:09 +08:00
    char szBuf[32];
    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(ZEM_CTime(szBuf, t), 0);
    EXPECT_STREQ(szBuf, "Tue Mar 05 07:08:09 2024");
    EXPECT_EQ(szBuf[25], 'x');
}

TEST(Time, StrFTimeExtendedConversions)
{
    ZEM_TIME_EXP_T e;
    ZEM_TimeToExpTimeGMT(ZEM_TimeFromSeconds(1709622489), &e);  // 2024-03-05 07:08:09 UTC
    struct Case
    {
        const char* pFormat;
        const char* pExpect;
    };
    const Case aCases[] = {
        {"%D", "03/05/24"},        {"%C", "20"},          {"%e", " 5"},
        {"%R", "07:08"},           {"%T", "07:08:09"},    {"%r", "07:08:09 AM"},
        {"%Y-%m-%d %H%%", "2024-03-05 07%"}, {"[%e|%C]", "[ 5|20]"},
        {"plain", "plain"},        {"%a %b", "Tue Mar"},
    };
    for (const Case& c : aCases)
    {
        char szBuf[64];
        u32 dwLen = 99;
        EXPECT_EQ(ZEM_StrFTime(szBuf, &dwLen, sizeof(szBuf), c.pFormat, &e), 0);
        EXPECT_STREQ(szBuf, c.pExpect) << c.pFormat;
        EXPECT_EQ(dwLen, std::strlen(c.pExpect)) << c.pFormat;
    }
    // A buffer smaller than the expansion gives an empty text and length 0.
    char szSmall[6];
    u32 dwLen = 99;
    EXPECT_EQ(ZEM_StrFTime(szSmall, &dwLen, sizeof(szSmall), "%D", &e), 0);
    EXPECT_STREQ(szSmall, "");
    EXPECT_EQ(dwLen, 0u);
    EXPECT_EQ(ZEM_StrFTime(szSmall, &dwLen, sizeof(szSmall), "%Y-%m-%d", &e), 0);
    EXPECT_STREQ(szSmall, "");
    EXPECT_EQ(dwLen, 0u);
}

TEST(Time, UnitConversions)
{
    EXPECT_EQ(ZEM_TimeToMs(1499), 1);
    EXPECT_EQ(ZEM_TimeToMs(1500), 2);
    EXPECT_EQ(ZEM_TimeToSecRound(1499999), 1);
    EXPECT_EQ(ZEM_TimeToSecRound(1500000), 2);
    EXPECT_EQ(ZEM_TimeFromSeconds(3), 3000000);
    EXPECT_EQ(ZEM_TimeToSeconds(-1500000), -1);
    EXPECT_EQ(ZEM_TimeToSeconds(2999999), 2);

    ZEM_TIMEVAL_T tv;
    ASSERT_EQ(ZEM_TimeToTimeval(3250001, &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 3);
    EXPECT_EQ(tv.tv_usec, 250001);
    EXPECT_EQ(ZEM_TimeToTimeval(1, nullptr), nullptr);
    ASSERT_EQ(ZEM_MsToTimeval(2750, &tv), &tv);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 750000);
    EXPECT_EQ(ZEM_MsToTimeval(-1, &tv), nullptr);
    EXPECT_EQ(ZEM_MsToTimeval(1, nullptr), nullptr);
    tv.tv_sec = 2;
    tv.tv_usec = 1500;
    EXPECT_EQ(ZEM_TimevalToMs(&tv), 2002);
    EXPECT_EQ(ZEM_TimevalToTime(&tv), 2001500);
    tv.tv_usec = -1;
    EXPECT_EQ(ZEM_TimevalToMs(&tv), -1);
    EXPECT_EQ(ZEM_TimevalToTime(&tv), -1);
    EXPECT_EQ(ZEM_TimevalToMs(nullptr), -1);
    EXPECT_EQ(ZEM_TimevalToTime(nullptr), -1);
}

TEST(Time, ClocksAdvance)
{
    ZEM_TIME_T tNow = ZEM_TimeNow();
    EXPECT_NEAR(static_cast<double>(ZEM_TimeToSeconds(tNow)), static_cast<double>(std::time(nullptr)), 2.0);
    u32 dwTick = ZEM_GetTimeTick();
    u64 ullTick64 = ZEM_GetTimeTick64();
    i64 llUs = zem::zem_time_tick::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    u32 dwDiff = ZEM_GetTimeTick() - dwTick;
    u64 ullDiff = ZEM_GetTimeTick64() - ullTick64;
    EXPECT_GE(dwDiff, 29u);
    EXPECT_LT(dwDiff, 5000u);
    EXPECT_GE(ullDiff, 29u);
    EXPECT_LT(ullDiff, 5000u);
    EXPECT_GE(zem::zem_time_tick::now() - llUs, 29000);
    // Both millisecond clocks read the same monotonic source.
    EXPECT_LE(static_cast<u32>(ZEM_GetTimeTick64()) - ZEM_GetTimeTick(), 2u);
}

TEST(Time, TickWrapsThroughTheSeam)
{
    u32 dwNow = ZEM_GetTimeTick();
    ZEM_SetTimeTickOffset(0xFFFFFFFFu - dwNow - 10);  // 10 ms before the wrap
    u32 dwBefore = ZEM_GetTimeTick();
    EXPECT_GT(dwBefore, 0xFFFFFF00u);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    u32 dwAfter = ZEM_GetTimeTick();
    ZEM_SetTimeTickOffset(0);
    EXPECT_LT(dwAfter, 1000u);            // wrapped to a small value
    u32 dwElapsed = dwAfter - dwBefore;   // unsigned difference survives the wrap
    EXPECT_GE(dwElapsed, 39u);
    EXPECT_LT(dwElapsed, 5000u);
    EXPECT_EQ(ZEM_GetTimeTickOffset(), 0u);
}

TEST(Time, TimeClass)
{
    zem::zem_time now;
    EXPECT_NEAR(static_cast<double>(now.value()), static_cast<double>(std::time(nullptr)), 2.0);
    ScopedTz tz("UTC");
    zem::zem_time t(951782400);  // 2000-02-29 00:00:00 UTC
    EXPECT_EQ(t.year(), 2000);
    EXPECT_EQ(t.month(), 1);
    EXPECT_EQ(t.day(), 29);
    EXPECT_EQ(t.mday(), 29);
    EXPECT_EQ(t.hour(), 0);
    EXPECT_EQ(t.wday(), 2);
    EXPECT_EQ(t.yday(), 59);
    zem::zem_time day(86400);
    zem::zem_time next(t);
    next += day;
    EXPECT_EQ(next.month(), 2);
    EXPECT_EQ(next.day(), 1);
    EXPECT_TRUE(next > t);
    EXPECT_TRUE(t < next);
    EXPECT_TRUE(t != next);
    zem::zem_time small(10);
    small -= t;  // a negative result floors at 0
    EXPECT_EQ(small.value(), 0);
    zem::zem_time copy(1);
    copy = t;
    EXPECT_TRUE(copy == t);
    EXPECT_EQ(copy.yday(), 59);
    EXPECT_GT(copy.update(), 951782400);
}

TEST(Time, TimeTickClass)
{
    zem::zem_time_tick a;
    zem::zem_time_tick b(a.value() + 1000);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a < b);
    zem::zem_time_tick c(a);
    EXPECT_TRUE(c == a);
    c -= b;
    EXPECT_EQ(c.value(), -1000);  // no floor
    c += b;
    EXPECT_TRUE(c == a);
    c = b;
    EXPECT_EQ(c.value(), b.value());
    EXPECT_GE(c.update(), a.value());
}
