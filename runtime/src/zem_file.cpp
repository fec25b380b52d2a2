// Files and directories over POSIX calls.
#include "zem_file.h"
#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_string.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

// End of a directory listing (Windows numbering).
#define ZEM_ERR_NO_MORE_FILES 18u
#define ZEM_ERR_INSUFFICIENT_BUFFER_RT 122u

// Made by ZEM_OpenDir and owned by its caller until ZEM_CloseDir frees it. The listing runs one
// entry ahead only at the start: the open fetches the first entry into stLast, and bPending makes
// the first ZEM_ReadDir return it instead of advancing.
struct ZEM_DIR_T
{
    DIR*            pDir;        // NULL before the search starts
    char*           pPattern;    // the directory path, with its separator
    ZEM_DIR_ENTRY_T stLast;      // entry found last
    BOOL            bPending;    // the entry found at the open is not handed out yet
};

namespace
{

// Files created with "delete when the last handle closes", by descriptor.
zem::zem_cs_mutex& DeleteOnCloseMutex()
{
    static zem::zem_cs_mutex* s_pMutex = new zem::zem_cs_mutex;
    return *s_pMutex;
}
// Guarded by DeleteOnCloseMutex(). An entry must not outlive its descriptor: the system reuses
// descriptor numbers, and a stale entry would delete its path when an unrelated file is closed.
std::unordered_map<int, std::string> g_mapDeleteOnClose;

// The handle is the descriptor number itself, not a pointer to anything, so it needs no allocation
// and no release of its own.
inline int Fd(ZEM_FILE h)
{
    return (int)(intptr_t)h;
}

// Reads errno, so it has to run before any other call that could change it. It returns ZEM_ERROR
// so that a caller can fail in one statement.
inline i32 FailFile()
{
    ZEM_SetSystemLastErrorFromFileErrno(errno);
    return ZEM_ERROR;
}

inline ZEM_TIME_T ToTime(const statx_timestamp& ts)
{
    // Microseconds since the Unix epoch, with the rest of the nanoseconds cut off: 2 s and 1999 ns
    // give 2000001.
    return (ZEM_TIME_T)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// One write bit for owner, group or others is enough for "writable": 0644 is writable, 0444
// read-only. This describes the mode bits, not what the calling user may do. The name after the
// last '/' decides "hidden": "/tmp/.cfg" is, while "." and ".." are not.
u32 Protection(mode_t mode, const char* pName)
{
    u32 prot = (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? ZEM_FPROT_WRITABLE : ZEM_FPROT_READONLY;
    if (pName != NULL)
    {
        const char* base = strrchr(pName, '/');
        base = base ? base + 1 : pName;
        if (base[0] == '.' && strcmp(base, ".") != 0 && strcmp(base, "..") != 0)
            prot |= ZEM_FPROT_HIDDEN;
    }
    return prot;
}

void FillTimes(const struct statx& stx, ZEM_FILESTAT_T* pStat)
{
    pStat->tAccessTime = ToTime(stx.stx_atime);
    // Not every file system records a birth time, and statx says so in the returned mask. The time
    // of the last status change then stands in for it.
    pStat->tCreateTime = (stx.stx_mask & STATX_BTIME) ? ToTime(stx.stx_btime) : ToTime(stx.stx_ctime);
    pStat->tWriteTime = ToTime(stx.stx_mtime);
}

bool FillEntry(int dirFd, const char* pName, ZEM_DIR_ENTRY_T* pEntry)
{
    memset(pEntry, 0, sizeof(*pEntry));
    ZEM_StrscpyPad(pEntry->szName, pName, sizeof(pEntry->szName));
    struct statx stx;
    // The name is resolved relative to the open directory, so the current directory does not
    // matter. Links are not followed: a link is reported as a link, even when its target is gone.
    if (statx(dirFd, pName, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return false;
    mode_t mode = stx.stx_mode;
    // Whatever is not a link, directory or device counts as a file, pipes and sockets included.
    if (S_ISLNK(mode))
        pEntry->stStat.dwType = ZEM_DTYPE_LINK;
    else if (S_ISDIR(mode))
        pEntry->stStat.dwType = ZEM_DTYPE_DIR;
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        pEntry->stStat.dwType = ZEM_DTYPE_DEVICE;
    else
        pEntry->stStat.dwType = ZEM_DTYPE_FILE;
    pEntry->stStat.dwProtection = Protection(mode, pName);
    pEntry->stStat.qwSize = stx.stx_size;
    FillTimes(stx, &pEntry->stStat);
    return true;
}

// Next entry of an open listing into pEntry; false at the end or on failure
// (the system error tells which).
bool NextEntry(ZEM_DIR_T* pDir, ZEM_DIR_ENTRY_T* pEntry)
{
    for (;;)
    {
        // readdir returns NULL both at the end and on an error and leaves errno alone at the end,
        // so only a cleared errno tells the two apart.
        errno = 0;
        dirent* de = readdir(pDir->pDir);
        if (de == NULL)
        {
            if (errno != 0)
                ZEM_SetSystemLastErrorFromFileErrno(errno);
            else
                ZEM_SetSystemLastError(ZEM_ERR_NO_MORE_FILES);
            return false;
        }
        if (FillEntry(dirfd(pDir->pDir), de->d_name, pEntry))
            return true;
        // An entry removed between listing and query is passed over.
    }
}

i32 CopyData(int src, int dst)
{
    char buf[65536];
    for (;;)
    {
        ssize_t n = read(src, buf, sizeof(buf));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return FailFile();
        }
        if (n == 0)
            return ZEM_OK;
        // write may accept less than it was given. If it takes 40000 of 65536 bytes, the next
        // round starts at offset 40000 with 25536 left; reading on at once would lose them.
        for (ssize_t off = 0; off < n;)
        {
            ssize_t w = write(dst, buf + off, (size_t)(n - off));
            if (w < 0)
            {
                if (errno == EINTR)
                    continue;
                return FailFile();
            }
            off += w;
        }
    }
}

} // namespace

ZEM_FILE ZEM_OpenFile(const char* pPath, u32 dwFlags, u32 dwAttributes)
{
    if (pPath == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_INVALID_FILE;
    }
    // O_EXCL has a defined meaning only together with O_CREAT, so the combination is refused
    // before anything is opened.
    if ((dwFlags & ZEM_FOPEN_EXCL) && !(dwFlags & ZEM_FOPEN_CREATE))
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_INVALID_FILE;
    }
    int oflags = O_CLOEXEC;
    bool bRead = (dwFlags & ZEM_FOPEN_READ) != 0;
    bool bWrite = (dwFlags & ZEM_FOPEN_WRITE) != 0;
    // With neither flag given, the file is opened for reading.
    oflags |= (bRead && bWrite) ? O_RDWR : bWrite ? O_WRONLY : O_RDONLY;
    if (dwFlags & ZEM_FOPEN_CREATE)
    {
        oflags |= O_CREAT;
        // An exclusive create never meets old contents, so a truncate flag beside it has no
        // effect.
        if (dwFlags & ZEM_FOPEN_EXCL)
            oflags |= O_EXCL;
        else if (dwFlags & ZEM_FOPEN_TRUNCATE)
            oflags |= O_TRUNC;
    }
    else if (dwFlags & ZEM_FOPEN_TRUNCATE)
        oflags |= O_TRUNC;
    // O_DSYNC makes each write wait until its data has reached the device. The page cache stays in
    // use, so buffers need no special alignment.
    if (dwFlags & ZEM_FOPEN_NOBUFFER)
        oflags |= O_DSYNC;
    // Counts only when the open creates the file, and the process umask still removes bits. A new
    // file with mode 0444 can be written through this descriptor all the same.
    mode_t mode = (dwAttributes & ZEM_FATTR_READONLY) ? 0444 : 0666;

    struct stat before;
    // Has to be asked before the open, since O_CREAT makes the file exist. Only a file that was
    // not there before is registered for deletion below.
    bool existed = stat(pPath, &before) == 0;
    int fd;
    do
        fd = open(pPath, oflags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        ZEM_SetSystemLastErrorFromFileErrno(errno);
        return ZEM_INVALID_FILE;
    }
    // The position moves to the end once, here. O_APPEND is not set, so a later ZEM_FileSeek
    // decides where the next write goes.
    if ((dwFlags & ZEM_FOPEN_APPEND) && lseek(fd, 0, SEEK_END) < 0)
    {
        ZEM_SetSystemLastErrorFromFileErrno(errno);
        close(fd);
        return ZEM_INVALID_FILE;
    }
    if ((dwAttributes & ZEM_FATTR_DELONCLOSE) && !existed)
    {
        zem::zem_guard lock(DeleteOnCloseMutex());
        g_mapDeleteOnClose[fd] = pPath;
    }
    return (ZEM_FILE)fd;
}

i32 ZEM_CloseFile(ZEM_FILE hFile)
{
    if (hFile == ZEM_INVALID_FILE)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return ZEM_ERROR;
    }
    std::string toDelete;
    {
        // The entry leaves the map before the descriptor is closed. After the close another
        // thread's open may get the same number and register its own path, which this call would
        // then take.
        zem::zem_guard lock(DeleteOnCloseMutex());
        auto it = g_mapDeleteOnClose.find(Fd(hFile));
        if (it != g_mapDeleteOnClose.end())
        {
            toDelete.swap(it->second);
            g_mapDeleteOnClose.erase(it);
        }
    }
    // Deleting first works because POSIX keeps an unlinked file's data until its last descriptor
    // is closed. The result is not checked, so the file may already be gone.
    if (!toDelete.empty())
        unlink(toDelete.c_str());
    if (close(Fd(hFile)) != 0)
        return FailFile();
    return ZEM_OK;
}

i32 ZEM_ReadFile(ZEM_FILE hFile, void* pBuf, u32 dwCount, u32* pdwRead)
{
    // Set before the first check, so the count is defined on the failure paths too.
    if (pdwRead != NULL)
        *pdwRead = 0;
    if (hFile == ZEM_INVALID_FILE)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return ZEM_ERROR;
    }
    struct stat st;
    // If fstat fails, the handle is treated like a pipe, and one successful read ends the loop.
    bool reg = fstat(Fd(hFile), &st) == 0 && S_ISREG(st.st_mode);
    u32 total = 0;
    u8* p = (u8*)pBuf;
    while (total < dwCount)
    {
        ssize_t n = read(Fd(hFile), p + total, dwCount - total);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // An error after some bytes ends the loop and hands those bytes over; the call itself
            // fails only when nothing was read.
            if (total > 0)
                break;
            return FailFile();
        }
        if (n == 0)
            break;
        total += (u32)n;
        // Pipes and devices hand out what they have; only a file is read on.
        if (!reg)
            break;
    }
    if (pdwRead != NULL)
        *pdwRead = total;
    // Linux reports no end-of-file code: a read that came back short of a
    // regular file's end, or empty, marks the end for ZEM_FileIsEof.
    if ((total == 0 && dwCount > 0) || (reg && total < dwCount))
        ZEM_SetSystemLastError(ZEM_ERR_HANDLE_EOF);
    else
        ZEM_SetSystemLastError(ZEM_ERR_SUCCESS);
    return ZEM_OK;
}

