// Drives the HTTP request parser as a server connection does: pieces in, the
// host's queries on each finished request, reset, then the pipelined rest.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <sanitizer/asan_interface.h>

#include "fuzz_input.h"
#include "http/http_request_parser.h"
#include "pellum_memory_text.h"

namespace LanyxFuzz {

// Every byte of [p, p + n) must be readable: the first one that is not is
// read, so that the sanitizer reports it.
inline void TouchBytes(const void* p, size_t n)
{
    if (p == nullptr || n == 0)
        return;
    if (const void* pBad = __asan_region_is_poisoned(const_cast<void*>(p), n))
    {
        volatile u8 by = *(const volatile u8*)pBad;
        (void)by;
    }
}

inline BOOL CountEvent(u8* pData, u32 dwLen, u32 dwStatus, void* pUser)
{
    // The data is valid only during the call.
    TouchBytes(pData, dwLen);
    ++*(u32*)pUser;
    return TRUE;
}

// What the host asks of a finished request.
inline void QueryRequest(Ostrix::CHTTPClientReqParse& parser)
{
    NET_HTTPSERVER_GENERAL_INFO stInfo;
    parser.GetGeneralInfo(&stInfo);
    NET_HTTPSERVER_GENERAL_INFO_V2 stInfo2;
    parser.GetGeneralInfo(&stInfo2);
    char szValue[256];
    parser.GetValueByContentName("Host", 4, szValue, sizeof(szValue));
    parser.GetValueByContentName("boundary", 8, szValue, 8);
    parser.GetMethod();
    if (parser.IsMimProtocol())
    {
        u32 dwCount = parser.GetMimeCount();
        static NET_HTTPSERVER_MIME_UNIT_EX stEx[8];
        static NET_HTTPSERVER_MIME_UNIT stUnit[8];
        parser.GetMimeContentEx(stEx, sizeof(stEx), FALSE);
        parser.GetMimeContentEx(stEx, sizeof(stEx[0]) * (dwCount % 8 + 1), TRUE);
        parser.GetMimeCount(stUnit, sizeof(stUnit), TRUE);
        parser.GetMimeCount(stUnit, sizeof(stUnit[0]), FALSE);
    }
}

// Feeds sData in pieces of nextLen(position) bytes; after each finished
// request the host's queries run, the parser resets and the kept bytes are fed.
template <class NextLen>
inline void DriveParser(Ostrix::CHTTPClientReqParse& parser, const std::string& sData, NextLen&& nextLen)
{
    size_t uPos = 0;
    int iRequests = 0;
    while (uPos < sData.size() && iRequests < 64)
    {
        size_t uLen = nextLen(uPos);
        if (uLen > sData.size() - uPos)
            uLen = sData.size() - uPos;
        if (!parser.WriteData((const u8*)sData.data() + uPos, (u32)uLen, 0))
            return;
        uPos += uLen;
        while (parser.CanSendData() && iRequests < 64)
        {
            ++iRequests;
            QueryRequest(parser);
            parser.Reset();
            if (!parser.FeedPending())
                return;
        }
    }
}

inline void DriveParser(Ostrix::CHTTPClientReqParse& parser, const std::string& sData, Splitter& split)
{
    DriveParser(parser, sData, [&split](size_t) { return split.Next(); });
}

// A trickling peer's pieces where a cut can change the parser's path (the
// windows added, in order), and the bytes up to the next window in one piece.
// Its own code is left out of the coverage: its loops' counts are not the
// parser's features.
class WindowSplitter
{
public:
    explicit WindowSplitter(Splitter& split) : m_split(split) {}

    // Windows past the first 256 make one window to the end.
    __attribute__((no_sanitize("coverage"))) void Add(size_t uFrom, size_t uTo)
    {
        if (m_uCount > 0 && uFrom <= m_stWin[m_uCount - 1].uTo)
        {
            if (uTo > m_stWin[m_uCount - 1].uTo)
                m_stWin[m_uCount - 1].uTo = uTo;
            return;
        }
        if (m_uCount == kMax)
        {
            m_stWin[kMax - 1].uTo = (size_t)-1;
            return;
        }
        m_stWin[m_uCount++] = {uFrom, uTo};
    }

    __attribute__((no_sanitize("coverage"))) size_t Next(size_t uPos)
    {
        while (m_uAt < m_uCount && m_stWin[m_uAt].uTo <= uPos)
            ++m_uAt;
        if (m_uAt == m_uCount)
            return (size_t)-1;
        if (uPos >= m_stWin[m_uAt].uFrom)
            return m_split.Next();
        return m_stWin[m_uAt].uFrom - uPos;
    }

private:
    static const size_t kMax = 256;
    struct Window
    {
        size_t uFrom;
        size_t uTo;
    };
    Splitter& m_split;
    Window m_stWin[kMax];
    size_t m_uCount = 0;
    size_t m_uAt = 0;
};

// A trickling peer's pieces where a cut can change the parser's path: near a
// CR or LF (a head's end across pieces, blank lines before a request, chunk
// lines, multipart delimiters), near the head's size limit and near the end of
// a body of known length; elsewhere the bytes up to the next such place in one
// piece. Left out of the coverage: its loop counts are not the parser's.
class HeadTrickle
{
public:
    HeadTrickle(Ostrix::CHTTPClientReqParse& parser, const std::string& sData, Splitter& split)
        : m_parser(parser), m_sData(sData), m_split(split)
    {
    }

    __attribute__((no_sanitize("coverage"))) size_t Next(size_t uPos)
    {
        const size_t uNear = 4;
        const char* p = m_sData.data();
        for (size_t i = uPos > uNear ? uPos - uNear : 0; i < uPos; ++i)
        {
            if (p[i] == '\r' || p[i] == '\n')
                return m_split.Next();
        }
        size_t uNext = uPos;
        while (uNext < m_sData.size() && p[uNext] != '\r' && p[uNext] != '\n')
            ++uNext;
        if (uNext - uPos <= uNear)
            return m_split.Next();
        size_t uLen = uNext - uPos - uNear;
        if (m_parser.IsHeadEmpty() || m_parser.IsHeadPartial())
        {
            // Small pieces over the last bytes a head may hold.
            const size_t uHeld = m_parser.GetHeadLen();
            if (uHeld + uLen + uNear >= HTTP_REQ_HEAD_SIZE)
                uLen = uHeld + 2 * uNear < HTTP_REQ_HEAD_SIZE ? HTTP_REQ_HEAD_SIZE - 2 * uNear - uHeld : m_split.Next();
            return uLen;
        }
        // Small pieces over a body's last bytes and across its end.
        const i32 iLeft = m_parser.GetBodyLeft();
        if (iLeft > 0)
        {
            if ((size_t)iLeft <= uNear)
                return m_split.Next();
            if (uLen + uNear > (size_t)iLeft)
                uLen = (size_t)iLeft - uNear;
        }
        return uLen;
    }

private:
    Ostrix::CHTTPClientReqParse& m_parser;
    const std::string& m_sData;
    Splitter& m_split;
};

} // namespace LanyxFuzz
