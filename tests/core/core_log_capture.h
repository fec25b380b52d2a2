// Log hook for core tests: keeps every line the core writes so a test can
// count the lines holding a given text.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zem_types.h"

namespace CoreLogCapture {

inline std::mutex g_LogMutex;
inline std::vector<std::string> g_Lines;

// Log hook: keeps the line.
inline void CaptureLog(i32, const char*, i32, const char* pText)
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    g_Lines.emplace_back(pText);
}

// Lines kept so far that hold pPart.
inline size_t CountLines(const char* pPart)
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    size_t n = 0;
    for (const auto& s : g_Lines)
        n += s.find(pPart) != std::string::npos;
    return n;
}

inline void ClearLines()
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    g_Lines.clear();
}

} // namespace CoreLogCapture
