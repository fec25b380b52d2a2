// Log files of the log service: names, directory listing and zip packing of old files.
#pragma once

#include "zem_types.h"
#include "zem_time.h"

#define LOG_PATH_LEN            261
#define LOG_DEFAULT_DIR         "/tmp/sdklog/"
#define LOG_DEFAULT_PREFIX      "SdkLog_"
#define LOG_PREFIX_MAX          29
#define LOG_DIR_MAX             200
#define LOG_DEFAULT_FILE_SIZE   2097152u
#define LOG_DEFAULT_RESERVED    10
#define LOG_DEFAULT_PER_ZIP     50
#define LOG_NOCOVER_LIMIT       65535
#define LOG_OWN_NAME_MAX        33
#define LOG_ZIP_READ_SIZE       3145728u

// Log modes of the file output.
#define LOG_MODE_OFF            0
#define LOG_MODE_COVER          1
#define LOG_MODE_NOCOVER        2

// One path of the file list or the archive list.
struct tagLOG_FILE_PATH
{
    char szPath[LOG_PATH_LEN];
};

namespace Ostrix {

// Directory helpers used by the file output.
// Copies pDir into pOut (size dwOutLen): backslashes become '/', a '/' is appended
// when missing and every "//" becomes "/". FALSE when it does not fit.
BOOL LogFile_FormatDir(const char* pDir, char* pOut, u32 dwOutLen);
// Creates pDir with all its parents; TRUE when the directory exists afterwards.
BOOL LogFile_MakeDirs(const char* pDir);

// Log file names.
// Builds "<dir><prefix>YYYYMMDD_HHMMSSmmm_w.log" from the local time of tTime.
BOOL LogFile_BuildName(char* pOut, u32 dwOutLen, const char* pDir, const char* pPrefix,
                       ZEM_TIME_T tTime);
// The finished name of a "_w.log" path (".log" in place of "_w.log"); FALSE when the
// path holds no "_w.log".
BOOL LogFile_FinishedName(const char* pPath, char* pOut, u32 dwOutLen);
// The archive name for the oldest member pPath: the path cut before "_w.log" (or ".log")
// plus ".zip"; FALSE when the path holds neither.
BOOL LogFile_ArchiveName(const char* pPath, char* pOut, u32 dwOutLen);
// Whether a directory entry name is one of the service's own: shorter than 33
// characters, at least prefix + 4 long, starts with the prefix, and its first pExt
// (".log" or ".zip") ends the name.
BOOL LogFile_IsOwnName(const char* pName, const char* pPrefix, const char* pExt);

// The zip writer (minizip loaded at run time). Packing is possible when zlib is
// loadable and of a compatible version, and minizip offers its writer calls.
class CLogZip
{
public:
    // Loads the libraries once; TRUE when packing is possible.
    static BOOL IsAvailable();
    // Switches packing off for the whole process (bOff) or back on when possible.
    static void SetForceOff(BOOL bOff);
    // Packs pFiles[0..dwCount-1] into a new archive pZipPath, each member named by its
    // file name. pbAdded[i] becomes 1 for a file added, 0 for one that does not exist.
    // FALSE when the archive cannot be made, an entry cannot be added or the archive
    // cannot be closed; the archive file is then removed. Sources are never touched:
    // the caller deletes them only after success.
    static BOOL Pack(const char* pZipPath, const tagLOG_FILE_PATH* pFiles, u32 dwCount,
                     u8* pbAdded);
};

} // namespace Ostrix
