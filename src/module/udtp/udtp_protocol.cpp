// UDTP wire format.
#include "udtp/udtp_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "udtp/udtp_tokenizer.h"

namespace Ostrix {

// The first CR or LF at or after begin (begin <= the text's size), or npos:
// two byte searches, the second only up to where the first stopped.
static size_t LineEnd(std::string_view text, size_t begin)
{
    const char* p = text.data() + begin;
    const size_t n = text.size() - begin;
    const char* pCr = n > 0 ? (const char*)memchr(p, '\r', n) : nullptr;
    const size_t uUpTo = pCr != nullptr ? (size_t)(pCr - p) : n;
    const char* pLf = uUpTo > 0 ? (const char*)memchr(p, '\n', uUpTo) : nullptr;
    if (pLf != nullptr)
        return begin + (size_t)(pLf - p);
    return pCr != nullptr ? begin + uUpTo : std::string_view::npos;
}

BOOL UdtpHeaderValue(std::string_view text, std::string_view name, std::string* pValue)
{
    size_t pos = text.find(name);
    if (pos == std::string_view::npos)
        return FALSE;
    size_t begin = pos + name.size();
    size_t end = LineEnd(text, begin);
    if (end == std::string_view::npos)
        return FALSE;
    if (pValue != nullptr)
        pValue->assign(text.substr(begin, end - begin));
    return TRUE;
}

// Leading decimal number of a text ("%d"): FALSE when there is none.
static BOOL ReadInt(std::string_view s, size_t* pPos, long long* pValue)
{
    size_t i = *pPos;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    size_t start = i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    size_t digits = i;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    {
        if (v < 100000000000LL)
            v = v * 10 + (s[i] - '0');
        ++i;
    }
    if (i == digits)
        return FALSE;
    *pValue = s[start] == '-' ? -v : v;
    *pPos = i;
    return TRUE;
}

BOOL UdtpReadSeq(std::string_view text, i32* piSeq)
{
    std::string v;
    if (!UdtpHeaderValue(text, UDTP_HDR_CSEQ, &v))
        return FALSE;
    size_t pos = 0;
    long long n = 0;
    if (!ReadInt(v, &pos, &n) || n < INT32_MIN || n > INT32_MAX)
        return FALSE;
    *piSeq = (i32)n;
    return TRUE;
}

void UdtpReadTimeout(std::string_view text, u32* pdwWaitMs, u32* pdwWaits)
{
    std::string v;
    if (!UdtpHeaderValue(text, UDTP_HDR_TIMEOUT, &v))
        return;
    size_t pos = 0;
    long long ms = 0, n = 0;
    if (!ReadInt(v, &pos, &ms))
        return;
    if (ms >= 0)
        *pdwWaitMs = (u32)std::min<long long>(ms, UDTP_WAIT_MS_MAX);
    if (pos < v.size() && v[pos] == '*')
    {
        ++pos;
        if (ReadInt(v, &pos, &n) && n >= 0)
            *pdwWaits = (u32)std::min<long long>(n, UDTP_WAITS_MAX);
    }
}

BOOL UdtpContainsRecvAll(std::string_view text)
{
    return text.find(UDTP_RECV_ALL) != std::string_view::npos;
}

namespace {

// Ranges already listed, found in constant time (a datagram may list
// thousands): an open-addressed table of places in the list, kept at most
// half full and made again at twice the size when it would be fuller.
class CRangeIndex
{
public:
    explicit CRangeIndex(std::vector<RangeContent>* pList) : m_pList(pList) { Rebuild(pList->size() + 16); }

    // FALSE when the range is listed already; otherwise it is appended.
    BOOL Add(const RangeContent& r)
    {
        if ((m_pList->size() + 1) * 2 > m_Slots.size())
            Rebuild(m_pList->size() + 1);
        u32* pSlot = Find(r);
        if (*pSlot != 0)
            return FALSE;
        m_pList->push_back(r);
        *pSlot = (u32)m_pList->size();
        return TRUE;
    }

private:
    static size_t Hash(const RangeContent& r)
    {
        u64 h = ((u64)r.dwBegin << 32 | r.dwEnd) ^ ((u64)(u32)r.iSeq * 0x9E3779B97F4A7C15ull);
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return (size_t)(h ^ (h >> 31));
    }

    // The slot holding the range, or the empty slot where it goes.
    u32* Find(const RangeContent& r)
    {
        size_t uMask = m_Slots.size() - 1;
        for (size_t i = Hash(r) & uMask;; i = (i + 1) & uMask)
        {
            u32 dwPlace = m_Slots[i];
            if (dwPlace == 0)
                return &m_Slots[i];
            const RangeContent& o = (*m_pList)[dwPlace - 1];
            if (o.iSeq == r.iSeq && o.dwBegin == r.dwBegin && o.dwEnd == r.dwEnd)
                return &m_Slots[i];
        }
    }

