// Host utilities over /proc, getrandom, iconv and stderr.
#include "zem_sysutil.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <langinfo.h>
#include <random>
#include <sched.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "zem_error.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace
{

// Fills the buffer from the kernel's random source; false when it cannot.
bool FillRandom(void* pBuf, size_t uLen)
{
    u8* p = static_cast<u8*>(pBuf);
    while (uLen > 0)
    {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on with the remainder.
        ssize_t n = getrandom(p, uLen, 0);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            ZEM_SetSystemLastErrorFromErrno(errno);
            return false;
        }
        p += n;
        uLen -= static_cast<size_t>(n);
    }
    return true;
}

// Each thread owns a generator, seeded on its first use, so drawing numbers needs no lock.
std::mt19937& ThreadGenerator()
{
    thread_local std::mt19937 s_gen = [] {
        u32 adwSeed[8];
        if (!FillRandom(adwSeed, sizeof(adwSeed)))
        {
            // No kernel randomness: mix the clocks and the thread id.
            for (u32 i = 0; i < 8; ++i)
            {
                // The shifts grow with i, so the eight words draw on different bits: for i = 2 the
                // id moves left by 2 and the time right by 8.
                adwSeed[i] = static_cast<u32>(zem::zem_time_tick::now()) ^ (ZEM_Thread_GetSelfId() << i) ^
                             static_cast<u32>(ZEM_TimeNow() >> (i * 4));
            }
        }
        std::seed_seq seq(std::begin(adwSeed), std::end(adwSeed));
        return std::mt19937(seq);
    }();
    return s_gen;
}

// Reads one "Key: value kB" line of a /proc file as bytes; false when missing.
bool ReadProcKb(const char* pFile, const char* pKey, u64* pullBytes)
{
    FILE* fp = std::fopen(pFile, "re");
    if (fp == nullptr)
    {
        return false;
    }
    char szLine[256];
    size_t uKey = std::strlen(pKey);
    bool bFound = false;
    while (std::fgets(szLine, sizeof(szLine), fp) != nullptr)
    {
        // The colon must follow the key at once, so a key that is merely the start of a longer
        // name does not match. "SwapTotal: 2097148 kB" gives 2097148 * 1024 = 2147479552. When
        // nothing is found the output keeps its value, which callers preset to 0.
        if (std::strncmp(szLine, pKey, uKey) == 0 && szLine[uKey] == ':')
        {
            unsigned long long ullKb = 0;
            if (std::sscanf(szLine + uKey + 1, "%llu", &ullKb) == 1)
            {
                *pullBytes = static_cast<u64>(ullKb) * 1024u;
                bFound = true;
            }
            break;
        }
    }
    std::fclose(fp);
    return bFound;
}

void WriteDebug(const char* pText, size_t uLen)
{
    if (uLen > 0)
    {
        std::fwrite(pText, 1, uLen, stderr);
        std::fflush(stderr);
    }
}

// Formats into a buffer of uCap bytes (text cut at uCap - 1).
size_t FormatCut(char* pBuf, size_t uCap, const char* pFormat, va_list args)
{
    int iLen = std::vsnprintf(pBuf, uCap, pFormat, args);
    if (iLen < 0)
    {
        return 0;
    }
    // vsnprintf returns the length the full text would have had. With uCap 5119 and a text of
    // 6000, the count really stored is 5118. uCap must be at least 1.
    return static_cast<size_t>(iLen) < uCap ? static_cast<size_t>(iLen) : uCap - 1;
}

// The codeset of the local code page; plain ASCII is taken as UTF-8.
std::string LocalCodeset()
{
    // The answer follows the locale set with setlocale. Without such a call the C locale applies,
    // which glibc names "ANSI_X3.4-1968".
    const char* pSet = nl_langinfo(CODESET);
    if (pSet == nullptr || *pSet == '\0' || std::strcmp(pSet, "ANSI_X3.4-1968") == 0 ||
        std::strcmp(pSet, "ASCII") == 0 || std::strcmp(pSet, "US-ASCII") == 0)
    {
        return "UTF-8";
    }
    return pSet;
}

