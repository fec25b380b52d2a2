// Core KVT transport wrapper: a library that cannot be loaded, then one that
// lacks KVT_Start (each process loads the library once).
#include <gtest/gtest.h>

#include <string>

#include "base/global/core_global_ctrl.h"
#include "depend_lib_loader.h"
#include "kvt/kvt_trans.h"
#include "test_link_fixture.h"

using namespace Ostrix;

namespace {

class KvtTransNoStartTest : public LinkTestKit::CoreSuite
{
};

TEST_F(KvtTransNoStartTest, UnloadableThenMissingStart)
{
    ASSERT_TRUE(GetCoreGlobalCtrl()->SetDllLoadPath(BASE_DLL_KVT, "/nonexistent/libRIRod.so"));
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(Pellum_CreateKvtTrans(), nullptr);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 256u);

    std::string lib = std::string(LANYX_BUILD_DIR) + "/lib/kvt_test/libRIRod_nostart.so";
    ASSERT_TRUE(GetCoreGlobalCtrl()->SetDllLoadPath(BASE_DLL_KVT, lib.c_str()));
    CKvtTransInterface* p = Pellum_CreateKvtTrans();
    ASSERT_NE(p, nullptr);
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(p->StartKvtService(1, 0, nullptr, nullptr, 0));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 256u);
    // The instance made before the failed step is freed by the stop.
    EXPECT_TRUE(p->StopKvtService());
    Pellum_DestroyKvtTrans(p);
}

} // namespace
