// Clocks over clock_gettime, calendar time with its own Gregorian arithmetic
// and localtime_r for local fields.
#include "zem_time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{

std::atomic<u32> g_dwTickOffset{0};

const i64 kUsPerSec = 1000000;

i64 FloorDiv(i64 a, i64 b)
{
    i64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
    {
        --q;
    }
    return q;
}

// Days since 1970-01-01 to a Gregorian date (year, month 1..12, day 1..31).
void CivilFromDays(i64 llDays, i64* pllYear, i32* piMon, i32* piDay)
{
    llDays += 719468;
    i64 era = FloorDiv(llDays, 146097);
    i64 doe = llDays - era * 146097;
    i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    i64 y = yoe + era * 400;
    i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    i64 mp = (5 * doy + 2) / 153;
    i64 d = doy - (153 * mp + 2) / 5 + 1;
    i64 m = mp < 10 ? mp + 3 : mp - 9;
    *pllYear = y + (m <= 2 ? 1 : 0);
    *piMon = static_cast<i32>(m);
    *piDay = static_cast<i32>(d);
}

bool IsLeap(i64 llYear)
{
    return (llYear % 4 == 0 && llYear % 100 != 0) || llYear % 400 == 0;
}

const i32 g_aiMonthStart[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// Explodes whole seconds since 1970 as UTC.
void ExplodeSeconds(i64 llSecs, ZEM_TIME_EXP_T* pExp)
{
    i64 llDays = FloorDiv(llSecs, 86400);
    i64 llRem = llSecs - llDays * 86400;
    i64 llYear = 0;
    i32 iMon = 0;
    i32 iDay = 0;
    CivilFromDays(llDays, &llYear, &iMon, &iDay);
    pExp->tm_sec = static_cast<i32>(llRem % 60);
    pExp->tm_min = static_cast<i32>((llRem / 60) % 60);
    pExp->tm_hour = static_cast<i32>(llRem / 3600);
    pExp->tm_mday = iDay;
    pExp->tm_mon = iMon - 1;
    pExp->tm_year = static_cast<i32>(llYear - 1900);
    i64 llWday = (llDays + 4) % 7;   // 1970-01-01 was a Thursday
    if (llWday < 0)
    {
        llWday += 7;
    }
    pExp->tm_wday = static_cast<i32>(llWday);
    pExp->tm_yday = g_aiMonthStart[IsLeap(llYear) ? 1 : 0][iMon - 1] + iDay - 1;
    pExp->tm_isdst = 0;
    pExp->tm_gmtoff = 0;
}

i32 UsecOf(ZEM_TIME_T tTime)
{
    i64 llUs = tTime % kUsPerSec;
    if (llUs < 0)
    {
        llUs += kUsPerSec;
    }
    return static_cast<i32>(llUs);
}

bool ReadClock(clockid_t clk, struct timespec* pTs)
{
    return clock_gettime(clk, pTs) == 0;
}

} // namespace

u32 ZEM_GetTimeTick()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    u64 ullMs = static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u;
    return static_cast<u32>(ullMs) + g_dwTickOffset.load(std::memory_order_relaxed);
}

void ZEM_SetTimeTickOffset(u32 dwOffset)
{
    g_dwTickOffset.store(dwOffset, std::memory_order_relaxed);
}

u32 ZEM_GetTimeTickOffset()
{
    return g_dwTickOffset.load(std::memory_order_relaxed);
}

u64 ZEM_GetTimeTick64()
{
    struct timespec ts;
    if (ReadClock(CLOCK_MONOTONIC, &ts))
    {
        // Seconds and nanoseconds are scaled separately: no 64-bit overflow.
        return static_cast<u64>(ts.tv_sec) * 1000u + (static_cast<u64>(ts.tv_nsec) + 500000u) / 1000000u;
    }
    if (ReadClock(CLOCK_REALTIME, &ts))
    {
        return static_cast<u64>(ts.tv_sec) * 1000u + (static_cast<u64>(ts.tv_nsec) + 500000u) / 1000000u;
    }
    return 0;
}

ZEM_TIME_T ZEM_TimeNow()
{
    struct timespec ts;
    if (!ReadClock(CLOCK_REALTIME, &ts))
    {
        return 0;
    }
    return static_cast<i64>(ts.tv_sec) * kUsPerSec + ts.tv_nsec / 1000;
}

