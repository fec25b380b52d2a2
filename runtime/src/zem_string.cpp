// Text and number calls.
#include "zem_string.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{

// Converts numbers to and from text, and compares, searches, copies and clears C strings, keeping
// no state between calls. ZEM_Atoi32 and ZEM_Atoi64 go through the Strtol pair, which turn the
// clamped magnitude and sign from ParseNumber into a signed value. Case-blind comparison and
// search in the main calls fold ASCII letters by hand, whatever the locale. The search and
// duplicate calls among them answer null for null text, while the comparison calls need valid
// pointers. The ZEM_CRT_ calls are thin forwards, nearly all straight to the C library.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Letters count as 10 to 35 in either case. Other characters, the terminating zero included, give
// 99, which is above the largest base ParseNumber accepts and so ends its digit loop.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'A' && c <= 'Z')
    {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'z')
    {
        return c - 'a' + 10;
    }
    return 99;
}

int ToUpper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

int ToLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Reads a number as a magnitude with its sign; ullMax is the largest magnitude
// of each side (positive, negative). Saturates and keeps reading digits.
u64 ParseNumber(const char* pText, char** ppEnd, i32 iBase, u64 ullMaxPos, u64 ullMaxNeg, bool* pbNeg)
{
    *pbNeg = false;
    // Null text reads as 0 and hands null back as the end, so the callers need no check of their
    // own.
    if (pText == nullptr)
    {
        if (ppEnd != nullptr)
        {
            *ppEnd = nullptr;
        }
        return 0;
    }
    const char* p = pText;
    while (IsSpace(*p))
    {
        ++p;
    }
    if (*p == '-' || *p == '+')
    {
        *pbNeg = *p == '-';
        ++p;
    }
    // The prefix is skipped for bases 0 and 16 only. In base 10, "0x1F" stops at the x and reads
    // as 0.
    if ((iBase == 0 || iBase == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        p += 2;
        iBase = 16;
    }
    else if (iBase == 0)
    {
        // A leading 0 selects octal but is not skipped. It is read as a digit, so plain "0" still
        // counts as a number.
        iBase = *p == '0' ? 8 : 10;
    }
    // Checked after base 0 has been resolved. A refused base reads nothing: the result is 0 and
    // the end is the start of the text.
    if (iBase < 2 || iBase > 16)
    {
        if (ppEnd != nullptr)
        {
            *ppEnd = const_cast<char*>(pText);
        }
        *pbNeg = false;
        return 0;
    }
    // A negative number may be one larger in magnitude than a positive one, so the limit depends
    // on the sign.
    const u64 ullMax = *pbNeg ? ullMaxNeg : ullMaxPos;
    u64 ullValue = 0;
    bool bAny = false;
    bool bOver = false;
    for (;; ++p)
    {
        int iDigit = DigitValue(*p);
        if (iDigit >= iBase)
        {
            break;
        }
        bAny = true;
        if (!bOver)
        {
            // Tests before multiplying, so the product cannot wrap. With limit 2147483647 in base
            // 10 and 214748364 read so far, digit 7 gives (2147483647 - 7) / 10 = 214748364 and
            // fits, while digit 8 gives 214748363 and saturates.
            if (ullValue > (ullMax - static_cast<u64>(iDigit)) / static_cast<u64>(iBase))
            {
                bOver = true;
                ullValue = ullMax;
            }
            else
            {
                ullValue = ullValue * static_cast<u64>(iBase) + static_cast<u64>(iDigit);
            }
        }
    }
    // With no digit at all, as in " -", the end goes back to the very start, which lets a caller
    // tell this from a real 0.
    if (ppEnd != nullptr)
    {
        *ppEnd = const_cast<char*>(bAny ? p : pText);
    }
    return ullValue;
}

} // namespace

i32 ZEM_Atoi32(const char* pText)
{
    return ZEM_Strtol(pText, nullptr, 10);
}

i64 ZEM_Atoi64(const char* pText)
{
    return ZEM_Strtol64(pText, nullptr, 10);
}

i32 ZEM_Strtol(const char* pText, char** ppEnd, i32 iBase)
{
    bool bNeg = false;
    u64 ullMag = ParseNumber(pText, ppEnd, iBase, 2147483647ull, 2147483648ull, &bNeg);
    // Negated as i64 because the magnitude can be 2147483648, which fits i32 only once it carries
    // the minus sign.
    return bNeg ? static_cast<i32>(-static_cast<i64>(ullMag)) : static_cast<i32>(ullMag);
}

i64 ZEM_Strtol64(const char* pText, char** ppEnd, i32 iBase)
{
    bool bNeg = false;
    u64 ullMag = ParseNumber(pText, ppEnd, iBase, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, &bNeg);
    if (bNeg)
    {
        // The magnitude 2^63 has no positive i64 to negate, so it maps to INT64_MIN directly.
        return ullMag == 0x8000000000000000ull ? INT64_MIN : -static_cast<i64>(ullMag);
    }
    return static_cast<i64>(ullMag);
}

