// MQTT broker sessions with real clients on loopback: mosquitto clients and
// paho through a listener and a type-24 server link, logins, the will, the
// idle limit, encrypted payloads, TLS, two listeners, closes from the
// callback, and hostile byte streams.
#include <gtest/gtest.h>

#include <thread>

#include "core_log_capture.h"
#include "mqtt/mqtt_server_session.h"
#include "mqtt_test_owner.h"
#include "serverlink/server_link_mqtt.h"
#include "test_link_fixture.h"

using namespace Ostrix;
using namespace MqttTest;
using LanyxTest::RunCommand;

namespace {

class MqttBrokerTest : public LanyxTest::CoreSuiteWithDir
{
protected:
    static void SetUpTestSuite()
    {
        LanyxTest::CoreSuiteWithDir::SetUpTestSuite();
        GetCoreGlobalCtrl()->SetLogHook(CoreLogCapture::CaptureLog);
    }
    void TearDown() override
    {
        Interim_MqttServerCloseAll();
        LanyxTest::WaitUntil([] { return GetMqttServerMgr()->GetPendingRelease() == 0 && Sessions() == 0; });
    }
    static std::string Path(const std::string& name) { return LanyxTest::SuiteDir() + "/" + name; }
};

std::string Port(u16 w)
{
    return std::to_string(w);
}

// Connection state of a session (its SUBACK has left in state 5).
u32 StateOf(i32 h)
{
    u32 dwState = 0xFFFFFFFF;
    if (GetMqttServerMgr()->ReadLockMember(h))
    {
        CMqttServerSession* s = (CMqttServerSession*)GetMqttServerMgr()->GetMember(h);
        dwState = s != nullptr ? s->GetState() : dwState;
        GetMqttServerMgr()->ReadUnlockMember(h);
    }
    return dwState;
}

// mosquitto_pub QoS 0, 1 and 2 relayed to mosquitto_sub -q 1, whose will
// reaches the owner with its first SUBSCRIBE; QoS 2 gets the PUBACK and one
// delivery.
TEST_F(MqttBrokerTest, ListenerRelaysMosquittoClientsAndDeliversTheWill)
{
    Owner o;
    u16 wPort = 0;
    i32 hListen = Listen(&o, &wPort);
    ASSERT_GE(hListen, 0);
    std::string strSub;
    std::thread sub([&] {
        strSub = RunCommand("timeout -k 2 20 mosquitto_sub -h 127.0.0.1 -p " + Port(wPort) +
                            " -q 1 -i sub1 -t 'r/#' -C 3 --will-topic w/sub1 --will-payload bye --will-qos 1 "
                            "--will-retain");
    });
    ASSERT_TRUE(o.WaitFor(MSG_SUBSCRIBE));
    for (const char* q : {"0", "1", "2"})
    {
        std::string m = std::string("m") + q;
        // QoS 2 is answered with PUBACK: the client waits for PUBREC, so its run is bounded.
        std::string to = q[0] == '2' ? "timeout -k 1 2 " : "timeout -k 2 10 ";
        RunCommand(to + "mosquitto_pub -h 127.0.0.1 -p " + Port(wPort) + " -q " + q + " -i pub" + q + " -t t/x -m " +
                   m + "; echo rc=$?");
        EXPECT_TRUE(o.WaitFor(MSG_PUBLISH, 1, 8000, m)) << m;
    }
    sub.join();
    EXPECT_EQ(strSub, "m0\nm1\nm2\n");
    auto subs = o.Of(MSG_SUBSCRIBE);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].strData, "bye");
    EXPECT_EQ(subs[0].dwSubscribeFlag, 1u);
    EXPECT_EQ(subs[0].strClientId, "sub1");
    EXPECT_EQ(o.Count(MSG_PUBLISH, "m2"), 1u);
    for (auto& e : o.Of(MSG_PUBLISH))
    {
        EXPECT_EQ(e.strTopic, "t/x");
    }
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hListen));
}

