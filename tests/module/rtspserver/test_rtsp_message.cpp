// RTSP request lookups, response builder, SDP text, multicast destination,
// port pool, and the session's deadline clock.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "rtspserver/rtsp_message.h"
#include "rtspserver/rtsp_session.h"
#include "rtspserver/rtsp_port_pool.h"

using namespace Ostrix;

namespace {

// Keeps the build call's result out of the comparison, so a response that stopped halfway can
// still be checked by the text it left behind. The builder is a plain function pointer, which
// means a lambda passed here must not capture anything.
std::string Response(const std::string& req, bool (*build)(CRtspCmdResponse&))
{
    CRtspCmdMsg msg(req.data(), (u32)req.size());
    CRtspCmdResponse resp(&msg);
    build(resp);
    // Copies exactly GetLength bytes while the message and response are still alive, so the
    // comparison does not depend on a terminator.
    return std::string(resp.GetText(), resp.GetLength());
}

TEST(RtspMessage, MethodOfTheFirstWord)
{
    struct Case { std::string text; i32 method; };
    // Strings with a NUL inside are built with an explicit length, 6 and 7 here, because a plain
    // literal would end at the NUL and test a shorter word. The word counts as a method only if a
    // blank ends it, in the right case and without a leading blank.
    const std::vector<Case> cases = {
        {"PLAY rtsp://x RTSP/1.0\r\n", 3},
        {"play rtsp://x RTSP/1.0\r\n", -1},
        {"HEARTBEAT x\r\n", 12},
        {"SETVIDEOPARAM x\r\n", 14},
        {"ABCDEFGHIJKLMNO x\r\n", -1},        // 15 characters, no such method
        {"SET_PARAMETERXX x\r\n", -1},
        {"SET_PARAMETERXXX x\r\n", -1},       // 16 characters
        {"OPTIONS", -1},                      // no blank
        {" OPTIONS x", -1},
        {"PLAY ", 3},                         // the blank is the last byte
        {std::string("PL\0Y x", 6), -1},       // NUL inside the word
        {std::string("PLAY\0 x", 7), -1},      // NUL before the blank
        {"SETUP\tx ", -1},
        {"ERROR x", -1},
    };
    for (const Case& c : cases) {
        CRtspCmdMsg msg(c.text.data(), (u32)c.text.size());
        EXPECT_EQ(msg.GetMethod(), c.method) << c.text;
    }
    // Here 0 is the result for a word of its own, so it must not be confused with the -1 the cases
    // above expect when no method is found.
    EXPECT_EQ(GetRtspMethod("UNKNOW"), 0);
    // Index 44 still yields an entry while 45 and -1 yield null, so the lookup is bounded at both
    // ends and a caller has to check the pointer before reading pCode.
    EXPECT_EQ(GetRtspStatusMap(44)->pCode, std::string("551"));
    EXPECT_EQ(GetRtspStatusMap(45), nullptr);
    EXPECT_EQ(GetRtspStatusMap(-1), nullptr);
}

TEST(RtspMessage, HeaderLookupsStayWithinTheRequest)
{
    // Two requests lie back to back, as they can in a receive buffer. Only the second has a Scale
    // line, so finding it through the first message would mean the search ran past the length it
    // was given.
    std::string both = "PLAY rtsp://x RTSP/1.0\r\nCSeq: 2\r\n\r\nPLAY y RTSP/1.0\r\nScale: 2\r\n\r\n";
    // The four bytes of the blank line belong to the first request: the match is at 31, so the
    // length is 35 and the second PLAY starts right behind it.
    u32 firstLen = (u32)(both.find("\r\n\r\n") + 4);
    CRtspCmdMsg first(both.data(), firstLen);
    char buf[64];
    EXPECT_FALSE(first.GetHeaderValue("Scale", buf, sizeof(buf)));   // only in the later request
    ASSERT_TRUE(first.GetHeaderValue("CSeq", buf, sizeof(buf)));
    // The value is what follows the colon, with the leading blank and the carriage return left in;
    // GetHeader below returns the whole line without its line end. Code that parses either result
    // has to allow for that difference.
    EXPECT_STREQ(buf, " 2\r");
    ASSERT_TRUE(first.GetHeader("CSeq", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "CSeq: 2");
    EXPECT_FALSE(first.GetHeader("CSeq", buf, 7));                    // 7 characters need 8 bytes
    // A header that reaches the end of the data without a line end may still be incomplete, so
    // both lookups refuse it instead of returning the part that is there.
    std::string cut = "X\r\nCSeq: 5";                                  // no line end
    CRtspCmdMsg open(cut.data(), (u32)cut.size());
    EXPECT_FALSE(open.GetHeader("CSeq", buf, sizeof(buf)));
    EXPECT_FALSE(open.GetHeaderValue("CSeq", buf, sizeof(buf)));
}

TEST(RtspMessage, TransportModeAndClientPort)
{
    struct Case { std::string transport; RTP_TRANS_MODE mode; u16 port; };
    // TCP splits into two modes by whether "interleaved" is present, and a missing Transport line
    // falls back to UDP. The port is taken only when a "-" follows it and it fits 16 bits: 99999
    // must give 0, not the 34463 that a plain cut to u16 would leave.
    const std::vector<Case> cases = {
        {"RTP/AVP/TCP;unicast;interleaved=0-1", ENUM_MODE_RTSP_INTERLEAVED, 0},
        {"RTP/AVP/TCP;unicast;client_port=6000-6001", ENUM_MODE_TCP, 6000},
        {"RTP/AVP;multicast", ENUM_MODE_MCAST, 0},
        {"RTP/AVP/UDP;unicast;client_port=5000-5001", ENUM_MODE_UDP, 5000},
        {"RTP/AVP;unicast;client_port=5000", ENUM_MODE_UDP, 0},       // no "-"
        {"RTP/AVP;unicast;client_port=99999-100000", ENUM_MODE_UDP, 0},  // out of range
        {"", ENUM_MODE_UDP, 0},
    };
    for (const Case& c : cases) {
        std::string req = "SETUP rtsp://x RTSP/1.0\r\nCSeq: 3\r\n";
        // The empty case sends no Transport line at all, which is different from sending one with
        // an empty value.
        if (!c.transport.empty())
            req += "Transport: " + c.transport + "\r\n";
        req += "\r\n";
        CRtspCmdMsg msg(req.data(), (u32)req.size());
        EXPECT_EQ(msg.GetTransportMode(), c.mode) << c.transport;
        EXPECT_EQ(msg.GetClientPort(), c.port) << c.transport;
    }
}

TEST(RtspMessage, Responses)
{
    EXPECT_EQ(Response("OPTIONS rtsp://h/x RTSP/1.0\r\nCSeq: 2\r\n\r\n",
                       [](CRtspCmdResponse& r) { return (bool)r.ConstructResponse(1); }),
              "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    // Without a CSeq the builder stops after the status line, so neither a CSeq line nor the
    // closing blank line follows.
    EXPECT_EQ(Response("OPTIONS rtsp://h/x RTSP/1.0\r\n\r\n",
                       [](CRtspCmdResponse& r) { return (bool)r.ConstructResponse(1); }),
              "RTSP/1.0 200 OK\r\n");
    // "CSeq: 12345678901" has 17 characters, so it is handled like a missing CSeq and the same
    // short text comes out.
    EXPECT_EQ(Response("OPTIONS x RTSP/1.0\r\nCSeq: 12345678901\r\n\r\n",
                       [](CRtspCmdResponse& r) { return (bool)r.ConstructResponse(1); }),
              "RTSP/1.0 200 OK\r\n");                                  // CSeq line over 15 characters
    // The client's Transport line is repeated and the server's pair is appended to it. Only the
    // first port is passed in; the second is derived as the next one, 12000 giving 12000-12001.
    EXPECT_EQ(Response("SETUP x RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
                       [](CRtspCmdResponse& r) { return (bool)r.ConstructSetupeResponse(7, 12000, FALSE, nullptr); }),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 7\r\n"
              "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=12000-12001\r\n\r\n");
    // With TRUE as the third argument the Transport line goes back unchanged, and the port passed
    // in, 554, appears nowhere in the answer.
    EXPECT_EQ(Response("SETUP x RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
                       [](CRtspCmdResponse& r) { return (bool)r.ConstructSetupeResponse(7, 554, TRUE, nullptr); }),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 7\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n");
    // A group address as the last argument switches the added part from server_port to multi_addr,
    // multi_port and ssrc.
    EXPECT_EQ(Response("SETUP x RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;multicast\r\n\r\n",
                       [](CRtspCmdResponse& r) { return (bool)r.ConstructSetupeResponse(1, 12002, FALSE, "224.1.1.1"); }),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\nTransport: RTP/AVP;multicast;multi_addr=224.1.1.1;"
              "multi_port=12002-12003;ssrc=0\r\n\r\n");
    // With no Transport line to repeat, the answer closes after the Session line and the port
    // 12000 is not mentioned, yet the status is still 200.
    EXPECT_EQ(Response("SETUP x RTSP/1.0\r\nCSeq: 4\r\n\r\n",
                       [](CRtspCmdResponse& r) { return (bool)r.ConstructSetupeResponse(1, 12000, FALSE, nullptr); }),
              "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 1\r\n\r\n");         // no Transport line
}

TEST(RtspMessage, DescribeCarriesTheLargestSdp)
{
    NET_RTSPSERVER_SDP_INFO info;
    // With no terminator in any field, the generator has to limit each one by its size; reading up
    // to a NUL would run on into the next field and break the exact lengths expected below.
    memset(&info, 'h', sizeof(info));                // every field full, none terminated
    // The times are numbers, so they are set after the fill. The start is given in thousandths and
    // printed in seconds: 1500 becomes 1.500000.
    info.dwStartTime = 1500;
    info.dwEndTime = 0;
    // GenerateSDP receives no buffer size, so whoever calls it must provide RTSP_SDP_BUF_LEN
    // bytes. This case shows that even completely full fields fit.
    std::vector<char> sdp(RTSP_SDP_BUF_LEN, 0);
    ASSERT_TRUE(CRtspSession::GenerateSDP(&info, sdp.data()));
    std::string text(sdp.data());
    EXPECT_NE(text.find("t=1.500000 0.000000\r\n"), std::string::npos);
    EXPECT_NE(text.find("a=header:" + std::string(64, 'h') + "," + std::string(256, 'h') + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("m=audio 0 RTP/AVP 97\r\na=control:" + std::string(908, 'h') + "\r\n\r\n"), std::string::npos);
    std::string req = "DESCRIBE rtsp://x RTSP/1.0\r\nCSeq: 9\r\n\r\n";
    CRtspCmdMsg msg(req.data(), (u32)req.size());
    CRtspCmdResponse resp(&msg);
    ASSERT_TRUE(resp.ConstructDecribleResponse(sdp.data()));
    std::string out(resp.GetText(), resp.GetLength());
    std::string head = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Type: application/sdp\r\nContent-Length: " +
                       std::to_string(text.size()) + "\r\n\r\n";
    // Content-Length counts the SDP alone, not the head, and the exact comparison also shows that
    // nothing was cut from the largest SDP on its way into the response.
    EXPECT_EQ(out, head + text);
}

// A response's text ends at its length whatever the storage held before: fresh,
// built, cut short by a missing CSeq, or refused for want of room.
TEST(RtspMessage, ResponseTextEndsAtItsLength)
{
    // An SDP as long as the whole response text leaves no space for the head in front of it, so
    // the DESCRIBE build has to be refused.
    const std::string big(RTSP_RESPONSE_TEXT_LEN, 's');
    const struct
    {
        const char* req;
        int build;   // 0 none, 1 OPTIONS answer, 2 DESCRIBE with an SDP over the room
        bool ok;
        // The lengths add up from the lines written: 17 for the status line, 9 more for "CSeq: 2"
        // with its line end, 2 more for the blank line. A complete answer is therefore 28, one
        // without CSeq stops at 17, and the refused DESCRIBE keeps 26.
        size_t len;
    } cases[] = {
        {"OPTIONS x RTSP/1.0\r\nCSeq: 2\r\n\r\n", 0, true, 0},
        {"OPTIONS x RTSP/1.0\r\nCSeq: 2\r\n\r\n", 1, true, 28},
        {"OPTIONS x RTSP/1.0\r\n\r\n", 1, false, 17},
        {"DESCRIBE x RTSP/1.0\r\nCSeq: 9\r\n\r\n", 2, false, 26},
    };
    for (const auto& c : cases) {
        CRtspCmdMsg msg(c.req, (u32)strlen(c.req));
        alignas(CRtspCmdResponse) unsigned char raw[sizeof(CRtspCmdResponse)];
        // Filling the storage with a non-zero byte before construction makes a forgotten
        // terminator visible. On zeroed memory strlen would stop at the right place by luck.
        memset(raw, 'x', sizeof(raw));
        auto* p = new (raw) CRtspCmdResponse(&msg);
        bool ok = true;
        if (c.build == 1) ok = p->ConstructResponse(1);
        if (c.build == 2) ok = p->ConstructDecribleResponse(big.c_str());
        EXPECT_EQ(ok, c.ok) << c.req << " " << c.build;
        EXPECT_EQ(p->GetLength(), c.len) << c.req << " " << c.build;
        EXPECT_EQ(strlen(p->GetText()), (size_t)p->GetLength()) << c.req << " " << c.build;
        // Placement new does not own the storage, so the destructor is called by hand and the
        // array itself is never deleted.
        p->~CRtspCmdResponse();
    }
}

TEST(RtspMessage, SdpNeedsAUrlAndAVideoHeader)
{
    NET_RTSPSERVER_SDP_INFO info;
    memset(&info, 0, sizeof(info));
    char sdp[RTSP_SDP_BUF_LEN];
    EXPECT_FALSE(CRtspSession::GenerateSDP(&info, sdp));
    // A video URL alone is not enough, since the video part also needs its header.
    strcpy(info.szVideoControlUrl, "trackID=1");
    EXPECT_FALSE(CRtspSession::GenerateSDP(&info, sdp));                // video without header
    // Clearing the structure again removes the video URL, so audio stands alone. It needs no
    // header, unlike video.
    memset(&info, 0, sizeof(info));
    strcpy(info.szAudioControlUrl, "trackID=2");
    ASSERT_TRUE(CRtspSession::GenerateSDP(&info, sdp));
    // The exact text fixes the form of unset fields: empty strings and numbers come out as 0, and
    // the version line and the audio payload type are there regardless of the input.
    EXPECT_STREQ(sdp, "v=0\r\no=0 0 0 IN IP4 0.0.0.0\r\ns=0\r\nt=0.000000 0.000000\r\na=appversion:3.0\r\n"
                      "m=audio 0 RTP/AVP 97\r\na=control:trackID=2\r\n\r\n");
    EXPECT_FALSE(CRtspSession::GenerateSDP(nullptr, sdp));
}

TEST(RtspMessage, MulticastDestination)
{
    struct Case { std::string text; bool ok; std::string group; u16 port; };
    // The port must be followed by "-" and fit 16 bits, and the group must fit its buffer. The
    // 200-digit address checks that an overlong group is refused instead of written past
    // RTSP_MCAST_IP_LEN, and the 14-digit port that a number too large for 32 bits is refused too.
    const std::vector<Case> cases = {
        {"RTP/AVP;multicast;destination=239.1.2.3;port=5000-5001\r", true, "239.1.2.3", 5000},
        {"RTP/AVP;multicast;destination=239.1.2.3;port=5000", false, "", 0},   // port runs to the end
        {"RTP/AVP;multicast;port=5000-5001\r", false, "", 0},
        {"destination=239.1.2.3", false, "", 0},
        {"destination=239.1.2.3;port=70000-70001\r", false, "", 0},          // out of range
        {"destination=239.1.2.3;port=99999999999999-1\r", false, "", 0},
        {"destination=" + std::string(200, '1') + ";port=5000-1\r", false, "", 0},
    };
    for (const Case& c : cases) {
        // Group and port start fresh for each case, so a value left by the previous one cannot
        // pass for a result.
        char group[RTSP_MCAST_IP_LEN] = {0};
        u16 port = 0;
        EXPECT_EQ((bool)CRtspSession::GetPeerMCastAddr(c.text.c_str(), (u32)c.text.size(), group, &port), c.ok)
            << c.text;
        // The outputs are compared only after a success; what a refused call leaves in them is not
        // part of the contract checked here.
        if (c.ok) {
            EXPECT_EQ(group, c.group);
            EXPECT_EQ(port, c.port);
        }
    }
    char group[RTSP_MCAST_IP_LEN];
    u16 port;
    EXPECT_FALSE(CRtspSession::GetPeerMCastAddr(nullptr, 5, group, &port));
    // The text would be acceptable, but the length given is 0, so the length decides and not the
    // terminator.
    EXPECT_FALSE(CRtspSession::GetPeerMCastAddr("destination=1.2.3.4;port=1-2\r", 0, group, &port));
}

// Takes ports until the pool answers 0, which means empty and so can never be a port. The ports
// are not given back: afterwards the pool stays empty until FreePort or Reset with a new range.
std::vector<u16> Drain(CRtspPortPool& pool)
{
    std::vector<u16> out;
    for (u16 p = pool.GetPort(); p != 0; p = pool.GetPort())
        out.push_back(p);
    return out;
}

// The session's splitter over a buffer held as the command thread holds it:
// requests, interleaved frames and bodies taken in any number per call, a
// body or frame cut by the end of a call dropped across the next, the rest
// moved to the front with zeros past it.
TEST(RtspSession, SplitterTakesUnitsAndKeepsTheRest)
{
    const std::string kReq = "OPTIONS x RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const std::string kBody = "SET_PARAMETER x RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 10\r\n\r\n";
    // Each call has one expected rest: the bytes still in the buffer after that call, to which the
    // next call's bytes are appended.
    struct Case { std::vector<std::string> calls; std::vector<std::string> rests; };
    // A frame is "$", a channel byte, a two-byte length with the high byte first, then the data.
    // In the fourth case 6 of 10 body bytes arrive first, so the next call drops "6789" and keeps
    // "ab". In the fifth the length is 16: 4 bytes come at first, 12 are dropped from the second
    // call, and "zz" remains. Two bytes of a frame head are too few to know its length, so they
    // are kept.
    const std::vector<Case> cases = {
        {{kReq + std::string("$\x00\x00\x04" "abcd", 8) + kReq + "PART"}, {"PART"}},
        {{kReq + kReq + kReq}, {""}},
        {{"OPTI", "ONS x RTSP/1.0\r\n", "\r\nGET"}, {"OPTI", "OPTIONS x RTSP/1.0\r\n", "GET"}},
        {{kBody + "012345", "6789ab", kReq + "xy"}, {"", "ab", "xy"}},
        {{std::string("$\x01\x00\x10", 4) + "0123", "456789abcdefzz"}, {"", "zz"}},
        {{kBody + "0123456789" + std::string("$\x01", 2)}, {std::string("$\x01", 2)}},
    };
    std::vector<char> buf(RTSP_RECV_BUF_LEN + 1, 0);
    for (const Case& c : cases) {
        // Each case gets a new session, because the count of body or frame bytes still to be
        // dropped lives on between calls and would eat the start of the next case.
        CRtspSession* pSession = new (-1) CRtspSession();
        ASSERT_NE(pSession, nullptr);
        u32 used = 0;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            // New bytes go directly behind the kept rest, as a further read into the same buffer
            // would place them.
            memcpy(buf.data() + used, c.calls[i].data(), c.calls[i].size());
            const u32 held = used + (u32)c.calls[i].size();
            used = pSession->ConsumeBuffered(buf.data(), held);
            EXPECT_EQ(std::string(buf.data(), used), c.rests[i]) << c.calls[0] << " call " << i;
            // Checks that the part freed by the move is zero up to the old fill level, so no bytes
            // of a consumed request remain behind the rest.
            EXPECT_EQ(std::string(buf.data() + used, held - used), std::string(held - used, '\0')) << c.calls[0] << " call " << i;
        }
        // The session cleared what lay past the rest; clearing the rest as well gives the next
        // case a buffer of zeros.
        memset(buf.data(), 0, used);
        delete pSession;
    }
}

TEST(RtspPortPool, RangesAndOrder)
{
    CRtspPortPool pool;
    EXPECT_EQ(pool.GetPort(), 0);
    // A port is handed out only if its partner, the next port, is also in the range. From 12000 to
    // 13024 that gives (13022 - 12000) / 2 + 1 = 512 ports; 13024 is left out, as 13025 lies
    // outside.
    ASSERT_EQ(pool.CreatePortPairs(12000, 13024), 0);
    std::vector<u16> all = Drain(pool);
    ASSERT_EQ(all.size(), 512u);
    EXPECT_EQ(all.front(), 12000);
    EXPECT_EQ(all.back(), 13022);
    // All ports have been taken by now and the range is still refused, so the pool remembers that
    // it was filled; only Reset allows a new range.
    EXPECT_EQ(pool.CreatePortPairs(1, 3), -1);      // already filled
    pool.Reset();
    // The pairs start at the lower bound whatever its parity, so an odd start gives odd ports.
    ASSERT_EQ(pool.CreatePortPairs(12001, 12006), 0);
    EXPECT_EQ(Drain(pool), (std::vector<u16>{12001, 12003, 12005}));
    pool.Reset();
    ASSERT_EQ(pool.CreatePortPairs(12000, 12001), 0);
    EXPECT_EQ(Drain(pool), (std::vector<u16>{12000}));
    pool.Reset();
    ASSERT_EQ(pool.CreatePortPairs(12000, 12008), 0);
    EXPECT_EQ(pool.GetPort(), 12000);
    EXPECT_EQ(pool.GetPort(), 12002);
    // A freed port joins the end of the queue: 12000 comes back after 12004 and 12006, so a port
    // just released is reused as late as possible.
    pool.FreePort(12000);
    EXPECT_EQ(Drain(pool), (std::vector<u16>{12004, 12006, 12000}));
    // A range up to the last port: the counter must not wrap at 65535.
    pool.Reset();
    // The last pair is 65534-65535. In 16 bits the next step, 65534 + 2, would be 0 and pass for a
    // port within the range.
    ASSERT_EQ(pool.CreatePortPairs(65530, 65535), 0);
    EXPECT_EQ(Drain(pool), (std::vector<u16>{65530, 65532, 65534}));
}

// A deadline counts only time that passed: a mark set by another thread after
// the sweep read the clock is no age (the unsigned difference would wrap and
// close a session that was just active); the tick may wrap between the two.
TEST(RtspSessionClock, DeadlinesSeeOnlyTimeThatPassed)
{
    // The pending flag selects the clock. While a unit is incomplete, its age since the first byte
    // counts against the request limit and the idle time is not looked at: the pending cases have
    // an activity mark of 0 and still may return null.
    struct Case { u32 now; bool pending; u32 since; u32 active; const char* what; };
    const u32 kReq = 1000, kIdle = 6000;
    const std::vector<Case> cases = {
        {10000, false, 0, 9000, nullptr},                 // idle 1 s of 6
        {15000, false, 0, 9000, "idle"},                  // idle exactly 6 s
        {10000, false, 0, 10005, nullptr},                // active after the clock was read
        {10000, true, 10003, 0, nullptr},                 // a unit begun after the clock was read
        {10000, true, 9000, 0, "request not complete"},   // 1 s since the unit's first byte
        {10000, true, 9500, 0, nullptr},
        {200, false, 0, 0xFFFFFF00u, nullptr},            // tick wrapped: 456 ms idle
        {6000, false, 0, 0xFFFFFF00u, "idle"},            // 6 256 ms across the wrap
        {100, true, 0xFFFFFC00u, 0, "request not complete"},  // 1 124 ms across the wrap
    };
    for (const Case& c : cases) {
        const char* got = CRtspSession::DeadlineOf(c.now, c.pending, c.since, c.active, kReq, kIdle);
        // EXPECT_STREQ takes two null pointers as equal and null against a text as different, so
        // "no deadline reached" needs no branch of its own.
        EXPECT_STREQ(got, c.what) << c.now << " " << c.pending << " " << c.since << " " << c.active;
    }
    // The unsigned difference 10 - 20 would be 4294967286, which is cut to 0 as a mark from the
    // future. In the next line the mark lies 5 before the wrap and the clock 5 after it, so 10
    // have passed.
    EXPECT_EQ(CRtspSession::Elapsed(10, 20), 0u);
    EXPECT_EQ(CRtspSession::Elapsed(5, 0xFFFFFFFBu), 10u);
}

} // namespace
