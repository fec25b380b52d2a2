// LANYX_TEST_ASAN / LANYX_TEST_TSAN are defined when the address / thread sanitizer is built in;
// LiveHeapBytes reads the live heap either way.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define LANYX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LANYX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define LANYX_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LANYX_TEST_TSAN 1
#endif
#endif
#ifdef LANYX_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace LanyxTest {

// Heap bytes in use. The sanitizer's allocator keeps freed pages resident, so
// the live heap, not the resident size, shows what is still held.
inline size_t LiveHeapBytes()
{
#ifdef LANYX_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Resident size of this process in KiB (VmRSS).
inline size_t ResidentKiB()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

} // namespace LanyxTest