// Digits come out lowest first, so they are collected in szTmp and copied backwards. The caller
// must give room for the longest text: 33 bytes in radix 2, 12 in radix 10. In radix 16, 255 gives
// "ff" and -1 gives "ffffffff".
char* ZEM_Itoa(char* pBuf, i32 iValue, i32 iRadix)
{
    if (pBuf == nullptr || iRadix < 2 || iRadix > 36)
    {
        return nullptr;
    }
    static const char s_szDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char szTmp[40];
    size_t uLen = 0;
    bool bNeg = iRadix == 10 && iValue < 0;
    // Radix 10 writes a sign; other radixes write the 32-bit pattern.
    u64 ullMag = bNeg ? static_cast<u64>(-static_cast<i64>(iValue)) : static_cast<u64>(static_cast<u32>(iValue));
    // The test comes last so that 0 still yields one digit.
    do
    {
        szTmp[uLen++] = s_szDigits[ullMag % static_cast<u64>(iRadix)];
        ullMag /= static_cast<u64>(iRadix);
    } while (ullMag != 0);
    char* p = pBuf;
    if (bNeg)
    {
        *p++ = '-';
    }
    while (uLen > 0)
    {
        *p++ = szTmp[--uLen];
    }
    *p = '\0';
    return pBuf;
}

char* ZEM_Ltoa(char* pBuf, i32 iValue, i32 iRadix)
{
    return ZEM_Itoa(pBuf, iValue, iRadix);
}

// Bytes compare as unsigned, so 0x80 and above sort after ASCII. The result is the difference of
// the first unequal bytes, not just -1, 0 or 1.
i32 ZEM_Strcmp(const char* pA, const char* pB)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(pA);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pB);
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return static_cast<i32>(*a) - static_cast<i32>(*b);
}

i32 ZEM_Strncmp(const char* pA, const char* pB, size_t uCount)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(pA);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pB);
    for (size_t i = 0; i < uCount; ++i)
    {
        // Ends at a shared terminator too, so nothing behind the end of equal strings is read.
        if (a[i] != b[i] || a[i] == 0)
        {
            return static_cast<i32>(a[i]) - static_cast<i32>(b[i]);
        }
    }
    return 0;
}

// Letters are compared in upper case, which places '_' (95) after them: "a" against "_" gives 65 -
// 95 = -30.
i32 ZEM_Strcasecmp(const char* pA, const char* pB)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(pA);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pB);
    for (;; ++a, ++b)
    {
        int iA = ToUpper(*a);
        int iB = ToUpper(*b);
        if (iA != iB || iA == 0)
        {
            return iA - iB;
        }
    }
}

i32 ZEM_Strncasecmp(const char* pA, const char* pB, size_t uCount)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(pA);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pB);
    for (size_t i = 0; i < uCount; ++i)
    {
        int iA = ToUpper(a[i]);
        int iB = ToUpper(b[i]);
        if (iA != iB || iA == 0)
        {
            return iA - iB;
        }
    }
    return 0;
}

char* ZEM_Strchr(const char* pText, i32 iChar)
{
    if (pText == nullptr)
    {
        return nullptr;
    }
    return const_cast<char*>(std::strchr(pText, iChar));
}

// Searches uCount raw bytes and does not stop at a zero byte, so the count must stay inside the
// buffer.
char* ZEM_Strnchr(const char* pBuf, i32 iChar, size_t uCount)
{
    if (pBuf == nullptr)
    {
        return nullptr;
    }
    return static_cast<char*>(const_cast<void*>(std::memchr(pBuf, iChar, uCount)));
}

char* ZEM_Strstr(const char* pText, const char* pPart)
{
    if (pText == nullptr || pPart == nullptr)
    {
        return nullptr;
    }
    return const_cast<char*>(std::strstr(pText, pPart));
}

char* ZEM_Strcasestr(const char* pText, const char* pPart)
{
    if (pText == nullptr || pPart == nullptr)
    {
        return nullptr;
    }
    if (*pPart == '\0')
    {
        return const_cast<char*>(pText);
    }
    int iFirst = ToLower(static_cast<unsigned char>(*pPart));
    const char* pRest = pPart + 1;
    size_t uRest = std::strlen(pRest);
    for (const char* p = pText; *p != '\0'; ++p)
    {
        // ZEM_Strncasecmp stops at the end of the text, so a part longer than what is left simply
        // fails. For a one-letter part uRest is 0 and the first letter alone decides.
        if (ToLower(static_cast<unsigned char>(*p)) == iFirst && ZEM_Strncasecmp(p + 1, pRest, uRest) == 0)
        {
            return const_cast<char*>(p);
        }
    }
    return nullptr;
}