// Through a type-24 link: paho with user and password relays both ways and is
// refused with CONNACK 5 on a wrong password; mosquitto_sub -k 5 keeps the
// session alive with PINGREQ.
TEST_F(MqttBrokerTest, TypeTwentyFourLinkLoginsPingsAndPaho)
{
    Owner o;
    o.strPassword = "s3cret";
    u16 wPort = 0;
    i32 hLink = MqttLink(&o, &wPort);
    ASSERT_GE(hLink, 0);
    std::string strPing;
    std::thread pinger([&] {
        strPing = RunCommand("timeout -k 2 15 mosquitto_sub -h 127.0.0.1 -p " + Port(wPort) +
                             " -q 1 -i keep1 -k 5 -t k/x -W 7; echo rc=$?");
    });
    EXPECT_EQ(Paho(wPort, "p1 dev wrong login"), "rc 5\n");
    EXPECT_EQ(Paho(wPort, "p2 dev s3cret login"), "rc 0\n");
    // paho subscribes, publishes and waits; a second paho client's PUBLISH is relayed to it.
    std::string strRecv;
    std::thread rx([&] { strRecv = Paho(wPort, "subpaho dev s3cret relay"); });
    ASSERT_TRUE(o.WaitFor(MSG_PUBLISH, 1, 8000, "from-paho"));
    std::string out = Paho(wPort, "pubpaho dev s3cret pub");
    EXPECT_EQ(out, "granted [1]\npublished\n");
    rx.join();
    EXPECT_EQ(strRecv, "granted [1]\npublished\nmsg r/t/in from-paho\n");
    EXPECT_EQ(o.Count(MSG_PUBLISH, "from-paho"), 2u);
    pinger.join();
    EXPECT_GE(o.Count(MSG_PINGREQ), 1u) << strPing;
    std::vector<Event> logins = o.Of(MSG_CONNECT);
    bool bRefused = false;
    for (auto& e : logins)
    {
        bRefused = bRefused || e.strData == "p1|dev|wrong";
    }
    EXPECT_TRUE(bRefused);
    // The password is never logged.
    EXPECT_EQ(CoreLogCapture::CountLines("s3cret"), 0u);
    EXPECT_EQ(CoreLogCapture::CountLines("wrong"), 0u);
    EXPECT_TRUE(Interim_DestroyServerLink(hLink));
}

// Two silent clients and one that pings each second: only the silent ones
// reach the idle limit (2 ticks), each with exactly one MSG_PRIVATE_ERROR 10.
TEST_F(MqttBrokerTest, IdleLimitReportsSilentClientsOnce)
{
    Owner o;
    u16 wPort = 0;
    i32 hListen = Listen(&o, &wPort, 2000, 1000);
    ASSERT_GE(hListen, 0);
    std::string c1 = ConnectHex("idle1"), c2 = ConnectHex("idle2"), c3 = ConnectHex("busy");
    std::string s1, s2, s3;
    std::thread t1([&] { s1 = RawPeer(wPort, "send:" + c1 + " recv:4 wait:12000"); });
    std::thread t2([&] { s2 = RawPeer(wPort, "send:" + c2 + " recv:4 wait:12000"); });
    std::thread t3([&] { s3 = RawPeer(wPort, "send:" + c3 + " recv:4 ping:12:1000"); });
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(s3, "sent\nrecv 20020000\npings 12\n");
    auto errs = o.Of(MSG_PRIVATE_ERROR);
    size_t nIdle = 0;
    for (auto& e : errs)
    {
        if (e.strClientId == "busy")
        {
            EXPECT_NE(e.dwStats, 10u);
        }
        else
        {
            EXPECT_EQ(e.dwStats, 10u) << e.strClientId;
            nIdle++;
        }
    }
    EXPECT_EQ(nIdle, 2u);
    EXPECT_GE(CoreLogCapture::CountLines("DoExchange Timeout, Callback MSG_PRIVATE_ERROR"), 2u);
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hListen));
}

