// Run-time library loader (QZDependCom beside the module, then the system
// search) and the frame's text checks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "lanyx_text_check.h"
#include "lanyxglobal.h"
#include "pellum_startup.h"
#include "zem_dso.h"

using namespace Ostrix;

namespace {

// Folder of this test program (the module that holds the frame here).
std::string SelfDir()
{
    char szExe[4096] = {0};
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    std::string s(szExe, n > 0 ? (size_t)n : 0);
    return s.substr(0, s.rfind('/') + 1);
}

// Builds a library whose lanyx_test_marker() returns iMarker.
bool BuildMarkerLib(const std::string& sPath, int iMarker)
{
    std::string sSrc = sPath + ".c";
    FILE* f = fopen(sSrc.c_str(), "w");
    if (f == nullptr)
        return false;
    fprintf(f, "int lanyx_test_marker(void) { return %d; }\n", iMarker);
    fclose(f);
    std::string sCmd = "cc -shared -fPIC -o '" + sPath + "' '" + sSrc + "' 2>&1";
    int rc = system(sCmd.c_str());
    unlink(sSrc.c_str());
    return rc == 0;
}

int Marker(ZEM_HANDLE h)
{
    auto pfn = reinterpret_cast<int (*)()>(ZEM_GetDsoSym(h, "lanyx_test_marker"));
    return pfn != nullptr ? pfn() : -1;
}

} // namespace

TEST(FrameLoader, LocalPathIsQZDependComBesideTheModule)
{
    CUtilsGlobalCtrl* pCtrl = GetUtilsGlobalCtrl();
    char szPath[LANYX_PATH_LEN] = {0};
    ASSERT_TRUE(pCtrl->GetLocalPath(szPath, sizeof(szPath)));
    EXPECT_EQ(std::string(szPath), SelfDir() + "QZDependCom/");

    EXPECT_FALSE(pCtrl->GetLocalPath(nullptr, 10));
    EXPECT_FALSE(pCtrl->GetLocalPath(szPath, 0));

    // A buffer too small for the folder falls back to the relative folder;
    // smaller still, the text stays empty.
    char szSmall[20];
    memset(szSmall, 'x', sizeof(szSmall));
    ASSERT_TRUE(pCtrl->GetLocalPath(szSmall, sizeof(szSmall)));
    EXPECT_STREQ(szSmall, ".//QZDependCom/");
    char szTiny[8];
    memset(szTiny, 'x', sizeof(szTiny));
    ASSERT_TRUE(pCtrl->GetLocalPath(szTiny, sizeof(szTiny)));
    EXPECT_STREQ(szTiny, "");
}

TEST(FrameLoader, LoadsFromQZDependComFirstThenByBareName)
{
    CUtilsGlobalCtrl* pCtrl = GetUtilsGlobalCtrl();
    EXPECT_STREQ(pCtrl->GetDependLibName(LANYX_DEPEND_LIB_KVT), "libRIRod.so");
    EXPECT_STREQ(pCtrl->GetDependLibName(LANYX_DEPEND_LIB_SIP), "libsofia-sip-ua.so.0");

    // Another type: 0 with last error 17.
    Pellum_SetLastError(0);
    EXPECT_EQ(pCtrl->LoadDependLib(2), 0u);
    EXPECT_EQ(Pellum_GetLastError(), 17u);
    EXPECT_EQ(pCtrl->LoadDependLib(-1), 0u);

    std::string sDir = SelfDir() + "QZDependCom/";
    mkdir(sDir.c_str(), 0755);
    std::string sName = "liblanyx_dep_" + std::to_string(getpid()) + ".so";
    ASSERT_TRUE(BuildMarkerLib(sDir + sName, 7));

    // Found in QZDependCom.
    ASSERT_TRUE(pCtrl->SetDependLibName(LANYX_DEPEND_LIB_KVT, sName.c_str()));
    ZEM_HANDLE h = pCtrl->LoadDependLib(LANYX_DEPEND_LIB_KVT);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Marker(h), 7);
    ZEM_UnloadDSo(h);
    unlink((sDir + sName).c_str());

    // Not there: the system's search order finds the bare name.
    ASSERT_TRUE(pCtrl->SetDependLibName(LANYX_DEPEND_LIB_SIP, "libz.so.1"));
    h = pCtrl->LoadDependLib(LANYX_DEPEND_LIB_SIP);
    ASSERT_NE(h, 0u);
    EXPECT_NE(ZEM_GetDsoSym(h, "inflate"), nullptr);
    ZEM_UnloadDSo(h);

    // Neither: 0.
    ASSERT_TRUE(pCtrl->SetDependLibName(LANYX_DEPEND_LIB_SIP, sName.c_str()));
    EXPECT_EQ(pCtrl->LoadDependLib(LANYX_DEPEND_LIB_SIP), 0u);

    // A name that does not fit beside the folder is only tried bare.
    std::string sLongName(LANYX_PATH_LEN - 5, 'n');
    ASSERT_TRUE(pCtrl->SetDependLibName(LANYX_DEPEND_LIB_SIP, sLongName.c_str()));
    EXPECT_EQ(pCtrl->LoadDependLib(LANYX_DEPEND_LIB_SIP), 0u);
    EXPECT_FALSE(pCtrl->SetDependLibName(LANYX_DEPEND_LIB_SIP, std::string(LANYX_PATH_LEN, 'n').c_str()));
    EXPECT_FALSE(pCtrl->SetDependLibName(3, "x"));
}

