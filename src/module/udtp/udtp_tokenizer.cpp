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
    m_strToken.clear();
}

BOOL CTokenizer::NextToken()
{
    size_t begin = m_strText.find_first_not_of(m_strDelimiters, m_dwPos);
    if (begin == std::string::npos)
    {
        m_dwPos = (u32)m_strText.size();
        return FALSE;
    }
    size_t end = m_strText.find_first_of(m_strDelimiters, begin);
    if (end == std::string::npos)
        end = m_strText.size();
    m_strToken = m_strText.substr(begin, end - begin);
    m_dwPos = (u32)end;
    return TRUE;
}

} // namespace Ostrix
