// Port multiplex forwards of the global object: remotes given as address
// records share local ports across remotes, never within one remote, and a
// port deleted for a remote is offered to it again.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "link/link_glue.h"
#include "zem_addr.h"

using namespace Ostrix;

namespace {

ZEM_ADDR_T Remote(i32 iFamily, const char* pText, u16 wPort)
{
    ZEM_ADDR_T st;
    memset(&st, 0, sizeof(st));
    EXPECT_EQ(ZEM_MakeAddrByString(iFamily, pText, wPort, &st), 0) << pText;
    return st;
}

class PortMultiplexGlueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
        u32 dwOn = 1;
        ASSERT_TRUE(GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_PORT_MULTIPLEX, &dwOn));
        ASSERT_TRUE(GetCoreGlobalCtrl()->IsPortMultiplex());
    }
    void TearDown() override
    {
        u32 dwOff = 0;
        GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_PORT_MULTIPLEX, &dwOff);
        GetCoreGlobalCtrl()->Fini();
    }
};

TEST_F(PortMultiplexGlueTest, SharedAcrossRemotesNeverWithinOne)
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    const ZEM_ADDR_T stA = Remote(2, "192.0.2.1", 80);
    const u16 kPorts[] = {40001, 40002, 40003};
    for (u16 w : kPorts)
        ASSERT_TRUE(pCtrl->InsertPortList(0, stA, w)) << w;
    EXPECT_EQ(pCtrl->GetPortMultiTotalNum(0), 3u);
    EXPECT_EQ(pCtrl->GetPortMultiTotalNum(1), 0u);

    // A already uses every listed port.
    u16 wPort = 0;
    EXPECT_FALSE(pCtrl->FindPortList(0, stA, &wPort, 0));

    // Other remotes (another address, the same address on another port, an
    // IPv6 address) each get every port once, then nothing.
    struct Case
    {
        const char* pName;
        ZEM_ADDR_T stRemote;
    };
    const Case kCases[] = {
        {"other IPv4 address", Remote(2, "198.51.100.2", 80)},
        {"same address, other port", Remote(2, "192.0.2.1", 81)},
        {"IPv6 address", Remote(23, "2001:db8::1", 80)},
    };
    for (const Case& c : kCases)
    {
        std::set<u16> sGot;
        for (int i = 0; i < 3; ++i)
        {
            wPort = 0;
            ASSERT_TRUE(pCtrl->FindPortList(0, c.stRemote, &wPort, i & 1)) << c.pName << " " << i;
            sGot.insert(wPort);
        }
        EXPECT_EQ(sGot, std::set<u16>(std::begin(kPorts), std::end(kPorts))) << c.pName;
        EXPECT_FALSE(pCtrl->FindPortList(0, c.stRemote, &wPort, 0)) << c.pName;
    }
    EXPECT_EQ(pCtrl->GetPortMultiTotalNum(0), 3u);  // searches add remotes, not ports

    // The UDP list (any type but 0) is separate.
    const ZEM_ADDR_T stB = kCases[0].stRemote;
    EXPECT_FALSE(pCtrl->FindPortList(1, stB, &wPort, 0));
    ASSERT_TRUE(pCtrl->InsertPortList(1, stB, 50000));
    EXPECT_EQ(pCtrl->GetPortMultiTotalNum(2), 1u);
    wPort = 0;
    ASSERT_TRUE(pCtrl->FindPortList(2, stA, &wPort, 1));
    EXPECT_EQ(wPort, 50000);
    EXPECT_FALSE(pCtrl->FindPortList(1, stB, &wPort, 0));
    EXPECT_EQ(pCtrl->GetPortMultiTotalNum(0), 3u);
}

