// Files and directories.
//
// Results 0 / -1 unless stated; the reason of a failure stays in the system
// error (Windows file codes: 2 not found, 3 path not found, 5 access,
// 80 exists, 112 disk full, 38 end of file).
#pragma once

#include "zem_types.h"
#include "zem_time.h"

// Open flags.
#define ZEM_FOPEN_READ      0x1u
#define ZEM_FOPEN_WRITE     0x2u
#define ZEM_FOPEN_CREATE    0x4u
#define ZEM_FOPEN_APPEND    0x8u    // position moves to the end once, after the open
#define ZEM_FOPEN_TRUNCATE  0x10u
#define ZEM_FOPEN_BINARY    0x20u   // accepted without effect
#define ZEM_FOPEN_EXCL      0x40u   // with CREATE: the file must not exist; alone: fails
#define ZEM_FOPEN_NOBUFFER  0x800u

// Attributes of a file that the open creates.
#define ZEM_FATTR_READONLY      0x1000u
#define ZEM_FATTR_WRITE         0x2000u   // no effect
#define ZEM_FATTR_HIDDEN        0x8000u
#define ZEM_FATTR_SYSTEM        0x100u
#define ZEM_FATTR_DELONCLOSE    0x200u

// Seek origins.
#define ZEM_SEEK_SET 0
#define ZEM_SEEK_CUR 1
#define ZEM_SEEK_END 2

// Type codes: of an open handle ...
#define ZEM_FTYPE_CHAR      1
#define ZEM_FTYPE_DISK      2
#define ZEM_FTYPE_PIPE      4
#define ZEM_FTYPE_OTHER     8
// ... and of a directory entry.
#define ZEM_DTYPE_LINK      64
#define ZEM_DTYPE_DIR       256
#define ZEM_DTYPE_DEVICE    1
#define ZEM_DTYPE_FILE      512

// Protection bits.
#define ZEM_FPROT_READONLY  0x1000u
#define ZEM_FPROT_WRITABLE  0x6000u
#define ZEM_FPROT_HIDDEN    0x8000u

#define ZEM_MAX_PATH 260

typedef struct ZEM_FILESTAT_T
{
    u32        dwType;
    uintptr_t  pOwner;         // always 0
    uintptr_t  pGroup;         // always 0
    u32        dwProtection;
    u32        dwDevice;       // volume (device) number
    u32        dwLinkCount;
    u64        qwFileIndex;    // inode
    u64        qwSize;
    ZEM_TIME_T tAccessTime;
    ZEM_TIME_T tCreateTime;    // status change time on this system
    ZEM_TIME_T tWriteTime;
} ZEM_FILESTAT_T;

typedef struct ZEM_DIR_ENTRY_T
{
    char           szName[ZEM_MAX_PATH];
    ZEM_FILESTAT_T stStat;
} ZEM_DIR_ENTRY_T;

// A directory listing, owned by the caller from ZEM_OpenDir to ZEM_CloseDir.
typedef struct ZEM_DIR_T ZEM_DIR_T;

// A handle or ZEM_INVALID_FILE.
ZEM_FILE ZEM_OpenFile(const char* pPath, u32 dwFlags, u32 dwAttributes);
i32 ZEM_CloseFile(ZEM_FILE hFile);
// 0 with the count (0 at the end of the file); -1 with a count of 0.
i32 ZEM_ReadFile(ZEM_FILE hFile, void* pBuf, u32 dwCount, u32* pdwRead);
i32 ZEM_WriteFile(ZEM_FILE hFile, const void* pBuf, u32 dwCount, u32* pdwWritten);
// Offset = (high << 32) | low, signed; the new position goes to *pqwPos.
i32 ZEM_FileSeek(ZEM_FILE hFile, u32 dwOffsetLow, u32 dwOffsetHigh, i32 iOrigin, u64* pqwPos);
i32 ZEM_FlushFile(ZEM_FILE hFile);
i32 ZEM_FileStat(ZEM_FILE hFile, ZEM_FILESTAT_T* pStat);
// 1 when the last read of the calling thread on this handle reached the end
// of the file (system error 38), else 0; 0 for the invalid handle.
i32 ZEM_FileIsEof(ZEM_FILE hFile);
i32 ZEM_DeleteFile(const char* pPath);
i32 ZEM_CopyFile(const char* pSrc, const char* pDst, BOOL bFailIfExists);
// An existing target fails (80).
i32 ZEM_RenameFile(const char* pOld, const char* pNew);
// Mode 0 exists, 2 write, 4 read, 6 both; a mode with bit 1 (execute) fails.
i32 ZEM_AccessFile(const char* pPath, i32 iMode);
i32 ZEM_MakeDir(const char* pPath);
i32 ZEM_RemoveDir(const char* pPath);

// A listing or NULL (the directory cannot be read). The first entry is read
// at the open and handed out by the first ZEM_ReadDir.
ZEM_DIR_T* ZEM_OpenDir(const char* pPath);
// 0 with the next entry ("." and ".." included), -1 when there is none.
i32 ZEM_ReadDir(ZEM_DIR_T* pDir, ZEM_DIR_ENTRY_T* pEntry);
i32 ZEM_CloseDir(ZEM_DIR_T* pDir);

// Full path of the running program; -1 when it does not fit with its terminator.
i32 ZEM_GetCurExePath(char* pBuf, u32 dwLen);
