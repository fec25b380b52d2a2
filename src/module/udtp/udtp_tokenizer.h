// Splits a text at any of a set of delimiter characters (range lists).
#pragma once

#include <string>
#include <string_view>

#include "zem_types.h"

namespace Ostrix {

class CTokenizer
{
public:
    CTokenizer(const std::string& strText, const std::string& strDelimiters);
    virtual ~CTokenizer() = default;
    CTokenizer(const CTokenizer&) = delete;
    CTokenizer& operator=(const CTokenizer&) = delete;

    void Reset(const std::string& strText, const std::string& strDelimiters);
    // The next run of non-delimiters; FALSE when none is left.
    BOOL NextToken();
    // The current token, a view into the tokenizer's own copy of the text:
    // valid until the next Reset.
    std::string_view GetToken() const { return m_Token; }

private:
    u32              m_dwPos;
    std::string      m_strText;
    std::string_view m_Token;
    std::string      m_strDelimiters;
};

} // namespace Ostrix
