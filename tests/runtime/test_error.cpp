/*
 * Pins down how errno values become Windows-style error codes and where those codes are kept.
 * Translation uses a general table with socket meanings, and a file variant that overrides some
 * entries. Either result can be stored as the calling thread's system error. The debug output is
 * covered too, as it must leave errno untouched.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "zem_error.h"

TEST(Error, SystemErrorIsPerThread)
{
    ZEM_SetSystemLastError(10060);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10060u);
    // Starts at 1 so that the 0 expected below can only come from the new thread's own, still
    // unset error.
    u32 dwOther = 1;
    std::thread t([&] {
        dwOther = ZEM_GetSystemLastError();
        ZEM_SetSystemLastError(10054);
    });
    t.join();
    EXPECT_EQ(dwOther, 0u);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10060u);
}

TEST(Error, RuntimeOwnErrorStaysZero)
{
    EXPECT_EQ(ZEM_SetLastError(17), 0);
    EXPECT_EQ(ZEM_GetLastError(), 0u);
}

TEST(Error, ErrnoTranslationTable)
{
    struct Case
    {
        int iErrno;
        u32 dwCode;
    };
    // Several errnos share one code, such as ECONNRESET and EPIPE with 10054, so a code can't be
    // turned back into its errno. Each row is checked twice: as a direct translation and through
    // the stored error.
    const Case aCases[] = {
        {0, 0},
        {EAGAIN, 10035},       {EWOULDBLOCK, 10035},   {EINPROGRESS, 10035},
        {ECONNRESET, 10054},   {EPIPE, 10054},         {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061}, {EADDRINUSE, 10048},    {EADDRNOTAVAIL, 10049},
        {ENETUNREACH, 10051},  {EHOSTUNREACH, 10065},  {ECONNABORTED, 10053},
        {ENOTCONN, 10057},     {ENOTSOCK, 10038},      {EBADF, 10038},
        {EINVAL, 10022},       {EMSGSIZE, 10040},      {ENOBUFS, 10055},
        {EINTR, 10004},        {EACCES, 10013},        {ECANCELED, 995},
        {ENOENT, 2},           {ENOTDIR, 3},           {EEXIST, 80},
        {ENOSPC, 112},         {ENOMEM, 8},            {EAFNOSUPPORT, 10047},
        {EALREADY, 10037},     {ENETDOWN, 10050},      {ENETRESET, 10052},
        {EHOSTDOWN, 10064},    {EISCONN, 10056},       {ESHUTDOWN, 10058},
        {EPERM, 10013},        {EFAULT, 10014},        {EMFILE, 10024},
        {ENFILE, 10024},       {EDESTADDRREQ, 10039},  {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
        {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},  {ENOSYS, 50},
        {EDQUOT, 112},         {ENAMETOOLONG, 206},    {ENOTEMPTY, 145},
        {EROFS, 19},           {EBUSY, 170},           {EISDIR, 5},
        {EIO, 1117},
    };
    for (const Case& c : aCases)
    {
        EXPECT_EQ(ZEM_TranslateErrno(c.iErrno), c.dwCode) << "errno " << c.iErrno;
        ZEM_SetSystemLastErrorFromErrno(c.iErrno);
        EXPECT_EQ(ZEM_GetSystemLastError(), c.dwCode) << "errno " << c.iErrno;
    }
}

// The same errno can differ by context: EACCES is 5 for a file but 10013 in the general table, and
// EBADF is 6 instead of 10038. Callers must pick the variant that fits the failed operation.
TEST(Error, FileErrnoTranslation)
{
    EXPECT_EQ(ZEM_TranslateFileErrno(EACCES), 5u);
    EXPECT_EQ(ZEM_TranslateFileErrno(EPERM), 5u);
    EXPECT_EQ(ZEM_TranslateFileErrno(ENOENT), 2u);
    EXPECT_EQ(ZEM_TranslateFileErrno(ENOTDIR), 3u);
    EXPECT_EQ(ZEM_TranslateFileErrno(EEXIST), 80u);
    EXPECT_EQ(ZEM_TranslateFileErrno(ENOSPC), 112u);
    EXPECT_EQ(ZEM_TranslateFileErrno(EBADF), 6u);
    EXPECT_EQ(ZEM_TranslateFileErrno(EINVAL), 87u);
    EXPECT_EQ(ZEM_TranslateFileErrno(EMFILE), 4u);
    EXPECT_EQ(ZEM_TranslateFileErrno(ENFILE), 4u);
    EXPECT_EQ(ZEM_TranslateFileErrno(ELOOP), 3u);
    EXPECT_EQ(ZEM_TranslateFileErrno(ENOTEMPTY), 145u);   // the general table
    EXPECT_EQ(ZEM_TranslateFileErrno(EROFS), 19u);
    ZEM_SetSystemLastErrorFromFileErrno(EACCES);
    EXPECT_EQ(ZEM_GetSystemLastError(), 5u);
}

TEST(Error, UnknownErrnoKeepsTheNumberBehindTheApplicationBit)
{
    EXPECT_EQ(ZEM_TranslateErrno(EDOM), ZEM_ERR_ERRNO_BASE | EDOM);
    // 9999 is no errno that Linux defines, so the fallback must also accept numbers beyond the
    // known range.
    EXPECT_EQ(ZEM_TranslateErrno(9999), ZEM_ERR_ERRNO_BASE | 9999u);
}

TEST(Error, DebugOutputOnlyWithEnvironmentVariable)
{
    unsetenv("QZLANYX_DEBUG");
    testing::internal::CaptureStderr();
    ZEM_DebugOutput("hidden %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The variable is set after a suppressed call in the same process and must take effect at
    // once, so its absence can't be remembered from the first call.
    setenv("QZLANYX_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    // A marker value: debug output placed between a failed call and the reading of errno must not
    // change it. The check comes before the captured text is fetched, since that does file work
    // which could alter errno itself.
    errno = EEXIST;
    ZEM_DebugOutput("shown %d\n", 2);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown 2\n");
    unsetenv("QZLANYX_DEBUG");
}
