// String tokenizer of the UDTP range lists.
#include "udtp/udtp_tokenizer.h"

namespace Ostrix {

CTokenizer::CTokenizer(const std::string& strText, const std::string& strDelimiters)
{
    Reset(strText, strDelimiters);
}

void CTokenizer::Reset(const std::string& strText, const std::string& strDelimiters)
{
    m_dwPos = 0;
    m_strText = strText;
    m_strDelimiters = strDelimiters;
    m_Token = std::string_view();
}

BOOL CTokenizer::NextToken()
{
    // One delimiter (a range list's comma) is found by the character searches,
    // without a look-up in the delimiter set per byte.
    const bool bOne = m_strDelimiters.size() == 1;
    size_t begin = bOne ? m_strText.find_first_not_of(m_strDelimiters[0], m_dwPos)
                        : m_strText.find_first_not_of(m_strDelimiters, m_dwPos);
    if (begin == std::string::npos)
    {
        m_dwPos = (u32)m_strText.size();
        return FALSE;
    }
    size_t end = bOne ? m_strText.find(m_strDelimiters[0], begin) : m_strText.find_first_of(m_strDelimiters, begin);
    if (end == std::string::npos)
        end = m_strText.size();
    m_Token = std::string_view(m_strText.data() + begin, end - begin);
    m_dwPos = (u32)end;
    return TRUE;
}

} // namespace Ostrix
