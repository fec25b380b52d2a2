// Dependent-library loader: per-slot configured paths of the run-time
// libraries and the path of the module each successful load obtained.
#pragma once

#include "zem_types.h"

#define BASE_DLL_SSLEASY   0
#define BASE_DLL_LIBEAY    1
#define BASE_DLL_LIBICONV  2
#define BASE_DLL_ZLIB      3
#define BASE_DLL_KVT       4

#define BASE_DLL_MAX_NUM   16
#define BASE_DLL_PATH_LEN  261

// Linux file names of the libraries (port of the Windows names).
#define BASE_DLL_NAME_SSL       "libssl.so.3"
#define BASE_DLL_NAME_CRYPTO    "libcrypto.so.3"
#define BASE_DLL_NAME_SSL11     "libssl.so.1.1"
#define BASE_DLL_NAME_CRYPTO11  "libcrypto.so.1.1"
#define BASE_DLL_NAME_ICONV     "libiconv.so.2"
#define BASE_DLL_NAME_ZLIB      "libz.so.1"
#define BASE_DLL_NAME_KVT       "libRIRod.so"

namespace Ostrix {

class CDependLibLoader
{
public:
    CDependLibLoader();
    virtual ~CDependLibLoader();

    BOOL SetDllLoadPath(i32 iDllIndex, const char* pPath);
    BOOL GetDllLoadPath(i32 iDllIndex, char* pPath);
    BOOL SetDllLoadDir(i32 iDllIndex, const char* pDir);
    BOOL GetDllFileName(i32 iDllIndex, char* pFileName);
    // Path of the module the last successful load of the slot obtained ("" until then).
    BOOL GetRealLoadPath(i32 iDllIndex, char* pPath);

    ZEM_HANDLE LoadLib(i32 iDllIndex);
    ZEM_HANDLE LoadLibQuiet(i32 iDllIndex);

    ZEM_HANDLE LoadDSo(const char* pPath);
    ZEM_HANDLE LoadDSoQuiet(const char* pPath);

    void PrintDllLoadPath(i32 iDllIndex);
    void PrintAllDllLoadPath();

    // Clears every configured and real path.
    void ClearAll();
    // Writes a configured path without logging (default paths at construction).
    void SetDefaultPath(i32 iDllIndex, const char* pPath);

private:
    ZEM_HANDLE LoadLibInner(i32 iDllIndex, BOOL bQuiet);

    char m_szDllLoadPath[BASE_DLL_MAX_NUM][BASE_DLL_PATH_LEN];
    char m_szRealLoadPath[BASE_DLL_MAX_NUM][BASE_DLL_PATH_LEN];
};

} // namespace Ostrix
