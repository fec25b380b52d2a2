/*
 * Runs the shared-library loader against the installed zlib, first through the plain handle
 * functions and then through the owning class zem::zem_dso. A failing call is judged by its return
 * value and, in several cases, by the system error it leaves behind, which is read directly after
 * that call.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "zem_dso.h"
#include "zem_error.h"

namespace
{

const char* kZlibPath = "/usr/lib/x86_64-linux-gnu/libz.so.1";

typedef const char* (*ZlibVersionFn)();

} // namespace

TEST(Dso, LoadZlibByPathAndByBareName)
{
    for (const char* pName : {kZlibPath, "libz.so.1"})
    {
        ZEM_HANDLE h = ZEM_LoadDSo(pName);
        ASSERT_NE(h, ZEM_INVALID_HANDLE) << pName;
        auto pfn = reinterpret_cast<ZlibVersionFn>(ZEM_GetDsoSym(h, "zlibVersion"));
        ASSERT_NE(pfn, nullptr);
        // Calling through the pointer proves the lookup found the real function: zlib's version
        // string starts with its major version, 1.
        EXPECT_EQ(pfn()[0], '1');
        EXPECT_EQ(ZEM_GetDsoSym(h, nullptr), nullptr);
        EXPECT_EQ(ZEM_GetDsoSym(h, "noSuchEntryPoint"), nullptr);
        EXPECT_EQ(ZEM_GetSystemLastError(), 127u);
        EXPECT_EQ(ZEM_UnloadDSo(h), 0);
    }
}

TEST(Dso, FailuresAndLimits)
{
    EXPECT_EQ(ZEM_LoadDSo(nullptr), ZEM_INVALID_HANDLE);
    EXPECT_EQ(ZEM_LoadDSo("/nonexistent/libnothing.so"), ZEM_INVALID_HANDLE);
    EXPECT_EQ(ZEM_GetSystemLastError(), 126u);
    // One slash and 299 letters make 300 characters. Code 206 (name too long) tells this refusal
    // apart from 126, the module not found above.
    std::string strLong = "/" + std::string(299, 'a');
    EXPECT_EQ(ZEM_LoadDSo(strLong.c_str()), ZEM_INVALID_HANDLE);
    EXPECT_EQ(ZEM_GetSystemLastError(), 206u);
    EXPECT_EQ(ZEM_GetDsoSym(0, "zlibVersion"), nullptr);
    EXPECT_EQ(ZEM_UnloadDSo(0), -1);
}

TEST(Dso, ClassHoldsPathAndReleasesOnce)
{
    zem::zem_dso empty;
    EXPECT_EQ(empty.handle(), ZEM_INVALID_HANDLE);
    EXPECT_STREQ(empty.path(), "");
    EXPECT_EQ(empty.getsym("zlibVersion"), nullptr);

    // The stored path ends at the first blank, so "a/b c.dll" becomes "a/b". Nothing is loaded
    // yet, and unloading still returns 0, whereas ZEM_UnloadDSo(0) returns -1.
    zem::zem_dso named("a/b c.dll");
    EXPECT_STREQ(named.path(), "a/b");
    EXPECT_EQ(named.handle(), ZEM_INVALID_HANDLE);  // not loaded
    EXPECT_EQ(named.unload(), 0);
    EXPECT_EQ(named.unload(), 0);

    zem::zem_dso byHandle(ZEM_LoadDSo(kZlibPath));
    ASSERT_NE(byHandle.handle(), ZEM_INVALID_HANDLE);
    EXPECT_NE(byHandle.getsym("zlibVersion"), nullptr);
    EXPECT_EQ(byHandle.getsym(nullptr), nullptr);

    // A move hands the library over; the source no longer releases it.
    zem::zem_dso moved(std::move(byHandle));
    EXPECT_EQ(byHandle.handle(), ZEM_INVALID_HANDLE);
    ASSERT_NE(moved.handle(), ZEM_INVALID_HANDLE);
    zem::zem_dso target;
    target = std::move(moved);
    EXPECT_EQ(moved.handle(), ZEM_INVALID_HANDLE);
    EXPECT_NE(target.getsym("zlibVersion"), nullptr);
    EXPECT_EQ(target.unload(), 0);
    EXPECT_EQ(target.handle(), ZEM_INVALID_HANDLE);
    EXPECT_EQ(target.unload(), 0);

    // A leading blank is skipped before the cut, leaving "libz.so.1" for load() to open.
    zem::zem_dso lazy(" libz.so.1 extra");
    EXPECT_STREQ(lazy.path(), "libz.so.1");
    EXPECT_EQ(lazy.load(), 0);
    EXPECT_NE(lazy.getsym("zlibVersion"), nullptr);
    static_assert(!std::is_copy_constructible_v<zem::zem_dso>, "zem_dso is move-only");
    static_assert(!std::is_copy_assignable_v<zem::zem_dso>, "zem_dso is move-only");
}
