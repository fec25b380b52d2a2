// SIP calls against sipp on loopback: ringing, answering, INFO, BYE, CANCEL,
// busy, decline, the full leg list, the ring time-out, an outgoing call with a
// digest challenge and re-INVITEs both ways; requests outside any dialog; two
// user agents exchanging binary INFO and OPTIONS bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "QZLanyx.h"
#include "lanyx_local_address.h"
#include "lanyxglobal.h"
#include "pellum_startup.h"
#include "sip/sip_mgr.h"
#include "sip/sip_session.h"
#include "sip_test_peer.h"
#include "test_support.h"
#include "zem_time.h"

using SipTest::Host;
using SipTest::Sipp;

namespace {

// "7000" occurs once in this text, so a test can replace it to get an offer with another media
// port.
const char* const kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n";

std::string Port(uint16_t w)
{
    return std::to_string(w);
}

// Connection count of a session, read through its slot's lock.
int LegCount(int iHandle)
{
    Ostrix::CSipMgr* pMgr = GetSipMgr();
    // -1 covers a missing manager, an unknown handle and a member of another type. A wait for
    // LegCount() == 0 is therefore not satisfied by a session that has vanished.
    if (pMgr == nullptr || !pMgr->ReadLockMember(iHandle))
        return -1;
    // dynamic_cast of a null pointer yields null, so an empty slot also ends in -1. There is no
    // return between lock and unlock, so the slot is released on each path.
    auto* s = dynamic_cast<Ostrix::CSipSession*>(pMgr->GetMember(iHandle));
    int n = s != nullptr ? s->GetConnectionCount() : -1;
    pMgr->ReadUnlockMember(iHandle);
    return n;
}

} // namespace

class SipCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        LanyxLocalAddressSet("");
        // Chosen before the agent exists because both CreateAgent and UacArgs need it: the agent
        // listens on it and sipp sends to it.
        m_wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    }
    void TearDown() override
    {
        // The agent goes before LANYX_Fini, while the library is still up. -1 means the test
        // created none.
        if (m_iHandle >= 0)
            NET_SIP_Destroy(m_iHandle);
        // The offset shifts the clock for the whole process, so it must not reach the next test.
        ZEM_SetTimeTickOffset(0);
        LanyxLocalAddressSet("");
        LANYX_Fini();
    }
    // ASSERT_GE needs a function returning void, so the handle is passed on through m_iHandle,
    // where TearDown finds it.
    void CreateAgent(Host* pHost)
    {
        NET_SIP_CREATE_INPUT st = SipTest::CreateInput(pHost, "127.0.0.1", m_wPort);
        m_iHandle = NET_SIP_Create(&st);
        ASSERT_GE(m_iHandle, 0);
    }
    // Each call picks a new local port, so several sipp processes can run side by side against one
    // agent. -m ends sipp after iCalls calls, and the timeout ends a scenario that got stuck.
    std::string UacArgs(int iCalls = 1)
    {
        return "127.0.0.1:" + Port(m_wPort) + " -i 127.0.0.1 -p " + Port(LanyxTest::UnusedLoopbackPort(SOCK_DGRAM)) +
               " -s bob -m " + std::to_string(iCalls) + " -timeout 25s";
    }
    // dwAnswer 1 accepts the ringing call and 0 declines it. A decline may pass a null pSdp.
    BOOL Answer(const std::string& callId, uint32_t dwAnswer, const char* pSdp)
    {
        NET_SIP_ANSWER_INPUT a;
        memset(&a, 0, sizeof(a));
        strcpy(a.szCallID, callId.c_str());
        a.dwAnswer = dwAnswer;
        a.pSdp = pSdp;
        return NET_SIP_AnswerInvite(m_iHandle, &a);
    }

    // Outlive the agents (destroyed in TearDown), whose callbacks use them.
    Host     host;
    // The second host serves tests that run a second agent as the called side. Such a test
    // destroys that agent itself, since TearDown only knows m_iHandle.
    Host     callee;
    uint16_t m_wPort = 0;
    int      m_iHandle = -1;
};

