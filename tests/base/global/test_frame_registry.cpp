// Global control object of the library: start-up and release over the core,
// the family-manager registry, the initial configuration, the OpenSSL path
// and the busy guard of the exports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "base/global/core_global_ctrl.h"
#include "depend_lib_loader.h"
#include "ftp/ftp_mgr.h"
#include "kvt/kvt_func_table.h"
#include "lanyxglobal.h"
#include "sip/sip_mgr.h"
#include "smtp/smtp_mgr.h"
#include "tftp/tftp_mgr.h"
#include "trans/trans_mgr.h"
#include "uboot/uboot_mgr.h"
#include "udtp/udtp_mgr.h"
#include "zem_sysutil.h"

using namespace Ostrix;

namespace {

// Takes the process-wide control object through starts and releases and checks the family slots,
// the last error and the stored configuration in between. A successful LANYX_Init raises a count,
// the getters fill their slots on first call, and the LANYX_Fini that brings the count back to
// zero empties them. That object outlives a single test, so the fixture has to bring the count
// down again after each one. Where order or failure matters, small recording creators and
// destroyers take the place of real managers.
class FrameRegistry : public ::testing::Test
{
protected:
    // Runs even when a failed ASSERT has left the test body early, so a start still open is closed
    // here. One start may be nested in another, hence the loop: each pass gives back one count.
    void TearDown() override
    {
        // The injected failure step is stored in the core object and would otherwise make the next
        // test's start fail.
        GetCoreGlobalCtrl()->SetInitFailStep(CORE_INIT_STEP_NONE);
        while (GetUtilsGlobalCtrl()->GetInitCount() > 0)
            LANYX_Fini();
    }
};

// Capacity of every manager built with the frame, through its getter.
struct MgrCase
{
    const char* pName;
    // Lambdas without captures convert to plain function pointers, and the cast to the common base
    // lets one loop check managers of different types.
    CMemberMgrBase* (*pfnGet)();
    u32 dwCapacity;
};

const MgrCase kMgrCases[] = {
    {"SIP", [] { return (CMemberMgrBase*)GetSipMgr(); }, 128},
    {"SMTP", [] { return (CMemberMgrBase*)GetSmtpClientMgr(); }, 100},
    {"FTP", [] { return (CMemberMgrBase*)GetFtpClientMgr(); }, 512},
    {"Trans", [] { return (CMemberMgrBase*)GetTransMgr(); }, 10000},
    {"UBoot", [] { return (CMemberMgrBase*)GetUBootServerMgr(); }, 512},
    {"TFTP", [] { return (CMemberMgrBase*)GetTFTPServerMgr(); }, 512},
    {"UDTP", [] { return (CMemberMgrBase*)GetUdtpMgr(); }, 20000},
};

} // namespace

