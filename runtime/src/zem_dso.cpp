// Shared libraries over dlopen/dlsym.
#include "zem_dso.h"

#include <cstring>
#include <dlfcn.h>

#include "zem_error.h"

namespace
{

// Stored as the thread's system error whatever made dlopen fail, be it an absent file, an absent
// dependency or a symbol that RTLD_NOW could not resolve.
const u32 kErrModNotFound = 126;
const u32 kErrProcNotFound = 127;

} // namespace

ZEM_HANDLE ZEM_LoadDSo(const char* pPath)
{
    if (pPath == nullptr)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_INVALID_HANDLE;
    }
    // The limit counts the terminator, so the longest accepted path has ZEM_DSO_PATH_LEN - 1
    // characters. strnlen reads no further than the limit.
    if (strnlen(pPath, ZEM_DSO_PATH_LEN) >= ZEM_DSO_PATH_LEN)
    {
        ZEM_SetSystemLastError(ZEM_ERR_FILENAME_TOO_LONG);
        return ZEM_INVALID_HANDLE;
    }
    // Local binding keeps two generations of one library (OpenSSL 1.1 and 3)
    // from resolving into each other.
    void* pHandle = dlopen(pPath, RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr)
    {
        // dlerror clears its text as it returns it, so it is fetched once and kept for the
        // message.
        const char* pWhy = dlerror();
        ZEM_DebugOutput("ZEM_LoadDSo, dlopen(%s) failed: %s\n", pPath, pWhy != nullptr ? pWhy : "");
        ZEM_SetSystemLastError(kErrModNotFound);
        return ZEM_INVALID_HANDLE;
    }
    return reinterpret_cast<ZEM_HANDLE>(pHandle);
}

void* ZEM_GetDsoSym(ZEM_HANDLE hDso, const char* pName)
{
    if (hDso == ZEM_INVALID_HANDLE || pName == nullptr)
    {
        return nullptr;
    }
    // Drops a message left by an earlier dl call. A symbol whose value is null counts as not found
    // below.
    dlerror();
    void* pSym = dlsym(reinterpret_cast<void*>(hDso), pName);
    if (pSym == nullptr)
    {
        ZEM_SetSystemLastError(kErrProcNotFound);
    }
    return pSym;
}

i32 ZEM_UnloadDSo(ZEM_HANDLE hDso)
{
    if (hDso == ZEM_INVALID_HANDLE)
    {
        return ZEM_ERROR;
    }
    if (dlclose(reinterpret_cast<void*>(hDso)) != 0)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return ZEM_ERROR;
    }
    return ZEM_OK;
}

namespace zem
{

zem_dso::zem_dso() : m_hDso(ZEM_INVALID_HANDLE)
{
    std::memset(m_szPath, 0, sizeof(m_szPath));
}

zem_dso::zem_dso(ZEM_HANDLE hDso) : m_hDso(hDso)
{
    std::memset(m_szPath, 0, sizeof(m_szPath));
}

zem_dso::zem_dso(const char* pPath) : m_hDso(ZEM_INVALID_HANDLE)
{
    std::memset(m_szPath, 0, sizeof(m_szPath));
    setpath(pPath);
}

// The handle changes owner: clearing it in rOther keeps that destructor from closing the library a
// second time. The path stays in both objects.
zem_dso::zem_dso(zem_dso&& rOther) noexcept : m_hDso(rOther.m_hDso)
{
    std::memcpy(m_szPath, rOther.m_szPath, sizeof(m_szPath));
    rOther.m_hDso = ZEM_INVALID_HANDLE;
}

zem_dso& zem_dso::operator=(zem_dso&& rOther) noexcept
{
    if (this != &rOther)
    {
        // The library held so far is closed first, since the assignment below overwrites its
        // handle.
        unload();
        m_hDso = rOther.m_hDso;
        std::memcpy(m_szPath, rOther.m_szPath, sizeof(m_szPath));
        rOther.m_hDso = ZEM_INVALID_HANDLE;
    }
    return *this;
}

zem_dso::~zem_dso()
{
    unload();
}

void zem_dso::setpath(const char* pPath)
{
    // A refused path leaves the stored one as it was. The length covers the whole string, leading
    // blanks included.
    if (pPath == nullptr || strnlen(pPath, ZEM_DSO_PATH_LEN) >= ZEM_DSO_PATH_LEN)
    {
        return;
    }
    // The first white-space-delimited word; '/' stays '/'.
    const char* p = pPath;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
    {
        ++p;
    }
    // From "  a.so x" the copy takes "a.so". A string of blanks alone stores an empty path, which
    // load() refuses.
    size_t i = 0;
    while (p[i] != '\0' && p[i] != ' ' && p[i] != '\t' && p[i] != '\r' && p[i] != '\n')
    {
        m_szPath[i] = p[i];
        ++i;
    }
    m_szPath[i] = '\0';
}

i32 zem_dso::load()
{
    // A repeated load keeps the open handle, so a single unload() balances any number of load()
    // calls.
    if (m_hDso != ZEM_INVALID_HANDLE)
    {
        return ZEM_OK;
    }
    if (m_szPath[0] == '\0')
    {
        return ZEM_ERROR;
    }
    m_hDso = ZEM_LoadDSo(m_szPath);
    return m_hDso != ZEM_INVALID_HANDLE ? ZEM_OK : ZEM_ERROR;
}

i32 zem_dso::unload()
{
    if (m_hDso != ZEM_INVALID_HANDLE)
    {
        // The handle is forgotten whatever dlclose answers, so a later load() opens the library
        // anew.
        ZEM_UnloadDSo(m_hDso);
        m_hDso = ZEM_INVALID_HANDLE;
    }
    return ZEM_OK;
}

void* zem_dso::getsym(const char* pName) const
{
    if (m_hDso == ZEM_INVALID_HANDLE || pName == nullptr)
    {
        return nullptr;
    }
    return ZEM_GetDsoSym(m_hDso, pName);
}

} // namespace zem