TEST_F(SipCallTest, RungCallAnsweredByHostThenInfoAndBye)
{
    // Returning NET_SIP_RING leaves the INVITE open, so the call waits for the later Answer
    // instead of being settled inside the callback.
    host.iInviteReturn = NET_SIP_RING;
    CreateAgent(&host);
    Sipp sipp("uac_call.xml", UacArgs());
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_INVITE, 200));
    auto inv = host.Of(NET_SIP_EVENT_INVITE);
    EXPECT_NE(inv[0].text.find("sip:sipp@127.0.0.1"), std::string::npos);
    ASSERT_TRUE(Answer(inv[0].callId, 1, host.answerSdp.c_str()));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    // A call ended by the peer's BYE is reported as CLOSED with 487, the same code as a cancelled
    // one.
    EXPECT_TRUE(host.WaitFor(NET_SIP_EVENT_CLOSED, 487, 1, 3000));
    EXPECT_EQ(host.Of(NET_SIP_EVENT_CONNECTED).size(), 1u);
    auto infos = host.Of(NET_SIP_EVENT_INFO);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].body, "Signal=5\r\n");
    EXPECT_EQ(infos[0].callId, inv[0].callId);
    // The leg the peer ended leaves the list by itself.
    EXPECT_TRUE(LanyxTest::WaitUntil([&]() { return LegCount(m_iHandle) == 0; }, 3000));
    // Once the leg is gone its Call-ID no longer names anything that can be answered.
    EXPECT_FALSE(Answer(inv[0].callId, 1, host.answerSdp.c_str()));
}

TEST_F(SipCallTest, CancelWhileRingingSecondInviteBusyDeclineAndWrongCallId)
{
    host.iInviteReturn = NET_SIP_RING;
    CreateAgent(&host);
    Sipp ringing("uac_cancel.xml", UacArgs());
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_INVITE, 200));
    std::string ringId = host.Of(NET_SIP_EVENT_INVITE)[0].callId;
    // Starts while the first call still rings. The agent answers 486 by itself: the host gets no
    // INVITE event, which is why the third call below is event number 2, at index 1.
    Sipp busy("uac_refused.xml", UacArgs());
    EXPECT_EQ(busy.Wait(), 0) << busy.Traces();
    EXPECT_NE(busy.Messages().find("SIP/2.0 486"), std::string::npos);
    EXPECT_EQ(ringing.Wait(), 0) << ringing.Traces();
    EXPECT_TRUE(host.WaitFor(NET_SIP_EVENT_CLOSED, 487, 1, 2000));
    // The caller has cancelled, so a late answer fails with 8202, not with the 17 given for a
    // Call-ID that does not match the ringing call.
    EXPECT_FALSE(Answer(ringId, 1, host.answerSdp.c_str()));
    EXPECT_EQ(LANYX_GetLastError(), 8202u);

    Sipp declined("uac_refused.xml", UacArgs());
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_INVITE, 200, 2));
    std::string declineId = host.Of(NET_SIP_EVENT_INVITE)[1].callId;
    // The wrong Call-ID must leave the ringing call alone, since the same call is declined with
    // its right id below.
    EXPECT_FALSE(Answer("not-the-ringing-call", 0, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    std::thread::id hostThread;
    host.onEvent = [&](int, int iType, int iCode, NET_SIP_EVENT_PARAM*) {
        if (iType == NET_SIP_EVENT_CLOSED && iCode == 603)
            hostThread = std::this_thread::get_id();
        return 200;
    };
    EXPECT_TRUE(Answer(declineId, 0, nullptr));
    // CLOSED arrives on the answering thread, inside Answer. That is why hostThread can be read
    // here without a wait, and why a host must expect its callback to run before its own call to
    // NET_SIP_AnswerInvite returns.
    EXPECT_EQ(hostThread, std::this_thread::get_id());
    EXPECT_EQ(declined.Wait(), 0) << declined.Traces();
    EXPECT_NE(declined.Messages().find("SIP/2.0 603"), std::string::npos);
}

TEST_F(SipCallTest, EmptyingTheLegListKeepsTheRingingCall)
{
    host.iInviteReturn = NET_SIP_RING;
    CreateAgent(&host);
    uint16_t wCallee = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    // The callee keeps the default invite return of its Host, which accepts the call without an
    // Answer from the test.
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&callee, "127.0.0.1", wCallee);
    int iCallee = NET_SIP_Create(&st);
    ASSERT_GE(iCallee, 0);
    Sipp ringing("uac_call.xml", UacArgs());
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_INVITE, 200));
    std::string ringId = host.Of(NET_SIP_EVENT_INVITE)[0].callId;
    // One leg of our own, then the sweep empties the list.
    NET_SIP_INVITE_INPUT in;
    memset(&in, 0, sizeof(in));
    std::string url = "sip:bob@127.0.0.1:" + Port(wCallee);
    strcpy(in.szUrl, url.c_str());
    in.pSdp = kSdp;
    NET_SIP_INVITE_OUTPUT out;
    ASSERT_TRUE(NET_SIP_Invite(m_iHandle, &in, &out));
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_CONNECTED, 200));
    NET_SIP_CLEAR_INPUT clr;
    memset(&clr, 0, sizeof(clr));
    strcpy(clr.szCallID, out.szCallID);
    ASSERT_TRUE(NET_SIP_ClearCall(m_iHandle, &clr));
    ASSERT_TRUE(LanyxTest::WaitUntil([&]() { return LegCount(m_iHandle) == 0; }, 3000));
    // Leaves time for periodic work to run on a list that is already empty. The ringing call is
    // not in that list and must still be answerable afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(Answer(ringId, 1, host.answerSdp.c_str()));
    EXPECT_EQ(ringing.Wait(), 0) << ringing.Traces();
    EXPECT_TRUE(NET_SIP_Destroy(iCallee));
}

