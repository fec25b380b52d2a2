// Clocks, calendar time and their conversions.
#pragma once

#include "zem_types.h"

// Microseconds since 1970-01-01 00:00:00 UTC.
typedef i64 ZEM_TIME_T;

// Calendar fields of a time.
typedef struct ZEM_TIME_EXP_T
{
    i32 tm_usec;    // 0 .. 999999
    i32 tm_sec;     // 0 .. 59
    i32 tm_min;     // 0 .. 59
    i32 tm_hour;    // 0 .. 23
    i32 tm_mday;    // 1 .. 31
    i32 tm_mon;     // 0 .. 11
    i32 tm_year;    // years since 1900
    i32 tm_wday;    // 0 = Sunday
    i32 tm_yday;    // 0 = 1 January
    i32 tm_isdst;   // 0 or 1
    i32 tm_gmtoff;  // seconds east of UTC
} ZEM_TIME_EXP_T;
static_assert(sizeof(ZEM_TIME_EXP_T) == 44, "ZEM_TIME_EXP_T is 44 bytes");

// Time pair: seconds and microseconds, two 32-bit words.
typedef struct ZEM_TIMEVAL_T
{
    i32 tv_sec;
    i32 tv_usec;
} ZEM_TIMEVAL_T;
static_assert(sizeof(ZEM_TIMEVAL_T) == 8, "ZEM_TIMEVAL_T is 8 bytes");

// Monotonic milliseconds as u32, wrapping after 2^32 ms.
u32 ZEM_GetTimeTick();
// Monotonic milliseconds as u64, rounded to the nearest millisecond.
u64 ZEM_GetTimeTick64();
// The current calendar time.
ZEM_TIME_T ZEM_TimeNow();

// Test seam: an offset added to ZEM_GetTimeTick (wrapping), 0 by default.
void ZEM_SetTimeTickOffset(u32 dwOffset);
u32 ZEM_GetTimeTickOffset();

ZEM_TIME_T ZEM_TimeFromSeconds(i64 llSeconds);
i64 ZEM_TimeToSeconds(ZEM_TIME_T tTime);

// Calendar fields of tTime + iOffset seconds; tm_gmtoff = iOffset, tm_isdst = 0.
i32 ZEM_TimeToExpTimeTZ(ZEM_TIME_T tTime, i32 iOffset, ZEM_TIME_EXP_T* pExp);
i32 ZEM_TimeToExpTimeGMT(ZEM_TIME_T tTime, ZEM_TIME_EXP_T* pExp);
// Local calendar fields with the daylight flag and the UTC offset.
i32 ZEM_TimeToExpTimeLocal(ZEM_TIME_T tTime, ZEM_TIME_EXP_T* pExp);
// The time the fields name, read as UTC; -1 before 1970 (out unchanged).
i32 ZEM_ExpTimeToTime(const ZEM_TIME_EXP_T* pExp, ZEM_TIME_T* pTime);
// As ZEM_ExpTimeToTime, less tm_gmtoff.
i32 ZEM_ExpTimeToTimeGMT(const ZEM_TIME_EXP_T* pExp, ZEM_TIME_T* pTime);
// "Tue Mar 05 07:08:09 2024" in local time; the buffer holds at least 25 bytes.
i32 ZEM_CTime(char* pBuf, ZEM_TIME_T tTime);
// strftime with the extra conversions %C %D %R %T %e %r; the length written
// goes to *pdwLen; an expansion that does not fit gives "" and length 0.
i32 ZEM_StrFTime(char* pBuf, u32* pdwLen, u32 dwBufSize, const char* pFormat,
                 const ZEM_TIME_EXP_T* pExp);

i64 ZEM_TimeToMs(i64 llMicroSec);        // (t + 500) / 1000
i64 ZEM_TimeToSecRound(i64 llMicroSec);  // (t + 500000) / 1000000
ZEM_TIMEVAL_T* ZEM_TimeToTimeval(i64 llMicroSec, ZEM_TIMEVAL_T* pTv);
ZEM_TIMEVAL_T* ZEM_MsToTimeval(i64 llMs, ZEM_TIMEVAL_T* pTv);
i64 ZEM_TimevalToMs(const ZEM_TIMEVAL_T* pTv);
i64 ZEM_TimevalToTime(const ZEM_TIMEVAL_T* pTv);

namespace zem
{

// A calendar time in whole seconds with its local fields.
class zem_time
{
public:
    zem_time();
    explicit zem_time(i64 llSeconds);
    zem_time(const zem_time& rOther);
    virtual ~zem_time();

    zem_time& operator=(const zem_time& rOther);
    zem_time& operator+=(const zem_time& rOther);
    zem_time& operator-=(const zem_time& rOther);   // floors at 0
    bool operator==(const zem_time& rOther) const { return m_llTime == rOther.m_llTime; }
    bool operator!=(const zem_time& rOther) const { return m_llTime != rOther.m_llTime; }
    bool operator<(const zem_time& rOther) const { return m_llTime < rOther.m_llTime; }
    bool operator>(const zem_time& rOther) const { return m_llTime > rOther.m_llTime; }

    i64 update();
    i64 value() const { return m_llTime; }
    i32 second() const { return m_iSec; }
    i32 minute() const { return m_iMin; }
    i32 hour() const { return m_iHour; }
    i32 day() const { return m_iMday; }
    i32 mday() const { return m_iMday; }
    i32 month() const { return m_iMon; }
    i32 year() const { return m_iYear + 1900; }
    i32 wday() const { return m_iWday; }
    i32 yday() const { return m_iYday; }

private:
    void fill();

    i64 m_llTime;
    i32 m_iSec;
    i32 m_iMin;
    i32 m_iHour;
    i32 m_iMday;
    i32 m_iMon;
    i32 m_iYear;
    i32 m_iWday;
    i32 m_iYday;
    i32 m_iIsDst;
};

// A high-resolution monotonic tick in microseconds.
class zem_time_tick
{
public:
    zem_time_tick();
    explicit zem_time_tick(i64 llValue) : m_llTick(llValue) {}
    zem_time_tick(const zem_time_tick& rOther) : m_llTick(rOther.m_llTick) {}
    virtual ~zem_time_tick();

    zem_time_tick& operator=(const zem_time_tick& rOther);
    zem_time_tick& operator+=(const zem_time_tick& rOther);
    zem_time_tick& operator-=(const zem_time_tick& rOther);
    bool operator==(const zem_time_tick& rOther) const { return m_llTick == rOther.m_llTick; }
    bool operator<(const zem_time_tick& rOther) const { return m_llTick < rOther.m_llTick; }
    bool operator>(const zem_time_tick& rOther) const { return m_llTick > rOther.m_llTick; }

    i64 update();
    i64 value() const { return m_llTick; }

    // The current monotonic time in microseconds; -1 when it cannot be read.
    static i64 now();

private:
    i64 m_llTick;
};

} // namespace zem
