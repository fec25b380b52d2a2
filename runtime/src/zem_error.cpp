// The thread's system error in Windows numbering, errno translation and the
// runtime's diagnostics output.
#include "zem_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{

// A thread starts at 0 and sees only its own errors, so a failure has to be read on the thread
// that made the call.
thread_local u32 t_dwSystemError = 0;

struct ErrnoMap
{
    int iErrno;
    u32 dwCode;
};

// Searched from the top, the first match wins. Where an errno can concern sockets and files alike,
// the socket code stands here: EBADF gives ZEM_WSAENOTSOCK. Several values share one code (EPIPE
// and ECONNRESET), so a code cannot be turned back into its errno.
const ErrnoMap g_astErrnoMap[] = {
    {EAGAIN, ZEM_WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, ZEM_WSAEWOULDBLOCK},
#endif
    {EINPROGRESS, ZEM_WSAEWOULDBLOCK},
    {EALREADY, ZEM_WSAEALREADY},
    {ECONNRESET, ZEM_WSAECONNRESET},
    {EPIPE, ZEM_WSAECONNRESET},
    {ETIMEDOUT, ZEM_WSAETIMEDOUT},
    {ECONNREFUSED, ZEM_WSAECONNREFUSED},
    {EADDRINUSE, ZEM_WSAEADDRINUSE},
    {EADDRNOTAVAIL, ZEM_WSAEADDRNOTAVAIL},
    {ENETDOWN, ZEM_WSAENETDOWN},
    {ENETUNREACH, ZEM_WSAENETUNREACH},
    {ENETRESET, ZEM_WSAENETRESET},
    {EHOSTDOWN, ZEM_WSAEHOSTDOWN},
    {EHOSTUNREACH, ZEM_WSAEHOSTUNREACH},
    {ECONNABORTED, ZEM_WSAECONNABORTED},
    {ENOTCONN, ZEM_WSAENOTCONN},
    {EISCONN, ZEM_WSAEISCONN},
    {ESHUTDOWN, ZEM_WSAESHUTDOWN},
    {ENOTSOCK, ZEM_WSAENOTSOCK},
    {EBADF, ZEM_WSAENOTSOCK},
    {EINVAL, ZEM_WSAEINVAL},
    {EMSGSIZE, ZEM_WSAEMSGSIZE},
    {ENOBUFS, ZEM_WSAENOBUFS},
    {EINTR, ZEM_WSAEINTR},
    {EACCES, ZEM_WSAEACCES},
    {EPERM, ZEM_WSAEACCES},
    {EFAULT, ZEM_WSAEFAULT},
    {EMFILE, ZEM_WSAEMFILE},
    {ENFILE, ZEM_WSAEMFILE},
    {EDESTADDRREQ, ZEM_WSAEDESTADDRREQ},
    {EPROTOTYPE, ZEM_WSAEPROTOTYPE},
    {ENOPROTOOPT, ZEM_WSAENOPROTOOPT},
    {EPROTONOSUPPORT, ZEM_WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, ZEM_WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, ZEM_WSAEOPNOTSUPP},
    {EPFNOSUPPORT, ZEM_WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, ZEM_WSAEAFNOSUPPORT},
    {ECANCELED, ZEM_ERR_OPERATION_ABORTED},
    {ENOMEM, ZEM_ERR_NOT_ENOUGH_MEMORY},
    {ENOSYS, ZEM_ERR_NOT_SUPPORTED},
    {ENOENT, ZEM_ERR_FILE_NOT_FOUND},
    {ENOTDIR, ZEM_ERR_PATH_NOT_FOUND},
    {EEXIST, ZEM_ERR_FILE_EXISTS},
    {ENOSPC, ZEM_ERR_DISK_FULL},
    {EDQUOT, ZEM_ERR_DISK_FULL},
    {ENAMETOOLONG, ZEM_ERR_FILENAME_TOO_LONG},
    {ENOTEMPTY, ZEM_ERR_DIR_NOT_EMPTY},
    {EROFS, ZEM_ERR_WRITE_PROTECT},
    {EBUSY, ZEM_ERR_BUSY},
    {EISDIR, ZEM_ERR_ACCESS_DENIED},
    {EIO, ZEM_ERR_IO_DEVICE},
};

} // namespace

u32 ZEM_GetSystemLastError()
{
    return t_dwSystemError;
}

void ZEM_SetSystemLastError(u32 dwError)
{
    t_dwSystemError = dwError;
}

u32 ZEM_GetLastError()
{
    return 0;
}

i32 ZEM_SetLastError(u32 dwError)
{
    (void)dwError;
    return ZEM_OK;
}

u32 ZEM_TranslateErrno(int iErrno)
{
    if (iErrno == 0)
    {
        return ZEM_ERR_SUCCESS;
    }
    for (const ErrnoMap& rMap : g_astErrnoMap)
    {
        if (rMap.iErrno == iErrno)
        {
            return rMap.dwCode;
        }
    }
    // An errno without a row keeps its number in the low 16 bits: ERANGE, 34 on Linux, becomes
    // ZEM_ERR_ERRNO_BASE | 0x22.
    return ZEM_ERR_ERRNO_BASE | (static_cast<u32>(iErrno) & 0xFFFFu);
}

// Settles the values that mean something else for files, then falls back on the shared table:
// EACCES gives ZEM_ERR_ACCESS_DENIED here but ZEM_WSAEACCES there, while ENOENT gives the same
// code through both.
u32 ZEM_TranslateFileErrno(int iErrno)
{
    switch (iErrno)
    {
    case EACCES:
    case EPERM:
        return ZEM_ERR_ACCESS_DENIED;
    case EBADF:
        return ZEM_ERR_INVALID_HANDLE;
    case EINVAL:
        return ZEM_ERR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
        return ZEM_ERR_TOO_MANY_OPEN_FILES;
    // The table has no row for ELOOP; without this case it would come out as a bare errno number.
    case ELOOP:
        return ZEM_ERR_PATH_NOT_FOUND;
    default:
        return ZEM_TranslateErrno(iErrno);
    }
}

void ZEM_SetSystemLastErrorFromErrno(int iErrno)
{
    t_dwSystemError = ZEM_TranslateErrno(iErrno);
}

void ZEM_SetSystemLastErrorFromFileErrno(int iErrno)
{
    t_dwSystemError = ZEM_TranslateFileErrno(iErrno);
}

BOOL ZEM_DebugOutputEnabled()
{
    // Presence alone counts: the variable switches output on even when it is empty or "0". It is
    // looked up at every call.
    return std::getenv("QZLANYX_DEBUG") != nullptr ? TRUE : FALSE;
}

void ZEM_DebugOutput(const char* fmt, ...)
{
    if (fmt == nullptr || !ZEM_DebugOutputEnabled())
    {
        return;
    }
    // Writing to stderr may change errno. Restoring it lets a caller log a failure first and
    // translate errno afterwards.
    int iSavedErrno = errno;
    char szBuf[5120];
    va_list args;
    va_start(args, fmt);
    int iLen = std::vsnprintf(szBuf, sizeof(szBuf), fmt, args);
    va_end(args);
    if (iLen > 0)
    {
        // vsnprintf returns the length the full text needs. For 6000 characters the buffer holds
        // 5119 and the terminator, so 5119 are written and the rest is cut.
        size_t uLen = static_cast<size_t>(iLen) < sizeof(szBuf) ? static_cast<size_t>(iLen) : sizeof(szBuf) - 1;
        std::fwrite(szBuf, 1, uLen, stderr);
        std::fflush(stderr);
    }
    errno = iSavedErrno;
}
