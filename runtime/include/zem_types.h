// Basic types and result conventions shared by every layer.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t  u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t   i8;
typedef int16_t  i16;
typedef int32_t  i32;
typedef int64_t  i64;

#ifndef BOOL_DEFINED_LANYX
#define BOOL_DEFINED_LANYX
typedef int BOOL;
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Pointer-sized word naming a system object (thread, library, queue, event).
typedef uintptr_t ZEM_HANDLE;
// Pointer-sized socket; ZEM_INVALID_SOCKET is all bits set.
typedef uintptr_t ZEM_SOCKET;
// Pointer-sized file handle; ZEM_INVALID_FILE is all bits set.
typedef uintptr_t ZEM_FILE;

#define ZEM_OK              0
#define ZEM_ERROR           (-1)
#define ZEM_INVALID_HANDLE  ((ZEM_HANDLE)0)
#define ZEM_INVALID_THREAD  ((ZEM_HANDLE)0)
#define ZEM_INVALID_SOCKET  ((ZEM_SOCKET)~(uintptr_t)0)
#define ZEM_INVALID_FILE    ((ZEM_FILE)~(uintptr_t)0)
#define ZEM_INFINITE        0xFFFFFFFFu
