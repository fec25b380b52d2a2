// Export and calling-convention macros of the library's public interface.
#pragma once

#if defined(__GNUC__)
#define LANYX_API __attribute__((visibility("default")))
#else
#define LANYX_API
#endif

#ifdef __cplusplus
#define LANYX_EXTERN_C extern "C"
#else
#define LANYX_EXTERN_C
#endif

#define LANYX_EXPORT LANYX_EXTERN_C LANYX_API
