// LANYX_TEST_ASAN is defined when the address sanitizer is built in; its allocator's counter comes with it.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define LANYX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LANYX_TEST_ASAN 1
#endif
#endif
#ifdef LANYX_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
