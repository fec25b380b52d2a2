// Dependent-library loader: paths, search order and the recorded real path.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "depend_lib_loader.h"
#include "test_support.h"
#include "zem_dso.h"

using namespace Ostrix;
namespace fs = std::filesystem;

namespace {

std::string SystemZlib()
{
    for (const char* p : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"})
    {
        if (access(p, R_OK) == 0)
            return p;
    }
    return "";
}

std::string RealPath(CDependLibLoader& r, i32 i)
{
    char sz[BASE_DLL_PATH_LEN] = {0};
    r.GetRealLoadPath(i, sz);
    return sz;
}

TEST(CoreLoader, PathsAndInvalidIndexes)
{
    CDependLibLoader loader;
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(loader.SetDllLoadPath(16, "x"));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_FALSE(loader.SetDllLoadPath(-1, "x"));
    EXPECT_FALSE(loader.SetDllLoadPath(0, nullptr));
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(loader.LoadLib(16), ZEM_INVALID_HANDLE);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 0u);
    EXPECT_EQ(loader.LoadLib(5), ZEM_INVALID_HANDLE);  // empty slot

    char sz[BASE_DLL_PATH_LEN];
    EXPECT_FALSE(loader.GetDllFileName(5, sz));
    ASSERT_TRUE(loader.SetDllLoadPath(0, "/opt/app/libssl.so.3"));
    ASSERT_TRUE(loader.SetDllLoadDir(0, "C:\\libs"));
    ASSERT_TRUE(loader.GetDllLoadPath(0, sz));
    EXPECT_STREQ(sz, "C:/libs/libssl.so.3");
    ASSERT_TRUE(loader.SetDllLoadDir(0, ""));
    ASSERT_TRUE(loader.GetDllLoadPath(0, sz));
    EXPECT_STREQ(sz, "libssl.so.3");
    ASSERT_TRUE(loader.SetDllLoadPath(2, "libiconv.so.2"));
    ASSERT_TRUE(loader.GetDllFileName(2, sz));
    EXPECT_STREQ(sz, "libiconv.so.2");
    std::string strLong(400, 'a');
    ASSERT_TRUE(loader.SetDllLoadPath(3, strLong.c_str()));
    ASSERT_TRUE(loader.GetDllLoadPath(3, sz));
    EXPECT_EQ(strlen(sz), 260u);

    // Defaults of the core's global object: the executable's folder and the Linux names.
    char szExe[BASE_DLL_PATH_LEN];
    char szSlot[BASE_DLL_PATH_LEN];
    ASSERT_TRUE(GetCoreGlobalCtrl()->GetDllLoadPath(BASE_DLL_ZLIB, szSlot));
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    ASSERT_GT(n, 0);
    szExe[n] = 0;
    std::string strExeDir = fs::path(szExe).parent_path().string() + "/";
    EXPECT_EQ(std::string(szSlot), strExeDir + "libz.so.1");
    ASSERT_TRUE(GetCoreGlobalCtrl()->GetDllLoadPath(BASE_DLL_SSLEASY, szSlot));
    EXPECT_EQ(std::string(szSlot), strExeDir + "libssl.so.3");
}

TEST(CoreLoader, PrimaryPathThenBareName)
{
    std::string strZ = SystemZlib();
    if (strZ.empty())
        GTEST_SKIP() << "no system libz.so.1";
    fs::path dir = LanyxTest::MakeTempDir("core_loader_primary_");
    ASSERT_FALSE(dir.empty());
    fs::copy_file(strZ, dir / "libcopy.so.7");

    CDependLibLoader loader;
    // Primary present: loaded from the configured path, which is recorded.
    ASSERT_TRUE(loader.SetDllLoadPath(3, (dir / "libcopy.so.7").c_str()));
    ZEM_HANDLE h = loader.LoadLib(3);
    ASSERT_NE(h, ZEM_INVALID_HANDLE);
    EXPECT_EQ(RealPath(loader, 3), (dir / "libcopy.so.7").string());
    ZEM_UnloadDSo(h);

    // Only the bare name resolvable: the system's search order finds it.
    ASSERT_TRUE(loader.SetDllLoadPath(3, (dir / "missing" / "libz.so.1").c_str()));
    h = loader.LoadLibQuiet(3);
    ASSERT_NE(h, ZEM_INVALID_HANDLE);
    EXPECT_EQ(fs::path(RealPath(loader, 3)).filename(), "libz.so.1");
    EXPECT_NE(RealPath(loader, 3).find('/'), std::string::npos);
    ZEM_UnloadDSo(h);

    // Neither: no second pass for a slot other than 0 and 1; the real path stays.
    ASSERT_TRUE(loader.SetDllLoadPath(2, (dir / "libnothere.so.1").c_str()));
    EXPECT_EQ(loader.LoadLib(2), ZEM_INVALID_HANDLE);
    EXPECT_EQ(RealPath(loader, 2), "");
    fs::remove_all(dir);
}

// Runs inside a copy of this program placed in a temporary folder.
TEST(CoreLoaderChild, FallbackBesideExecutable)
{
    const char* pDir = getenv("CORE_LOADER_CHILD_DIR");
    if (pDir == nullptr)
        GTEST_SKIP() << "runs only in the copied program";
    CDependLibLoader loader;
    ASSERT_TRUE(loader.SetDllLoadPath(BASE_DLL_LIBEAY, "/nonexistent/libnotthere.so.9"));
    ZEM_HANDLE h = loader.LoadLib(BASE_DLL_LIBEAY);
    ASSERT_NE(h, ZEM_INVALID_HANDLE);
    EXPECT_EQ(RealPath(loader, BASE_DLL_LIBEAY), std::string(pDir) + "/libcrypto.so.1.1");
    char sz[BASE_DLL_PATH_LEN];
    loader.GetDllLoadPath(BASE_DLL_LIBEAY, sz);
    EXPECT_STREQ(sz, "/nonexistent/libnotthere.so.9");  // the fallback does not change the path
    // Slot 2 has no second pass even with the file beside the executable.
    ASSERT_TRUE(loader.SetDllLoadPath(BASE_DLL_LIBICONV, "/nonexistent/libnotthere.so.9"));
    EXPECT_EQ(loader.LoadLib(BASE_DLL_LIBICONV), ZEM_INVALID_HANDLE);
}

TEST(CoreLoader, OnlyTheOldNameBesideTheExecutable)
{
    std::string strZ = SystemZlib();
    if (strZ.empty())
        GTEST_SKIP() << "no system libz.so.1";
    fs::path dir = LanyxTest::MakeTempDir("core_loader_fallback_");
    ASSERT_FALSE(dir.empty());
    fs::copy_file("/proc/self/exe", dir / "core_loader_copy");
    fs::permissions(dir / "core_loader_copy", fs::perms::owner_all);
    fs::copy_file(strZ, dir / "libcrypto.so.1.1");
    std::string strCmd = "CORE_LOADER_CHILD_DIR='" + dir.string() + "' '" + (dir / "core_loader_copy").string() +
                         "' --gtest_filter=CoreLoaderChild.* > '" + (dir / "out.txt").string() + "' 2>&1";
    int iRc = system(strCmd.c_str());
    ASSERT_TRUE(WIFEXITED(iRc));
    EXPECT_EQ(WEXITSTATUS(iRc), 0) << "child failed, see " << (dir / "out.txt");
    if (WEXITSTATUS(iRc) == 0)
        fs::remove_all(dir);
}

} // namespace
