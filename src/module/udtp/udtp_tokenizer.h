// Splits a text at any of a set of delimiter characters (range lists).
#pragma once

#include <string>
#include <string_view>

#include "zem_types.h"

namespace Ostrix {

class CTokenizer
{
public:
    CTokenizer(std::string_view text, std::string_view delimiters);
    virtual ~CTokenizer() = default;
    CTokenizer(const CTokenizer&) = delete;
    CTokenizer& operator=(const CTokenizer&) = delete;

    void Reset(std::string_view text, std::string_view delimiters);
    // The next run of non-delimiters; FALSE when none is left.
    BOOL NextToken();
    // The current token, a view into the tokenizer's own copy of the text:
    // valid until the next Reset.
    std::string_view GetToken() const { return m_Token; }

private:
    u32              m_dwPos;
    std::string      m_strText;
    std::string_view m_Token;
    i32              m_iOnly;          // the one delimiter byte, or -1 when there are several or none
    u8               m_byIsDelimiter[256];
};

} // namespace Ostrix