TEST_F(PortMultiplexGlueTest, DeleteReturnsThePortAndEmptiesLastRemote)
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    const ZEM_ADDR_T stA = Remote(2, "192.0.2.1", 80);
    const ZEM_ADDR_T stB = Remote(2, "198.51.100.2", 80);
    const ZEM_ADDR_T stC = Remote(23, "2001:db8::1", 443);
    ASSERT_TRUE(pCtrl->InsertPortList(0, stA, 40001));
    ASSERT_TRUE(pCtrl->InsertPortList(0, stA, 40002));
    u16 wB = 0;
    u16 wC = 0;
    ASSERT_TRUE(pCtrl->FindPortList(0, stB, &wB, 0));
    ASSERT_TRUE(pCtrl->FindPortList(0, stC, &wC, 0));

    // B leaves its port; A still uses it, so it stays listed and B gets it again.
    BOOL bEmptied = TRUE;
    ASSERT_TRUE(pCtrl->DeletePortList(0, wB, stB, 0, &bEmptied));
    EXPECT_FALSE(bEmptied);
    EXPECT_EQ(pCtrl->GetPortMultiTotalNum(0), 2u);
    u16 wAgain = 0;
    ASSERT_TRUE(pCtrl->FindPortList(0, stB, &wAgain, 0));
    EXPECT_EQ(wAgain, wB);

    // A remote the port does not hold, or a port not listed: 0, not emptied.
    const ZEM_ADDR_T stD = Remote(2, "203.0.113.9", 80);
    bEmptied = TRUE;
    EXPECT_FALSE(pCtrl->DeletePortList(0, 40001, stD, 0, &bEmptied));
    EXPECT_FALSE(bEmptied);
    EXPECT_FALSE(pCtrl->DeletePortList(0, 40999, stA, 0, &bEmptied));
    EXPECT_FALSE(bEmptied);
    EXPECT_FALSE(pCtrl->DeletePortList(1, 40001, stA, 0, &bEmptied));  // the UDP list does not hold it

    // The key matches the links' own: a remote recorded here is removed through the link glue.
    PORT_MULTIPLEX_KEY stKeyB;
    memset(&stKeyB, 0, sizeof(stKeyB));
    memcpy(stKeyB.byIPv4, &stB.dwAddr4, 4);
    stKeyB.wPort = stB.wPort;
    ASSERT_TRUE(LinkGlue_DeletePortList(0, wB, stKeyB, &bEmptied));
    EXPECT_FALSE(bEmptied);

    // Removing every remote of a port takes it off the list; the last removal says so.
    std::map<u16, std::vector<const ZEM_ADDR_T*>> mUsers = {{40001, {&stA}}, {40002, {&stA}}};
    mUsers[wC].push_back(&stC);
    u32 dwLeft = 2;
    for (auto& [wPort, vUsers] : mUsers)
    {
        for (size_t i = 0; i < vUsers.size(); ++i)
        {
            bEmptied = TRUE;
            ASSERT_TRUE(pCtrl->DeletePortList(0, wPort, *vUsers[i], 0, &bEmptied)) << wPort;
            EXPECT_EQ(bEmptied, i + 1 == vUsers.size() ? TRUE : FALSE) << wPort;
        }
        EXPECT_EQ(pCtrl->GetPortMultiTotalNum(0), --dwLeft) << wPort;
    }
    u16 wPort = 0;
    EXPECT_FALSE(pCtrl->FindPortList(0, stB, &wPort, 0));
    EXPECT_FALSE(pCtrl->DeletePortList(0, 40001, stA, 0));  // gone already; no emptied word asked
}

TEST_F(PortMultiplexGlueTest, ListsGoneWhenMultiplexingIsOff)
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    const ZEM_ADDR_T stA = Remote(2, "192.0.2.1", 80);
    ASSERT_TRUE(pCtrl->InsertPortList(0, stA, 40001));
    u32 dwOff = 0;
    ASSERT_TRUE(pCtrl->SetSDKLocalCfg(PELLUM_LOCAL_CFG_PORT_MULTIPLEX, &dwOff));
    EXPECT_EQ(pCtrl->GetPortMultiTotalNum(0), 0u);
    u16 wPort = 0;
    EXPECT_FALSE(pCtrl->FindPortList(0, Remote(2, "198.51.100.2", 80), &wPort, 0));
    EXPECT_FALSE(pCtrl->InsertPortList(0, stA, 40002));
    EXPECT_FALSE(pCtrl->DeletePortList(0, 40001, stA, 0));
    EXPECT_EQ(wPort, 0);
}

} // namespace