TEST_F(SipCallTest, FullLegListAnswers600)
{
    CreateAgent(&host);
    // All 36 calls are held open at once: at 60 new calls a second they are up after about 0.6 s,
    // well within the 5 s wait.
    Sipp hold("uac_hold.xml", UacArgs(36) + " -l 36 -r 60");
    ASSERT_TRUE(LanyxTest::WaitUntil([&]() { return LegCount(m_iHandle) == 36; }, 5000));
    // A leg is counted before its call has necessarily connected, so the CONNECTED events are
    // awaited as well.
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_CONNECTED, 200, 36));
    // Call 37 meets a full list and gets 600, unlike the 486 given while another call rings.
    Sipp full("uac_refused.xml", UacArgs());
    EXPECT_EQ(full.Wait(), 0) << full.Traces();
    EXPECT_NE(full.Messages().find("SIP/2.0 600"), std::string::npos);
    EXPECT_EQ(hold.Wait(), 0) << hold.Traces();
    // The list must drain completely once the callers hang up, or the slots would stay taken.
    EXPECT_TRUE(LanyxTest::WaitUntil([&]() { return LegCount(m_iHandle) == 0; }, 3000));
}

TEST_F(SipCallTest, RingingEndsAfterSeventySecondsWith408)
{
    host.iInviteReturn = NET_SIP_RING;
    CreateAgent(&host);
    Sipp sipp("uac_refused.xml", UacArgs());
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_INVITE, 200));
    // Time runs 68.5 s ahead: the ring end is about 1.5 s away.
    ZEM_SetTimeTickOffset(68500);
    // At this point the ring is about 69.2 s old, so a CLOSED event now would mean the limit is
    // too short.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(host.Of(NET_SIP_EVENT_CLOSED).empty());
    EXPECT_TRUE(host.WaitFor(NET_SIP_EVENT_CLOSED, 408, 1, 3000));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    EXPECT_NE(sipp.Messages().find("SIP/2.0 408"), std::string::npos);
}

