// The core's OpenSSL table getter and the CA directory setting over the
// system's OpenSSL libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "security/openssl_api.h"
#include "pellum_log.h"
#include "pellum_startup.h"
#include "core_test_support.h"
#include "security/ssl_trans.h"
#include "security/ssl_trans_interface.h"
#include "test_support.h"
#include "zem_dso.h"

using namespace Ostrix;
using namespace LanyxTest;

TEST(CoreOpenSSLTable, OneTableLoadedOnFirstUse)
{
    ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
    // This holds only if nothing has left OpenSSL loaded in the process; the first GetOpenSSLAPI
    // call below is what triggers the load.
    EXPECT_FALSE(CSSLTrans::IsSSLLoaded()) << "start-up does not load OpenSSL";

    COpenSSLAPI* pTable = GetOpenSSLAPI();
    EXPECT_EQ(GetGlobalOpenSSLAPI(), pTable);
    EXPECT_TRUE(CSSLTrans::IsSSLLoaded());
    EXPECT_GE(pTable->GetVersionNum(), (u32)OPENSSL_VERSION_1_1_1A);
    u8 byRand[8] = {0};
    EXPECT_EQ(1, pTable->SSLTrans_RAND_Bytes(byRand, 8));

    // Concurrent callers all get the one table.
    std::vector<std::thread> threads;
    std::vector<COpenSSLAPI*> seen(8, nullptr);
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed. The joins come before the reads.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = GetCoreGlobalCtrl()->GetOpenSSLAPI(); });
    for (std::thread& t : threads)
        t.join();
    for (COpenSSLAPI* p : seen)
        EXPECT_EQ(pTable, p);

    EXPECT_TRUE(GetCoreGlobalCtrl()->Fini());
    EXPECT_EQ(pTable, GetOpenSSLAPI()) << "same address after the release";
}

namespace {

// Log lines reach this object through the callback's user pointer, possibly after the logging call
// has returned, so readers poll with WaitUntil and direct changes take its mutex.
CapturedLog g_log;

size_t CountLines(const std::string& strPart)
{
    return g_log.Count(strPart);
}

// The result covers the store reload as well as the setting: it can be FALSE although the
// directory was recorded, as the first call in the test below shows.
BOOL SetCADir(const std::string& strDir)
{
    SSL_CA_CFG struCfg;
    // Zeroing leaves no stray bytes in the fields that are not set; snprintf then cuts an overlong
    // path and still terminates it.
    memset(&struCfg, 0, sizeof(struCfg));
    snprintf(struCfg.szCAPath, sizeof(struCfg.szCAPath), "%s", strDir.c_str());
    return GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_CA, &struCfg);
}

} // namespace