// Payloads encrypted with openssl enc reach the owner in the clear; the
// owner's PUBLISH goes out encrypted and decrypts with openssl enc -d.
TEST_F(MqttBrokerTest, SessionKeyDecryptsAndEncryptsPayloads)
{
    Owner o;
    o.bSetKey = true;
    o.bCloseOnError = true;
    memcpy(o.struKey.szKey, "0123456789abcdef", 16);
    memcpy(o.struKey.szIv, "fedcba9876543210", 16);
    const std::string kHexKey = "30313233343536373839616263646566";
    const std::string kHexIv = "66656463626139383736353433323130";
    u16 wPort = 0;
    i32 hListen = Listen(&o, &wPort);
    ASSERT_GE(hListen, 0);
    std::string plain = Path("plain.txt"), enc = Path("enc.bin"), got = Path("got.bin");
    LanyxTest::WriteWholeFile(plain, std::string("sixteen-bytes-16"));
    RunCommand("openssl enc -aes-128-cbc -K " + kHexKey + " -iv " + kHexIv + " -in " + plain + " -out " + enc);
    ASSERT_EQ(LanyxTest::ReadWholeFile(enc).size(), 32u);
    std::thread sub([&] {
        RunCommand("timeout -k 2 20 mosquitto_sub -h 127.0.0.1 -p " + Port(wPort) + " -q 1 -i subenc -t 'r/#' -C 1 -N > " +
                   got);
    });
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return o.HandleOf("subenc") >= 0; }, 8000));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return StateOf(o.HandleOf("subenc")) == MQTT_STATE_SUBSCRIBED; }, 8000));
    RunCommand("timeout -k 2 10 mosquitto_pub -h 127.0.0.1 -p " + Port(wPort) + " -q 1 -i pubenc -t e/1 -f " + enc);
    sub.join();
    EXPECT_EQ(o.Count(MSG_PUBLISH, "sixteen-bytes-16"), 1u);
    // 16 plain bytes pad to 32 on the way out.
    EXPECT_EQ(LanyxTest::ReadWholeFile(got).size(), 32u);
    EXPECT_EQ(RunCommand("openssl enc -d -aes-128-cbc -K " + kHexKey + " -iv " + kHexIv + " -in " + got),
              "sixteen-bytes-16");
    // A payload that is not a whole cipher block fails the session with 11.
    RunCommand("timeout -k 2 10 mosquitto_pub -h 127.0.0.1 -p " + Port(wPort) + " -q 1 -i pubbad -t e/2 -m short");
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        for (auto& e : o.Of(MSG_PRIVATE_ERROR))
        {
            if (e.strClientId == "pubbad")
            {
                return e.dwStats == 11u;
            }
        }
        return false;
    }));
    EXPECT_GE(CoreLogCapture::CountLines("ProcessMqttData, Decrypt Failed"), 1u);
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hListen));
}

// A TLS broker session (class 1) on a socket handed over by a TCP server
// link, with mosquitto_pub --cafile.
struct TlsAcceptor
{
    Owner* pOwner;
    std::string cert, key;
    static BOOL Cb(void* u, SERVER_LINK_MSG* m)
    {
        TlsAcceptor* a = (TlsAcceptor*)u;
        MQTT_SERVER_PARAM p{};
        p.sockHandle = (u32)m->acceptSock;
        p.dwSendTimeout = 5000;
        p.dwAliveTimeout = 90000;
        p.dwIntervalTime = 5000;
        p.iListenHandle = m->iLinkHandle;
        p.fnCB = Owner::ListenCb;
        p.pUserData = a->pOwner;
        p.dwTlsParam[0] = a->cert.c_str();
        p.dwTlsParam[1] = a->key.c_str();
        p.byMQTTType = MQTT_SESSION_TLS;
        return GetMqttServerMgr()->Create(&p) >= 0;
    }
};

TEST_F(MqttBrokerTest, TlsSessionServesMosquittoPubWithCafile)
{
    std::string cert = Path("cert.pem"), key = Path("key.pem");
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
               "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null");
    ASSERT_FALSE(LanyxTest::ReadWholeFile(cert).empty());
    Owner o;
    TlsAcceptor a{&o, cert, key};
    SERVER_LINK_COND c{};
    c.pIP = (char*)"127.0.0.1";
    c.wPort = LanyxTest::UnusedLoopbackPort();
    c.byProType = ENUM_SERVER_LINK_TCP;
    c.byManagerMode = SERVER_LINK_MODE_HANDOVER;
    c.fnDataCallBack = TlsAcceptor::Cb;
    c.pUserData = &a;
    i32 hLink = Interim_CreateServerLink(&c);
    ASSERT_GE(hLink, 0);
    std::string out = RunCommand("timeout -k 2 10 mosquitto_pub -h localhost -p " + Port(c.wPort) + " --cafile " +
                                 cert + " -q 1 -i tls1 -t s/1 -m over-tls; echo rc=$?");
    EXPECT_EQ(out, "rc=0\n");
    EXPECT_EQ(o.Count(MSG_PUBLISH, "over-tls"), 1u);
    // A plain client on the TLS port is refused.
    out = RunCommand("timeout -k 2 10 mosquitto_pub -h 127.0.0.1 -p " + Port(c.wPort) +
                     " -q 1 -i plain1 -t s/1 -m plain 2>/dev/null; echo rc=$?");
    EXPECT_NE(out, "rc=0\n");
    EXPECT_EQ(o.Count(MSG_PUBLISH, "plain"), 0u);
    Interim_MqttServerCloseByListen(hLink);
    EXPECT_TRUE(Interim_DestroyServerLink(hLink));
}