TEST_F(SipCallTest, OutgoingCallChallengedThenReInviteBothWaysAndClear)
{
    CreateAgent(&host);
    NET_SIP_REGISTER_INPUT_EX reg;
    memset(&reg, 0, sizeof(reg));
    strcpy(reg.szServerIP, "127.0.0.1");
    // A registrar that takes the REGISTERs and never answers (an unbound
    // port's ICMP errors would fail every request to 127.0.0.1).
    int iSilent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    // sin_port stays 0, so bind lets the system pick a free port and getsockname reads it back for
    // the registration.
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    ASSERT_EQ(bind(iSilent, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(getsockname(iSilent, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    reg.wServerPort = ntohs(sa.sin_port);
    strcpy(reg.szUserName, "carol");
    strcpy(reg.szPassword, "pw407");
    // Succeeds although no answer will come, so it does not wait for the registrar. The user name
    // and password given here are what the agent has for the callee's challenge.
    ASSERT_TRUE(NET_SIP_Register_EX(m_iHandle, &reg));
    uint16_t wCallee = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    Sipp peer("uas_call.xml", "-i 127.0.0.1 -p " + Port(wCallee) + " -m 1 -timeout 25s");
    // sipp needs a moment to open its UDP port; an INVITE sent earlier could meet a closed one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    NET_SIP_INVITE_INPUT in;
    memset(&in, 0, sizeof(in));
    std::string url = "sip:sipp@127.0.0.1:" + Port(wCallee);
    strcpy(in.szUrl, url.c_str());
    in.pSdp = kSdp;
    NET_SIP_INVITE_OUTPUT out;
    ASSERT_TRUE(NET_SIP_Invite(m_iHandle, &in, &out));
    std::string callId = out.szCallID;
    ASSERT_FALSE(callId.empty());
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_CONNECTED, 200)) << peer.Traces();
    // Exactly one ANSWERED event: the challenged first INVITE must not show up as an answer of its
    // own.
    ASSERT_EQ(host.Of(NET_SIP_EVENT_ANSWERED).size(), 1u);

    // The callee's re-INVITE reaches the host, which answers it.
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_INVITE, 200)) << peer.Messages();
    std::string sdp2 = std::string(kSdp).replace(std::string(kSdp).find("7000"), 4, "7002");
    // The re-INVITE belongs to the existing call, so it is answered under the Call-ID that our own
    // Invite returned.
    EXPECT_TRUE(Answer(callId, 1, sdp2.c_str()));
    // Our re-INVITE.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Port 7004 differs from the 7000 and 7002 used before, so each offer or answer can be told
    // apart in the traces.
    std::string sdp3 = std::string(kSdp).replace(std::string(kSdp).find("7000"), 4, "7004");
    // The Call-ID makes this a re-INVITE within that call; the first Invite left the field zeroed
    // and opened a new one.
    strcpy(in.szCallID, callId.c_str());
    in.pSdp = sdp3.c_str();
    EXPECT_TRUE(NET_SIP_Invite(m_iHandle, &in, &out));
    // The event count includes the first answer, so the re-INVITE is the second.
    EXPECT_TRUE(host.WaitFor(NET_SIP_EVENT_ANSWERED, 200, 2));
    NET_SIP_CLEAR_INPUT clr;
    memset(&clr, 0, sizeof(clr));
    strcpy(clr.szCallID, callId.c_str());
    EXPECT_TRUE(NET_SIP_ClearCall(m_iHandle, &clr));
    // A second clear of the same call is an argument error, while the id that was not used for a
    // call, further down, is accepted. A caller cannot take success as proof that the call
    // existed.
    EXPECT_FALSE(NET_SIP_ClearCall(m_iHandle, &clr));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_EQ(peer.Wait(), 0) << peer.Traces();
    strcpy(clr.szCallID, "unknown-call");
    EXPECT_TRUE(NET_SIP_ClearCall(m_iHandle, &clr));
    // Kept open until the call is over, because the agent may go on sending REGISTERs to this
    // port.
    close(iSilent);
}

TEST_F(SipCallTest, UpdateGets501AndUnknownByeGets481)
{
    CreateAgent(&host);
    // The expected 501 and 481 are checked by the sipp scenario itself, so its exit code is the
    // result.
    Sipp sipp("uac_stray.xml", UacArgs());
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
}

