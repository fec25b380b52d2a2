// SIP user agent against sipp on loopback, over UDP and TCP, IPv4 and IPv6:
// OPTIONS answered outside a dialog, registration with a digest challenge,
// keep-alive and re-registration; a record change unregisters and registers
// again; unanswered re-registrations give up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "lanyx_local_address.h"
#include "sip/sip_session.h"
#include "sip_test_peer.h"
#include "test_support.h"

using SipTest::Host;
using SipTest::Sipp;

namespace {

struct Net
{
    const char* pIP;
    uint32_t    enLink;
};

// An IPv6 address is put in brackets, as in [::1]:5060, because its own colons would otherwise run
// into the one before the port.
std::string SippHost(const Net& n)
{
    return strchr(n.pIP, ':') != nullptr ? "[" + std::string(n.pIP) + "]" : std::string(n.pIP);
}

std::string SippTransport(const Net& n)
{
    return n.enLink == NET_SIP_LINK_TCP ? " -t t1" : " -t u1";
}

// UDP and TCP have separate port spaces, so the port is looked up with the socket type the link
// will use; a port free for one may be taken for the other.
uint16_t FreePort(const Net& n)
{
    return LanyxTest::UnusedLoopbackPort(n.enLink == NET_SIP_LINK_TCP ? SOCK_STREAM : SOCK_DGRAM);
}

// Starts from zeros, so fields that are not parameters here, such as the margin, stay 0 until a
// test sets them. The user is the same in all tests, and the From line checked in the record
// change test relies on it.
NET_SIP_REGISTER_INPUT_EX Registration(const char* pServer, uint16_t wPort, const char* pPassword, const char* pCallId,
                                       uint32_t dwExpires, uint32_t dwInterval)
{
    NET_SIP_REGISTER_INPUT_EX reg;
    memset(&reg, 0, sizeof(reg));
    strcpy(reg.szServerIP, pServer);
    reg.wServerPort = wPort;
    strcpy(reg.szUserName, "alice");
    strcpy(reg.szPassword, pPassword);
    reg.dwExpires = dwExpires;
    reg.dwInterval = dwInterval;
    strcpy(reg.szCallID, pCallId);
    return reg;
}

} // namespace

class SipAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        LanyxLocalAddressSet("");
    }
    void TearDown() override
    {
        // Handles count from 0, so -1 marks that no agent was created. The agent goes before
        // LANYX_Fini, and since TearDown runs before the fixture's members are destroyed, its
        // callbacks never meet a dead host. TearDown also runs after a failed assertion.
        if (m_iHandle >= 0)
            NET_SIP_Destroy(m_iHandle);
        LanyxLocalAddressSet("");
        LANYX_Fini();
    }
    // Outlives the agents, whose callbacks use it.
    Host host;
    int  m_iHandle = -1;
};

// Tests of this class run once for each address and link in the Loopback list; those that need
// only IPv4 over UDP use the base class.
class SipAgentNetTest : public SipAgentTest, public ::testing::WithParamInterface<Net>
{
};

TEST_P(SipAgentNetTest, OptionsOutsideDialogReachHostAndGetItsBody)
{
    const Net& n = GetParam();
    // The explicit length keeps the NUL in the middle, so the reply is three bytes and not one.
    host.optionReply = std::string("a\0b", 3);
    uint16_t wPort = FreePort(n);
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, n.pIP, wPort, n.enLink);
    m_iHandle = NET_SIP_Create(&st);
    ASSERT_GE(m_iHandle, 0);
    // The agent has to be listening before this starts, because here sipp is the side that sends
    // first.
    Sipp sipp("options_uac.xml", SippHost(n) + ":" + std::to_string(wPort) + " -i " + n.pIP + " -p " +
                                     std::to_string(FreePort(n)) + SippTransport(n) + " -s bob -m 1 -timeout 15s");
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    auto opts = host.Of(NET_SIP_EVENT_OPTION_RECV);
    ASSERT_EQ(opts.size(), 1u);
    // Body and CSeq are those the scenario options_uac.xml sends, so both places have to be
    // changed together.
    EXPECT_EQ(opts[0].body, "ping-body\r\n");
    EXPECT_EQ(opts[0].dwCSeq, 7u);
    // The text reported is the full request address, with the brackets kept for IPv6:
    // sip:bob@[::1] followed by the port.
    EXPECT_EQ(opts[0].text, "sip:bob@" + SippHost(n) + ":" + std::to_string(wPort));
}

