// sofia-sip binding and agent: the load count, wrappers before start, missing
// entry points, listen URL forms, start failures, callee URL parsing, and the
// exports' argument checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "lanyx_local_address.h"
#include "lanyxglobal.h"
#include "pellum_startup.h"
#include "sip/sip_session.h"
#include "sip/sofia_sip_interface.h"
#include "sip_test_peer.h"
#include "test_support.h"

using Ostrix::CSofiaSipInterface;
using SipTest::Host;

// The unload count checked in TearDown ties a load without its matching unload to the test that
// caused it, so a test that calls LoadSipLib must pair it itself.
class SipBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        LanyxLocalAddressSet("");
    }
    void TearDown() override
    {
        LanyxLocalAddressSet("");
        LANYX_Fini();
        // Read only after LANYX_Fini, so whatever the shutdown gives back is already counted.
        EXPECT_EQ(CSofiaSipInterface::GetInitCount(), 0) << "the test leaves the library loaded";
    }
    // A fixture member is destroyed after TearDown has returned, so the host handed to CreateInput
    // still exists while LANYX_Fini runs.
    Host host;
};

TEST_F(SipBindingTest, LoadCountsAndLastUnloadClearsEveryEntry)
{
    // An unload at count 0 succeeds and must not take the count below zero. Two loads follow and
    // the count has to read 2; had it dropped to -1 here, it would read 1.
    EXPECT_TRUE(CSofiaSipInterface::UnloadSipLib());
    ASSERT_TRUE(CSofiaSipInterface::LoadSipLib());
    SOFIA_SIP_FUNC_TABLE* pTable = GetSipFuncTable();
    ASSERT_NE(pTable, nullptr);
    for (size_t i = 0; i < SOFIA_SIP_FUNC_NUM; ++i)
        EXPECT_NE(pTable->pfnEntry[i], nullptr) << g_pSofiaSipSymbols[i];
    // Two indices share one address, so the table has more entries than distinct functions and
    // both must be filled.
    EXPECT_EQ(pTable->pfnEntry[SOFIA_SDP_ATTRIBUTE_FIND], pTable->pfnEntry[SOFIA_SDP_ATTRIBUTE_FIND_2]);
    ASSERT_TRUE(CSofiaSipInterface::LoadSipLib());
    EXPECT_EQ(CSofiaSipInterface::GetInitCount(), 2);
    EXPECT_TRUE(CSofiaSipInterface::UnloadSipLib());
    EXPECT_EQ(CSofiaSipInterface::GetInitCount(), 1);
    // At count 1 the table is still resolved, with entry 0 standing for the rest. Only the step
    // from 1 to 0 clears it, and pTable is read after that too, so the table must not live in
    // memory freed by the unload.
    EXPECT_NE(pTable->pfnEntry[0], nullptr);
    EXPECT_TRUE(CSofiaSipInterface::UnloadSipLib());
    EXPECT_EQ(CSofiaSipInterface::GetInitCount(), 0);
    for (size_t i = 0; i < SOFIA_SIP_FUNC_NUM; ++i)
        EXPECT_EQ(pTable->pfnEntry[i], nullptr);
}

TEST_F(SipBindingTest, MissingLibraryFailsWith8204)
{
    // The library name is held in the global control, not in the binding, so it has to be replaced
    // before the load and put back at the end for later loads.
    ASSERT_TRUE(GetUtilsGlobalCtrl()->SetDependLibName(LANYX_DEPEND_LIB_SIP, "libno-such-sofia.so.0"));
    EXPECT_FALSE(CSofiaSipInterface::LoadSipLib());
    EXPECT_EQ(LANYX_GetLastError(), 8204u);
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", LanyxTest::UnusedLoopbackPort(SOCK_DGRAM));
    // The test holds no load of its own here: Create runs into the same load failure and reports
    // the same code. Neither failed load may leave a count behind, which TearDown checks.
    EXPECT_EQ(NET_SIP_Create(&st), -1);
    EXPECT_EQ(LANYX_GetLastError(), 8204u);
    ASSERT_TRUE(GetUtilsGlobalCtrl()->SetDependLibName(LANYX_DEPEND_LIB_SIP, LANYX_DEPEND_NAME_SIP));
}

