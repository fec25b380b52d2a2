// Loading shared libraries at run time.
#pragma once

#include "zem_types.h"

#define ZEM_DSO_PATH_LEN 260

// dlopen(RTLD_NOW | RTLD_LOCAL) of a path or a bare file name (standard search
// order). 0 for NULL, for a path of 260 characters or more, or on failure.
ZEM_HANDLE ZEM_LoadDSo(const char* pPath);
// The entry point, NULL when either argument is NULL/0 or the name is missing.
void* ZEM_GetDsoSym(ZEM_HANDLE hDso, const char* pName);
// -1 for 0 or when the system refuses, else 0.
i32 ZEM_UnloadDSo(ZEM_HANDLE hDso);

namespace zem
{

// Owns one library handle and a path. Move-only: a handle is released once.
class zem_dso
{
public:
    zem_dso();
    explicit zem_dso(ZEM_HANDLE hDso);
    // Keeps the first white-space-delimited word of the path; loads nothing.
    explicit zem_dso(const char* pPath);
    zem_dso(zem_dso&& rOther) noexcept;
    zem_dso& operator=(zem_dso&& rOther) noexcept;
    zem_dso(const zem_dso&) = delete;
    zem_dso& operator=(const zem_dso&) = delete;
    virtual ~zem_dso();

    // Loads the stored path when nothing is held: 0, or -1.
    i32 load();
    // Releases a held library; 0 in every case.
    i32 unload();
    void* getsym(const char* pName) const;
    ZEM_HANDLE handle() const { return m_hDso; }
    const char* path() const { return m_szPath; }

private:
    void setpath(const char* pPath);

    ZEM_HANDLE m_hDso;
    char m_szPath[ZEM_DSO_PATH_LEN];
};

} // namespace zem