TEST_P(SipAgentNetTest, RegistrarChallengeThenKeepAliveAndEarlyReRegister)
{
    const Net& n = GetParam();
    uint16_t wRegistrar = FreePort(n);
    Sipp sipp("registrar.xml", std::string("-i ") + n.pIP + " -p " + std::to_string(wRegistrar) + SippTransport(n) +
                                   " -m 1 -timeout 20s");
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, n.pIP, FreePort(n), n.enLink);
    m_iHandle = NET_SIP_Create(&st);
    ASSERT_GE(m_iHandle, 0);
    // The condition is never true, so this is a plain pause of 300 ms. It gives sipp time to open
    // its port; a REGISTER sent earlier could find nobody there, and over TCP the connection would
    // be refused.
    LanyxTest::WaitUntil([] { return false; }, 300);
    // sipp ends after 20 seconds, and within that time the challenge, the keep-alive and the
    // renewed registration must all happen, so expiry and interval are kept small.
    NET_SIP_REGISTER_INPUT_EX reg = Registration(n.pIP, wRegistrar, "s3cret", "reg-call-1", 12, 1);
    ASSERT_TRUE(NET_SIP_Register_EX(m_iHandle, &reg));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    // The first registration and its renewal give one 200 each. sipp may be done before the agent
    // has reported the last answer, hence the extra wait.
    EXPECT_TRUE(host.WaitFor(NET_SIP_EVENT_REGISTER, 200, 2, 3000));
    auto challenged = host.Of(NET_SIP_EVENT_REGISTER, 401);
    // One 401 in the whole run, although the registration succeeded twice: the renewal led to no
    // second challenge event.
    ASSERT_EQ(challenged.size(), 1u);
    EXPECT_EQ(challenged[0].text, "Unauthorized");
    EXPECT_EQ(challenged[0].callId, "reg-call-1");
}

TEST_F(SipAgentTest, OptionsWithOverlongContentTypeGetNoAnswerAndNoEvent)
{
    uint16_t wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", wPort);
    m_iHandle = NET_SIP_Create(&st);
    ASSERT_GE(m_iHandle, 0);
    // With -nr sipp does not repeat the request, so the agent gets it once and silence can only
    // end in sipp's own receive timeout.
    Sipp sipp("options_long_type.xml", "127.0.0.1:" + std::to_string(wPort) + " -i 127.0.0.1 -p " +
                                           std::to_string(LanyxTest::UnusedLoopbackPort(SOCK_DGRAM)) +
                                           " -s bob -m 1 -nr -timeout 10s");
    // sipp counts the awaited answer that never came as a failed call.
    int rc = sipp.Wait();
    // Only these two codes show that sipp finished by itself; being stopped by the outer time
    // limit would give 124 and must fail the test.
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
    // No 200 and no event would also be seen if nothing had been sent at all. The receive timeout
    // in the trace shows that sipp got as far as waiting for the answer.
    EXPECT_NE(sipp.Traces().find("receive timeout"), std::string::npos);
    EXPECT_EQ(sipp.Messages().find("SIP/2.0 200"), std::string::npos);
    EXPECT_TRUE(host.Of(NET_SIP_EVENT_OPTION_RECV).empty());
}

INSTANTIATE_TEST_SUITE_P(Loopback, SipAgentNetTest,
                         ::testing::Values(Net{"127.0.0.1", NET_SIP_LINK_UDP}, Net{"127.0.0.1", NET_SIP_LINK_TCP},
                                           Net{"::1", NET_SIP_LINK_UDP}, Net{"::1", NET_SIP_LINK_TCP}),
                         [](const ::testing::TestParamInfo<Net>& i) {
                             // Test names may contain only letters, digits and underscores, so the
                             // address is turned into V4 or V6 instead of being used itself.
                             return std::string(strchr(i.param.pIP, ':') != nullptr ? "V6" : "V4") +
                                    (i.param.enLink == NET_SIP_LINK_TCP ? "Tcp" : "Udp");
                         });