// uCount is the number of leading bytes of the part to look for, not a limit on the text: "hello
// world", "work" and 3 finds "wor" at offset 6.
char* ZEM_Strnstr(const char* pText, const char* pPart, size_t uCount)
{
    if (pText == nullptr || pPart == nullptr)
    {
        return nullptr;
    }
    if (uCount == 0)
    {
        return const_cast<char*>(pText);
    }
    size_t uTextLen = std::strlen(pText);
    // The n bytes of the part never include its terminator: a text holds no
    // zero byte, and reading past the part would leave its storage.
    if (uCount > uTextLen || strnlen(pPart, uCount) < uCount)
    {
        return nullptr;
    }
    for (size_t i = 0; i + uCount <= uTextLen; ++i)
    {
        if (std::memcmp(pText + i, pPart, uCount) == 0)
        {
            return const_cast<char*>(pText + i);
        }
    }
    return nullptr;
}

char* ZEM_Strcpy(char* pDst, const char* pSrc)
{
    return std::strcpy(pDst, pSrc);
}

// A shorter source is padded with zeros up to uCount. A source of uCount bytes or more leaves no
// terminator, so the caller has to add one.
char* ZEM_Strncpy(char* pDst, const char* pSrc, size_t uCount)
{
    return std::strncpy(pDst, pSrc, uCount);
}

i64 ZEM_Strscpy(char* pDst, const char* pSrc, size_t uSize)
{
    if (pDst == nullptr || uSize == 0)
    {
        return ZEM_STRSCPY_TRUNCATED;
    }
    if (pSrc == nullptr)
    {
        pSrc = "";
    }
    // The source is read no further than the target can take.
    size_t uLen = strnlen(pSrc, uSize);
    // A length of uSize means there is no room for the terminator. With uSize 5, "hello" is stored
    // as "hell" and reported as truncated; with uSize 6 it fits and 5 is returned.
    if (uLen == uSize)
    {
        std::memmove(pDst, pSrc, uSize - 1);
        pDst[uSize - 1] = '\0';
        return ZEM_STRSCPY_TRUNCATED;
    }
    std::memmove(pDst, pSrc, uLen);
    pDst[uLen] = '\0';
    return (i64)uLen;
}

i64 ZEM_StrscpyPad(char* pDst, const char* pSrc, size_t uSize)
{
    i64 iRet = ZEM_Strscpy(pDst, pSrc, uSize);
    if (pDst != nullptr && uSize > 0)
    {
        // A negative result is taken as a full buffer, which leaves nothing to pad. For "abc" in 8
        // bytes, uUsed is 4 and bytes 4 to 7 are cleared.
        size_t uUsed = (iRet < 0 ? uSize - 1 : (size_t)iRet) + 1;
        std::memset(pDst + uUsed, 0, uSize - uUsed);
    }
    return iRet;
}

// The copy comes from malloc, so the caller releases it with free.
char* ZEM_Strdup(const char* pText)
{
    if (pText == nullptr)
    {
        return nullptr;
    }
    return strdup(pText);
}

char* ZEM_Strndup(const char* pText, size_t uCount)
{
    if (pText == nullptr)
    {
        return nullptr;
    }
    return strndup(pText, uCount);
}

void ZEM_ZeroMemory(void* pBuf, size_t uCount)
{
    if (pBuf != nullptr && uCount != 0)
    {
        std::memset(pBuf, 0, uCount);
    }
}

// Unlike ZEM_Atoi32, this does not clamp: the C library defines no result for a number out of
// range.
int ZEM_CRT_atoi(const char* pText) { return std::atoi(pText); }
char* ZEM_CRT_itoa(char* pBuf, int iValue, int iRadix) { return ZEM_Itoa(pBuf, iValue, iRadix); }
int ZEM_CRT_stricmp(const char* pA, const char* pB) { return strcasecmp(pA, pB); }
char* ZEM_CRT_strcat(char* pDst, const char* pSrc) { return std::strcat(pDst, pSrc); }
char* ZEM_CRT_strchr(const char* pText, int iChar) { return const_cast<char*>(std::strchr(pText, iChar)); }
int ZEM_CRT_strcmp(const char* pA, const char* pB) { return std::strcmp(pA, pB); }
char* ZEM_CRT_strcpy(char* pDst, const char* pSrc) { return std::strcpy(pDst, pSrc); }
size_t ZEM_CRT_strlen(const char* pText) { return std::strlen(pText); }
int ZEM_CRT_strnicmp(const char* pA, const char* pB, size_t uCount) { return strncasecmp(pA, pB, uCount); }
char* ZEM_CRT_strncpy(char* pDst, const char* pSrc, size_t uCount) { return std::strncpy(pDst, pSrc, uCount); }
char* ZEM_CRT_strrchr(const char* pText, int iChar) { return const_cast<char*>(std::strrchr(pText, iChar)); }
char* ZEM_CRT_strstr(const char* pText, const char* pPart) { return const_cast<char*>(std::strstr(pText, pPart)); }