TEST_F(FrameRegistry, ManagersAreMadeOnFirstUseAndAFreshRegistryFollowsReInit)
{
    // Not started: nothing is made, last error 3.
    EXPECT_EQ(GetSipMgr(), nullptr);
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    EXPECT_EQ(GetKvtFuncTable(), nullptr);

    ASSERT_TRUE(LANYX_Init());
    CUtilsGlobalCtrl* pCtrl = GetUtilsGlobalCtrl();
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_SipMgr).Load(), nullptr) << "no manager is made by the start-up";
    for (const MgrCase& c : kMgrCases)
    {
        // The slot is filled by this call; the repeated call further down must find the same
        // object instead of making another.
        CMemberMgrBase* pMgr = c.pfnGet();
        ASSERT_NE(pMgr, nullptr) << c.pName;
        EXPECT_EQ(pMgr->GetTotalNum(), c.dwCapacity) << c.pName;
        EXPECT_EQ(pMgr->GetCurrNum(), 0u) << c.pName;
        EXPECT_EQ(c.pfnGet(), pMgr) << c.pName << ": the second call returns the same manager";
    }
    EXPECT_NE(GetTFTPServerMgr()->GetTimerProxyID(), -1);

    KVT_FUNC_TABLE* pKvt = GetKvtFuncTable();
    SOFIA_SIP_FUNC_TABLE* pSip = GetSipFuncTable();
    ASSERT_NE(pKvt, nullptr);
    ASSERT_NE(pSip, nullptr);
    // Compared byte by byte so that no table member has to be named. ASSERT stops at the first
    // wrong byte instead of reporting each one.
    const u8* pBytes = reinterpret_cast<const u8*>(pSip);
    for (size_t i = 0; i < sizeof(SOFIA_SIP_FUNC_TABLE); ++i)
        ASSERT_EQ(pBytes[i], 0u) << "table is zero-filled";
    EXPECT_EQ(pKvt->pfnKVT_SetState, nullptr);

    // Two starts, one release: the registry stays.
    ASSERT_TRUE(LANYX_Init());
    // The count goes from 2 to 1, so this release succeeds and sets the last error to 0 but must
    // leave the slots filled.
    ASSERT_TRUE(LANYX_Fini());
    EXPECT_EQ(LANYX_GetLastError(), 0u);
    EXPECT_NE(pCtrl->FamilySlot(LANYX_FAMILY_SipMgr).Load(), nullptr);
    EXPECT_NE(pCtrl->FamilySlot(LANYX_FAMILY_TFTPServerMgr).Load(), nullptr);

    // The last release empties it.
    ASSERT_TRUE(LANYX_Fini());
    // The slots are read directly because a getter could not tell an emptied slot from a refused
    // call.
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_SipMgr).Load(), nullptr);
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_TFTPServerMgr).Load(), nullptr);
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_UdtpMgr).Load(), nullptr);
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_KvtFuncTable).Load(), nullptr);
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_SipFuncTable).Load(), nullptr);
    // With the count already at zero a further release is refused with 3, so surplus calls do not
    // disturb a later start.
    EXPECT_FALSE(LANYX_Fini());
    EXPECT_EQ(LANYX_GetLastError(), 3u);

    // A new start makes new, empty managers on first use.
    ASSERT_TRUE(LANYX_Init());
    // Checked before the getter runs, since GetSipMgr would fill the slot and hide a manager left
    // over from the previous start.
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_SipMgr).Load(), nullptr);
    ASSERT_NE(GetSipMgr(), nullptr);
    EXPECT_EQ(GetSipMgr()->GetCurrNum(), 0u);
    ASSERT_TRUE(LANYX_Fini());
}

// Entries made from stand-in descriptors on two lines of the family table:
// each is made once from its descriptor's capacity and destroyed by the last
// release through the descriptor it was made from, in the table's order.
namespace {

// File-wide because the creators and the destroyer are plain function pointers and cannot carry a
// context. A test that reads these lists clears them first.
std::vector<std::string> g_vecMade;
std::vector<std::string> g_vecDestroyed;
// Only the addresses matter: they serve as the made objects, so there is nothing for Destroy to
// free.
int g_aiObj[2];

// Records name and capacity together, so a capacity of 7 gives "RtspServerMgr/7" and one
// comparison checks both the order and the value passed in.
void* MakeFirst(u32 dwCapacity)
{
    g_vecMade.push_back("RtspServerMgr/" + std::to_string(dwCapacity));
    return &g_aiObj[0];
}

void* MakeSecond(u32 dwCapacity)
{
    g_vecMade.push_back("RtspSessionMgr/" + std::to_string(dwCapacity));
    return &g_aiObj[1];
}

// Tells the objects apart by address. An unknown pointer is recorded as "?", which makes the list
// comparison fail instead of passing unnoticed.
void Destroy(void* pObj)
{
    g_vecDestroyed.push_back(pObj == &g_aiObj[0] ? "RtspServerMgr" : pObj == &g_aiObj[1] ? "RtspSessionMgr" : "?");
}

// Sets its own error before returning null; the test reads it back as 41 to show that the caller
// does not overwrite it.
void* MakeNothing(u32)
{
    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    return nullptr;
}

} // namespace