bool IsUtf8Name(const std::string& strSet)
{
    return strcasecmp(strSet.c_str(), "UTF-8") == 0 || strcasecmp(strSet.c_str(), "UTF8") == 0;
}

// Judges by the lead byte alone: 0xE2 gives 3. Continuation bytes and values from 0xF8 up give 1,
// so the caller moves on by at least one byte.
size_t Utf8SeqLen(unsigned char c)
{
    if (c >= 0xF0 && c < 0xF8)
    {
        return 4;
    }
    if (c >= 0xE0)
    {
        return c < 0xF0 ? 3 : 1;
    }
    if (c >= 0xC0)
    {
        return 2;
    }
    return 1;
}

// Null gives an empty string. The text comes back unchanged when both codesets are the same or
// iconv does not know the pair.
std::string Convert(const char* pText, const std::string& strFrom, const std::string& strTo)
{
    if (pText == nullptr)
    {
        return std::string();
    }
    if (strcasecmp(strFrom.c_str(), strTo.c_str()) == 0 || (IsUtf8Name(strFrom) && IsUtf8Name(strTo)))
    {
        return std::string(pText);
    }
    iconv_t cd = iconv_open(strTo.c_str(), strFrom.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
    {
        return std::string(pText);
    }
    std::string strOut;
    size_t uInLeft = std::strlen(pText);
    char* pIn = const_cast<char*>(pText);
    std::vector<char> vecBuf(uInLeft * 4 + 16);
    bool bFromUtf8 = IsUtf8Name(strFrom);
    while (uInLeft > 0)
    {
        char* pOut = vecBuf.data();
        size_t uOutLeft = vecBuf.size();
        size_t uRet = iconv(cd, &pIn, &uInLeft, &pOut, &uOutLeft);
        // Stores what this round produced before looking at the result, since iconv may have
        // converted a good part of the text before it stopped.
        strOut.append(vecBuf.data(), vecBuf.size() - uOutLeft);
        if (uRet != static_cast<size_t>(-1))
        {
            break;
        }
        if (errno == E2BIG)
        {
            // iconv has already moved pIn and uInLeft past the converted part, so the next round
            // continues from there with an empty buffer.
            continue;
        }
        // A character the target lacks, or a broken sequence: '?' and go on.
        size_t uSkip = bFromUtf8 ? Utf8SeqLen(static_cast<unsigned char>(*pIn)) : 1;
        // A sequence cut off at the end of the text may claim more bytes than are left; without
        // the cap uInLeft would wrap. A full three-byte character the target lacks becomes a
        // single '?'.
        if (uSkip > uInLeft)
        {
            uSkip = uInLeft;
        }
        pIn += uSkip;
        uInLeft -= uSkip;
        strOut.push_back('?');
    }
    iconv_close(cd);
    return strOut;
}

} // namespace

void ZEM_Sleep(u32 dwMilliSeconds)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(dwMilliSeconds / 1000u);
    ts.tv_nsec = static_cast<long>(dwMilliSeconds % 1000u) * 1000000L;
    // nanosleep writes the time still left back into ts, so an interrupted sleep resumes with the
    // remainder. 2500 ms starts as 2 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

void ZEM_USleep(u64 ullMicroSeconds)
{
    // Below one millisecond the thread only gives up its turn. Longer times are cut to whole
    // milliseconds, so 1999 sleeps for 1 ms.
    if (ullMicroSeconds < 1000u)
    {
        sched_yield();
        return;
    }
    u64 ullMs = ullMicroSeconds / 1000u;
    ZEM_Sleep(ullMs > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<u32>(ullMs));
}

u32 ZEM_GetCPUNumber()
{
    long lCount = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; the answer is then 1, so callers can size arrays by it.
    return lCount > 0 ? static_cast<u32>(lCount) : 1u;
}