TEST_F(SipBindingTest, WrappersBeforeStartAreOrderErrors)
{
    // With the library loaded, the error 12 below can only come from the missing Start.
    ASSERT_TRUE(CSofiaSipInterface::LoadSipLib());
    CSofiaSipInterface sofia;
    // Cleared before the call, so a 12 left by an earlier call cannot pass for this one's.
    Pellum_SetLastError(0);
    EXPECT_EQ(sofia.NtaMsgCreate(0), nullptr);
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    Pellum_SetLastError(0);
    EXPECT_EQ(sofia.SipReqReply(nullptr, nullptr, 200, nullptr, nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    Pellum_SetLastError(0);
    // The failure value -1 lies outside the requested range 0 to 5, so a caller can tell it from a
    // drawn number.
    EXPECT_EQ(sofia.SuRandInt(0, 5), -1);
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    EXPECT_EQ(sofia.SipAuthMake(3, "x"), nullptr);
    CSofiaSipInterface::UnloadSipLib();
}

TEST_F(SipBindingTest, StartChecksAndListenUrlForms)
{
    SOFIA_SIP_START_PARAM st;
    memset(&st, 0, sizeof(st));
    st.fnMsgCallBack = &Ostrix::CSipSession::SipEventCallBack;
    strcpy(st.stListen.szIP, "127.0.0.1");
    st.stListen.wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    CSofiaSipInterface sofia;
    // The parameters are valid apart from the missing load, so this is the order error 12 and not
    // the argument error 17 seen below.
    EXPECT_FALSE(sofia.Start(&st));
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    ASSERT_TRUE(CSofiaSipInterface::LoadSipLib());
    st.stListen.enLinkType = 2;
    EXPECT_FALSE(sofia.Start(&st));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_FALSE(sofia.Start(nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    // Same structure with only the link type changed from 2 to 0: it now starts, which pins the
    // earlier refusal on the link type.
    st.stListen.enLinkType = 0;
    ASSERT_TRUE(sofia.Start(&st));
    EXPECT_TRUE(sofia.IsLoaded());
    sofia.Stop();
    // Stop returns the object to the state before Start, although the library is still loaded.
    EXPECT_EQ(sofia.NtaMsgCreate(0), nullptr);
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    CSofiaSipInterface::UnloadSipLib();

    // An IPv6 address is bracketed in the host part, where its colons would run into the port, but
    // stays bare in maddr. Link 0 gives udp and link 1 tcp: "::1" with link 1 becomes host [::1],
    // port 5060, maddr=::1.
    const struct
    {
        const char* pIP;
        uint32_t    enLink;
        const char* pUrl;
    } cases[] = {
        {"10.1.2.3", 0, "sip:10.1.2.3:5060;transport=udp;maddr=10.1.2.3"},
        {"::1", 1, "sip:[::1]:5060;transport=tcp;maddr=::1"},
        {"fe80::1:2", 0, "sip:[fe80::1:2]:5060;transport=udp;maddr=fe80::1:2"},
    };
    for (const auto& c : cases)
    {
        SOFIA_SIP_LISTEN_PARAM l;
        memset(&l, 0, sizeof(l));
        strcpy(l.szIP, c.pIP);
        l.wPort = 5060;
        l.enLinkType = c.enLink;
        char szUrl[256];
        ASSERT_TRUE(SofiaMakeListenUrl(&l, szUrl, sizeof(szUrl)));
        EXPECT_STREQ(szUrl, c.pUrl);
    }
}

TEST_F(SipBindingTest, NullEntryFailsTheCallWith8204)
{
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", LanyxTest::UnusedLoopbackPort(SOCK_DGRAM));
    // This load keeps the table filled while entries are patched. Create must not refill the
    // nulled entry, or the failure expected below would not appear.
    ASSERT_TRUE(CSofiaSipInterface::LoadSipLib());
    SOFIA_SIP_FUNC_TABLE* pTable = GetSipFuncTable();
    void* pSaved = pTable->pfnEntry[SOFIA_NTA_AGENT_CREATE];
    pTable->pfnEntry[SOFIA_NTA_AGENT_CREATE] = nullptr;
    EXPECT_EQ(NET_SIP_Create(&st), -1);
    EXPECT_EQ(LANYX_GetLastError(), 8204u);
    pTable->pfnEntry[SOFIA_NTA_AGENT_CREATE] = pSaved;
    // A tag entry: the tag list would end early at it.
    int iHandle = NET_SIP_Create(&st);
    ASSERT_GE(iHandle, 0);
    // Patched only after Create, so the agent starts with a complete table and the missing entry
    // first matters in Invite.
    pSaved = pTable->pfnEntry[SOFIA_SIPTAG_FROM];
    pTable->pfnEntry[SOFIA_SIPTAG_FROM] = nullptr;
    NET_SIP_INVITE_INPUT in;
    memset(&in, 0, sizeof(in));
    strcpy(in.szUrl, "sip:x@127.0.0.1:9");
    in.pSdp = "v=0\r\n";
    NET_SIP_INVITE_OUTPUT out;
    EXPECT_FALSE(NET_SIP_Invite(iHandle, &in, &out));
    EXPECT_EQ(LANYX_GetLastError(), 8204u);
    // Restored before Destroy, so the agent is torn down with a complete table.
    pTable->pfnEntry[SOFIA_SIPTAG_FROM] = pSaved;
    EXPECT_TRUE(NET_SIP_Destroy(iHandle));
    CSofiaSipInterface::UnloadSipLib();
}

// A plain TEST: the parser works without LANYX_Init and without the library loaded.
TEST(SipUrl, CalleeFormsAndBoundedParts)
{
    // The scheme and the port are required. The user may be absent, but an "@" with nothing before
    // it is refused, as is a second "@". Brackets are stripped from the host, parameters after the
    // port are ignored, and 70000 does not fit the 16-bit port.
    const struct
    {
        const char* pUrl;
        bool        bOk;
        const char* pUser;
        const char* pHost;
        uint16_t    wPort;
    } cases[] = {
        {"sip:10.0.0.5:5062", true, "", "10.0.0.5", 5062},
        {"sip:1001@10.0.0.5:5062", true, "1001", "10.0.0.5", 5062},
        {"sip:[::1]:5070", true, "", "::1", 5070},
        {"sip:alice@[fe80::a:1]:5070;transport=udp", true, "alice", "fe80::a:1", 5070},
        {"10.0.0.5:5062", false, "", "", 0},
        {"sip:10.0.0.5", false, "", "", 0},
        {"sip:al ice@10.0.0.5:5060", false, "", "", 0},
        {"sip:@10.0.0.5:5060", false, "", "", 0},
        {"sip:a@b@10.0.0.5:5060", false, "", "", 0},
        {"sip:10.0.0.5:70000", false, "", "", 0},
        {"sip:[::1:5070", false, "", "", 0},
    };
    for (const auto& c : cases)
    {
        char szUser[64], szHost[64];
        uint16_t wPort = 0;
        EXPECT_EQ(SipParseUrl(c.pUrl, szUser, sizeof(szUser), szHost, sizeof(szHost), &wPort) != 0, c.bOk) << c.pUrl;
        // The output buffers are compared only for accepted URLs; nothing is promised about them
        // after a refusal.
        if (c.bOk)
        {
            EXPECT_STREQ(szUser, c.pUser) << c.pUrl;
            EXPECT_STREQ(szHost, c.pHost) << c.pUrl;
            EXPECT_EQ(wPort, c.wPort) << c.pUrl;
        }
    }
    // 64 characters need 65 bytes with the terminator, one more than the buffers hold, so the part
    // is refused rather than cut short.
    std::string longUser = "sip:" + std::string(64, 'u') + "@10.0.0.5:5060";
    std::string longHost = "sip:[" + std::string(64, 'a') + "]:5060";
    char szUser[64], szHost[64];
    uint16_t wPort = 0;
    EXPECT_FALSE(SipParseUrl(longUser.c_str(), szUser, sizeof(szUser), szHost, sizeof(szHost), &wPort));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_FALSE(SipParseUrl(longHost.c_str(), szUser, sizeof(szUser), szHost, sizeof(szHost), &wPort));
    // This URL has no user, yet a user buffer of 63 bytes is refused: the size passed in is
    // checked, not just the length of what would be stored.
    EXPECT_FALSE(SipParseUrl("sip:1.2.3.4:5", szUser, 63, szHost, sizeof(szHost), &wPort));
}

TEST_F(SipBindingTest, ExportsRefuseMissingArgumentsAndUnknownHandles)
{
    NET_SIP_REGISTER_INPUT reg;
    memset(&reg, 0, sizeof(reg));
    NET_SIP_INFO_INPUT info;
    memset(&info, 0, sizeof(info));
    NET_SIP_OPTION_INPUT opt;
    memset(&opt, 0, sizeof(opt));
    NET_SIP_BASIC_PARAM basic;
    memset(&basic, 0, sizeof(basic));
    // No agent exists yet, and the argument error must still come out. SendInfoEx and SendOption
    // get a valid input so that the null output is what gets refused. "abc" with length 4
    // contradicts itself, and 25 characters exceed the limit, since 24 are accepted further down.
    const struct
    {
        const char*           pName;
        std::function<BOOL()> call;
    } nulls[] = {
        {"Create", [] { return NET_SIP_Create(nullptr) >= 0; }},
        {"Register", [] { return NET_SIP_Register(0, nullptr); }},
        {"Register_EX", [] { return NET_SIP_Register_EX(0, nullptr); }},
        {"Invite", [] { return NET_SIP_Invite(0, nullptr, nullptr); }},
        {"AnswerInvite", [] { return NET_SIP_AnswerInvite(0, nullptr); }},
        {"ClearCall", [] { return NET_SIP_ClearCall(0, nullptr); }},
        {"SendInfo", [] { return NET_SIP_SendInfo(0, nullptr); }},
        {"SendInfoEx", [&] { return NET_SIP_SendInfoEx(0, &info, nullptr); }},
        {"SendOption", [&] { return NET_SIP_SendOption(0, &opt, nullptr); }},
        {"SetBasicParam", [] { return NET_SIP_SetBasicParam(0, nullptr); }},
        {"SetUserAgent", [] { return NET_SIP_SetUserAgent(0, nullptr, 0); }},
        {"SetUserAgent length", [] { return NET_SIP_SetUserAgent(0, "abc", 4); }},
        {"SetUserAgent 25", [] { return NET_SIP_SetUserAgent(0, "abcdefghijklmnopqrstuvwxy", 25); }},
        {"UpdateLocalAddress", [] { return NET_SIP_UpdateLocalAddress(0, nullptr); }},
    };
    for (const auto& c : nulls)
    {
        Pellum_SetLastError(0);
        EXPECT_FALSE(c.call()) << c.pName;
        EXPECT_EQ(LANYX_GetLastError(), 17u) << c.pName;
    }
    // Here the arguments are present and 77 is no agent's handle. The exact code is left open; it
    // only has to be set.
    const struct
    {
        const char*           pName;
        std::function<BOOL()> call;
    } unknown[] = {
        {"Destroy", [] { return NET_SIP_Destroy(77); }},
        {"Register", [&] { return NET_SIP_Register(77, &reg); }},
        {"UnRegister", [] { return NET_SIP_UnRegister(77); }},
        {"SetBasicParam", [&] { return NET_SIP_SetBasicParam(77, &basic); }},
        {"SetUserAgent", [] { return NET_SIP_SetUserAgent(77, "ua", 2); }},
        {"UpdateLocalAddress", [] { return NET_SIP_UpdateLocalAddress(77, "127.0.0.1"); }},
    };
    for (const auto& c : unknown)
    {
        Pellum_SetLastError(0);
        EXPECT_FALSE(c.call()) << c.pName;
        EXPECT_NE(LANYX_GetLastError(), 0u) << c.pName;
    }
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", LanyxTest::UnusedLoopbackPort(SOCK_DGRAM));
    st.enLinkType = 2;
    EXPECT_EQ(NET_SIP_Create(&st), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    st.enLinkType = 0;
    // An "@" would split a sip:user@host address in the wrong place, so Create refuses it.
    strcpy(st.szUserName, "bad@name");
    EXPECT_EQ(NET_SIP_Create(&st), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    // A colon passes in Create but not in Register_EX below: digest authentication hashes user
    // name, realm and password joined by colons.
    strcpy(st.szUserName, "has:colon");
    int iHandle = NET_SIP_Create(&st);
    ASSERT_GE(iHandle, 0);
    EXPECT_TRUE(NET_SIP_SetUserAgent(iHandle, "abcdefghijklmnopqrstuvwx", 24));
    NET_SIP_REGISTER_INPUT_EX ex;
    memset(&ex, 0, sizeof(ex));
    strcpy(ex.szServerIP, "127.0.0.1");
    strcpy(ex.szUserName, "has:colon");
    strcpy(ex.szPassword, "pw");
    EXPECT_FALSE(NET_SIP_Register_EX(iHandle, &ex));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    // The handle is valid this time, so it is the 128-character address that gets refused.
    std::string tooLong(128, '1');
    EXPECT_FALSE(NET_SIP_UpdateLocalAddress(iHandle, tooLong.c_str()));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_TRUE(NET_SIP_Destroy(iHandle));
}