ZEM_TIME_T ZEM_TimeFromSeconds(i64 llSeconds)
{
    return llSeconds * kUsPerSec;
}

i64 ZEM_TimeToSeconds(ZEM_TIME_T tTime)
{
    return tTime / kUsPerSec;
}

i32 ZEM_TimeToExpTimeTZ(ZEM_TIME_T tTime, i32 iOffset, ZEM_TIME_EXP_T* pExp)
{
    if (pExp == nullptr)
    {
        return ZEM_ERROR;
    }
    ZEM_TIME_T tShifted = tTime + static_cast<i64>(iOffset) * kUsPerSec;
    ExplodeSeconds(FloorDiv(tShifted, kUsPerSec), pExp);
    pExp->tm_usec = UsecOf(tTime);
    pExp->tm_gmtoff = iOffset;
    pExp->tm_isdst = 0;
    return ZEM_OK;
}

i32 ZEM_TimeToExpTimeGMT(ZEM_TIME_T tTime, ZEM_TIME_EXP_T* pExp)
{
    return ZEM_TimeToExpTimeTZ(tTime, 0, pExp);
}

i32 ZEM_TimeToExpTimeLocal(ZEM_TIME_T tTime, ZEM_TIME_EXP_T* pExp)
{
    if (pExp == nullptr)
    {
        return ZEM_ERROR;
    }
    time_t tSecs = static_cast<time_t>(FloorDiv(tTime, kUsPerSec));
    struct tm stTm;
    std::memset(&stTm, 0, sizeof(stTm));
    if (localtime_r(&tSecs, &stTm) == nullptr)
    {
        // Out of the system's range: report the UTC fields.
        return ZEM_TimeToExpTimeTZ(tTime, 0, pExp);
    }
    pExp->tm_usec = UsecOf(tTime);
    pExp->tm_sec = stTm.tm_sec;
    pExp->tm_min = stTm.tm_min;
    pExp->tm_hour = stTm.tm_hour;
    pExp->tm_mday = stTm.tm_mday;
    pExp->tm_mon = stTm.tm_mon;
    pExp->tm_year = stTm.tm_year;
    pExp->tm_wday = stTm.tm_wday;
    pExp->tm_yday = stTm.tm_yday;
    pExp->tm_isdst = stTm.tm_isdst > 0 ? 1 : 0;
    pExp->tm_gmtoff = static_cast<i32>(stTm.tm_gmtoff);
    return ZEM_OK;
}

