// System error code (Windows numbering) and the runtime's diagnostics output.
#pragma once

#include "zem_types.h"

// Windows-numbered codes the runtime reports in the system error.
#define ZEM_ERR_SUCCESS             0u
#define ZEM_ERR_FILE_NOT_FOUND      2u
#define ZEM_ERR_PATH_NOT_FOUND      3u
#define ZEM_ERR_TOO_MANY_OPEN_FILES 4u
#define ZEM_ERR_ACCESS_DENIED       5u
#define ZEM_ERR_INVALID_HANDLE      6u
#define ZEM_ERR_NOT_ENOUGH_MEMORY   8u
#define ZEM_ERR_WRITE_PROTECT       19u
#define ZEM_ERR_GEN_FAILURE         31u
#define ZEM_ERR_HANDLE_EOF          38u
#define ZEM_ERR_NOT_SUPPORTED       50u
#define ZEM_ERR_FILE_EXISTS         80u
#define ZEM_ERR_INVALID_PARAMETER   87u
#define ZEM_ERR_BROKEN_PIPE         109u
#define ZEM_ERR_DISK_FULL           112u
#define ZEM_ERR_DIR_NOT_EMPTY       145u
#define ZEM_ERR_BUSY                170u
#define ZEM_ERR_ALREADY_EXISTS      183u
#define ZEM_ERR_FILENAME_TOO_LONG   206u
#define ZEM_ERR_OPERATION_ABORTED   995u
#define ZEM_ERR_IO_PENDING          997u
#define ZEM_ERR_IO_DEVICE           1117u

#define ZEM_WSAEINTR                10004u
#define ZEM_WSAEBADF                10009u
#define ZEM_WSAEACCES               10013u
#define ZEM_WSAEFAULT               10014u
#define ZEM_WSAEINVAL               10022u
#define ZEM_WSAEMFILE               10024u
#define ZEM_WSAEWOULDBLOCK          10035u
#define ZEM_WSAEINPROGRESS          10036u
#define ZEM_WSAEALREADY             10037u
#define ZEM_WSAENOTSOCK             10038u
#define ZEM_WSAEDESTADDRREQ         10039u
#define ZEM_WSAEMSGSIZE             10040u
#define ZEM_WSAEPROTOTYPE           10041u
#define ZEM_WSAENOPROTOOPT          10042u
#define ZEM_WSAEPROTONOSUPPORT      10043u
#define ZEM_WSAESOCKTNOSUPPORT      10044u
#define ZEM_WSAEOPNOTSUPP           10045u
#define ZEM_WSAEPFNOSUPPORT         10046u
#define ZEM_WSAEAFNOSUPPORT         10047u
#define ZEM_WSAEADDRINUSE           10048u
#define ZEM_WSAEADDRNOTAVAIL        10049u
#define ZEM_WSAENETDOWN             10050u
#define ZEM_WSAENETUNREACH          10051u
#define ZEM_WSAENETRESET            10052u
#define ZEM_WSAECONNABORTED         10053u
#define ZEM_WSAECONNRESET           10054u
#define ZEM_WSAENOBUFS              10055u
#define ZEM_WSAEISCONN              10056u
#define ZEM_WSAENOTCONN             10057u
#define ZEM_WSAESHUTDOWN            10058u
#define ZEM_WSAETIMEDOUT            10060u
#define ZEM_WSAECONNREFUSED         10061u
#define ZEM_WSAENAMETOOLONG         10063u
#define ZEM_WSAEHOSTDOWN            10064u
#define ZEM_WSAEHOSTUNREACH         10065u
#define ZEM_WSAHOST_NOT_FOUND       11001u

// An errno without a Windows counterpart is reported as this bit (the
// application-defined bit of Windows error codes) or'ed with the errno.
#define ZEM_ERR_ERRNO_BASE          0x20000000u

// The calling thread's system error (Windows numbering).
u32 ZEM_GetSystemLastError();
void ZEM_SetSystemLastError(u32 dwError);

// The runtime's own error code: never set, always 0.
u32 ZEM_GetLastError();
// Accepted and dropped; returns 0.
i32 ZEM_SetLastError(u32 dwError);

// errno -> Windows code, for socket, thread and general calls
// (EACCES -> 10013, EBADF -> 10038, EINVAL -> 10022). errno 0 gives 0.
u32 ZEM_TranslateErrno(int iErrno);
// errno -> Windows code after a failed file or directory call
// (EACCES/EPERM -> 5, EBADF -> 6, EINVAL -> 87, the rest as ZEM_TranslateErrno).
u32 ZEM_TranslateFileErrno(int iErrno);
// Stores the translation in the calling thread's system error.
void ZEM_SetSystemLastErrorFromErrno(int iErrno);
void ZEM_SetSystemLastErrorFromFileErrno(int iErrno);

// Runtime diagnostics: printf-style, written to stderr only when the
// environment variable QZLANYX_DEBUG is set; dropped otherwise.
void ZEM_DebugOutput(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// TRUE when QZLANYX_DEBUG is set.
BOOL ZEM_DebugOutputEnabled();