TEST_F(SipAgentTest, RecordChangeUnregistersThenRegistersAgain)
{
    uint16_t wRegistrar = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    Sipp sipp("registrar_change.xml", "-i 127.0.0.1 -p " + std::to_string(wRegistrar) + " -m 2 -timeout 20s");
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", LanyxTest::UnusedLoopbackPort(SOCK_DGRAM));
    m_iHandle = NET_SIP_Create(&st);
    ASSERT_GE(m_iHandle, 0);
    LanyxTest::WaitUntil([] { return false; }, 300);
    NET_SIP_REGISTER_INPUT_EX reg = Registration("127.0.0.1", wRegistrar, "first", "reg-call-2", 0, 0);
    ASSERT_TRUE(NET_SIP_Register_EX(m_iHandle, &reg));
    // The change must come after the first success, otherwise there would be no registration yet
    // to withdraw.
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_REGISTER, 200, 1, 5000));
    // Only the password changes.
    strcpy(reg.szPassword, "second");
    ASSERT_TRUE(NET_SIP_Register_EX(m_iHandle, &reg));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    // The count runs from the start of the test: the first registration, its removal and the
    // second registration make three.
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_REGISTER, 200, 3, 3000));
    auto ok = host.Of(NET_SIP_EVENT_REGISTER, 200);
    EXPECT_EQ(ok[0].callId, "reg-call-2");
    // The removal is reported under the Call-ID "0" and not under the caller's own, which is how
    // it can be told from the two registrations around it.
    EXPECT_EQ(ok[1].callId, "0");
    EXPECT_EQ(ok[2].callId, "reg-call-2");
    std::string trace = sipp.Messages();
    // The line end belongs to the search, so an ID that merely begins with 0 is not found. The log
    // may end its lines with or without a carriage return, so both forms are tried.
    size_t at = trace.find("Call-ID: 0\r");
    if (at == std::string::npos)
        at = trace.find("Call-ID: 0\n");
    ASSERT_NE(at, std::string::npos) << trace;
    // Both searches start at the removal's Call-ID. From the top of the log they would find the
    // first registration, whose lines say nothing about the removal.
    EXPECT_EQ(trace.compare(trace.find("Expires:", at), 10, "Expires: 0"), 0);
    EXPECT_NE(trace.find("From: <sip:alice@127.0.0.1:" + std::to_string(wRegistrar) + ">", at), std::string::npos);
}

TEST_F(SipAgentTest, ThreeUnansweredReRegistrationsGiveUpWith408)
{
    uint16_t wRegistrar = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    Sipp sipp("registrar_silent.xml", "-i 127.0.0.1 -p " + std::to_string(wRegistrar) + " -m 1 -timeout 20s");
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", LanyxTest::UnusedLoopbackPort(SOCK_DGRAM));
    m_iHandle = NET_SIP_Create(&st);
    ASSERT_GE(m_iHandle, 0);
    LanyxTest::WaitUntil([] { return false; }, 300);
    NET_SIP_REGISTER_INPUT_EX reg = Registration("127.0.0.1", wRegistrar, "pw", "reg-call-3", 11, 30);
    // A margin of 10 against an expiry of 11 leaves a difference of 1, and the 408 below is
    // awaited for only 6 seconds after the first 200. Whoever changes either value has to check
    // that wait as well.
    reg.byMargin = 10;
    ASSERT_TRUE(NET_SIP_Register_EX(m_iHandle, &reg));
    ASSERT_TRUE(host.WaitFor(NET_SIP_EVENT_REGISTER, 200, 1, 5000));
    // Looks for a 408 with the Call-ID "0" and passes over a 408 with another ID, so WaitFor,
    // which sees only type and code, would not be enough.
    EXPECT_TRUE(LanyxTest::WaitUntil(
        [&] {
            for (auto& e : host.Of(NET_SIP_EVENT_REGISTER, 408))
            {
                if (e.callId == "0")
                    return true;
            }
            return false;
        },
        6000));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
}