i32 ZEM_WriteFile(ZEM_FILE hFile, const void* pBuf, u32 dwCount, u32* pdwWritten)
{
    if (pdwWritten != NULL)
        *pdwWritten = 0;
    if (hFile == ZEM_INVALID_FILE)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return ZEM_ERROR;
    }
    u32 total = 0;
    const u8* p = (const u8*)pBuf;
    while (total < dwCount)
    {
        // A short write continues behind the bytes already taken. The count is handed out only
        // once everything is written.
        ssize_t n = write(Fd(hFile), p + total, dwCount - total);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return FailFile();
        }
        total += (u32)n;
    }
    if (pdwWritten != NULL)
        *pdwWritten = total;
    return ZEM_OK;
}

i32 ZEM_FileSeek(ZEM_FILE hFile, u32 dwOffsetLow, u32 dwOffsetHigh, i32 iOrigin, u64* pqwPos)
{
    if (hFile == ZEM_INVALID_FILE)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return ZEM_ERROR;
    }
    int whence = iOrigin == ZEM_SEEK_SET ? SEEK_SET : iOrigin == ZEM_SEEK_CUR ? SEEK_CUR
               : iOrigin == ZEM_SEEK_END ? SEEK_END : -1;
    if (whence < 0)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    // The halves form one signed 64-bit offset: high 0xFFFFFFFF with low 0xFFFFFFFC is -4, which
    // together with ZEM_SEEK_END lands four bytes before the end.
    i64 offset = (i64)(((u64)dwOffsetHigh << 32) | dwOffsetLow);
    off_t pos = lseek(Fd(hFile), (off_t)offset, whence);
    if (pos < 0)
        return FailFile();
    if (pqwPos != NULL)
        *pqwPos = (u64)pos;
    // Clears the end-of-file mark of an earlier read; otherwise ZEM_FileIsEof would still answer 1
    // after seeking back.
    ZEM_SetSystemLastError(ZEM_ERR_SUCCESS);
    return ZEM_OK;
}

