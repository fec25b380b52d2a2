// Core KVT transport wrapper on the stand-in library: result mapping with
// scripted results, the service's start and stop, version texts, and the
// destroy of NULL and of objects it did not make.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "depend_lib_loader.h"
#include "kvt/kvt_trans.h"
#include "test_link_fixture.h"

using namespace Ostrix;

namespace {

const std::string kStandin = std::string(LANYX_BUILD_DIR) + "/lib/QZDependCom/libRIRod.so";

typedef int32_t (*SCRIPT_FN)(const char*, int32_t);
typedef void (*VERSION_FN)(const char*);

class KvtTransTest : public LinkTestKit::CoreSuite
{
protected:
    static void SetUpTestSuite()
    {
        LinkTestKit::CoreSuite::SetUpTestSuite();
        ASSERT_TRUE(GetCoreGlobalCtrl()->SetDllLoadPath(BASE_DLL_KVT, kStandin.c_str()));
    }
    void SetUp() override
    {
        pTrans = Pellum_CreateKvtTrans();
        ASSERT_NE(pTrans, nullptr);
        // The same library the core loaded: its test hooks.
        hLib = dlopen(kStandin.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(hLib, nullptr);
        fnScript = (SCRIPT_FN)dlsym(hLib, "KVT_StandinScriptResult");
        fnVersion = (VERSION_FN)dlsym(hLib, "KVT_StandinSetVersion");
        ASSERT_NE(fnScript, nullptr);
        ASSERT_NE(fnVersion, nullptr);
        GetCoreGlobalCtrl()->SetLastError(0);
    }
    void TearDown() override
    {
        fnScript(nullptr, 0);
        fnVersion("V1.3.0 build 20260101");
        Pellum_DestroyKvtTrans(pTrans);
        if (hLib != nullptr)
            dlclose(hLib);
    }
    BOOL Start() { return pTrans->StartKvtService(1, 2, nullptr, nullptr, 0); }

    CKvtTransInterface* pTrans = nullptr;
    void* hLib = nullptr;
    SCRIPT_FN fnScript = nullptr;
    VERSION_FN fnVersion = nullptr;
};

TEST_F(KvtTransTest, ResultsMapToLastErrors)
{
    struct
    {
        i32 iRet;
        u32 dwErr;
    } table[] = {{-1, 256},
                 {(i32)0x80000001u, 8001},
                 {(i32)0x80000003u, 8003},
                 {(i32)0x80000005u, 8005},
                 {(i32)0x80000006u, 0x80000006u},
                 {(i32)0x80000000u, 0x80000000u},
                 {7, 7}};
    for (auto& k : table)
    {
        EXPECT_EQ(CKvtTrans::MapKvtError(k.iRet), k.dwErr) << k.iRet;
    }
    // Through the library: each failing step sets the mapped code.
    ASSERT_EQ(fnScript("KVT_Create", -1), 0);
    EXPECT_FALSE(Start());
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 256u);
    ASSERT_EQ(fnScript("KVT_Start", (i32)0x80000003u), 0);
    EXPECT_FALSE(Start());
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 8003u);
    EXPECT_TRUE(pTrans->StopKvtService());  // the handle of the failed start
    ASSERT_TRUE(Start());
    ASSERT_EQ(fnScript("KVT_SetNotifyParam", (i32)0x80000006u), 0);
    EXPECT_FALSE(pTrans->SetNotifyParam(nullptr));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 0x80000006u);
    ASSERT_EQ(fnScript("KVT_Stop", (i32)0x80000002u), 0);
    EXPECT_FALSE(pTrans->StopKvtService());
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 8002u);
    EXPECT_TRUE(pTrans->StopKvtService());
}

