// Splits a text at any of a set of delimiter characters (range lists).
#pragma once

#include <string>

#include "zem_types.h"

namespace Ostrix {

class CTokenizer
{
public:
    CTokenizer(const std::string& strText, const std::string& strDelimiters);
    virtual ~CTokenizer() = default;

    void Reset(const std::string& strText, const std::string& strDelimiters);
    // The next run of non-delimiters; FALSE when none is left.
    BOOL NextToken();
    const std::string& GetToken() const { return m_strToken; }

private:
    u32         m_dwPos;
    std::string m_strText;
    std::string m_strToken;
    std::string m_strDelimiters;
};

} // namespace Ostrix
