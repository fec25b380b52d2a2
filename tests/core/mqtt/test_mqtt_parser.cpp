// MQTT frame assembly and packet parsing: streams recorded from mosquitto
// clients and paho split at every point, and the packet rules case by case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "core_test_support.h"
#include "mqtt/mqtt_parser.h"

using namespace Ostrix;

namespace {

std::vector<u8> Hex(const char* p)
{
    std::vector<u8> v;
    for (; p[0] && p[1]; p += 2)
        v.push_back((u8)std::stoi(std::string(p, 2), nullptr, 16));
    return v;
}

// Recorded on loopback: what each client sent to a broker that accepted it.
struct RecordedStream
{
    const char* pName;
    const char* pHex;
    std::vector<u8> types;
};

const RecordedStream kStreams[] = {
    {"mosquitto_pub -q 1 -u -P",
     "102000044d51545404c2003c00056465763031000575736572310006736563726574321a000c696f742f75736572312f7570000168656c6c"
     "6f2d716f7331e000",
     {1, 3, 14}},
    {"mosquitto_sub -q 1 with a will",
     "101b00044d515454042e0005000573756230310003772f74000362796582100001000b696f742f75736572312f2301e000",
     {1, 8, 14}},
    {"paho user, subscribe, publish, unsubscribe",
     "102000044d51545404c2000a00067061686f3031000570757365720005707061737382100001000b696f742f70757365722f23013216000b"
     "696f742f70757365722f7800020001027061686fa20f0003000b696f742f70757365722f23e000",
     {1, 8, 3, 10, 14}},
};

class MqttParserTest : public LanyxTest::CoreSuite
{
protected:
    // Takes every queued frame; the frame's type byte, then frees it.
    static std::vector<u8> DrainTypes(CMqttParser& parser, std::vector<u32>* pLens = nullptr)
    {
        std::vector<u8> types;
        for (;;)
        {
            MqttFrame f = parser.GetFrame();
            if (f.pBuffer == nullptr)
                break;
            types.push_back(f.GetMsgType());
            if (pLens)
            {
                pLens->push_back(f.pBuffer->GetDataLen());
            }
            delete f.pBuffer;
        }
        return types;
    }