TEST_F(SipCallTest, TwoAgentsExchangeBinaryInfoAndOptionsBodies)
{
    Host& caller = host;
    CreateAgent(&caller);
    uint16_t wCallee = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    // The explicit length 4 keeps the zero byte and what follows it; built from the bare literal
    // the string would end after "r".
    callee.optionReply = std::string("r\0s\xff", 4);
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&callee, "127.0.0.1", wCallee);
    int iCallee = NET_SIP_Create(&st);
    ASSERT_GE(iCallee, 0);

    NET_SIP_INVITE_INPUT in;
    memset(&in, 0, sizeof(in));
    std::string url = "sip:bob@127.0.0.1:" + Port(wCallee);
    strcpy(in.szUrl, url.c_str());
    in.pSdp = kSdp;
    NET_SIP_INVITE_OUTPUT out;
    ASSERT_TRUE(NET_SIP_Invite(m_iHandle, &in, &out));
    ASSERT_TRUE(caller.WaitFor(NET_SIP_EVENT_CONNECTED, 200));
    ASSERT_TRUE(callee.WaitFor(NET_SIP_EVENT_CONNECTED, 200));

    // Six bytes: 00 01 70 62 00 ff. Zero bytes at the start and in the middle show that the body
    // is carried by its length and not as a C string.
    const std::string body("\x00\x01pb\x00\xff", 6);
    NET_SIP_INFO_INPUT info;
    memset(&info, 0, sizeof(info));
    strcpy(info.szCallID, out.szCallID);
    info.pBody = body.data();
    info.dwBodyLen = (uint32_t)body.size();
    info.dwContentType = 2;
    NET_SIP_INFO_OUTPUT infoOut;
    memset(&infoOut, 0, sizeof(infoOut));
    ASSERT_TRUE(NET_SIP_SendInfoEx(m_iHandle, &info, &infoOut));
    ASSERT_TRUE(callee.WaitFor(NET_SIP_EVENT_INFO, 200));
    EXPECT_EQ(callee.Of(NET_SIP_EVENT_INFO)[0].body, body);
    // The sender gets an INFO event as well, carrying the answer's status. Its CSeq equals the one
    // SendInfoEx returned, which is how a host matches an answer to its request.
    ASSERT_TRUE(caller.WaitFor(NET_SIP_EVENT_INFO, 200));
    EXPECT_EQ(caller.Of(NET_SIP_EVENT_INFO)[0].dwCSeq, infoOut.dwCSeq);
    std::string big(16384, 'x');
    info.pBody = big.data();
    // A body of 16384 bytes is already too long and is refused before anything is sent.
    info.dwBodyLen = 16384;
    EXPECT_FALSE(NET_SIP_SendInfo(m_iHandle, &info));
    EXPECT_EQ(LANYX_GetLastError(), 17u);

    NET_SIP_OPTION_INPUT opt;
    memset(&opt, 0, sizeof(opt));
    // OPTIONS is addressed by URL and not by Call-ID, so it runs outside the call that is open
    // between the two agents.
    strcpy(opt.szUrl, url.c_str());
    opt.pBody = body.data();
    opt.dwBodyLen = (uint32_t)body.size();
    opt.byContentType = 9;
    opt.byMode = 1;
    NET_SIP_OPTION_OUTPUT optOut;
    ASSERT_TRUE(NET_SIP_SendOption(m_iHandle, &opt, &optOut));
    // The received request is reported with code 0, as it has no status yet; the answer event at
    // the caller carries 200.
    ASSERT_TRUE(callee.WaitFor(NET_SIP_EVENT_OPTION_RECV, 0));
    EXPECT_EQ(callee.Of(NET_SIP_EVENT_OPTION_RECV)[0].body, body);
    ASSERT_TRUE(caller.WaitFor(NET_SIP_EVENT_OPTION_ANSWER, 200));
    EXPECT_EQ(caller.Of(NET_SIP_EVENT_OPTION_ANSWER)[0].body, callee.optionReply);
    // The answer is matched by the Call-ID that SendOption returned, not by that of the open call.
    EXPECT_EQ(caller.Of(NET_SIP_EVENT_OPTION_ANSWER)[0].callId, std::string(optOut.szCallID));
    opt.dwBodyLen = 16384;
    opt.pBody = big.data();
    EXPECT_FALSE(NET_SIP_SendOption(m_iHandle, &opt, &optOut));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    opt.byMode = 2;
    // A marker value shows that mode 2 fails without setting an error. The body is still 16384
    // bytes long, so the mode is judged before the length, which would have given 17.
    Pellum_SetLastError(1234);
    EXPECT_FALSE(NET_SIP_SendOption(m_iHandle, &opt, &optOut));
    EXPECT_EQ(LANYX_GetLastError(), 1234u);

    NET_SIP_CLEAR_INPUT clr;
    memset(&clr, 0, sizeof(clr));
    strcpy(clr.szCallID, out.szCallID);
    EXPECT_TRUE(NET_SIP_ClearCall(m_iHandle, &clr));
    EXPECT_TRUE(callee.WaitFor(NET_SIP_EVENT_CLOSED, 487));
    EXPECT_TRUE(NET_SIP_Destroy(iCallee));
}