TEST(FrameTextCheck, HexStrings)
{
    EXPECT_TRUE(Utils_IsHexString("0123456789abcdefABCDEF", 22));
    EXPECT_TRUE(Utils_IsHexString("fFz", 2));
    EXPECT_FALSE(Utils_IsHexString("fFz", 3));
    EXPECT_FALSE(Utils_IsHexString("g", 1));
    EXPECT_FALSE(Utils_IsHexString("", 0));
    EXPECT_FALSE(Utils_IsHexString("12", 0));
    EXPECT_FALSE(Utils_IsHexString(nullptr, 2));
}

TEST(FrameTextCheck, ChunkedBodyCompleteness)
{
    struct Case
    {
        const char* pName;
        std::string sBody;
        bool bComplete;
    };
    const Case cases[] = {
        {"one chunk and the last", "5\r\nhello\r\n0\r\n\r\n", true},
        {"last two bytes missing", "5\r\nhello\r\n0\r\n", false},
        {"only the size line", "5\r\n", false},
        {"data cut short", "5\r\nhel", false},
        {"empty", "", false},
        {"just the last chunk", "0\r\n\r\n", true},
        {"several chunks, upper-case size", "A\r\n0123456789\r\n3\r\nabc\r\n0\r\n\r\n", true},
        {"data that looks like a last chunk", "7\r\n0\r\n\r\nxx\r\n", false},
        {"chunk extension", "5;name=v\r\nhello\r\n0;end\r\n\r\n", true},
        {"trailer fields", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", true},
        {"trailer not finished", "5\r\nhello\r\n0\r\nX-Sum: 1\r\n", false},
        {"data not followed by CR LF", "5\r\nhelloXY0\r\n\r\n", false},
        {"size not hex", "zz\r\nhello\r\n0\r\n\r\n", false},
        {"size of more than 8 digits", "100000000\r\n", false},
        {"huge size beyond the buffer", "FFFFFFFF\r\nabc\r\n0\r\n\r\n", false},
        {"binary data with CR LF inside", std::string("4\r\n\r\n\r\n\r\n0\r\n\r\n"), true},
    };
    for (const Case& c : cases)
    {
        // The checker reads nothing beyond dwLen: give it an exact-size heap copy.
        char* pCopy = static_cast<char*>(malloc(c.sBody.size() + 1));
        memcpy(pCopy, c.sBody.data(), c.sBody.size());
        EXPECT_EQ(Utils_IsChunkedBodyComplete(pCopy, (u32)c.sBody.size()) != 0, c.bComplete) << c.pName;
        free(pCopy);
    }
    // Every proper prefix of a complete body is incomplete.
    std::string sFull = "5;a=b\r\nhello\r\n1\r\n!\r\n0\r\nT: v\r\n\r\n";
    for (size_t n = 0; n < sFull.size(); ++n)
    {
        char* pCopy = static_cast<char*>(malloc(n + 1));
        memcpy(pCopy, sFull.data(), n);
        EXPECT_FALSE(Utils_IsChunkedBodyComplete(pCopy, (u32)n)) << n;
        free(pCopy);
    }
    EXPECT_TRUE(Utils_IsChunkedBodyComplete(sFull.data(), (u32)sFull.size()));
    EXPECT_FALSE(Utils_IsChunkedBodyComplete(nullptr, 10));
}
