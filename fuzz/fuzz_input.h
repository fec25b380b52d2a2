// Reads a fuzz input as control values followed by data, and cuts data into
// pseudo-random pieces steered by the input itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace LanyxFuzz {

class Input
{
public:
    Input(const uint8_t* pData, size_t uSize) : m_p(pData), m_n(uSize) {}

    // One control byte (0 once the input is used up).
    uint8_t Byte()
    {
        if (m_n == 0)
            return 0;
        --m_n;
        return *m_p++;
    }
    uint16_t Word() { return (uint16_t)(Byte() | (Byte() << 8)); }
    // Bytes up to the first cStop (not included, skipped) or at most uMax bytes.
    std::string Until(char cStop, size_t uMax)
    {
        size_t uScan = m_n < uMax ? m_n : uMax;
        const uint8_t* pStop = uScan > 0 ? (const uint8_t*)memchr(m_p, (uint8_t)cStop, uScan) : nullptr;
        size_t uLen = pStop != nullptr ? (size_t)(pStop - m_p) : uScan;
        std::string s((const char*)m_p, uLen);
        size_t uUsed = uLen + (pStop != nullptr ? 1 : 0);
        m_p += uUsed;
        m_n -= uUsed;
        return s;
    }
    std::string Rest() { std::string s((const char*)m_p, m_n); m_p += m_n; m_n = 0; return s; }
    size_t Left() const { return m_n; }

private:
    const uint8_t* m_p;
    size_t m_n;
};

// Piece lengths from a 16-bit seed: 1..uMax bytes, small pieces more often.
class Splitter
{
public:
    Splitter(uint16_t wSeed, size_t uMax) : m_x(wSeed * 2654435761u + 1), m_uMax(uMax ? uMax : 1) {}
    size_t Next()
    {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 17;
        m_x ^= m_x << 5;
        size_t uLimit = (m_x & 3) == 0 ? m_uMax : 16;
        return 1 + (m_x >> 8) % (uLimit < m_uMax ? uLimit : m_uMax);
    }

private:
    uint32_t m_x;
    size_t m_uMax;
};

} // namespace LanyxFuzz