TEST(CoreOpenSSLTable, CADirectorySettingReloadsClientStore)
{
    std::string strDir = MakeTempDir("lanyx_cadir_");
    ASSERT_FALSE(strDir.empty());
    // The key is deleted so that ca.pem is the only file left. Every file in the directory is read
    // on a reload, so a leftover key would upset the expected counts and error codes.
    ASSERT_EQ(0, RunQuiet("cd " + strDir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key "
                          "-out ca.pem -subj /CN=SeamCA -days 2 && rm ca.key"));
    ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
    ASSERT_TRUE(Pellum_SetLogCallBack(3, CaptureLogLine, &g_log));

    // Before OpenSSL is loaded the record is kept, the reload refused (162).
    Pellum_SetLastError(0);
    EXPECT_FALSE(SetCADir(strDir));
    EXPECT_EQ(162u, Pellum_GetLastError());
    SSL_CA_CFG struRead;
    memset(&struRead, 0, sizeof(struRead));
    ASSERT_TRUE(GetCoreGlobalCtrl()->GetSDKLocalCfg(PELLUM_LOCAL_CFG_CA, &struRead));
    // The stored path comes back with a slash appended, which is why the log later shows it joined
    // directly to the file name.
    EXPECT_EQ(strDir + "/", std::string(struRead.szCAPath));

    // A client transport makes the shared client context; its first load reads the directory.
    CSSLTransInterface* pClient = Interim_CreateSSLTransEx(0);
    ASSERT_NE(nullptr, pClient);
    ASSERT_TRUE(WaitUntil([] { return CountLines("SSLTrans_CTX_Load_CA, szCAName[") >= 1; }));

    // Each setting reloads the store: every file of the directory is read again.
    struct Case
    {
        const char* pName;
        const char* pJunk;     // extra file written before the setting, or NULL
        BOOL        bResult;
        // Checked apart from the result, because a reload can succeed and still leave an error:
        // the junk file gives TRUE together with 147.
        u32         dwError;
        size_t      nFilesRead;
    };
    const Case cases[] = {
        {"valid CA only", nullptr, TRUE, 0, 1},
        {"a file that is no certificate", "junk.pem", TRUE, 147, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        // The junk file stays in the directory, so the order of the rows matters: one file is read
        // in the first case and two in the second.
        if (c.pJunk != nullptr)
            WriteWholeFile(strDir + "/" + c.pJunk, std::string("not a certificate\n"));
        {
            // Dropping the earlier lines makes the counts below belong to this setting alone.
            // Lines and levels are cleared together under the lock to keep them in step.
            std::lock_guard<std::mutex> lk(g_log.m);
            g_log.lines.clear();
            g_log.levels.clear();
        }
        Pellum_SetLastError(0);
        EXPECT_EQ(c.bResult, SetCADir(strDir));
        EXPECT_EQ(c.dwError, Pellum_GetLastError());
        EXPECT_TRUE(WaitUntil([&c] { return CountLines("SSLTrans_CTX_Load_CA, szCAName[") >= c.nFilesRead; }));
        // Exactly one line for ca.pem shows that the reload read it once, while the wait above
        // only sets a minimum for the total.
        EXPECT_EQ(1u, CountLines("szCAName[" + strDir + "/ca.pem]"));
    }

    // An empty directory text clears the store and reports the missing path (40).
    Pellum_SetLastError(0);
    EXPECT_FALSE(SetCADir(""));
    EXPECT_EQ(40u, Pellum_GetLastError());

    Interim_DestroySSLTrans(pClient);
    Pellum_SetLogCallBack(0, nullptr, nullptr);
    EXPECT_TRUE(GetCoreGlobalCtrl()->Fini());
    RemoveTree(strDir);
}

namespace {

// Walks the slot names until the null that ends them and returns -1 for an unknown name, so
// callers check the result before casting it to u32.
i32 SlotIndex(const char* pName)
{
    for (u32 i = 0; COpenSSLAPI::GetSlotName(i) != nullptr; ++i)
        if (strcmp(COpenSSLAPI::GetSlotName(i), pName) == 0)
            return (i32)i;
    return -1;
}

} // namespace

// The version line names the version entry the library exports: the 1.1/3.x
// one when present, the 1.0 one of a library that has only that, else neither.
TEST(CoreOpenSSLTable, VersionLineFromTheEntryTheLibraryExports)
{
    std::string strDir = MakeTempDir("lanyx_verstub_");
    ASSERT_FALSE(strDir.empty());
    // Builds a library whose sole version entry is the 1.0 one, so the fallback can be tested
    // whatever OpenSSL is installed.
    ASSERT_EQ(0, RunQuiet("printf 'const char* SSLeay_version(int t) { return \"OpenSSL 1.0.2u  20 Dec 2019\"; }\\n' > " +
                          strDir + "/old.c && cc -shared -fPIC -o " + strDir + "/old.so " + strDir + "/old.c"));
    ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
    COpenSSLAPI* pTable = GetOpenSSLAPI();   // its load writes a version line of its own
    CapturedLog log;
    ASSERT_TRUE(Pellum_SetLogCallBack(3, CaptureLogLine, &log));

    i32 iOld = SlotIndex("SSLeay_version");
    i32 iNew = SlotIndex("OpenSSL_version");
    ASSERT_GE(iOld, 0);
    ASSERT_GE(iNew, 0);
    EXPECT_EQ(nullptr, pTable->GetSlot((u32)iOld)) << "the installed library has no 1.0 version entry";
    ASSERT_NE(nullptr, pTable->GetSlot((u32)iNew));
    // The slot is an untyped pointer, so it is cast to the signature of OpenSSL_version; argument
    // 0 asks for the version text that the log line must repeat.
    std::string strText = ((const char* (*)(int))pTable->GetSlot((u32)iNew))(0);
    EXPECT_NE(std::string::npos, strText.find("OpenSSL"));
    pTable->PrintVersionInfo(FALSE);

    ZEM_HANDLE hOld = ZEM_LoadDSo((strDir + "/old.so").c_str());
    ASSERT_NE((ZEM_HANDLE)0, hOld);
    COpenSSLAPI old;
    // With every slot zeroed first, a slot that is not null afterwards must have been filled by
    // LoadAPI. The third table stays all null to exercise the case with neither entry.
    memset((void*)&old, 0, sizeof(old));
    // One handle serves as both libraries, since the stub stands in for the pair.
    old.LoadAPI(hOld, hOld);
    EXPECT_NE(nullptr, old.GetSlot((u32)iOld));
    EXPECT_EQ(nullptr, old.GetSlot((u32)iNew));
    // The digits read 1, 00, 02, 15, F: major, minor, fix, patch and release status. Patch 0x15 is
    // 21, and u is the 21st letter.
    EXPECT_EQ(0x1000215Fu, old.GetVersionNum());   // 1.0.2u from the 1.0 entry's text
    old.PrintVersionInfo(FALSE);

    COpenSSLAPI empty;
    memset((void*)&empty, 0, sizeof(empty));
    empty.PrintVersionInfo(FALSE);

    const std::string lines[] = {"OpenSSL: OpenSSL Version[" + strText + "]",
                                 "OpenSSL: SSLeay Version[OpenSSL 1.0.2u  20 Dec 2019]",
                                 "OpenSSL: m_fnSSLeayVersion[0x0], m_fnOpenSSLVersion[0x0] Unload"};
    for (const std::string& s : lines)
    {
        // The three expected lines match the installed, old and empty tables in turn; a count of
        // exactly one shows that no table printed another's line.
        EXPECT_TRUE(WaitUntil([&] { return log.Count(s) == 1; })) << s;
        u32 dwLevel = 0;
        log.Count(s, &dwLevel);
        EXPECT_EQ(2u, dwLevel) << s;
    }
    // log is a local variable, so the callback must be detached before the test returns.
    Pellum_SetLogCallBack(0, nullptr, nullptr);
    EXPECT_TRUE(GetCoreGlobalCtrl()->Fini());
    RemoveTree(strDir);
}
