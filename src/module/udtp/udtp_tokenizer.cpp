// String tokenizer of the UDTP range lists.
#include "udtp/udtp_tokenizer.h"

#include <cstring>

namespace Ostrix {

CTokenizer::CTokenizer(std::string_view text, std::string_view delimiters)
{
    Reset(text, delimiters);
}

void CTokenizer::Reset(std::string_view text, std::string_view delimiters)
{
    m_dwPos = 0;
    m_strText.assign(text);
    m_Token = std::string_view();
    memset(m_byIsDelimiter, 0, sizeof(m_byIsDelimiter));
    for (char c : delimiters)
        m_byIsDelimiter[(u8)c] = 1;
    m_iOnly = delimiters.size() == 1 ? (u8)delimiters[0] : -1;
}

BOOL CTokenizer::NextToken()
{
    // Delimiters are told by one table look-up a byte; a token's end by one
    // delimiter (a range list's comma) is found by memchr.
    const char* p = m_strText.data();
    const size_t n = m_strText.size();
    size_t begin = m_dwPos;
    while (begin < n && m_byIsDelimiter[(u8)p[begin]])
        ++begin;
    if (begin >= n)
    {
        m_dwPos = (u32)n;
        return FALSE;
    }
    size_t end = begin + 1;
    if (m_iOnly >= 0)
    {
        const void* pEnd = memchr(p + end, m_iOnly, n - end);
        end = pEnd != nullptr ? (size_t)((const char*)pEnd - p) : n;
    }
    else
    {
        while (end < n && !m_byIsDelimiter[(u8)p[end]])
            ++end;
    }
    m_Token = std::string_view(p + begin, end - begin);
    m_dwPos = (u32)end;
    return TRUE;
}

} // namespace Ostrix