i32 ZEM_ExpTimeToTime(const ZEM_TIME_EXP_T* pExp, ZEM_TIME_T* pTime)
{
    static const i64 s_aiOffset[12] = {306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
    if (pExp == nullptr || pTime == nullptr)
    {
        return ZEM_ERROR;
    }
    // A month outside 0..11 is carried into the year.
    i64 llYear = pExp->tm_year;
    i64 llMon = pExp->tm_mon;
    llYear += FloorDiv(llMon, 12);
    llMon -= FloorDiv(llMon, 12) * 12;
    if (llMon < 2)
    {
        llYear -= 1;
    }
    i64 llDays = llYear * 365 + llYear / 4 - llYear / 100 + (llYear / 100 + 3) / 4 + s_aiOffset[llMon] +
                 pExp->tm_mday - 1 - 25508;
    i64 llSecs = ((llDays * 24 + pExp->tm_hour) * 60 + pExp->tm_min) * 60 + pExp->tm_sec;
    if (llSecs < 0)
    {
        return ZEM_ERROR;
    }
    *pTime = llSecs * kUsPerSec + pExp->tm_usec;
    return ZEM_OK;
}

i32 ZEM_ExpTimeToTimeGMT(const ZEM_TIME_EXP_T* pExp, ZEM_TIME_T* pTime)
{
    ZEM_TIME_T tTime = 0;
    if (ZEM_ExpTimeToTime(pExp, &tTime) != ZEM_OK)
    {
        return ZEM_ERROR;
    }
    *pTime = tTime - static_cast<i64>(pExp->tm_gmtoff) * kUsPerSec;
    return ZEM_OK;
}

i32 ZEM_CTime(char* pBuf, ZEM_TIME_T tTime)
{
    static const char* const s_apDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const s_apMon[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (pBuf == nullptr)
    {
        return ZEM_ERROR;
    }
    ZEM_TIME_EXP_T stExp;
    ZEM_TimeToExpTimeLocal(tTime, &stExp);
    i32 iWday = stExp.tm_wday >= 0 && stExp.tm_wday < 7 ? stExp.tm_wday : 0;
    i32 iMon = stExp.tm_mon >= 0 && stExp.tm_mon < 12 ? stExp.tm_mon : 0;
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%s %s %02d %02d:%02d:%02d %04d", s_apDay[iWday], s_apMon[iMon],
                  stExp.tm_mday, stExp.tm_hour, stExp.tm_min, stExp.tm_sec, stExp.tm_year + 1900);
    szText[24] = '\0';
    std::memcpy(pBuf, szText, 25);
    return ZEM_OK;
}

i32 ZEM_StrFTime(char* pBuf, u32* pdwLen, u32 dwBufSize, const char* pFormat, const ZEM_TIME_EXP_T* pExp)
{
    if (pdwLen != nullptr)
    {
        *pdwLen = 0;
    }
    if (pBuf == nullptr || dwBufSize == 0)
    {
        return ZEM_OK;
    }
    pBuf[0] = '\0';
    if (pFormat == nullptr || pExp == nullptr)
    {
        return ZEM_OK;
    }
    struct tm stTm;
    std::memset(&stTm, 0, sizeof(stTm));
    stTm.tm_sec = pExp->tm_sec;
    stTm.tm_min = pExp->tm_min;
    stTm.tm_hour = pExp->tm_hour;
    stTm.tm_mday = pExp->tm_mday;
    stTm.tm_mon = pExp->tm_mon;
    stTm.tm_year = pExp->tm_year;
    stTm.tm_wday = pExp->tm_wday;
    stTm.tm_yday = pExp->tm_yday;
    stTm.tm_isdst = pExp->tm_isdst;
    stTm.tm_gmtoff = pExp->tm_gmtoff;

    // Scratch: the buffer size plus room for the longest rewrite.
    const size_t uLimit = dwBufSize;
    std::string strScratch;
    strScratch.reserve(uLimit + 11);
    auto Append = [&](const char* pText) {
        size_t uRoom = uLimit + 11 - 1 - strScratch.size();
        size_t uLen = std::strlen(pText);
        strScratch.append(pText, uLen < uRoom ? uLen : uRoom);
    };
    const char* p = pFormat;
    char szNum[16];
    while (*p != '\0' && strScratch.size() < uLimit)
    {
        if (*p != '%')
        {
            strScratch.push_back(*p++);
            continue;
        }
        char c = p[1];
        switch (c)
        {
        case 'C':
            std::snprintf(szNum, sizeof(szNum), "%2d", (pExp->tm_year + 1900) / 100);
            Append(szNum);
            break;
        case 'D':
            Append("%m/%d/%y");
            break;
        case 'R':
            Append("%H:%M");
            break;
        case 'T':
            Append("%H:%M:%S");
            break;
        case 'e':
            std::snprintf(szNum, sizeof(szNum), "%2d", pExp->tm_mday);
            Append(szNum);
            break;
        case 'r':
            Append("%I:%M:%S %p");
            break;
        case '\0':
            strScratch.push_back('%');
            ++p;
            continue;
        default:
        {
            char szPair[3] = {'%', c, '\0'};
            Append(szPair);
            break;
        }
        }
        p += 2;
    }
    if (strScratch.size() >= uLimit)
    {
        return ZEM_OK;
    }
    size_t uLen = std::strftime(pBuf, uLimit, strScratch.c_str(), &stTm);
    if (uLen == 0)
    {
        pBuf[0] = '\0';
    }
    if (pdwLen != nullptr)
    {
        *pdwLen = static_cast<u32>(uLen);
    }
    return ZEM_OK;
}

i64 ZEM_TimeToMs(i64 llMicroSec)
{
    return (llMicroSec + 500) / 1000;
}

i64 ZEM_TimeToSecRound(i64 llMicroSec)
{
    return (llMicroSec + 500000) / kUsPerSec;
}

ZEM_TIMEVAL_T* ZEM_TimeToTimeval(i64 llMicroSec, ZEM_TIMEVAL_T* pTv)
{
    if (pTv == nullptr)
    {
        return nullptr;
    }
    pTv->tv_sec = static_cast<i32>(llMicroSec / kUsPerSec);
    pTv->tv_usec = static_cast<i32>(llMicroSec % kUsPerSec);
    return pTv;
}

ZEM_TIMEVAL_T* ZEM_MsToTimeval(i64 llMs, ZEM_TIMEVAL_T* pTv)
{
    if (pTv == nullptr || llMs < 0)
    {
        return nullptr;
    }
    pTv->tv_sec = static_cast<i32>(llMs / 1000);
    pTv->tv_usec = static_cast<i32>((llMs % 1000) * 1000);
    return pTv;
}

i64 ZEM_TimevalToMs(const ZEM_TIMEVAL_T* pTv)
{
    if (pTv == nullptr || pTv->tv_sec == -1 || pTv->tv_usec == -1)
    {
        return -1;
    }
    return static_cast<i64>(pTv->tv_sec) * 1000 + (static_cast<i64>(pTv->tv_usec) + 500) / 1000;
}

i64 ZEM_TimevalToTime(const ZEM_TIMEVAL_T* pTv)
{
    if (pTv == nullptr || pTv->tv_sec == -1 || pTv->tv_usec == -1)
    {
        return -1;
    }
    return static_cast<i64>(pTv->tv_sec) * kUsPerSec + pTv->tv_usec;
}

namespace zem
{

zem_time::zem_time()
    : m_llTime(static_cast<i64>(std::time(nullptr))), m_iSec(0), m_iMin(0), m_iHour(0), m_iMday(0),
      m_iMon(0), m_iYear(0), m_iWday(0), m_iYday(0), m_iIsDst(0)
{
    fill();
}

zem_time::zem_time(i64 llSeconds)
    : m_llTime(llSeconds), m_iSec(0), m_iMin(0), m_iHour(0), m_iMday(0), m_iMon(0), m_iYear(0),
      m_iWday(0), m_iYday(0), m_iIsDst(0)
{
    fill();
}

zem_time::zem_time(const zem_time& rOther) = default;

zem_time::~zem_time()
{
    m_llTime = 0;
}

void zem_time::fill()
{
    if (m_llTime < 0)
    {
        return;
    }
    time_t t = static_cast<time_t>(m_llTime);
    struct tm stTm;
    if (localtime_r(&t, &stTm) == nullptr)
    {
        return;
    }
    m_iSec = stTm.tm_sec;
    m_iMin = stTm.tm_min;
    m_iHour = stTm.tm_hour;
    m_iMday = stTm.tm_mday;
    m_iMon = stTm.tm_mon;
    m_iYear = stTm.tm_year;
    m_iWday = stTm.tm_wday;
    m_iYday = stTm.tm_yday;
    m_iIsDst = stTm.tm_isdst;
}

zem_time& zem_time::operator=(const zem_time& rOther)
{
    m_llTime = rOther.m_llTime;
    fill();
    return *this;
}

zem_time& zem_time::operator+=(const zem_time& rOther)
{
    m_llTime += rOther.m_llTime;
    fill();
    return *this;
}

zem_time& zem_time::operator-=(const zem_time& rOther)
{
    m_llTime -= rOther.m_llTime;
    if (m_llTime < 0)
    {
        m_llTime = 0;
    }
    fill();
    return *this;
}

i64 zem_time::update()
{
    m_llTime = static_cast<i64>(std::time(nullptr));
    fill();
    return m_llTime;
}

i64 zem_time_tick::now()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0 || clock_gettime(CLOCK_REALTIME, &ts) == 0)
    {
        return static_cast<i64>(ts.tv_sec) * kUsPerSec + ts.tv_nsec / 1000;
    }
    return -1;
}

zem_time_tick::zem_time_tick() : m_llTick(now()) {}

zem_time_tick::~zem_time_tick()
{
    m_llTick = 0;
}

zem_time_tick& zem_time_tick::operator=(const zem_time_tick& rOther)
{
    m_llTick = rOther.m_llTick;
    return *this;
}

zem_time_tick& zem_time_tick::operator+=(const zem_time_tick& rOther)
{
    m_llTick += rOther.m_llTick;
    return *this;
}

zem_time_tick& zem_time_tick::operator-=(const zem_time_tick& rOther)
{
    m_llTick -= rOther.m_llTick;
    return *this;
}

i64 zem_time_tick::update()
{
    m_llTick = now();
    return m_llTick;
}

} // namespace zem