// Meant to be called twice: the needed size in bytes is written back even when the call fails for
// a null or too small buffer, and the second call passes a buffer of that size.
i32 ZEM_GetCPUTimes(ZEM_CPU_TIMES_T* pTimes, u32* pdwSize)
{
    if (pdwSize == nullptr)
    {
        return ZEM_ERROR;
    }
    u32 dwCount = ZEM_GetCPUNumber();
    u32 dwNeeded = dwCount * static_cast<u32>(sizeof(ZEM_CPU_TIMES_T));
    u32 dwGiven = *pdwSize;
    *pdwSize = dwNeeded;
    if (pTimes == nullptr || dwGiven < dwNeeded)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    FILE* fp = std::fopen("/proc/stat", "re");
    if (fp == nullptr)
    {
        ZEM_SetSystemLastErrorFromFileErrno(errno);
        return ZEM_ERROR;
    }
    long lHz = sysconf(_SC_CLK_TCK);
    // At 100 ticks per second the factor is 100000, so 500 ticks (5 s) become 50000000 units.
    u64 ullScale = 10000000ull / static_cast<u64>(lHz > 0 ? lHz : 100);  // ticks -> 100 ns
    // Cleared first because /proc/stat may list fewer processors than were counted; entries left
    // over read as zero.
    std::memset(pTimes, 0, dwNeeded);
    u32 dwFilled = 0;
    char szLine[512];
    while (dwFilled < dwCount && std::fgets(szLine, sizeof(szLine), fp) != nullptr)
    {
        unsigned int uCpu = 0;
        unsigned long long u = 0, n = 0, s = 0, idle = 0, io = 0, irq = 0, sirq = 0;
        // Per-processor lines only ("cpuN ..."), not the total line ("cpu ...").
        if (std::strncmp(szLine, "cpu", 3) != 0 || szLine[3] < '0' || szLine[3] > '9' ||
            std::sscanf(szLine, "cpu%u %llu %llu %llu %llu %llu %llu %llu", &uCpu, &u, &n, &s, &idle, &io, &irq,
                        &sirq) != 8)
        {
            continue;
        }
        // Entries are filled in the order of the lines, not by processor number, so a gap in the
        // numbering leaves no hole.
        ZEM_CPU_TIMES_T& r = pTimes[dwFilled++];
        // As on the original system, kernel time includes idle time.
        r.ullIdleTime = (idle + io) * ullScale;
        // A caller that wants busy kernel time has to subtract ullIdleTime, which is contained in
        // this sum.
        r.ullKernelTime = (s + irq + sirq + idle + io) * ullScale;
        r.ullUserTime = (u + n) * ullScale;
        r.ullDpcTime = sirq * ullScale;
        r.ullInterruptTime = irq * ullScale;
    }
    std::fclose(fp);
    if (dwFilled == 0)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_SUPPORTED);
        return ZEM_ERROR;
    }
    return ZEM_OK;
}

// Fails only for a null pointer or when the total memory cannot be read; the other values count as
// 0 when their line is missing.
i32 ZEM_GetMemoryStatus(ZEM_MEMORY_STATUS_T* pStatus)
{
    if (pStatus == nullptr)
    {
        return ZEM_ERROR;
    }
    std::memset(pStatus, 0, sizeof(*pStatus));
    u64 ullTotal = 0, ullAvail = 0, ullSwapTotal = 0, ullSwapFree = 0, ullVmSize = 0;
    if (!ReadProcKb("/proc/meminfo", "MemTotal", &ullTotal))
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_SUPPORTED);
        return ZEM_ERROR;
    }
    if (!ReadProcKb("/proc/meminfo", "MemAvailable", &ullAvail))
    {
        // Used when the kernel gives no MemAvailable line. MemFree is lower, as it leaves out
        // cache that could be reclaimed.
        ReadProcKb("/proc/meminfo", "MemFree", &ullAvail);
    }
    ReadProcKb("/proc/meminfo", "SwapTotal", &ullSwapTotal);
    ReadProcKb("/proc/meminfo", "SwapFree", &ullSwapFree);
    ReadProcKb("/proc/self/status", "VmSize", &ullVmSize);
    const u64 ullUserSpace = 0x7FFFFFFFF000ull;  // x86-64 user address space
    pStatus->ullTotalPhys = ullTotal;
    pStatus->ullAvailPhys = ullAvail;
    pStatus->ullTotalPageFile = ullTotal + ullSwapTotal;
    pStatus->ullAvailPageFile = ullAvail + ullSwapFree;
    pStatus->ullTotalVirtual = ullUserSpace;
    // The comparison keeps the unsigned difference from wrapping.
    pStatus->ullAvailVirtual = ullVmSize < ullUserSpace ? ullUserSpace - ullVmSize : 0;
    return ZEM_OK;
}