// Destroying one of two listeners stops the sessions of its own server link
// and refuses new clients there; the other listener's sessions go on.
TEST_F(MqttBrokerTest, DestroyingOneOfTwoListenersStopsOnlyItsSessions)
{
    Owner o;
    // A server link made first shifts the numbers: listener A's own link is
    // not numbered like A, and B's link is numbered like A when the tables
    // start empty.
    Owner other;
    u16 wOther = 0;
    i32 hOther = MqttLink(&other, &wOther);
    ASSERT_GE(hOther, 0);
    u16 wA = 0, wB = 0;
    i32 hB = Listen(&o, &wB), hA = Listen(&o, &wA);
    ASSERT_GE(hA, 0);
    ASSERT_GE(hB, 0);
    ASSERT_NE(Interim_MqttServerGetListenHandle(hA), hA);
    std::string sA, sB;
    std::thread tA([&] { sA = RawPeer(wA, "send:" + ConnectHex("subA") + " recv:4 wait:1500 recv:2"); });
    std::thread tB([&] { sB = RawPeer(wB, "send:" + ConnectHex("subB") + " recv:4 wait:1500 recv:9"); });
    // Connected: the CONNACK went out before the listener goes.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        return StateOf(o.HandleOf("subA")) == MQTT_STATE_CONNECTED &&
               StateOf(o.HandleOf("subB")) == MQTT_STATE_CONNECTED;
    }));
    i32 hSubA = o.HandleOf("subA"), hSubB = o.HandleOf("subB");
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hA));
    std::string body = Owner::PublishBody("x", "hey");
    EXPECT_EQ(Interim_MqttServerSend(hSubA, 3, (void*)body.data(), (i32)body.size(), 0), -1);
    EXPECT_EQ(Interim_MqttServerSend(hSubB, 3, (void*)body.data(), (i32)body.size(), 0), 8);
    tA.join();
    tB.join();
    EXPECT_EQ(sA, "sent\nrecv 20020000\nrecv \n");
    EXPECT_EQ(sB, "sent\nrecv 20020000\nrecv 3006000178686579\n");
    // The stopped session stays until it is closed; the listener's port is gone.
    EXPECT_EQ(RawPeer(wA, "send:" + ConnectHex("late") + " recv:4").substr(0, 4), "");
    EXPECT_TRUE(Interim_MqttServerClose(hSubA));
    EXPECT_FALSE(Interim_MqttServerDestroyListen(hA));
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hB));
    EXPECT_TRUE(Interim_DestroyServerLink(hOther));
}

// An owner closes sessions from inside its callback: on a PUBLISH "bye" and
// on MSG_PRIVATE_ERROR. Neither waits for itself; the sessions go.
TEST_F(MqttBrokerTest, OwnerClosesSessionsFromItsCallback)
{
    Owner o;
    o.strCloseOn = "bye";
    o.bCloseOnError = true;
    u16 wPort = 0;
    i32 hListen = Listen(&o, &wPort);
    ASSERT_GE(hListen, 0);
    u32 dwBase = Sessions();
    std::string s1 = RawPeer(wPort, "send:" + ConnectHex("c1") + " recv:4 send:3006000178627965 eof");
    EXPECT_EQ(s1, "sent\nrecv 20020000\nsent\neof\n");
    std::string s2 = RawPeer(wPort, "send:" + ConnectHex("c2") + " recv:4 send:0000 eof");
    EXPECT_EQ(s2, "sent\nrecv 20020000\nsent\neof\n");
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return Sessions() == dwBase && o.dwCloseResults.load() == 2u; }));
    EXPECT_EQ(o.Count(MSG_PUBLISH, "bye"), 1u);
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hListen));
}

struct HostileCase
{
    const char* name;
    std::string steps;
    std::string expect;     // peer output
    u32 dwStats;            // of the one MSG_PRIVATE_ERROR
    std::string logLine;
};