TEST_F(FrameRegistry, EntriesAreMadeFromTheirDescriptorAndDestroyedInTableOrder)
{
    // The slot keeps the address of the descriptor, not a copy, so both locals must stay alive
    // until the release that destroys through them.
    const LANYX_FAMILY_DESC stFirst{"RtspServerMgr", LANYX_FAMILY_RtspServerMgr, 7, &MakeFirst, &Destroy};
    const LANYX_FAMILY_DESC stSecond{"RtspSessionMgr", LANYX_FAMILY_RtspSessionMgr, 9, &MakeSecond, &Destroy};
    g_vecMade.clear();
    g_vecDestroyed.clear();
    CUtilsGlobalCtrl* pCtrl = GetUtilsGlobalCtrl();

    // Not started: nothing is made.
    EXPECT_EQ(pCtrl->GetFamilyObject(stFirst), nullptr);
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    EXPECT_TRUE(g_vecMade.empty());

    ASSERT_TRUE(LANYX_Init());
    // Made in the reverse of the release order: the release follows the table.
    EXPECT_EQ(pCtrl->GetFamilyObject(stSecond), &g_aiObj[1]);
    EXPECT_EQ(pCtrl->GetFamilyObject(stFirst), &g_aiObj[0]);
    EXPECT_EQ(pCtrl->GetFamilyObject(stFirst), &g_aiObj[0]) << "made once";
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_RtspServerMgr).pDesc, &stFirst);
    // Two entries for three calls: the repeated request for the first object did not reach its
    // creator again.
    EXPECT_EQ(g_vecMade, (std::vector<std::string>{"RtspSessionMgr/9", "RtspServerMgr/7"}));

    // A creator that fails leaves its slot empty with its own code.
    const LANYX_FAMILY_DESC stFailing{"RtpSessionMgr", LANYX_FAMILY_RtpSessionMgr, 1, &MakeNothing, &Destroy};
    EXPECT_EQ(pCtrl->GetFamilyObject(stFailing), nullptr);
    EXPECT_EQ(LANYX_GetLastError(), 41u);
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_RtpSessionMgr).Load(), nullptr);

    ASSERT_TRUE(LANYX_Fini());
    // Creation ran second, then first, yet destruction runs first, then second. The failed entry
    // adds nothing here because its slot never held an object.
    EXPECT_EQ(g_vecDestroyed, (std::vector<std::string>{"RtspServerMgr", "RtspSessionMgr"}));
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_RtspServerMgr).Load(), nullptr);
    // The descriptor pointer is cleared with the object, so the slot no longer refers to the
    // test's local.
    EXPECT_EQ(pCtrl->FamilySlot(LANYX_FAMILY_RtspServerMgr).pDesc, nullptr);
}

// A descriptor that is not its line of the table is refused (41) and nothing
// is made for it.
TEST_F(FrameRegistry, ADescriptorOffItsLineIsRefused)
{
    struct Case
    {
        const char* pName;
        // Held as a plain number so that a row can carry the value just past the last family; it
        // is cast when the descriptor is built.
        u32 dwId;
        void* (*pfnCreate)(u32);
    };
    // One thing is wrong in each row, so a refusal can be traced to a single check.
    const Case cases[] = {
        {"RtspServerMgr", LANYX_FAMILY_RtspSessionMgr, &MakeFirst},   // another line's name
        {nullptr, LANYX_FAMILY_RtspSessionMgr, &MakeFirst},           // no name
        {"RtspSessionMgr", LANYX_FAMILY_COUNT, &MakeFirst},           // past the table
        {"RtspSessionMgr", LANYX_FAMILY_RtspSessionMgr, nullptr},     // no creator
    };
    ASSERT_TRUE(LANYX_Init());
    g_vecMade.clear();
    for (const Case& c : cases)
    {
        const LANYX_FAMILY_DESC stDesc{c.pName, (LANYX_FAMILY_ID)c.dwId, 1, c.pfnCreate, &Destroy};
        // Cleared on each pass, so the 41 below must come from this call and not from the row
        // before.
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
        EXPECT_EQ(GetUtilsGlobalCtrl()->GetFamilyObject(stDesc), nullptr) << (c.pName ? c.pName : "null") << c.dwId;
        EXPECT_EQ(LANYX_GetLastError(), 41u);
    }
    // The creator records its calls, so an empty list shows that the refusal came before any
    // creation.
    EXPECT_TRUE(g_vecMade.empty());
    EXPECT_EQ(GetUtilsGlobalCtrl()->FamilySlot(LANYX_FAMILY_RtspSessionMgr).Load(), nullptr);
    EXPECT_STREQ(LanyxFamilyName(LANYX_FAMILY_UBootServerMgr), "UBootServerMgr");
    EXPECT_STREQ(LanyxFamilyName(LANYX_FAMILY_UdtpMgr), "UdtpMgr");
    EXPECT_EQ(LanyxFamilyName(LANYX_FAMILY_COUNT), nullptr);
    ASSERT_TRUE(LANYX_Fini());
}