i32 ZEM_CreateUUID(ZEM_UUID_T* pUuid)
{
    if (pUuid == nullptr)
    {
        return ZEM_ERROR;
    }
    // Built in a local copy, so the caller's value stays untouched when no random bytes are
    // available.
    ZEM_UUID_T stUuid;
    if (!FillRandom(&stUuid, sizeof(stUuid)))
    {
        return ZEM_ERROR;
    }
    // Replaces the top four bits and keeps twelve random ones: 0xABCD becomes 0x4BCD. The next
    // line does the same with two bits, so 0xFF becomes 0xBF.
    stUuid.wData3 = static_cast<u16>((stUuid.wData3 & 0x0FFFu) | 0x4000u);            // version 4
    stUuid.abyData4[0] = static_cast<u8>((stUuid.abyData4[0] & 0x3Fu) | 0x80u);       // RFC 4122 variant
    *pUuid = stUuid;
    return ZEM_OK;
}

i32 ZEM_UUIDToString(const ZEM_UUID_T* pUuid, char* pBuf, u32 dwLen)
{
    if (pUuid == nullptr || pBuf == nullptr || dwLen < ZEM_UUID_STRING_LEN)
    {
        return ZEM_ERROR;
    }
    const u8* d = pUuid->abyData4;
    // Writes 32 upper-case hex digits and 4 hyphens, 36 characters before the terminator.
    std::snprintf(pBuf, dwLen, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", pUuid->dwData1,
                  pUuid->wData2, pUuid->wData3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    return ZEM_OK;
}

i32 ZEM_Rand()
{
    return static_cast<i32>(ThreadGenerator()() >> 17);  // top 15 bits: 0..32767
}

void ZEM_OutputDebugString(const char* pText)
{
    // Tested before any work, so switched-off output costs no formatting or writing here and in
    // the two calls below.
    if (pText == nullptr || !ZEM_DebugOutputEnabled())
    {
        return;
    }
    WriteDebug(pText, std::strlen(pText));
}

void ZEM_OutputDebugFormat(const char* pFormat, ...)
{
    if (pFormat == nullptr || !ZEM_DebugOutputEnabled())
    {
        return;
    }
    char szBuf[5120];
    va_list args;
    va_start(args, pFormat);
    // The size is one less than the buffer, which keeps a byte for the newline even after a cut.
    size_t uLen = FormatCut(szBuf, 5119, pFormat, args);  // at most 5118 bytes
    va_end(args);
    // This overwrites the terminator, which is fine because WriteDebug goes by the length.
    szBuf[uLen++] = '\n';
    WriteDebug(szBuf, uLen);
}

// Adds no newline, unlike ZEM_OutputDebugFormat, so a line can be put together from several calls.
void ZEM_OutputDebug(const char* pFormat, ...)
{
    if (pFormat == nullptr || !ZEM_DebugOutputEnabled())
    {
        return;
    }
    char szBuf[5120];
    va_list args;
    va_start(args, pFormat);
    size_t uLen = FormatCut(szBuf, sizeof(szBuf), pFormat, args);  // at most 5119 bytes
    va_end(args);
    WriteDebug(szBuf, uLen);
}

// Characters the local codeset lacks come out as '?', so converting back need not restore the
// text.
std::string ZEM_UTF8ToLocal(const char* pText)
{
    return Convert(pText, "UTF-8", LocalCodeset());
}

std::string ZEM_LocalToUTF8(const char* pText)
{
    return Convert(pText, LocalCodeset(), "UTF-8");
}