// Hostile streams: each is one clear error (stats and log line); a client
// connected meanwhile still gets its messages.
TEST_F(MqttBrokerTest, HostileStreamsEndOnlyTheirOwnSession)
{
    Owner o;
    // The owner's answer to an error: it closes the session from the callback.
    o.bCloseOnError = true;
    u16 wPort = 0;
    i32 hLink = MqttLink(&o, &wPort);
    ASSERT_GE(hLink, 0);
    std::string strWatch;
    std::thread watch([&] {
        strWatch = RunCommand("timeout -k 2 40 mosquitto_sub -h 127.0.0.1 -p " + Port(wPort) +
                              " -q 1 -i subwatch -t 'r/#' -C 1 --will-topic w --will-payload x --will-qos 1 "
                              "--will-retain");
    });
    ASSERT_TRUE(o.WaitFor(MSG_SUBSCRIBE));
    const std::string kOk = "sent\nrecv 20020000\n";
    std::string user256(256, 'u');
    // SUBSCRIBE id 0x1234, "iot/u/a/#", QoS 1, after a 256-character user name.
    std::string sub = "820e12340009696f742f752f612f2301";
    std::vector<HostileCase> cases = {
        {"huge remaining length", "send:10ffffff7f eof", "sent\neof\n", 11, "Frame too long"},
        {"fifth length byte", "send:10ffffffff01 eof", "sent\neof\n", 11, "Invalid remaining length"},
        {"gone mid-frame", "send:101000044d5154", "sent\n", 73, "Other dwStatus[73]"},
        {"type 0", "send:" + ConnectHex("h0") + " recv:4 send:0000 eof", kOk + "sent\neof\n", 11,
         "ParsePackage Failed"},
        {"type 6", "send:" + ConnectHex("h6") + " recv:4 send:62020001 eof", kOk + "sent\neof\n", 11,
         "ParsePackage Failed"},
        {"type 15", "send:" + ConnectHex("h15") + " recv:4 send:f000 eof", kOk + "sent\neof\n", 11,
         "ParsePackage Failed"},
        {"level 3", "send:" + ConnectHex("h3", "", 3) + " recv:4 eof", "sent\nrecv 20020001\neof\n", 11,
         "Invalid byProtocolLevel[3]"},
        {"topic past frame", "send:" + ConnectHex("ht") + " recv:4 send:300400097878 eof", kOk + "sent\neof\n", 11,
         "ParserPublish, ReadLength wTopicLength Failed"},
        {"client id past frame", "send:100d00044d5154540402003c00ff61 eof", "sent\neof\n", 11,
         "ReadLength"},
        {"private first frame, no authenticator", "send:c000 eof", "sent\neof\n", 12,
         "InitAuthContext, m_pAuthenticator NULL"},
        {"long user name", "send:" + ConnectHex("hu", user256) + " recv:4 send:" + sub + " recv:5 send:e000 wait:300",
         kOk + "sent\nrecv 9003123401\nsent\n", 73, "UserName[" + user256 + "], wKeepAlive[60]"},
    };
    for (auto& c : cases)
    {
        size_t nErr = o.Count(MSG_PRIVATE_ERROR);
        size_t nLog = CoreLogCapture::CountLines(c.logLine.c_str());
        std::string out = RawPeer(wPort, c.steps);
        EXPECT_EQ(out, c.expect) << c.name;
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return o.Count(MSG_PRIVATE_ERROR) > nErr; })) << c.name;
        auto errs = o.Of(MSG_PRIVATE_ERROR);
        ASSERT_EQ(errs.size(), nErr + 1) << c.name;
        EXPECT_EQ(errs.back().dwStats, c.dwStats) << c.name;
        EXPECT_GT(CoreLogCapture::CountLines(c.logLine.c_str()), nLog) << c.name;
    }
    auto connects = o.Of(MSG_CONNECT);
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects.back().strUserName, std::string(255, 'u'));
    EXPECT_TRUE(LanyxTest::WaitUntil([] { return Sessions() == 1; }));
    RunCommand("timeout -k 2 10 mosquitto_pub -h 127.0.0.1 -p " + Port(wPort) + " -q 1 -i pubw -t z -m still-here");
    watch.join();
    EXPECT_EQ(strWatch, "still-here\n");
    EXPECT_TRUE(Interim_DestroyServerLink(hLink));
}