    void Rebuild(size_t uCount)
    {
        size_t uSize = 32;
        while (uSize < uCount * 2)
            uSize <<= 1;
        m_Slots.assign(uSize, 0);
        for (size_t i = 0; i < m_pList->size(); ++i)
        {
            u32* pSlot = Find((*m_pList)[i]);
            if (*pSlot == 0)
                *pSlot = (u32)(i + 1);
        }
    }

    std::vector<RangeContent>* m_pList;
    std::vector<u32> m_Slots;  // place in the list + 1; 0: empty
};

} // namespace

void UdtpParseRanges(std::string_view value, i32 iSeq, std::vector<RangeContent>* pRanges)
{
    CRangeIndex seen(pRanges);
    CTokenizer tok(value, ",");
    while (tok.NextToken())
    {
        std::string_view t = tok.GetToken();
        size_t a = t.find_first_not_of(' ');
        if (a == std::string_view::npos)
            continue;
        size_t b = t.find_last_not_of(' ');
        t = t.substr(a, b - a + 1);
        size_t pos = 0;
        long long begin = 0, end = 0;
        // "-N" starts at 0.
        if (t[0] != '-' && !ReadInt(t, &pos, &begin))
            continue;
        if (pos < t.size() && t[pos] == '-')
        {
            ++pos;
            if (!ReadInt(t, &pos, &end))
                end = 0;
        }
        // Values outside the 32-bit offsets stand for "to the end".
        RangeContent r;
        r.iSeq = iSeq;
        r.dwBegin = begin < 0 ? 0 : (begin > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (u32)begin);
        r.dwEnd = end < 0 || end > 0xFFFFFFFFLL ? 0 : (u32)end;
        seen.Add(r);
    }
}

BOOL UdtpNormaliseRange(RangeContent* pRange, u32 dwLength)
{
    if (dwLength == 0)
        return FALSE;
    if (pRange->dwEnd == 0 || pRange->dwEnd >= dwLength)
        pRange->dwEnd = dwLength - 1;
    return pRange->dwEnd >= pRange->dwBegin;
}

void UdtpNormaliseRanges(std::vector<RangeContent>* pRanges, u32 dwLength, i32 iSeq, std::vector<RangeContent>* pDropped)
{
    if (pRanges->empty() && dwLength > 0)
    {
        pRanges->push_back(RangeContent{iSeq, 0, dwLength - 1, std::string()});
        return;
    }
    // The kept ranges move up in place, in their order.
    size_t uKept = 0;
    for (size_t i = 0; i < pRanges->size(); ++i)
    {
        RangeContent& r = (*pRanges)[i];
        if (UdtpNormaliseRange(&r, dwLength))
        {
            if (uKept != i)
                (*pRanges)[uKept] = std::move(r);
            ++uKept;
        }
        else if (pDropped != nullptr)
        {
            pDropped->push_back(r);
        }
    }
    pRanges->resize(uKept);
}

std::string UdtpTaskKey(const std::string& strPeerIP, u32 dwPeerPort, const std::string& strSession)
{
    return strPeerIP + ":" + std::to_string(dwPeerPort) + ":" + strSession;
}

const char* UdtpContentType(std::string_view content)
{
    static const struct
    {
        const char* pSuffix;
        const char* pType;
    } kTypes[] = {
        {".jpeg", "image/jpeg"},     {".jpg", "image/jpeg"},       {".png", "image/png"},
        {".bmp", "application/x-bmp"}, {".mp4", "video/mpeg4"},     {".mpeg", "video/mpg"},
        {".mpg", "video/mpg"},       {".txt", "text/plain"},       {".xml", "application/xml"},
        {".json", "application/json"}, {".pdf", "application/pdf"},
    };
    size_t dot = content.find('.');
    if (dot != std::string_view::npos)
    {
        std::string_view suffix = content.substr(dot);
        for (const auto& t : kTypes)
        {
            if (suffix == t.pSuffix)
                return t.pType;
        }
    }
    return "application/octet-stream";
}

static const char kHeadFormat[] = "UDTP/1.0 200 OK\r\nSession: %s\r\nCSeq: %d\r\nContent-Range: bytes %d-%d/%d\r\n"
                                  "Content-Type: %s\r\n";

BOOL UdtpFormatHead(const std::string& strSession, i32 iSeq, u32 dwFirst, u32 dwLast, u32 dwLength,
                    const char* pContentType, std::string* pHead)
{
    char szHead[UDTP_HEAD_MAX + 1];
    int n = snprintf(szHead, sizeof(szHead), kHeadFormat, strSession.c_str(), iSeq, (i32)dwFirst, (i32)dwLast,
                     (i32)dwLength, pContentType);
    if (n < 0 || n > UDTP_HEAD_MAX)
        return FALSE;
    pHead->assign(szHead, (size_t)n);
    return TRUE;
}

BOOL UdtpSessionFits(const std::string& strSession)
{
    // The widest head: every number at its longest, the longest content type.
    std::string head;
    return UdtpFormatHead(strSession, INT32_MIN, 0x80000000u, 0x80000000u, 0x80000000u, "application/octet-stream",
                          &head);
}

} // namespace Ostrix