// A declined call over TCP reaches the caller as the callee's status, every
// time: never as a time-out with a CANCEL after it, also when the callee
// rings longer than the leg's 5 s answer wait before it declines. The callee
// is sipp (100, 180, the ring, then 486).
TEST_F(SipCallTest, DeclinedCallOverTcpReportsTheCalleeStatus)
{
    // The fixture's port was probed for UDP only, so this test looks for a free TCP port. The
    // handle still goes into m_iHandle for TearDown.
    uint16_t wCaller = LanyxTest::UnusedLoopbackPort(SOCK_STREAM);
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", wCaller, NET_SIP_LINK_TCP);
    m_iHandle = NET_SIP_Create(&st);
    ASSERT_GE(m_iHandle, 0);
    struct Run { size_t calls; int ringMs; };
    size_t closedSoFar = 0;
    // Four calls declined at once, then one that rings 6500 ms, longer than the 5 s wait.
    for (const Run& r : {Run{4, 0}, Run{1, 6500}}) {
        uint16_t wSipp = LanyxTest::UnusedLoopbackPort(SOCK_STREAM);
        Sipp busy("uas_busy.xml", "-i 127.0.0.1 -p " + Port(wSipp) + " -t t1 -d " + std::to_string(r.ringMs) + " -m " +
                                      std::to_string(r.calls) + " -timeout 40s");
        // A TCP listener can be probed by connecting, so this polls until sipp is up instead of
        // sleeping for a fixed time.
        ASSERT_TRUE(LanyxTest::WaitUntil([&] {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(wSipp);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            close(s);
            return up;
        }, 10000, 20));
        std::string url = "sip:sipp@127.0.0.1:" + Port(wSipp);
        for (size_t call = 0; call < r.calls; ++call) {
            NET_SIP_INVITE_INPUT in;
            memset(&in, 0, sizeof(in));
            strcpy(in.szUrl, url.c_str());
            in.pSdp = kSdp;
            NET_SIP_INVITE_OUTPUT out;
            ASSERT_TRUE(NET_SIP_Invite(m_iHandle, &in, &out)) << LANYX_GetLastError();
            // The host keeps its events across both runs, so the expected number goes on from 1 to
            // 5 and is not reset with each sipp.
            ++closedSoFar;
            // The wait names no particular status, so a wrong one shows up in the comparison below
            // instead of as a time-out. 20 s leaves room for the long ring.
            ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_CLOSED, -1, closedSoFar, 20000)) << busy.Traces();
            auto closed = host.Of(NET_SIP_EVENT_CLOSED);
            EXPECT_EQ(closed.back().iCode, 486) << "ring " << r.ringMs << " call " << call;
            EXPECT_EQ(closed.back().callId, std::string(out.szCallID));
        }
        EXPECT_EQ(busy.Wait(), 0) << busy.Traces();
        // Even a correct final status would hide a CANCEL sent during the long ring, so the
        // message log is searched for one.
        EXPECT_EQ(busy.Messages().find("CANCEL sip"), std::string::npos) << "ring " << r.ringMs;
    }
}