TEST_F(KvtTransTest, ServiceStartsTakesCallsAndStops)
{
    // Calls before a start find no handle; the stop keeps a code already set.
    u8 byPack[KVT_PACK_PARAM_SIZE] = {0};
    // An RTP packet: version 2, payload type 96, sequence 1.
    char data[16] = {(char)0x80, 96, 0, 1};
    EXPECT_FALSE(pTrans->InputRawData(byPack, data, 0));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_FALSE(pTrans->StopKvtService());
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(pTrans->StopKvtService());
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 12u);
    EXPECT_FALSE(pTrans->SetNotifyParam(nullptr));
    EXPECT_FALSE(pTrans->InputData(0, data, 3));

    ASSERT_TRUE(Start());
    EXPECT_TRUE(pTrans->SetNotifyParam(nullptr));
    u8 byStat[512] = {0};
    EXPECT_TRUE(pTrans->GetState(0, byStat));
    EXPECT_TRUE(pTrans->InputRawData(byPack, data, sizeof(data)));
    EXPECT_TRUE(pTrans->StopKvtService());
    EXPECT_FALSE(pTrans->GetState(0, byStat));
}

TEST_F(KvtTransTest, VersionTexts)
{
    struct
    {
        const char* text;
        BOOL bOk;
        u8 v[4];
    } table[] = {
        {"V1.3.0 build 20260101", TRUE, {1, 3, 0, 0}},
        {"V1.4.2 build 20260101", TRUE, {1, 4, 2, 3}},
        {"LIB V2.10.7 build 5", TRUE, {2, 10, 7, 3}},
        {"kvt V1.3.0 build 1", TRUE, {0, 3, 0, 3}},  // the first "v" is in "kvt"
        {"v1.3.0.9 build 1", TRUE, {1, 3, 0, 9}},
        {"V1.3", TRUE, {1, 0, 0, 3}},
        {"1.3.0 build 1", FALSE, {0, 0, 0, 0}},
        {"", FALSE, {0, 0, 0, 0}},
    };
    for (auto& k : table)
    {
        fnVersion(k.text);
        u8 v[4] = {9, 9, 9, 9};
        EXPECT_EQ(pTrans->GetVersion(v), k.bOk) << k.text;
        if (k.bOk)
        {
            EXPECT_EQ(memcmp(v, k.v, 4), 0) << k.text << " " << (int)v[0] << "," << (int)v[1] << "," << (int)v[2]
                                            << "," << (int)v[3];
        }
    }
    EXPECT_FALSE(pTrans->GetVersion(nullptr));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 12u);
    ASSERT_EQ(fnScript("KVT_GetVersion", -1), 0);
    u8 v[4];
    EXPECT_FALSE(pTrans->GetVersion(v));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 256u);
}

struct ForeignTrans : CKvtTransInterface
{
    bool* pDeleted;
    explicit ForeignTrans(bool* p) : pDeleted(p) {}
    ~ForeignTrans() override { *pDeleted = true; }
    BOOL StartKvtService(i32, u32, void*, void*, u32) override { return FALSE; }
    BOOL StopKvtService() override { return FALSE; }
    BOOL InputData(i32, void*, u32) override { return FALSE; }
    BOOL InputRawData(void*, void*, u32) override { return FALSE; }
    BOOL GetState(i32, void*) override { return FALSE; }
    BOOL SetNotifyParam(void*) override { return FALSE; }
    BOOL GetVersion(u8*) override { return FALSE; }
};

TEST_F(KvtTransTest, DestroyLeavesNullAndForeignObjectsAlone)
{
    Pellum_DestroyKvtTrans(nullptr);
    bool bDeleted = false;
    ForeignTrans foreign(&bDeleted);
    Pellum_DestroyKvtTrans(&foreign);
    EXPECT_FALSE(bDeleted);
    // An object of the right class that this call did not make.
    CKvtTrans local;
    Pellum_DestroyKvtTrans(&local);
    // A started object is stopped and its instance freed by the destroy.
    CKvtTransInterface* p = Pellum_CreateKvtTrans();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->StartKvtService(1, 0, nullptr, nullptr, 0));
    Pellum_DestroyKvtTrans(p);
    Pellum_DestroyKvtTrans(p);  // already gone: left alone
}

} // namespace