    // Parses one whole frame given as bytes; the caller frees the buffer.
    static MqttFrame One(CMqttParser& parser, const std::vector<u8>& bytes)
    {
        EXPECT_TRUE(parser.ParseByteStream(bytes.data(), (u32)bytes.size()));
        EXPECT_EQ(parser.GetQueuedCount(), 1u);
        return parser.GetFrame();
    }
};

std::vector<u8> Str(const std::string& s)
{
    std::vector<u8> v = {(u8)(s.size() >> 8), (u8)s.size()};
    v.insert(v.end(), s.begin(), s.end());
    return v;
}

std::vector<u8> Frame(u8 byHeader, const std::vector<u8>& body)
{
    std::vector<u8> v = {byHeader};
    u32 n = (u32)body.size();
    do
    {
        u8 b = n % 128;
        n /= 128;
        v.push_back(n ? (u8)(b | 128) : b);
    } while (n);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

struct ConnectFields
{
    u8 byLevel = 4;
    u8 byFlags = 0x02;
    u16 wKeepAlive = 60;
    std::string clientId = "dev";
    std::string willTopic, willMsg, user, pass;
};

std::vector<u8> Connect(const ConnectFields& c)
{
    std::vector<u8> b = Str("MQTT");
    b.push_back(c.byLevel);
    b.push_back(c.byFlags);
    b.push_back((u8)(c.wKeepAlive >> 8));
    b.push_back((u8)c.wKeepAlive);
    auto add = [&](const std::vector<u8>& x) { b.insert(b.end(), x.begin(), x.end()); };
    add(Str(c.clientId));
    if (c.byFlags & 0x04)
    {
        add(Str(c.willTopic));
        add(Str(c.willMsg));
    }
    if (c.byFlags & 0x80)
    {
        add(Str(c.user));
    }
    if (c.byFlags & 0x40)
    {
        add(Str(c.pass));
    }
    return Frame(0x10, b);
}

TEST_F(MqttParserTest, RecordedStreamsInEverySplit)
{
    for (const RecordedStream& s : kStreams)
    {
        SCOPED_TRACE(s.pName);
        std::vector<u8> bytes = Hex(s.pHex);
        for (size_t cut = 0; cut <= bytes.size(); cut++)
        {
            CMqttParser parser(1);
            ASSERT_TRUE(parser.ParseByteStream(bytes.data(), (u32)cut));
            ASSERT_TRUE(parser.ParseByteStream(bytes.data() + cut, (u32)(bytes.size() - cut)));
            ASSERT_EQ(DrainTypes(parser), s.types) << "cut " << cut;
        }
        CMqttParser bytewise(1);
        for (u8 b : bytes)
        {
            ASSERT_TRUE(bytewise.ParseByteStream(&b, 1));
        }
        std::vector<u8> types;
        for (;;)
        {
            MqttFrame f = bytewise.GetFrame();
            if (f.pBuffer == nullptr)
            {
                break;
            }
            types.push_back(f.GetMsgType());
            if (f.GetMsgType() == MQTT_MSG_CONNECT)
            {
                EXPECT_EQ(bytewise.CheckProtocolName(f), 1);
                EXPECT_EQ(bytewise.ParserConnectData(f), 0);
            }
            else
            {
                EXPECT_TRUE(bytewise.ParsePackage(f));
            }
            delete f.pBuffer;
        }
        EXPECT_EQ(types, s.types);
    }
}

TEST_F(MqttParserTest, RecordedFieldsAreFoundInPlace)
{
    CMqttParser parser(2);
    std::vector<u8> bytes = Hex(kStreams[2].pHex);
    ASSERT_TRUE(parser.ParseByteStream(bytes.data(), (u32)bytes.size()));
    MqttFrame f = parser.GetFrame();
    ASSERT_EQ(parser.ParserConnectData(f), 0);
    char id[300] = {}, user[300] = {}, pass[300] = {};
    parser.GetClientId(f, id, 256);
    parser.GetUserName(f, user, 256);
    parser.GetPassword(f, pass, 256);
    EXPECT_STREQ(id, "paho01");
    EXPECT_STREQ(user, "puser");
    EXPECT_STREQ(pass, "ppass");
    EXPECT_EQ(f.wKeepAlive, 10);
    EXPECT_EQ(parser.GetConnectProtocol(f), 1);
    delete f.pBuffer;

    f = parser.GetFrame();   // SUBSCRIBE id 1
    ASSERT_TRUE(parser.ParsePackage(f));
    EXPECT_EQ(f.wMessageID, 1);
    EXPECT_EQ(std::string((const char*)f.GetField1(), f.GetField1Len()), "iot/puser/#");
    delete f.pBuffer;

    f = parser.GetFrame();   // PUBLISH QoS 1 id 2
    ASSERT_TRUE(parser.ParsePackage(f));
    EXPECT_EQ(f.GetQos(), 1);
    EXPECT_EQ(f.wMessageID, 2);
    EXPECT_EQ(std::string((const char*)f.GetField1(), f.GetField1Len()), "iot/puser/x");
    EXPECT_EQ(std::string((const char*)f.GetField2(), f.GetField2Len()), std::string("\x00\x01\x02paho", 7));
    EXPECT_EQ(f.pBuffer->GetOffset(), 0u);
    delete f.pBuffer;
    parser.Reset();
    EXPECT_EQ(parser.GetQueuedCount(), 0u);

    // The will of the recorded mosquitto_sub CONNECT.
    bytes = Hex(kStreams[1].pHex);
    ASSERT_TRUE(parser.ParseByteStream(bytes.data(), (u32)bytes.size()));
    f = parser.GetFrame();
    ASSERT_EQ(parser.ParserConnectData(f), 0);
    EXPECT_EQ(f.GetWillFlag(), 1);
    EXPECT_EQ(std::string((const char*)f.GetField2(), f.GetField2Len()), "bye");
    delete f.pBuffer;
}

TEST_F(MqttParserTest, FrameAssembly)
{
    CMqttParser parser(3);
    const u8 ping[] = {0xC0, 0x00};
    ASSERT_TRUE(parser.ParseByteStream(ping, 1));
    EXPECT_EQ(parser.GetQueuedCount(), 0u);
    ASSERT_TRUE(parser.ParseByteStream(ping + 1, 1));
    std::vector<u32> lens;
    EXPECT_EQ(DrainTypes(parser, &lens), std::vector<u8>{12});
    EXPECT_EQ(lens, std::vector<u32>{2});

    // Two whole frames and the first byte of a third.
    const u8 three[] = {0xC0, 0x00, 0xD0, 0x00, 0xE0};
    ASSERT_TRUE(parser.ParseByteStream(three, sizeof(three)));
    EXPECT_EQ(parser.GetQueuedCount(), 2u);
    EXPECT_EQ(parser.GetHeadCount(), 1u);
    DrainTypes(parser);
    parser.Reset();

    // A frame past one storage step arrives in pieces.
    std::vector<u8> big = Frame(0x30, [] {
        std::vector<u8> b = Str("t");
        b.resize(b.size() + 20000, 'p');
        return b;
    }());
    for (size_t i = 0; i < big.size(); i += 777)
    {
        ASSERT_TRUE(parser.ParseByteStream(big.data() + i, (u32)std::min<size_t>(777, big.size() - i)));
    }
    parser.SetFrameLimit(MQTT_FRAME_LIMIT);
    MqttFrame f = parser.GetFrame();
    ASSERT_NE(f.pBuffer, nullptr);
    ASSERT_TRUE(parser.ParsePackage(f));
    EXPECT_EQ(f.GetField2Len(), 20000u);
    EXPECT_EQ(f.pBuffer->GetSize(), big.size());
    EXPECT_EQ(memcmp(f.pBuffer->GetBuffer(), big.data(), big.size()), 0);
    delete f.pBuffer;
}

TEST_F(MqttParserTest, HostileLengthsEndTheStreamBeforeAnyStorage)
{
    struct Case
    {
        const char* pName;
        std::vector<u8> bytes;
        u32 dwLimit;
    } cases[] = {
        {"remaining length 268435455", {0x30, 0xFF, 0xFF, 0xFF, 0x7F}, MQTT_FRAME_LIMIT},
        {"continuation in the fifth byte", {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0xFFFFFFFF},
        {"above the connecting limit", Frame(0x30, std::vector<u8>(MQTT_FRAME_LIMIT_CONNECTING, 0)), 
         MQTT_FRAME_LIMIT_CONNECTING},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CMqttParser parser(4);
        parser.SetFrameLimit(c.dwLimit);
        GetCoreGlobalCtrl()->SetLastError(0);
        EXPECT_FALSE(parser.ParseByteStream(c.bytes.data(), (u32)c.bytes.size()));
        EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 11u);
        EXPECT_EQ(parser.GetQueuedCount(), 0u);
        EXPECT_EQ(parser.GetHeadCount(), 0u);
        // The parser starts over with the next frame.
        const u8 ping[] = {0xC0, 0x00};
        EXPECT_TRUE(parser.ParseByteStream(ping, 2));
        EXPECT_EQ(DrainTypes(parser), std::vector<u8>{12});
    }

    // With the limit lifted the header decodes to the largest length and the
    // frame waits with a small first storage.
    CMqttParser open(5);
    open.SetFrameLimit(0xFFFFFFFF);
    const u8 head[] = {0x30, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
    ASSERT_TRUE(open.ParseByteStream(head, sizeof(head)));
    EXPECT_EQ(open.GetHeadCount(), 5u);
    EXPECT_EQ(open.GetQueuedCount(), 0u);
}

TEST_F(MqttParserTest, ConnectRules)
{
    std::string s300(300, 'c'), s256(256, 'u');
    struct Case
    {
        const char* pName;
        ConnectFields fields;
        i32 iResult;
    } cases[] = {
        {"keep-alive 4", {4, 0x02, 4}, -1},
        {"keep-alive 601", {4, 0x02, 601}, -1},
        {"keep-alive 5", {4, 0x02, 5}, 0},
        {"keep-alive 600", {4, 0x02, 600}, 0},
        {"level 3", {3, 0x02, 60}, 1},
        {"empty id, clean session 0", {4, 0x00, 60, ""}, 11},
        {"reserved flag", {4, 0x03, 60}, -1},
        {"will QoS 1 retain", {4, 0x02 | 0x04 | 0x08 | 0x20, 60, "d", "w", "m"}, 0},
        {"will QoS 0 retain", {4, 0x02 | 0x04 | 0x20, 60, "d", "w", "m"}, -1},
        {"will QoS 2 retain", {4, 0x02 | 0x04 | 0x10 | 0x20, 60, "d", "w", "m"}, -1},
        {"will QoS 1 no retain", {4, 0x02 | 0x04 | 0x08, 60, "d", "w", "m"}, -1},
        {"will QoS without will", {4, 0x02 | 0x08, 60}, -1},
        {"password without user name", {4, 0x02 | 0x40, 60, "d", "", "", "", "pw"}, 0},
        {"256-character user name", {4, 0x02 | 0x80 | 0x40, 60, "d", "", "", s256, "pw"}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CMqttParser parser(6);
        MqttFrame f = One(parser, Connect(c.fields));
        EXPECT_EQ(parser.CheckProtocolName(f), 1);
        EXPECT_EQ(parser.ParserConnectData(f), c.iResult);
        EXPECT_EQ(f.pBuffer->GetOffset(), 0u);
        delete f.pBuffer;
    }

    CMqttParser parser(7);
    ConnectFields longId;
    longId.clientId = s300;
    MqttFrame f = One(parser, Connect(longId));
    ASSERT_EQ(parser.ParserConnectData(f), 0);
    EXPECT_EQ(f.dwField1Len, 256u);
    delete f.pBuffer;

    ConnectFields byUser;
    byUser.clientId = "";
    byUser.byFlags = 0x02 | 0x80;
    byUser.user = s256 + "tail";
    f = One(parser, Connect(byUser));
    ASSERT_EQ(parser.ParserConnectData(f), 0);
    EXPECT_EQ(f.dwField1Offset, f.dwUserNameOffset);
    EXPECT_EQ(f.dwField1Len, f.dwUserNameLen);
    EXPECT_EQ(f.dwUserNameLen, 256u);
    EXPECT_EQ(std::string(parser.GetLastUserName()), s256);
    delete f.pBuffer;

    // A 256-character user name then a SUBSCRIBE: the device-topic check stays bounded.
    std::vector<u8> sub = Str("iot/" + s256 + "/#");
    sub.resize(sub.size() - 200);
    sub[0] = 0;
    sub[1] = (u8)(sub.size() - 2);
    sub.insert(sub.begin(), {0x00, 0x05});
    sub.push_back(1);
    f = One(parser, Frame(0x82, sub));
    EXPECT_TRUE(parser.ParsePackage(f));
    EXPECT_EQ(f.wMessageID, 5);
    delete f.pBuffer;

    // A CONNECT shorter than its variable header.
    f = One(parser, Frame(0x10, {0x00, 0x04, 'M', 'Q'}));
    EXPECT_EQ(parser.CheckProtocolName(f), 2);
    EXPECT_EQ(parser.ParserConnectData(f), -1);
    delete f.pBuffer;
}

TEST_F(MqttParserTest, StringLengthsPastTheFrame)
{
    std::vector<std::vector<u8>> frames;
    std::vector<u8> c = Connect(ConnectFields{});
    c[c.size() - 5] = 0x00;   // client id length 0x0003 -> 0x00FF
    c[c.size() - 4] = 0xFF;
    frames.push_back(c);
    frames.push_back(Frame(0x30, {0x00, 0x09, 't'}));               // topic past the end
    frames.push_back(Frame(0x30, {0x00}));                          // one length byte
    frames.push_back(Frame(0x82, {0x00, 0x01, 0x00, 0x10, 'a'}));   // filter past the end
    for (size_t i = 0; i < frames.size(); i++)
    {
        SCOPED_TRACE(i);
        CMqttParser parser(8);
        MqttFrame f = One(parser, frames[i]);
        GetCoreGlobalCtrl()->SetLastError(0);
        if (i == 0)
        {
            EXPECT_EQ(parser.ParserConnectData(f), -1);
        }
        else
        {
            EXPECT_FALSE(parser.ParsePackage(f));
        }
        EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 11u);
        delete f.pBuffer;
    }
}

TEST_F(MqttParserTest, PacketRules)
{
    std::string t255(255, 't');
    std::vector<u8> pub255 = Str(t255);
    pub255.push_back('x');
    std::vector<u8> pub256 = Str(t255 + "t");
    std::vector<u8> sub254 = {0, 1};
    std::vector<u8> s = Str(std::string(254, 'f'));
    sub254.insert(sub254.end(), s.begin(), s.end());
    sub254.push_back(1);
    std::vector<u8> sub255 = {0, 1};
    s = Str(t255);
    sub255.insert(sub255.end(), s.begin(), s.end());
    sub255.push_back(1);
    struct Case
    {
        const char* pName;
        std::vector<u8> frame;
        BOOL bOk;
    } cases[] = {
        {"PUBLISH 255-byte topic", Frame(0x30, pub255), TRUE},
        {"PUBLISH 256-byte topic", Frame(0x30, pub256), FALSE},
        {"PUBLISH QoS 1 without id", Frame(0x32, Str("t")), FALSE},
        {"PUBLISH QoS 2 with id", Frame(0x34, {0, 1, 't', 0, 9}), TRUE},
        {"SUBSCRIBE 254-byte filter", Frame(0x82, sub254), TRUE},
        {"SUBSCRIBE 255-byte filter", Frame(0x82, sub255), FALSE},
        {"SUBSCRIBE QoS 0", Frame(0x82, {0, 1, 0, 1, 'a', 0}), FALSE},
        {"SUBSCRIBE QoS 2", Frame(0x82, {0, 1, 0, 1, 'a', 2}), FALSE},
        {"SUBSCRIBE without QoS", Frame(0x82, {0, 1, 0, 1, 'a'}), FALSE},
        {"SUBSCRIBE without id", Frame(0x82, {0}), FALSE},
        {"UNSUBSCRIBE", Frame(0xA2, {0x12, 0x34}), TRUE},
        {"UNSUBSCRIBE without id", Frame(0xA2, {}), FALSE},
        {"PINGREQ", Frame(0xC0, {}), TRUE},
        {"PINGREQ with flags", Frame(0xC1, {}), FALSE},
        {"PINGRESP", Frame(0xD0, {}), TRUE},
        {"DISCONNECT", Frame(0xE0, {}), TRUE},
        {"DISCONNECT with flags", Frame(0xE8, {}), FALSE},
        {"type 0", Frame(0x00, {}), FALSE},
        {"type 6 (PUBREL)", Frame(0x62, {0, 1}), FALSE},
        {"type 15", Frame(0xF0, {}), FALSE},
        {"CONNECT through the packet path", Connect(ConnectFields{}), FALSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CMqttParser parser(9);
        MqttFrame f = One(parser, c.frame);
        EXPECT_EQ(parser.ParsePackage(f), c.bOk);
        delete f.pBuffer;
    }

    CMqttParser parser(10);
    MqttFrame f = One(parser, Frame(0x30, {0, 2, 'a', 'b', 'P', 'L'}));
    ASSERT_TRUE(parser.ParsePackage(f));
    EXPECT_EQ(f.wMessageID, 0);
    EXPECT_EQ(f.dwField2Offset, f.dwField1Offset + 2);
    EXPECT_EQ(std::string((const char*)f.GetField2(), f.GetField2Len()), "PL");
    delete f.pBuffer;

    f = One(parser, Frame(0xA2, {0x12, 0x34, 0, 1, 'a'}));
    ASSERT_TRUE(parser.ParsePackage(f));
    EXPECT_EQ(f.wMessageID, 0x1234);
    delete f.pBuffer;
}

TEST_F(MqttParserTest, BufferBoundsCopyAndSwap)
{
    CBuffer a(4);
    ASSERT_TRUE(a.IsValid());
    EXPECT_TRUE(a.Append("ab", 2));
    EXPECT_FALSE(a.Append("xyz", 3));   // past the capacity
    EXPECT_FALSE(a.Append(nullptr, 1));
    a.Skip(1);
    EXPECT_EQ(a.GetRemain(), 1u);
    EXPECT_EQ(a.GetByte(0), 'b');
    EXPECT_EQ(a.GetPtr(3), nullptr);   // offset 1 + 3 is the capacity
    a.Skip(9);
    EXPECT_EQ(a.GetOffset(), 2u);
    CBuffer copy(a);
    EXPECT_EQ(copy.GetOffset(), 2u);
    EXPECT_NE(copy.GetBuffer(), a.GetBuffer());
    EXPECT_EQ(memcmp(copy.GetBuffer(), "ab\0\0", 4), 0);
    CBuffer b(0);
    EXPECT_FALSE(b.IsValid());
    b.Swap(a);
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(a.GetSize(), 0u);
    EXPECT_EQ(b.GetDataLen(), 2u);
    EXPECT_EQ(b.GetSize(), 4u);
    EXPECT_EQ(b.GetOffset(), 2u);
    b.ResetOffset();
    EXPECT_EQ(b.GetRemain(), 2u);
}

// Storage held in the object (small frames) or on the heap: bytes, copies,
// growth and exchanges between every pair of forms (the sanitizer sees a
// double free, a leak or a read of the wrong side).
TEST_F(MqttParserTest, BufferStorageFormsGrowCopyAndSwap)
{
    const u32 kSizes[] = {1, MQTT_BUFFER_INLINE_LEN, MQTT_BUFFER_INLINE_LEN + 1, 5000};
    auto Fill = [](CBuffer& b, char c) {
        std::string s(b.GetSize(), c);
        EXPECT_TRUE(b.Append(s.data(), (u32)s.size()));
    };
    auto Holds = [](const CBuffer& b, u32 n, char c) {
        return b.IsValid() && b.GetSize() == n && b.GetDataLen() == n && std::string((const char*)b.GetBuffer(), n) == std::string(n, c);
    };
    for (u32 na : kSizes)
    {
        for (u32 nb : kSizes)
        {
            CBuffer a(na), b(nb);
            Fill(a, 'a');
            Fill(b, 'b');
            a.Swap(b);
            EXPECT_TRUE(Holds(a, nb, 'b')) << na << " " << nb;
            EXPECT_TRUE(Holds(b, na, 'a')) << na << " " << nb;
            // Owned storage only: the other's buffer stays its own.
            EXPECT_FALSE(a.GetBuffer() >= (const u8*)&b && a.GetBuffer() < (const u8*)(&b + 1)) << na << " " << nb;
            CBuffer copy(a);
            EXPECT_TRUE(Holds(copy, nb, 'b'));
            ASSERT_TRUE(copy.Grow(nb * 2 + 100));
            EXPECT_EQ(std::string((const char*)copy.GetBuffer(), nb), std::string(nb, 'b'));
            EXPECT_EQ(copy.GetBuffer()[nb], 0);
            EXPECT_TRUE(copy.Append("z", 1));
            EXPECT_TRUE(Holds(a, nb, 'b'));
        }
    }
}

TEST_F(MqttParserTest, ResetDropsQueuedAndPartialFrames)
{
    CMqttParser parser(11);
    const u8 bytes[] = {0xC0, 0x00, 0xD0, 0x00, 0x30, 0x05, 0x00};
    ASSERT_TRUE(parser.ParseByteStream(bytes, sizeof(bytes)));
    EXPECT_EQ(parser.GetQueuedCount(), 2u);
    parser.Reset();
    EXPECT_EQ(parser.GetQueuedCount(), 0u);
    EXPECT_EQ(parser.GetHeadCount(), 0u);
    const u8 ping[] = {0xC0, 0x00};
    ASSERT_TRUE(parser.ParseByteStream(ping, 2));
    EXPECT_EQ(DrainTypes(parser), std::vector<u8>{12});
    // Frames left queued are freed with the parser (the sanitizer sees leaks).
    ASSERT_TRUE(parser.ParseByteStream(bytes, sizeof(bytes)));
}

// Frames leave in arrival order while the queue grows, wraps and is given
// back between bursts, frames taken between the arrivals.
TEST_F(MqttParserTest, QueueKeepsOrderAcrossGrowthAndWrap)
{
    CMqttParser parser(12);
    u32 dwNext = 0;   // the next frame's payload length tells it apart
    auto Feed = [&](u32 dwFrames, std::vector<u32>* pSent) {
        std::vector<u8> bytes;
        for (u32 i = 0; i < dwFrames; ++i, ++dwNext)
        {
            const u32 dwPayload = dwNext % 100;
            bytes.insert(bytes.end(), {0x30, (u8)(3 + dwPayload), 0x00, 0x01, 'a'});
            bytes.insert(bytes.end(), dwPayload, (u8)dwNext);
            pSent->push_back(5 + dwPayload);
        }
        ASSERT_TRUE(parser.ParseByteStream(bytes.data(), (u32)bytes.size()));
    };
    std::vector<u32> sent, got;
    for (u32 dwBurst : {3u, 40u, 2u, 17u, 1u})
    {
        Feed(dwBurst, &sent);
        // Take one before the next burst, so the oldest frame is never in the first slot.
        MqttFrame f = parser.GetFrame();
        ASSERT_NE(f.pBuffer, nullptr);
        got.push_back(f.pBuffer->GetDataLen());
        delete f.pBuffer;
    }
    EXPECT_EQ(parser.GetQueuedCount(), (u32)(sent.size() - got.size()));
    std::vector<u32> rest;
    DrainTypes(parser, &rest);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent);
    Feed(5, &sent);   // the queue works again after it was emptied
    EXPECT_EQ(DrainTypes(parser), std::vector<u8>(5, 3));
}

// Each queued frame leaves with its own fixed-header length and bytes, whatever
// the lengths of the frames queued around it; the parser's queue takes frames
// again after it was emptied, and a copy of a taken frame is a frame of its own.
TEST_F(MqttParserTest, QueuedFramesKeepTheirHeadLengths)
{
    const struct
    {
        u32 dwBody;
        u32 dwHeadLen;
    } kFrames[] = {{0, 2}, {127, 2}, {128, 3}, {16383, 3}, {16384, 4}, {1, 2}, {200000, 4}, {5, 2}};
    CMqttParser parser(13);
    parser.SetFrameLimit(MQTT_FRAME_LIMIT);
    for (int round = 0; round < 2; ++round)
    {
        std::vector<u8> bytes;
        for (size_t i = 0; i < sizeof(kFrames) / sizeof(kFrames[0]); ++i)
        {
            std::vector<u8> f = Frame(0x30, std::vector<u8>(kFrames[i].dwBody, (u8)i));
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(parser.ParseByteStream(bytes.data(), (u32)bytes.size()));
        EXPECT_EQ(parser.GetQueuedCount(), (u32)(sizeof(kFrames) / sizeof(kFrames[0])));
        for (size_t i = 0; i < sizeof(kFrames) / sizeof(kFrames[0]); ++i)
        {
            MqttFrame f = parser.GetFrame();
            ASSERT_NE(f.pBuffer, nullptr) << round << " " << i;
            EXPECT_EQ(f.dwHeadLen, kFrames[i].dwHeadLen) << round << " " << i;
            EXPECT_EQ(f.pBuffer->GetDataLen(), kFrames[i].dwHeadLen + kFrames[i].dwBody) << round << " " << i;
            if (kFrames[i].dwBody > 0)
            {
                EXPECT_EQ(f.pBuffer->GetBuffer()[f.dwHeadLen], (u8)i);
                EXPECT_EQ(f.pBuffer->GetBuffer()[f.pBuffer->GetDataLen() - 1], (u8)i);
            }
            CBuffer* pCopy = new CBuffer(*f.pBuffer);
            delete f.pBuffer;
            EXPECT_EQ(pCopy->GetDataLen(), kFrames[i].dwHeadLen + kFrames[i].dwBody);
            delete pCopy;
        }
        EXPECT_EQ(parser.GetFrame().pBuffer, nullptr);
        EXPECT_EQ(parser.GetQueuedCount(), 0u);
    }
}

} // namespace