TEST_F(FrameRegistry, ConcurrentFirstCallsMakeOneManager)
{
    ASSERT_TRUE(LANYX_Init());
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and needs no
    // lock; the results are read after the joins.
    std::vector<CSipMgr*> seen(8, nullptr);
    std::vector<CTFTPServerMgr*> seenTftp(8, nullptr);
    // Holds the threads back until all eight exist, so that their first calls overlap. Without it
    // the early ones could finish before the last is created.
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = GetSipMgr();
            seenTftp[i] = GetTFTPServerMgr();
        });
    go = true;
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
    {
        // Checked apart from the equality, which would also hold if all eight calls had returned
        // null.
        EXPECT_NE(seen[i], nullptr);
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_NE(seenTftp[i], nullptr);
        EXPECT_EQ(seenTftp[i], seenTftp[0]);
    }
    ASSERT_TRUE(LANYX_Fini());
}

TEST_F(FrameRegistry, FailedCoreStartGives41AndLeavesNothingStarted)
{
    // Makes the core start fail at an inner step, so the outer start has to undo its own count as
    // well.
    GetCoreGlobalCtrl()->SetInitFailStep(CORE_INIT_STEP_LOG_SERVICE);
    EXPECT_FALSE(LANYX_Init());
    EXPECT_EQ(LANYX_GetLastError(), 41u);
    EXPECT_EQ(GetUtilsGlobalCtrl()->GetInitCount(), 0u);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetInitCount(), 0u);
    // A failed start must not be paired with a release: nothing was counted, so the release is
    // refused with 3.
    EXPECT_FALSE(LANYX_Fini());
    EXPECT_EQ(LANYX_GetLastError(), 3u);

    GetCoreGlobalCtrl()->SetInitFailStep(CORE_INIT_STEP_NONE);
    ASSERT_TRUE(LANYX_Init());
    EXPECT_EQ(LANYX_GetLastError(), 0u);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetInitCount(), 1u);
    ASSERT_TRUE(LANYX_Fini());
    EXPECT_EQ(GetCoreGlobalCtrl()->GetInitCount(), 0u);
}

TEST_F(FrameRegistry, InitCfgKeepsOnlyCountsFrom1To127)
{
    struct Case
    {
        u32 dwIn0, dwIn1, dwWant0, dwWant1;
    };
    // The rows depend on their order, because a refused count leaves the last accepted one in
    // force. Row three passes 128 twice and still reads 1 and 127 from row two; row four changes
    // only the first, to 64. The 128 in row one is the value held before any count was accepted.
    const Case cases[] = {
        {0, 200, 128, 128}, {1, 127, 1, 127}, {128, 128, 1, 127}, {64, 0, 64, 127}, {0xFFFFFFFF, 5, 64, 5},
    };
    CUtilsGlobalCtrl* pCtrl = GetUtilsGlobalCtrl();
    tagLANYX_INIT_CFG stReset;
    memset(&stReset, 0, sizeof(stReset));
    for (const Case& c : cases)
    {
        tagLANYX_INIT_CFG stIn;
        // Fills the remaining fields with non-zero bytes, so the result cannot rest on them being
        // zero.
        memset(&stIn, 0xEE, sizeof(stIn));
        stIn.dwHttpServerReleaseThreads = c.dwIn0;
        stIn.dwH2ClientReleaseThreads = c.dwIn1;
        // Before any start-up, through the export.
        EXPECT_TRUE(LANYX_SetSDKInitCfg(LANYX_INIT_CFG_THREAD_POOL, &stIn));
        tagLANYX_INIT_CFG stOut;
        // A field that GetInitCfg failed to write would read 0xAAAAAAAA, which matches no expected
        // count.
        memset(&stOut, 0xAA, sizeof(stOut));
        pCtrl->GetInitCfg(&stOut);
        EXPECT_EQ(stOut.dwHttpServerReleaseThreads, c.dwWant0) << c.dwIn0;
        EXPECT_EQ(stOut.dwH2ClientReleaseThreads, c.dwWant1) << c.dwIn1;
    }
    EXPECT_FALSE(pCtrl->SetInitCfg(nullptr));
}

