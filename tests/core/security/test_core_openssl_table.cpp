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

using namespace Ostrix;
using namespace LanyxTest;

TEST(CoreOpenSSLTable, OneTableLoadedOnFirstUse)
{
    ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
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

CapturedLog g_log;

size_t CountLines(const std::string& strPart)
{
    return g_log.Count(strPart);
}

BOOL SetCADir(const std::string& strDir)
{
    SSL_CA_CFG struCfg;
    memset(&struCfg, 0, sizeof(struCfg));
    snprintf(struCfg.szCAPath, sizeof(struCfg.szCAPath), "%s", strDir.c_str());
    return GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_CA, &struCfg);
}

} // namespace

TEST(CoreOpenSSLTable, CADirectorySettingReloadsClientStore)
{
    std::string strDir = MakeTempDir("lanyx_cadir_");
    ASSERT_FALSE(strDir.empty());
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
        if (c.pJunk != nullptr)
            WriteWholeFile(strDir + "/" + c.pJunk, std::string("not a certificate\n"));
        {
            std::lock_guard<std::mutex> lk(g_log.m);
            g_log.lines.clear();
            g_log.levels.clear();
        }
        Pellum_SetLastError(0);
        EXPECT_EQ(c.bResult, SetCADir(strDir));
        EXPECT_EQ(c.dwError, Pellum_GetLastError());
        EXPECT_TRUE(WaitUntil([&c] { return CountLines("SSLTrans_CTX_Load_CA, szCAName[") >= c.nFilesRead; }));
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