i32 ZEM_FlushFile(ZEM_FILE hFile)
{
    if (hFile == ZEM_INVALID_FILE)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return ZEM_ERROR;
    }
    return fsync(Fd(hFile)) == 0 ? ZEM_OK : FailFile();
}

i32 ZEM_FileStat(ZEM_FILE hFile, ZEM_FILESTAT_T* pStat)
{
    if (hFile == ZEM_INVALID_FILE || pStat == NULL)
    {
        ZEM_SetSystemLastError(hFile == ZEM_INVALID_FILE ? ZEM_ERR_INVALID_HANDLE : ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    memset(pStat, 0, sizeof(*pStat));
    struct statx stx;
    // The empty path with AT_EMPTY_PATH queries the descriptor itself, so this works after the
    // file was renamed or deleted.
    if (statx(Fd(hFile), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return FailFile();
    mode_t mode = stx.stx_mode;
    if (S_ISREG(mode))
        pStat->dwType = ZEM_FTYPE_DISK;
    else if (S_ISCHR(mode))
        pStat->dwType = ZEM_FTYPE_CHAR;
    else if (S_ISFIFO(mode) || S_ISSOCK(mode))
        pStat->dwType = ZEM_FTYPE_PIPE;
    else
        pStat->dwType = ZEM_FTYPE_OTHER;

    // The name decides "hidden" on this system.
    char link[64];
    char path[PATH_MAX];
    // A descriptor carries no name, but its link under /proc/self/fd shows the path. If the link
    // cannot be read, the hidden flag is left out and the call still succeeds.
    snprintf(link, sizeof(link), "/proc/self/fd/%d", Fd(hFile));
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n >= 0)
        path[n] = '\0';
    pStat->dwProtection = Protection(mode, n >= 0 ? path : NULL);
    // Packs both device numbers into one value, the minor in the low 20 bits: major 8, minor 1
    // gives 0x800001.
    pStat->dwDevice = (u32)((stx.stx_dev_major << 20) | stx.stx_dev_minor);
    pStat->dwLinkCount = stx.stx_nlink;
    pStat->qwFileIndex = stx.stx_ino;
    pStat->qwSize = stx.stx_size;
    FillTimes(stx, pStat);
    return ZEM_OK;
}

i32 ZEM_FileIsEof(ZEM_FILE hFile)
{
    if (hFile == ZEM_INVALID_FILE)
        return 0;
    // The answer comes from the thread's system error, not from the file. Ask on the reading
    // thread straight after ZEM_ReadFile, before another call sets that error.
    return ZEM_GetSystemLastError() == ZEM_ERR_HANDLE_EOF ? 1 : 0;
}

i32 ZEM_DeleteFile(const char* pPath)
{
    if (pPath == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    return unlink(pPath) == 0 ? ZEM_OK : FailFile();
}

i32 ZEM_CopyFile(const char* pSrc, const char* pDst, BOOL bFailIfExists)
{
    if (pSrc == NULL || pDst == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    int src = open(pSrc, O_RDONLY | O_CLOEXEC);
    if (src < 0)
        return FailFile();
    struct stat st;
    memset(&st, 0, sizeof(st));
    if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode))
    {
        i32 r = FailFile();
        if (S_ISDIR(st.st_mode))
            ZEM_SetSystemLastError(ZEM_ERR_ACCESS_DENIED);
        close(src);
        return r;
    }
    // O_EXCL lets the system refuse an existing target in the same step that creates it, leaving
    // no gap between check and creation. The new file takes the source's permission bits, less the
    // umask.
    int dst = open(pDst, O_WRONLY | O_CREAT | O_CLOEXEC | (bFailIfExists ? O_EXCL : O_TRUNC), st.st_mode & 0777);
    if (dst < 0)
    {
        i32 r = FailFile();
        close(src);
        return r;
    }
    i32 r = CopyData(src, dst);
    if (r == ZEM_OK)
    {
        // The copy keeps the source's last write time, as the original system does.
        timespec times[2] = {st.st_atim, st.st_mtim};
        // Set after the last write, because each write would move the modification time again. A
        // failure here does not fail the copy.
        futimens(dst, times);
    }
    close(src);
    // close can report a write error that was held back. It counts only if the copy had succeeded
    // so far, so an earlier error is not replaced.
    if (close(dst) != 0 && r == ZEM_OK)
        r = FailFile();
    if (r != ZEM_OK)
    {
        u32 err = ZEM_GetSystemLastError();
        unlink(pDst);
        ZEM_SetSystemLastError(err);
    }
    return r;
}

i32 ZEM_RenameFile(const char* pOld, const char* pNew)
{
    if (pOld == NULL || pNew == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    // RENAME_NOREPLACE makes the system refuse an existing target; a plain rename would silently
    // replace it.
    if (renameat2(AT_FDCWD, pOld, AT_FDCWD, pNew, RENAME_NOREPLACE) == 0)
        return ZEM_OK;
    if (errno == EINVAL || errno == ENOSYS)
    {
        // The file system cannot rename without replacing: link and unlink
        // refuse an existing target as well.
        struct stat st;
        // Directories are left out because they cannot be hard-linked. lstat looks at a link
        // itself, not at its target.
        if (lstat(pOld, &st) == 0 && !S_ISDIR(st.st_mode))
        {
            if (link(pOld, pNew) != 0)
                return FailFile();
            unlink(pOld);
            return ZEM_OK;
        }
        // lstat may have changed errno, so the value to report is set again. A directory that got
        // ENOSYS ends up here as EINVAL too.
        errno = EINVAL;
    }
    if (errno == EXDEV)
    {
        // Another volume: a file moves by copy and delete.
        struct stat st;
        if (lstat(pOld, &st) == 0 && S_ISREG(st.st_mode))
        {
            // TRUE keeps the rule that an existing target is refused. ZEM_CopyFile has already set
            // the system error, so errno is not translated again.
            if (ZEM_CopyFile(pOld, pNew, TRUE) != ZEM_OK)
                return ZEM_ERROR;
            unlink(pOld);
            return ZEM_OK;
        }
        errno = EXDEV;
    }
    return FailFile();
}

// Bit 2 asks for write access and bit 4 for read access, so 6 asks for both and 0 only whether the
// path exists. An odd mode is refused. access() checks with the real user ID, not the effective
// one.
i32 ZEM_AccessFile(const char* pPath, i32 iMode)
{
    if (pPath == NULL || (iMode & 1) != 0)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    int mode = F_OK;
    if (iMode & 2)
        mode |= W_OK;
    if (iMode & 4)
        mode |= R_OK;
    return access(pPath, mode) == 0 ? ZEM_OK : FailFile();
}

i32 ZEM_MakeDir(const char* pPath)
{
    if (pPath == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    return mkdir(pPath, 0777) == 0 ? ZEM_OK : FailFile();
}

i32 ZEM_RemoveDir(const char* pPath)
{
    if (pPath == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    return rmdir(pPath) == 0 ? ZEM_OK : FailFile();
}

ZEM_DIR_T* ZEM_OpenDir(const char* pPath)
{
    if (pPath == NULL || pPath[0] == '\0')
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return NULL;
    }
    ZEM_DIR_T* pDir = (ZEM_DIR_T*)calloc(1, sizeof(ZEM_DIR_T));
    if (pDir == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    size_t len = strlen(pPath);
    // Room for the path, an added separator and the terminator; calloc's zeros terminate the
    // string.
    pDir->pPattern = (char*)calloc(len + 3, 1);
    if (pDir->pPattern == NULL)
    {
        free(pDir);
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    memcpy(pDir->pPattern, pPath, len);
    if (pPath[len - 1] != '/' && pPath[len - 1] != '\\')
        pDir->pPattern[len] = '/';
    pDir->pDir = opendir(pDir->pPattern);
    // The open succeeds only if a first entry can be read, so a listing without a readable entry
    // fails here and not at the first ZEM_ReadDir.
    if (pDir->pDir == NULL || !NextEntry(pDir, &pDir->stLast))
    {
        // Taken before the cleanup, because closedir and free may change errno. When opendir
        // succeeded, NextEntry has already set the system error.
        u32 err = pDir->pDir == NULL ? ZEM_TranslateFileErrno(errno) : ZEM_GetSystemLastError();
        if (pDir->pDir != NULL)
            closedir(pDir->pDir);
        free(pDir->pPattern);
        free(pDir);
        ZEM_SetSystemLastError(err);
        return NULL;
    }
    pDir->bPending = TRUE;
    return pDir;
}

i32 ZEM_ReadDir(ZEM_DIR_T* pDir, ZEM_DIR_ENTRY_T* pEntry)
{
    if (pDir == NULL || pDir->pDir == NULL || pEntry == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    if (pDir->bPending)
    {
        *pEntry = pDir->stLast;
        pDir->bPending = FALSE;
        return ZEM_OK;
    }
    // At the end of the listing this fails with ZEM_ERR_NO_MORE_FILES, which is how a caller tells
    // the end from a real error. pEntry is then left untouched.
    if (!NextEntry(pDir, &pDir->stLast))
        return ZEM_ERROR;
    *pEntry = pDir->stLast;
    return ZEM_OK;
}

i32 ZEM_CloseDir(ZEM_DIR_T* pDir)
{
    if (pDir == NULL)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    if (pDir->pDir != NULL)
        closedir(pDir->pDir);
    free(pDir->pPattern);
    free(pDir);
    return ZEM_OK;
}

i32 ZEM_GetCurExePath(char* pBuf, u32 dwLen)
{
    if (pBuf == NULL || dwLen == 0)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n < 0)
        return FailFile();
    path[n] = '\0';
    // A doubled backslash past the first character becomes one '/'.
    size_t out = 0;
    // The path is rewritten in place. That works because out never passes i: a pair of characters
    // shrinks to one and the others are copied one to one.
    for (ssize_t i = 0; i < n; ++i)
    {
        if (i > 0 && path[i] == '\\' && i + 1 < n && path[i + 1] == '\\')
        {
            path[out++] = '/';
            ++i;
            continue;
        }
        path[out++] = path[i];
    }
    path[out] = '\0';
    // Checked against the converted length plus terminator: a path of 10 characters needs dwLen of
    // at least 11. A smaller buffer is left unwritten, not filled with a cut path.
    if (out + 1 > dwLen)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INSUFFICIENT_BUFFER_RT);
        return ZEM_ERROR;
    }
    memcpy(pBuf, path, out + 1);
    return ZEM_OK;
}