TEST_F(FrameRegistry, DllLoadPathTurnsBackslashesAndAddsOneSeparator)
{
    ASSERT_TRUE(LANYX_Init());
    struct Case
    {
        const char* pIn;
        const char* pWantDir;
    };
    // Covers a missing separator, one already there, mixed slashes and a relative path. The result
    // must end in exactly one forward slash.
    const Case cases[] = {
        {"C:\\ssl\\lib", "C:/ssl/lib/"},
        {"/opt/ssl/", "/opt/ssl/"},
        {"/opt\\ssl\\", "/opt/ssl/"},
        {"rel", "rel/"},
    };
    for (const Case& c : cases)
    {
        // One call with a directory sets the path of both library files, which are read back
        // separately below.
        ASSERT_TRUE(LANYX_SetDllLoadPath(LANYX_DLL_TYPE_OPENSSL, c.pIn)) << c.pIn;
        char szPath[BASE_DLL_PATH_LEN] = {0};
        ASSERT_TRUE(GetCoreGlobalCtrl()->GetDllLoadPath(BASE_DLL_LIBEAY, szPath));
        EXPECT_EQ(std::string(szPath), std::string(c.pWantDir) + "libcrypto.so.1.0.0");
        // Cleared so that the libcrypto path from the previous read cannot be mistaken for the new
        // result.
        memset(szPath, 0, sizeof(szPath));
        ASSERT_TRUE(GetCoreGlobalCtrl()->GetDllLoadPath(BASE_DLL_SSLEASY, szPath));
        EXPECT_EQ(std::string(szPath), std::string(c.pWantDir) + "libssl.so.1.0.0");
    }

    // 228 characters (the longest accepted) still gets its separator and file name.
    std::string sLong(228, 'd');
    sLong[0] = '/';
    ASSERT_TRUE(LANYX_SetDllLoadPath(LANYX_DLL_TYPE_OPENSSL, sLong.c_str()));
    char szPath[BASE_DLL_PATH_LEN] = {0};
    ASSERT_TRUE(GetCoreGlobalCtrl()->GetDllLoadPath(BASE_DLL_SSLEASY, szPath));
    EXPECT_EQ(std::string(szPath), sLong + "/libssl.so.1.0.0");

    // Types 0 and 1 of the initial configuration take full file names.
    ASSERT_TRUE(LANYX_SetSDKInitCfg(LANYX_INIT_CFG_LIBEAY_PATH, (void*)"/x/libcrypto.so.3"));
    ASSERT_TRUE(LANYX_SetSDKInitCfg(LANYX_INIT_CFG_SSLEAY_PATH, (void*)"/x/libssl.so.3"));
    // The return value of the next call is not checked, so the cleared buffer is what exposes a
    // read that wrote nothing.
    memset(szPath, 0, sizeof(szPath));
    GetCoreGlobalCtrl()->GetDllLoadPath(BASE_DLL_LIBEAY, szPath);
    EXPECT_STREQ(szPath, "/x/libcrypto.so.3");
    memset(szPath, 0, sizeof(szPath));
    GetCoreGlobalCtrl()->GetDllLoadPath(BASE_DLL_SSLEASY, szPath);
    EXPECT_STREQ(szPath, "/x/libssl.so.3");
    ASSERT_TRUE(LANYX_Fini());
}

// The last LANYX_Fini waits for an export in flight (a held busy guard) and
// exports that start during the release fail with 3 instead of waiting.
TEST_F(FrameRegistry, LastFiniWaitsForCallsInFlight)
{
    ASSERT_TRUE(LANYX_Init());
    ASSERT_NE(GetSipMgr(), nullptr);
    std::atomic<bool> entered{false}, left{false}, finiDone{false};
    std::thread busy([&] {
        // Held until the lambda ends, after left is set. A release that waits for the guard
        // therefore finds left true when it returns.
        CCtrlBusyGuard guard(GetUtilsGlobalCtrl());
        ASSERT_TRUE(guard.IsEntered());
        entered = true;
        // Gives the main thread time to get into LANYX_Fini; the null expected from
        // GetSmtpClientMgr below depends on the release having begun.
        ZEM_Sleep(150);
        // Still usable: the release has not run; nothing new is made meanwhile.
        EXPECT_NE(GetUtilsGlobalCtrl()->FamilySlot(LANYX_FAMILY_SipMgr).Load(), nullptr);
        EXPECT_EQ(GetSmtpClientMgr(), nullptr);
        EXPECT_FALSE(finiDone.load());
        left = true;
    });
    // Without this wait the release could finish before the thread takes its guard, and the guard
    // would then not be entered.
    while (!entered.load())
        ZEM_Sleep(1);
    ASSERT_TRUE(LANYX_Fini());
    // Set only once the release has returned, so the thread seeing it true would mean that the
    // release had not waited.
    finiDone = true;
    EXPECT_TRUE(left.load()) << "LANYX_Fini returned while a call was in flight";
    busy.join();
    EXPECT_EQ(GetUtilsGlobalCtrl()->FamilySlot(LANYX_FAMILY_SipMgr).Load(), nullptr);
}