namespace {

// One datagram from a bound loopback socket and the first answer to it
// within iMs (empty: none); the socket's port is in the Via.
std::string AnswerToDatagram(uint16_t wAgent, const std::string& head, const std::string& body, int iMs = 3000)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a free port, and getsockname then tells which one.
    // This has to happen before the text is built, since the Via must name the port the answer
    // should come back to.
    socklen_t len = sizeof(a);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    std::string via = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    std::string text = head;
    // Replaces each VIA in the head. The loop ends because the replacement consists of digits,
    // dots and a colon and so never contains the word again; the header name "Via" is spared by
    // its case. The body is added afterwards and stays untouched.
    for (std::string::size_type at; (at = text.find("VIA")) != std::string::npos;)
        text.replace(at, 3, via);
    text += body;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(wAgent);
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    std::string got;
    // The limit is split into seconds and microseconds: 1500 ms would become 1 and 500000.
    timeval tv{iMs / 1000, (iMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[4096];
    // On a timeout recv returns -1 and the result stays empty. Only the first datagram is read, so
    // an agent that sent something before its final status would be judged by that.
    ssize_t n = recv(s, buf, sizeof(buf), 0);
    if (n > 0)
        got.assign(buf, (size_t)n);
    close(s);
    return got;
}

// The length is passed as text apart from the body, so a request can claim more than it carries.
// The Call-ID is part of the branch too, so different IDs give separate transactions; a repeated
// one could be taken for a retransmission.
std::string Request(const char* pMethod, uint16_t wAgent, const char* pCallId, const char* pLength)
{
    std::string uri = "sip:bob@127.0.0.1:" + std::to_string(wAgent);
    return std::string(pMethod) + " " + uri + " SIP/2.0\r\n" +
           "Via: SIP/2.0/UDP VIA;branch=z9hG4bK-" + pCallId + "\r\n" +
           "From: <sip:probe@127.0.0.1>;tag=p1\r\nTo: <" + uri + ">\r\n" +
           "Call-ID: " + pCallId + "\r\nCSeq: 3 " + pMethod + "\r\nMax-Forwards: 70\r\n" +
           "Content-Type: application/sdp\r\nContent-Length: " + pLength + "\r\n\r\n";
}

} // namespace

// A request of a method the agent does not know gets 501 (RFC 3261 8.2.1);
// a datagram whose Content-Length claims more bytes than it holds gets 400
// and never reaches the host (RFC 3261 18.3); a whole one gets 200.
TEST_F(SipAgentTest, UnknownMethodAndShortDatagramGetTheirStatus)
{
    uint16_t wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", wPort);
    m_iHandle = NET_SIP_Create(&st);
    ASSERT_GE(m_iHandle, 0);
    struct Case { const char* method; const char* callId; const char* length; const char* body; const char* status; };
    // A short datagram is one whose claimed length exceeds the body: 100 against 5, 20 against an
    // empty body, and 6 against 5 as the closest miss. The whole requests at both ends show that
    // the agent still answers after the bad ones.
    const Case cases[] = {
        {"OPTIONS", "whole-1", "5", "hello", "SIP/2.0 200 "},
        {"FROB", "unknown-1", "0", "", "SIP/2.0 501 "},
        {"OPTIONS", "short-1", "100", "hello", "SIP/2.0 400 "},
        {"INFO", "short-2", "50", "x", "SIP/2.0 400 "},
        {"OPTIONS", "short-3", "20", "", "SIP/2.0 400 "},
        {"OPTIONS", "short-4", "6", "hello", "SIP/2.0 400 "},
        {"OPTIONS", "whole-2", "0", "", "SIP/2.0 200 "},
    };
    for (const Case& c : cases)
    {
        std::string answer = AnswerToDatagram(wPort, Request(c.method, wPort, c.callId, c.length), c.body);
        // An empty answer compares as unequal without an exception, so silence fails the case and
        // prints its Call-ID. The blank after the number keeps the comparison to the exact status.
        EXPECT_EQ(answer.compare(0, strlen(c.status), c.status), 0) << c.callId << ": " << answer;
    }
    auto opts = host.Of(NET_SIP_EVENT_OPTION_RECV);
    // Just the two whole OPTIONS may have been reported; a third event would mean that one of the
    // short ones reached the host.
    ASSERT_EQ(opts.size(), 2u);
    EXPECT_EQ(opts[0].callId, "whole-1");
    EXPECT_EQ(opts[0].body, "hello");
    EXPECT_EQ(opts[1].callId, "whole-2");
}

// OPTIONS go out without a body (a keep-alive), stand-alone and through a
// leg; to the registrar's URL without a user the Request-URI has no "@".
TEST_F(SipAgentTest, OptionsWithoutBodyAndWithoutUserGoOut)
{
    // A registrar that takes the requests and never answers.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    uint16_t wRegistrar = ntohs(a.sin_port);
    std::string target = "127.0.0.1:" + std::to_string(wRegistrar);
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", LanyxTest::UnusedLoopbackPort(SOCK_DGRAM));
    m_iHandle = NET_SIP_Create(&st);
    ASSERT_GE(m_iHandle, 0);
    NET_SIP_REGISTER_INPUT_EX reg = Registration("127.0.0.1", wRegistrar, "pw", "reg-call-4", 60, 30);
    // True means only that the registration was taken up. The socket never answers, so the test
    // does not wait for a 200, and the OPTIONS below go out without one.
    ASSERT_TRUE(NET_SIP_Register_EX(m_iHandle, &reg));
    struct Case { unsigned char mode; const char* url; };
    const Case cases[] = {{1, "sip:127.0.0.1:"}, {0, "sip:127.0.0.1:"}};
    timeval tv{3, 0};
    // The limit holds for each recv, so a missing OPTIONS ends the search after 3 silent seconds.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    for (const Case& c : cases)
    {
        NET_SIP_OPTION_INPUT opt;
        // With everything zero the request has no body; only the URL and the mode are filled in.
        memset(&opt, 0, sizeof(opt));
        std::string url = c.url + std::to_string(wRegistrar);
        strcpy(opt.szUrl, url.c_str());
        opt.byMode = c.mode;
        NET_SIP_OPTION_OUTPUT out;
        ASSERT_TRUE(NET_SIP_SendOption(m_iHandle, &opt, &out)) << (int)c.mode << " error " << LANYX_GetLastError();
        std::string got;
        // The REGISTER, its repeats and repeats of an earlier OPTIONS arrive on the same socket,
        // so several datagrams may have to be skipped. The count keeps steady repeats, which would
        // never let recv time out, from holding the test forever.
        for (int i = 0; i < 20; ++i)
        {
            char buf[4096];
            ssize_t n = recv(s, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            std::string d(buf, (size_t)n);
            // The method alone is not enough: in the second case a late repeat of the first
            // OPTIONS would match, so the Call-ID returned for this very request is checked too.
            if (d.compare(0, 8, "OPTIONS ") == 0 && d.find(out.szCallID) != std::string::npos)
            {
                got = d;
                break;
            }
        }
        ASSERT_FALSE(got.empty()) << "mode " << (int)c.mode;
        // The "@" is looked for in the request line only, because other headers may name a user.
        std::string line = got.substr(0, got.find("\r\n"));
        // The address follows "sip:" directly, which shows that no user part was put in front of
        // it.
        EXPECT_EQ(line.compare(0, strlen("OPTIONS sip:") + target.size(), "OPTIONS sip:" + target), 0) << line;
        EXPECT_EQ(line.find('@'), std::string::npos) << line;
        EXPECT_EQ(got.find("Content-Type"), std::string::npos) << got;
        // The length line has to be there even without a body, while a Content-Type would describe
        // something that is not sent.
        EXPECT_NE(got.find("Content-Length: 0\r\n"), std::string::npos) << got;
    }
    close(s);
}