// A private first frame goes to the authenticator the owner installs from
// MSG_PRIVATE_INIT_AUTH_CONTEXT; later private frames too, until a CONNECT
// switches the session to MQTT.
TEST_F(MqttBrokerTest, PrivateFramesReachTheOwnersAuthenticator)
{
    Owner o;
    o.bInstallAuth = true;
    u16 wPort = 0;
    i32 hListen = Listen(&o, &wPort);
    ASSERT_GE(hListen, 0);
    std::string out = RawPeer(wPort, "send:c000 recv:3 send:a0020001 recv:3 send:" + ConnectHex("subauth") +
                                         " recv:4 send:c000 recv:2");
    EXPECT_EQ(out, "sent\nrecv f0010c\nsent\nrecv f0010a\nsent\nrecv 20020000\nsent\nrecv d000\n");
    EXPECT_EQ(o.dwAuthFrames.load(), 2u);
    EXPECT_EQ(o.Count(MSG_PRIVATE_INIT_AUTH_CONTEXT), 1u);
    EXPECT_EQ(o.Count(MSG_CONNECT), 1u);
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hListen));
}

// Owner settings and the session's answers, on a live session.
TEST_F(MqttBrokerTest, SettingsAndSendRules)
{
    Owner o;
    u16 wPort = 0;
    i32 hListen = Listen(&o, &wPort);
    ASSERT_GE(hListen, 0);
    // A session whose CONNECT has not come yet refuses sends with 12.
    std::string strOut;
    std::thread t([&] {
        strOut = RawPeer(wPort, "wait:600 send:" + ConnectHex("subset") + " recv:4 wait:800 recv:203");
    });
    ASSERT_TRUE(LanyxTest::WaitUntil([] { return Sessions() == 1; }));
    i32 h = -1;
    for (u32 i = 0; i < GetMqttServerMgr()->GetTotalNum() && h < 0; i++)
    {
        h = GetMqttServerMgr()->GetMember((i32)i) != nullptr ? (i32)i : -1;
    }
    std::string body = Owner::PublishBody("x", std::string(197, 'p'));  // 200 bytes
    ASSERT_EQ(body.size(), 200u);
    EXPECT_EQ(Interim_MqttServerSend(h, 3, (void*)body.data(), (i32)body.size(), 0), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 12u);
    // The owner hears the CONNECT before the session records it as connected.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return o.HandleOf("subset") == h && StateOf(h) == MQTT_STATE_CONNECTED; }));
    MQTT_SESSION_KEY k{};
    EXPECT_EQ(Interim_MqttServerSetInfo(h, MQTT_CMD_SETINFO_SESSIONKEY, &k, 96), -1);
    EXPECT_EQ(Interim_MqttServerSetInfo(h, MQTT_CMD_SETINFO_SESSIONKEY, nullptr, 97), -1);
    u32 v = 60000;
    EXPECT_EQ(Interim_MqttServerSetInfo(h, MQTT_CMD_SETINFO_ALIVE_TIMEOUT, &v, 4), 0);
    EXPECT_EQ(Interim_MqttServerSetInfo(h, MQTT_CMD_SETINFO_ALIVE_TIMEOUT, &v, 2), -1);
    v = 7;
    EXPECT_EQ(Interim_MqttServerSetInfo(h, MQTT_CMD_SETINFO_SUBSCRIBE_MARK, &v, 4), 0);
    EXPECT_EQ(Interim_MqttServerSetInfo(h, 5, &v, 4), 0);
    {
        EXPECT_TRUE(GetMqttServerMgr()->LockMember(h));
        CMqttServerSession* s = (CMqttServerSession*)GetMqttServerMgr()->GetMember(h);
        EXPECT_EQ(s->GetTimeoutLimitCount(), 12u);
        EXPECT_EQ(s->GetSubscribeFlag(), 7u);
        GetMqttServerMgr()->UnlockMember(h);
    }
    EXPECT_TRUE(Interim_MqttServerSetBuffSize(h, 4, 4));
    // 200 body bytes: remaining length 0xC8 0x01.
    EXPECT_EQ(Interim_MqttServerSend(h, 3, (void*)body.data(), (i32)body.size(), 0), 203);
    t.join();
    EXPECT_EQ(strOut, "sent\nrecv 20020000\nrecv 30c801" + LanyxTest::HexOf(body.data(), body.size()) + "\n");
    EXPECT_EQ(Interim_MqttServerSend(99999, 3, (void*)body.data(), (i32)body.size(), 0), -1);
    EXPECT_EQ(Interim_MqttServerSetInfo(-1, 16, &v, 4), -1);
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hListen));
}

} // namespace
