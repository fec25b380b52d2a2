/*
 * Pins down what the ZEM parsers, number formatters, comparisons, searches and copies return,
 * including saturation, null sources and zero sizes. Four of the tests loop over a local table, so
 * a new case there is usually one more row; the rest state one expectation per line. Several copy
 * checks fill an eight-byte buffer with 'x' and compare all eight bytes, which exposes both a
 * missing terminator and a write past the bound. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zem_string.h"

TEST(String, StrtolTable)
{
    struct Case
    {
        const char* pText;
        i32 iBase;
        i32 iExpect;
        size_t uEnd;  // offset of the end pointer
    };
    // Base 0 takes the base from the prefix: "0x1A" gives 16 + 10 = 26 and "012" gives 8 + 2 = 10.
    // On overflow the value saturates but the end still passes all digits. 10000000000 would wrap
    // to the positive 1410065408 in 32 bits, so its sign alone would not reveal the overflow.
    // Bases 1 and 17 give 0, and where no digit is found the end returns to offset 0, before
    // blanks and sign.
    const Case aCases[] = {
        {"  -42abc", 10, -42, 5},
        {"0x1A", 0, 26, 4},
        {"0X1a", 16, 26, 4},
        {"012", 0, 10, 3},
        {"1A", 10, 1, 1},
        {"99999999999", 10, 2147483647, 11},
        {"-99999999999", 10, INT_MIN, 12},
        {"10000000000", 10, 2147483647, 11},
        {"2147483647", 10, 2147483647, 10},
        {"-2147483648", 10, INT_MIN, 11},
        {"+17", 10, 17, 3},
        {"ff", 16, 255, 2},
        {"777", 8, 511, 3},
        {"1012", 2, 5, 3},
        {"12", 17, 0, 0},
        {"12", 1, 0, 0},
        {"abc", 10, 0, 0},
        {"", 10, 0, 0},
        {" \t-", 10, 0, 0},
    };
    for (const Case& c : aCases)
    {
        char* pEnd = nullptr;
        EXPECT_EQ(ZEM_Strtol(c.pText, &pEnd, c.iBase), c.iExpect) << c.pText << " base " << c.iBase;
        EXPECT_EQ(static_cast<size_t>(pEnd - c.pText), c.uEnd) << c.pText << " base " << c.iBase;
        EXPECT_EQ(ZEM_Strtol(c.pText, nullptr, c.iBase), c.iExpect);
    }
    EXPECT_EQ(ZEM_Atoi32("  -42abc"), -42);
}

TEST(String, Strtol64Table)
{
    struct Case
    {
        const char* pText;
        i32 iBase;
        i64 llExpect;
    };
    // 9223372036854775808 is one above the maximum and saturates, while the same digits with a
    // minus are exactly INT64_MIN. 4294967296 is 2^32, which a 32-bit intermediate would turn into
    // 0.
    const Case aCases[] = {
        {"9223372036854775807", 10, INT64_MAX},
        {"9223372036854775808", 10, INT64_MAX},
        {"-9223372036854775808", 10, INT64_MIN},
        {"-99999999999999999999999", 10, INT64_MIN},
        {"4294967296", 10, 4294967296LL},
        {"0x7fffffffffff", 0, 0x7fffffffffffLL},
        {"  -12x", 10, -12},
    };
    for (const Case& c : aCases)
    {
        EXPECT_EQ(ZEM_Strtol64(c.pText, nullptr, c.iBase), c.llExpect) << c.pText;
    }
    EXPECT_EQ(ZEM_Atoi64("12345678901"), 12345678901LL);
}

TEST(String, ItoaTable)
{
    struct Case
    {
        i32 iValue;
        i32 iRadix;
        const char* pExpect;
    };
    // Only radix 10 prints a sign; -1 in radix 16 or 2 shows its 32 bits. INT_MIN is listed
    // because its negation does not fit an i32.
    const Case aCases[] = {
        {-255, 10, "-255"}, {255, 16, "ff"},        {0, 10, "0"},
        {0, 2, "0"},        {5, 2, "101"},          {35, 36, "z"},
        {INT_MAX, 10, "2147483647"},                 {INT_MIN, 10, "-2147483648"},
        {-1, 16, "ffffffff"},                        {-1, 2, "11111111111111111111111111111111"},
    };
    for (const Case& c : aCases)
    {
        // The longest result is 32 binary digits plus the terminator, 33 bytes.
        char szBuf[40];
        EXPECT_EQ(ZEM_Itoa(szBuf, c.iValue, c.iRadix), szBuf);
        EXPECT_STREQ(szBuf, c.pExpect);
        EXPECT_STREQ(ZEM_Ltoa(szBuf, c.iValue, c.iRadix), c.pExpect);
    }
    char szBuf[40];
    // Radix 2 and 36 work in the table, so 1 and 37 are the first values outside the range on each
    // side.
    EXPECT_EQ(ZEM_Itoa(szBuf, 5, 1), nullptr);
    EXPECT_EQ(ZEM_Itoa(szBuf, 5, 37), nullptr);
    EXPECT_EQ(ZEM_Itoa(nullptr, 5, 10), nullptr);
}

TEST(String, Comparisons)
{
    EXPECT_EQ(ZEM_Strcmp("abc", "abc"), 0);
    EXPECT_LT(ZEM_Strcmp("abc", "abd"), 0);
    EXPECT_EQ(ZEM_Strcmp("\xff", "a"), 0xff - 'a');  // bytes compared unsigned
    EXPECT_EQ(ZEM_Strncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(ZEM_Strncmp("a", "b", 0), 0);
    EXPECT_GT(ZEM_Strncmp("abd", "abc", 3), 0);
    EXPECT_LT(ZEM_Strcasecmp("abc", "ABD"), 0);
    EXPECT_EQ(ZEM_Strcasecmp("HeLLo", "hello"), 0);
    // 65 - 91 = -26; folding to lower case would give 97 - 91 = 6 and reverse the order.
    EXPECT_EQ(ZEM_Strcasecmp("a", "["), 'A' - '[');  // upper-cased difference
    EXPECT_EQ(ZEM_Strncasecmp("abcX", "ABCY", 3), 0);
    EXPECT_EQ(ZEM_Strncasecmp("x", "y", 0), 0);
    EXPECT_NE(ZEM_Strncasecmp("abcX", "ABCY", 4), 0);
}

TEST(String, Searches)
{
    const char* pText = "abcdef";
    EXPECT_EQ(ZEM_Strchr("", 'a'), nullptr);
    EXPECT_EQ(ZEM_Strchr(pText, 'd'), pText + 3);
    EXPECT_EQ(ZEM_Strchr(pText, 'z'), nullptr);
    const char aBuf[] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(ZEM_Strnchr(aBuf, 'c', 4), aBuf + 3);  // scans past the zero byte
    // A count of 3 covers indexes 0 to 2, and the 'c' is at 3.
    EXPECT_EQ(ZEM_Strnchr(aBuf, 'c', 3), nullptr);
    EXPECT_EQ(ZEM_Strstr(pText, "cd"), pText + 2);
    EXPECT_EQ(ZEM_Strstr(pText, ""), pText);
    EXPECT_EQ(ZEM_Strstr(pText, "x"), nullptr);

    const char* pHeader = "Content-Length: 5";
    EXPECT_EQ(ZEM_Strcasestr(pHeader, "content-length"), pHeader);
    EXPECT_EQ(ZEM_Strcasestr(pHeader, "LENGTH"), pHeader + 8);
    EXPECT_EQ(ZEM_Strcasestr(pHeader, ""), pHeader);
    EXPECT_EQ(ZEM_Strcasestr(pHeader, "lengthx"), nullptr);
    EXPECT_EQ(ZEM_Strcasestr("aaab", "AAB"), static_cast<const char*>("aaab") + 1);

    // The count limits the searched-for text, not the text searched: 2 looks for "cd", while 3
    // brings in the 'X' and fails.
    EXPECT_EQ(ZEM_Strnstr(pText, "cdX", 2), pText + 2);
    EXPECT_EQ(ZEM_Strnstr(pText, "cdX", 3), nullptr);
    EXPECT_EQ(ZEM_Strnstr(pText, "cdX", 7), nullptr);
    EXPECT_EQ(ZEM_Strnstr(pText, "cd", 5), nullptr);  // never reads past the part
    EXPECT_EQ(ZEM_Strnstr(pText, "zz", 0), pText);
    EXPECT_EQ(ZEM_Strnstr(pText, "ef", 2), pText + 4);
}

TEST(String, CopiesAndDuplicates)
{
    char szBuf[8];
    std::memset(szBuf, 'x', sizeof(szBuf));
    // Three characters and two zeros make up the count of 5; bytes 5 to 7 keep their 'x'.
    ZEM_Strncpy(szBuf, "abc", 5);
    EXPECT_EQ(std::memcmp(szBuf, "abc\0\0xxx", 8), 0);
    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(ZEM_Strncpy(szBuf, "abcdef", 3), szBuf);
    // A source longer than the count gets no terminator, so this compares raw bytes instead of a C
    // string.
    EXPECT_EQ(std::memcmp(szBuf, "abcxxxxx", 8), 0);
    EXPECT_STREQ(ZEM_Strcpy(szBuf, "hi"), "hi");

    char* pDup = ZEM_Strdup("hello");
    ASSERT_NE(pDup, nullptr);
    EXPECT_STREQ(pDup, "hello");
    // The caller owns the duplicate and releases it with free.
    std::free(pDup);
    pDup = ZEM_Strndup("hello", 3);
    ASSERT_NE(pDup, nullptr);
    EXPECT_STREQ(pDup, "hel");
    std::free(pDup);
    EXPECT_EQ(ZEM_Strdup(nullptr), nullptr);

    std::memset(szBuf, 'x', sizeof(szBuf));
    ZEM_ZeroMemory(szBuf, 4);
    EXPECT_EQ(std::memcmp(szBuf, "\0\0\0\0xxxx", 8), 0);
}

TEST(String, BoundedCopyAlwaysTerminates)
{
    struct Case
    {
        const char* src;
        size_t size;
        i64 ret;
        const char* bytes;   // the 8 bytes after the copy (x: untouched)
    } cases[] = {
        {"abc", 4, 3, "abc\0xxxx"},                       // exact fit
        {"abcd", 4, ZEM_STRSCPY_TRUNCATED, "abc\0xxxx"},  // one short
        {"abcdefghij", 4, ZEM_STRSCPY_TRUNCATED, "abc\0xxxx"},
        {"", 4, 0, "\0xxxxxxx"},
        {nullptr, 4, 0, "\0xxxxxxx"},
        {"abc", 1, ZEM_STRSCPY_TRUNCATED, "\0xxxxxxx"},
        {"abc", 0, ZEM_STRSCPY_TRUNCATED, "xxxxxxxx"},
        {"ab", 8, 2, "ab\0xxxxx"},
    };
    for (const Case& c : cases)
    {
        char szBuf[8];
        std::memset(szBuf, 'x', sizeof(szBuf));
        EXPECT_EQ(ZEM_Strscpy(szBuf, c.src, c.size), c.ret) << (c.src ? c.src : "(null)") << " " << c.size;
        EXPECT_EQ(std::memcmp(szBuf, c.bytes, 8), 0) << (c.src ? c.src : "(null)") << " " << c.size;
        // The padded form zeroes the rest of the field and leaves what lies beyond it.
        std::memset(szBuf, 'x', sizeof(szBuf));
        EXPECT_EQ(ZEM_StrscpyPad(szBuf, c.src, c.size), c.ret);
        for (size_t i = 0; i < 8; ++i)
        {
            // With size 0 the first test catches every index, so c.size - 1 is never evaluated and
            // cannot wrap. For "ab" with size 8, indexes 0 and 1 hold the text and 2 to 7 are
            // zero.
            char want = i >= c.size ? 'x' : (c.src != nullptr && i < c.size - 1 && i < std::strlen(c.src)) ? c.src[i] : '\0';
            EXPECT_EQ(szBuf[i], want) << (c.src ? c.src : "(null)") << " " << c.size << " at " << i;
        }
    }
    EXPECT_EQ(ZEM_Strscpy(nullptr, "abc", 4), ZEM_STRSCPY_TRUNCATED);
    EXPECT_EQ(ZEM_StrscpyPad(nullptr, "abc", 4), ZEM_STRSCPY_TRUNCATED);
    // A source without a terminator is read no further than the bound.
    char szSrc[4] = {'a', 'b', 'c', 'd'};
    char szDst[4];
    EXPECT_EQ(ZEM_Strscpy(szDst, szSrc, sizeof(szDst)), ZEM_STRSCPY_TRUNCATED);
    EXPECT_STREQ(szDst, "abc");
}

TEST(String, PassThroughEntryPoints)
{
    char szBuf[40] = "ab";
    EXPECT_EQ(ZEM_CRT_atoi(" 12z"), 12);
    EXPECT_STREQ(ZEM_CRT_itoa(szBuf, -7, 10), "-7");
    EXPECT_EQ(ZEM_CRT_stricmp("ABC", "abc"), 0);
    EXPECT_EQ(ZEM_CRT_strnicmp("ABCx", "abcy", 3), 0);
    // The lines down to the strstr check depend on the "abcd" built here and by the strcat.
    EXPECT_STREQ(ZEM_CRT_strcpy(szBuf, "ab"), "ab");
    EXPECT_STREQ(ZEM_CRT_strcat(szBuf, "cd"), "abcd");
    EXPECT_EQ(ZEM_CRT_strlen(szBuf), 4u);
    EXPECT_EQ(ZEM_CRT_strchr(szBuf, 'c'), szBuf + 2);
    EXPECT_EQ(ZEM_CRT_strrchr("abab", 'a'), static_cast<const char*>("abab") + 2);
    EXPECT_EQ(ZEM_CRT_strcmp("a", "a"), 0);
    EXPECT_EQ(ZEM_CRT_strstr(szBuf, "bc"), szBuf + 1);
    // The count of 4 includes the terminator; with 3, the old 'd' would stay and the buffer would
    // read "xyzd".
    EXPECT_STREQ(ZEM_CRT_strncpy(szBuf, "xyz", 4), "xyz");
}
