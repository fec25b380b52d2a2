// Reliable UDP pieces: packet layout, send and receive queues, round-trip
// arithmetic, the socket wrapper and the handle calls' refusals.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_log_capture.h"
#include "core_test_support.h"
#include "log/log_service.h"
#include "qwudp/qwudp_api.h"
#include "qwudp/qwudp_command.h"
#include "qwudp/qwudp_conn.h"
#include "qwudp/qwudp_packet.h"
#include "qwudp/qwudp_queue.h"
#include "qwudp/qwudp_socket.h"
#include "test_support.h"
#include "zem_error.h"
#include "zem_socket.h"

using namespace Ostrix;

namespace {

std::string Hex(const u8* p, size_t n)
{
    return LanyxTest::HexOf(p, n);
}

// Blocks of a send queue from the first unsent one on.
std::vector<QWUDP_SEND_BLOCK*> Unsent(CSndQueue& q)
{
    // Walks the queue by moving its current position, so a second call returns only what was
    // inserted since. The blocks count as sent afterwards but stay in the queue, which owns them,
    // until UpdateWindow releases them.
    std::vector<QWUDP_SEND_BLOCK*> v;
    for (QWUDP_SEND_BLOCK* p = q.getSendBlock(); p != nullptr; p = q.getSendBlock())
    {
        v.push_back(p);
        q.NextCur();
    }
    return v;
}

// A filled receive block for the reorder array.
QWUDP_RECV_BLOCK* Fill(CRecvQueue& q, u32 dwSeq, u8 byFrag, const std::string& body)
{
    // Null means that the queue has no free buffer, and callers have to check for it where that
    // can happen.
    QWUDP_RECV_BLOCK* p = q.GetEmptyBuffer();
    if (p == nullptr)
        return nullptr;
    i32 iHead = RUDP_BuildDataHead(p->pbyData, 2, byFrag, 7, dwSeq, 0, 5, 1);
    memcpy(p->pbyData + iHead, body.data(), body.size());
    // The length includes the header: "world" under the 28-byte version 2 header gives 33. The
    // fragment mark and sequence are stored beside the packet as well as in its header, so both
    // must agree.
    p->iDataLen = iHead + (i32)body.size();
    p->byFlag = byFrag;
    p->dwSequence = dwSeq;
    return p;
}

class QwudpUnits : public LanyxTest::CoreSuite
{
};

} // namespace

TEST(QwudpPacket, InitAndDataBytesAsLaidOut)
{
    u8 by[32];
    ASSERT_EQ(RUDP_BuildControl(by, QWUDP_S_INIT_PACKET, 2, 5, 0x12345678), 12);
    // Reads as the four-byte mark, 0c for 12 bytes, 81 for type 1 with version 2 in the top two
    // bits, session 0005 and the word, all in network byte order.
    EXPECT_EQ(Hex(by, 12), "525544500c81000512345678");

    // Sequence 3 from handle 5 to the peer's handle 7, next needed sequence 9.
    CSndQueue q;
    ASSERT_EQ(q.InitQueue(), 0);
    // The header carries the last sequence received, not the next one needed, so 9 appears on the
    // wire as 8.
    q.UpdateNeedSeq(9);
    u8 byOne = 0;
    // Three one-byte messages use up sequences 0 to 2, so the 100-byte message below gets sequence
    // 3.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(q.InsertDataToSendList(&byOne, 1, 7, 5, 2, 0xCAFEF00D), 0);
    }
    std::string body(100, 'm');
    ASSERT_EQ(q.InsertDataToSendList((const u8*)body.data(), 100, 7, 5, 2, 0xCAFEF00D), 0);
    std::vector<QWUDP_SEND_BLOCK*> v = Unsent(q);
    ASSERT_EQ(v.size(), 4u);
    // 28 bytes of header and 100 of body.
    ASSERT_EQ(v[3]->iDataLen, 128);
    // The two literals join in the middle of a field; only the whole string counts. 1c is the
    // header length 28, c0 an unfragmented message, then come session 7, sequence 3,
    // acknowledgement 8, the sender's session 5 and the code.
    EXPECT_EQ(Hex(v[3]->pbyData, 28), "525544501cc0000700000003000000080005020" "0cafef00d00000000");
    EXPECT_EQ(std::string((const char*)v[3]->pbyData + 28, 100), body);

    RUDP_HEAD h;
    // Eleven bytes are one short of the smallest header and must be refused. The next line has the
    // full length but a wrong mark.
    EXPECT_FALSE(RUDP_ReadHead((const u8*)"RUDP\x0c\x01\x00\x05\x12\x34\x56", 11, &h));
    EXPECT_FALSE(RUDP_IsPacket((const u8*)"RUDX\x0c\x01\x00\x05\x12\x34\x56\x78", 12));
    EXPECT_EQ(RUDP_DataHeadLength(0), 16);
    EXPECT_EQ(RUDP_DataHeadLength(1), 20);
    EXPECT_EQ(RUDP_DataHeadLength(2), 28);
    // Sequence 0 follows 0xFFFFFFFF, so the difference has to be positive across the wrap; a plain
    // unsigned comparison would take 0 for the older one.
    EXPECT_GT(RUDP_SeqDiff(0, 0xFFFFFFFFu), 0);
}

TEST(QwudpPacket, FragmentPositionsAndVersionHeaders)
{
    struct Case
    {
        i32 iLen;
        u8 byVersion;
        // The top two bits of byte 5: 0 for the first piece, 1 for a middle one, 2 for the last
        // and 3 for a message in one piece. 3000 bytes exceed 2 * 1438 = 2876, hence three pieces.
        std::vector<u8> frags;
        i32 iHead;
    } cases[] = {
        {1438, 2, {3}, 28},
        {1439, 2, {0, 2}, 28},
        {3000, 2, {0, 1, 2}, 28},
        {10, 1, {3}, 20},
        {10, 0, {3}, 16},
    };
    for (const Case& c : cases)
    {
        CSndQueue q;
        ASSERT_EQ(q.InitQueue(), 0);
        std::string msg((size_t)c.iLen, 'f');
        ASSERT_EQ(q.InsertDataToSendList((const u8*)msg.data(), c.iLen, 7, 5, c.byVersion, 1), 0);
        std::vector<QWUDP_SEND_BLOCK*> v = Unsent(q);
        ASSERT_EQ(v.size(), c.frags.size()) << c.iLen;
        i32 iPayload = 0;
        for (size_t i = 0; i < v.size(); ++i)
        {
            EXPECT_EQ(v[i]->pbyData[5] >> 6, c.frags[i]) << c.iLen << " piece " << i;
            EXPECT_EQ(v[i]->pbyData[4], c.iHead);
            EXPECT_EQ(RUDP_GetU32(v[i]->pbyData + 8), (u32)i);
            // Nothing received yet: the piggybacked acknowledgement is 0 - 1.
            EXPECT_EQ(RUDP_GetU32(v[i]->pbyData + 12), 0xFFFFFFFFu);
            // The pieces' bodies must add up to the message, so no byte is lost or sent twice at a
            // cut.
            iPayload += v[i]->iDataLen - c.iHead;
        }
        EXPECT_EQ(iPayload, c.iLen);
    }
}

TEST(QwudpPacket, InvalidSessionReplies)
{
    // The reply goes to the sender's session, 5, with type 9. Version 2 returns the code it was
    // sent; version 1 has no code in its header, so the word is all ones. The 16-byte version 0
    // header ends before the sender's session, which leaves nothing to address a reply to.
    struct Case
    {
        u8 byVersion;
        const char* pReply;   // hex, or "" for no reply
    } cases[] = {
        {2, "52554450" "0c" "89" "0005" "cafef00d"},
        {1, "52554450" "0c" "49" "0005" "ffffffff"},
        {0, ""},
    };
    for (const Case& c : cases)
    {
        u8 byPkt[64];
        i32 iHead = RUDP_BuildDataHead(byPkt, c.byVersion, 3, 7, 11, 0, 5, 0xCAFEF00D);
        u8 byReply[12];
        i32 n = RUDP_BuildInvalidReply(byPkt, iHead + 4, byReply);
        EXPECT_EQ(n == 0 ? std::string() : Hex(byReply, (size_t)n), c.pReply) << (int)c.byVersion;
    }
    // A 28-byte header cut short gives no reply.
    u8 byPkt[64];
    RUDP_BuildDataHead(byPkt, 2, 3, 7, 11, 0, 5, 1);
    u8 byReply[12];
    // With 22 bytes the sender's session at offset 16 is present, but the code at 20 to 23 is cut
    // in half. The length must be checked against the whole header.
    EXPECT_EQ(RUDP_BuildInvalidReply(byPkt, 22, byReply), 0);
}

TEST(QwudpSendQueue, RoomOf175AndWholeRefusal)
{
    CSndQueue q;
    ASSERT_EQ(q.InitQueue(), 0);
    EXPECT_EQ(q.GetRoom(), 175);
    std::string big((size_t)1438 * 200, 'b');
    // 200 blocks are needed and 175 are free. The message is refused as a whole, and the two
    // counts after it show that no part was left queued.
    EXPECT_EQ(q.InsertDataToSendList((const u8*)big.data(), (i32)big.size(), 7, 5, 2, 1), QWUDP_QUEUE_NO_ROOM);
    EXPECT_EQ(q.GetPendingCount(), 0);
    EXPECT_EQ(q.GetMessageCount(), 0u);
    ASSERT_EQ(q.InsertDataToSendList((const u8*)big.data(), 1438 * 175, 7, 5, 2, 1), 0);
    EXPECT_EQ(q.GetPendingCount(), 175);
    EXPECT_EQ(q.GetRoom(), 0);
    EXPECT_LE(q.GetTotalMallocSize(), 262144 + 30000);
    u8 byOne = 1;
    // Room is counted in blocks and not in bytes, so even one byte does not fit.
    EXPECT_EQ(q.InsertDataToSendList(&byOne, 1, 7, 5, 2, 1), QWUDP_QUEUE_NO_ROOM);
    // The queue is still full, so this result also shows that the arguments are checked before the
    // room.
    EXPECT_EQ(q.InsertDataToSendList(nullptr, 1, 7, 5, 2, 1), QWUDP_QUEUE_BAD_PARAM);

    // Send 10, then acknowledge: before the head nothing, beyond the sent
    // blocks only up to the current one.
    for (int i = 0; i < 10; ++i)
        q.NextCur();
    // In wrapping order this value lies before the head at sequence 0, so it is a stale
    // acknowledgement and releases nothing.
    EXPECT_EQ(q.UpdateWindow(0xFFFFFFF0u), 0);
    EXPECT_EQ(q.GetPendingCount(), 175);
    // An acknowledgement includes its own sequence: 4 releases 0 to 4, five blocks, and 175
    // becomes 170.
    EXPECT_EQ(q.UpdateWindow(4), 0);
    EXPECT_EQ(q.GetPendingCount(), 170);
    // Only sequences 5 to 9 are sent and still waiting, so 1000 releases those five and leaves
    // 165. Blocks not yet sent must survive any acknowledgement.
    EXPECT_EQ(q.UpdateWindow(1000), 0);
    EXPECT_EQ(q.GetPendingCount(), 165);
    EXPECT_EQ(q.GetHeadSentBlock(), nullptr);
    EXPECT_EQ(q.GetRoom(), 10);
}

TEST(QwudpRecvQueue, WindowSlotsAndWholeMessages)
{
    CRecvQueue q;
    ASSERT_EQ(q.InitQueue(), 0);
    u32 dwNeed = 0;
    // Second fragment first: nothing readable.
    ASSERT_EQ(q.InsertArray(Fill(q, 1, RUDP_FRAG_LAST, "world"), &dwNeed, FALSE), 0);
    u8 buf[16];
    EXPECT_EQ(q.ReadPacket(buf, sizeof(buf)), 0);
    EXPECT_FALSE(q.HasCompletePacket());
    ASSERT_EQ(q.InsertArray(Fill(q, 0, RUDP_FRAG_FIRST, "hello "), &dwNeed, TRUE), 0);
    // Sequence 0 closes the gap before the waiting 1, so the needed sequence moves over both at
    // once.
    EXPECT_EQ(dwNeed, 2u);
    // Too small a buffer leaves the message whole.
    EXPECT_EQ(q.ReadPacket(buf, 10), 0);
    EXPECT_EQ(q.GetArrayCount(), 2);
    ASSERT_EQ(q.ReadPacket(buf, sizeof(buf)), 11);
    EXPECT_EQ(std::string((char*)buf, 11), "hello world");
    EXPECT_EQ(q.GetArrayCount(), 0);

    // Outside [need, need + 128) or onto an unread packet: dropped, reported as done.
    ASSERT_EQ(q.InsertArray(Fill(q, 2, RUDP_FRAG_WHOLE, "two"), &dwNeed, TRUE), 0);
    struct Case
    {
        // The needed sequence is now 3 and packet 2 is unread. 1 is already past, and 202 lies
        // beyond 3 + 128. 130 is inside the window but shares the slot 130 % 128 = 2 with the
        // unread packet, and 2 itself is a repeat.
        u32 dwSeq;
        const char* pBody;
    } refused[] = {{1, "old"}, {2 + 128, "lap"}, {2 + 200, "far"}, {2, "dup"}};
    for (const Case& c : refused)
    {
        // A return of 0 means that the queue has dealt with the block, so the caller treats a
        // dropped packet like a stored one. The count staying at 1 shows that it was not kept.
        ASSERT_EQ(q.InsertArray(Fill(q, c.dwSeq, RUDP_FRAG_WHOLE, c.pBody), &dwNeed, TRUE), 0);
        EXPECT_EQ(q.GetArrayCount(), 1) << c.dwSeq;
    }
    EXPECT_EQ(dwNeed, 3u);
    ASSERT_EQ(q.ReadPacket(buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string((char*)buf, 3), "two");

    // Lost sequences between the read position and the highest held one.
    ASSERT_EQ(q.InsertArray(Fill(q, 6, RUDP_FRAG_WHOLE, "six"), &dwNeed, FALSE), 0);
    u32 adwLost[8];
    // The result is a size in bytes: 3, 4 and 5 are missing before the held 6, and three sequences
    // of 4 bytes make 12.
    ASSERT_EQ(q.GetLostSeq(adwLost, sizeof(adwLost), dwNeed), 12);
    EXPECT_EQ(adwLost[0], 3u);
    EXPECT_EQ(adwLost[2], 5u);
}

TEST(QwudpRecvQueue, ManyPacketsReuseBuffers)
{
    CRecvQueue q;
    ASSERT_EQ(q.InitQueue(), 0);
    u32 dwNeed = 0;
    u8 buf[64];
    // Past one chunk of 16 and past the 128 slots: buffers come back after reads.
    for (u32 s = 0; s < 1000; ++s)
    {
        QWUDP_RECV_BLOCK* p = Fill(q, s, RUDP_FRAG_WHOLE, std::to_string(s));
        ASSERT_NE(p, nullptr) << s;
        ASSERT_EQ(q.InsertArray(p, &dwNeed, TRUE), 0);
        // Reads in batches of 40: at s = 39 packets 0 to 39 are taken out. That is more than one
        // chunk holds but well within the 128 slots. 1000 is a multiple of 40, so nothing is left
        // unread at the end.
        if (s % 40 == 39)
        {
            for (u32 r = s - 39; r <= s; ++r)
            {
                i32 n = q.ReadPacket(buf, sizeof(buf));
                ASSERT_EQ(std::string((char*)buf, (size_t)n), std::to_string(r));
            }
        }
    }
    EXPECT_EQ(dwNeed, 1000u);
}

TEST_F(QwudpUnits, RoundTripTable)
{
    struct Case
    {
        std::vector<u32> samples;
        // The smoothed time is kept times 8 and the deviation times 4. One sample of 300 gives
        // 2400 and 600; 300 + 600 would be 900, but the time-out is capped at 500. A sample of 20
        // gives 160 and 40, the variance is raised to its floor of 200, and 20 + 200 = 220. A
        // second 20 has no error, so the deviation decays from 40 to 30.
        u32 dwSrtt8, dwMdev4, dwRttVar, dwRTO;
    } cases[] = {
        {{300}, 2400, 600, 600, 500},
        {{20}, 160, 40, 200, 220},
        {{20, 20}, 160, 30, 200, 220},
    };
    for (const Case& c : cases)
    {
        CQWUdp oConn;
        u32 dwNow = 1000;
        for (u32 s : c.samples)
            oConn.RttSample(s, dwNow);
        u32 a, b, v;
        oConn.GetRttState(&a, &b, &v);
        EXPECT_EQ(a, c.dwSrtt8);
        EXPECT_EQ(b, c.dwMdev4);
        EXPECT_EQ(v, c.dwRttVar);
        EXPECT_EQ(oConn.GetRTO(), c.dwRTO);
    }
    CQWUdp oFresh;
    // Without a sample there is nothing to compute from, and a starting value of 300 applies.
    EXPECT_EQ(oFresh.GetRTO(), 300u);
}

TEST_F(QwudpUnits, ConnectionBeforeHandshakeAndAfterFin)
{
    CQWUdp* p = new (-1) CQWUdp();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->Start(nullptr));
    // No INIT_ACK yet: the remote session is unknown and sending fails at once.
    auto t0 = std::chrono::steady_clock::now();
    // The 5 s time-out must not be waited out: without a remote session there is nobody to send
    // to, so the call fails immediately.
    EXPECT_EQ(p->SendTo("abc", 3, nullptr, 5000), -1);
    EXPECT_LT(LanyxTest::MsSince(t0), 1000);
    p->SetRemoteSessionId(7);
    EXPECT_EQ(p->SendTo("abc", 3, nullptr, 0), 3);
    EXPECT_TRUE(p->SendFin());
    // The first FIN closes the sending side, so a repeated close has nothing more to send and says
    // so.
    EXPECT_FALSE(p->SendFin());
    // An invalid-session reply with another code changes nothing; with the
    // connection's code it closes the sending side.
    p->SetRecognizeCode(0x1234);
    u8 by[12];
    BOOL bNew;
    i32 n;
    RUDP_BuildControl(by, QWUDP_S_INVALID_PACKET, 2, 0, 0x9999);
    EXPECT_EQ(p->ManageRecvData(by, 12, &bNew, &n), 0);
    EXPECT_EQ(p->GetRemoteSessionId(), 7);
    RUDP_BuildControl(by, QWUDP_S_INVALID_PACKET, 2, 0, 0x1234);
    EXPECT_EQ(p->ManageRecvData(by, 12, &bNew, &n), 0);
    // The session is reset only when the reply carries the connection's own code. The mismatched
    // reply above left it at 7, so a packet from elsewhere cannot end the connection without that
    // code.
    EXPECT_EQ(p->GetRemoteSessionId(), QWUDP_INVALID_SESSION);
    delete p;
}

TEST_F(QwudpUnits, SocketWrapper)
{
    CQWSocket s;
    ASSERT_EQ(s.CreateSocket(ZEM_AF_INET), 0);
    EXPECT_TRUE(s.SetBuffSize(0, 0));
    // A 0 asks for the default, so the send side comes out as 32768 while the receive side gets
    // the given 65536.
    ASSERT_TRUE(s.SetBuffSize(0, 65536));
    i32 iSnd = 0, iRcv = 0;
    ASSERT_EQ(s.GetBuffSize(&iSnd, &iRcv), 0);
    // The kernel doubles what it is given.
    EXPECT_EQ(iSnd, 2 * 32768);
    EXPECT_EQ(iRcv, 2 * 65536);
    EXPECT_EQ(s.SendTo(nullptr, 4, nullptr), -1);
    EXPECT_EQ(s.SendTo("abcd", -1, nullptr), -1);
    s.SetNoBlock(FALSE);
    ZEM_ADDR_T a;
    char buf[16];
    ASSERT_EQ(s.SocketPoll(0), 0);
    // Non-blocking and nothing queued even when the wait says ready is not needed:
    // a plain empty wait returns 0.
    EXPECT_EQ(s.RecvData(buf, sizeof(buf), &a, 20), 0);
    // Shut down unconnected: done, and the ever-ready socket is not spun on.
    EXPECT_EQ(s.ShutDown(0), 0);
    auto t0 = std::chrono::steady_clock::now();
    int n = 0;
    // Each call has to use up its 50 ms wait although the shut-down socket always polls as ready.
    // In 200 ms that makes four calls, five at the edge; a loop that returned at once would make
    // thousands.
    while (LanyxTest::MsSince(t0) < 200)
    {
        EXPECT_EQ(s.RecvData(buf, sizeof(buf), &a, 50), 0);
        ++n;
    }
    EXPECT_LE(n, 5);
    EXPECT_EQ(s.CloseSocket(), 0);
    // The second close reports -1: the wrapper knows that it no longer holds a socket.
    EXPECT_EQ(s.CloseSocket(), -1);
}

TEST_F(QwudpUnits, HandleCallsRefuseBadHandlesAndWrongClasses)
{
    QWUDP_SOCK_ADDR stAddr{};
    strcpy(stAddr.szIP, "127.0.0.1");
    char buf[8] = {};
    i32 iSnd, iRcv;
    // The two values lie just outside the valid range, one below it and one above.
    for (i32 h : {-1, QWUDP_MAX_HANDLE})
    {
        struct Call
        {
            const char* pName;
            // The calls run while the table is being built, and each result is turned into one
            // flag because some report failure as FALSE, others as a negative number or an invalid
            // socket.
            bool bFailed;
        } calls[] = {
            {"Bind", !COM_QWUDP_Bind(h, &stAddr)},
            {"Listen", !COM_QWUDP_Listen(h, nullptr, nullptr)},
            {"ShutDown", !COM_QWUDP_ShutDown(h, 0)},
            {"Connect", !COM_QWUDP_Connect(h, &stAddr, 10)},
            {"CloseConnect", !COM_QWUDP_CloseConnect(h)},
            {"SetNoBlock", !COM_QWUDP_SetNoBlock(h, TRUE)},
            {"GetSockBuffSize", !COM_QWUDP_GetSockBuffSize(h, &iSnd, &iRcv)},
            {"SetSockBuffSize", !COM_QWUDP_SetSockBuffSize(h, 1, 1)},
            {"SetReuseAddr", !COM_QWUDP_SetReuseAddr(h, TRUE)},
            {"SetStreamBitrate", !COM_QWUDP_SetStreamBitrate(h, 1)},
            {"RecvFrom", COM_QWUDP_RecvFrom(h, buf, 8, nullptr, 0) < 0},
            {"SendTo", COM_QWUDP_SendTo(h, buf, 8, nullptr, 0) < 0},
            {"GetSocket", COM_QWUDP_GetSocket(h) == ZEM_INVALID_SOCKET},
            {"Close", !Interim_QWUDP_Close(h)},
        };
        for (const Call& c : calls)
        {
            EXPECT_TRUE(c.bFailed) << c.pName << " " << h;
        }
        // Clearing the error first makes the next check meaningful: SetRecvFun fails without
        // setting an error code, whereas Bind further down sets one for the same handle.
        Pellum_SetLastError(0);
        EXPECT_FALSE(COM_QWUDP_SetRecvFun(h, nullptr, nullptr));
        EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 0u);
        // This call returns TRUE even for a handle that cannot exist, so its result says nothing
        // about the handle.
        EXPECT_TRUE(COM_QWUDP_SetMTUSize(h, 1400));
        COM_QWUDP_Bind(h, &stAddr);
        EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    }

    QWUDP_CREATE_COND c{};
    c.iAf = 2;
    c.enumMode = 2;
    c.enumType = 5;
    EXPECT_EQ(Interim_QWUDP_Create(&c), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    EXPECT_EQ(Interim_QWUDP_Create(nullptr), -1);
    c.enumMode = 0;
    c.enumType = 1;   // a listening stream link: no sender to tune
    const i32 hStream = Interim_QWUDP_Create(&c);
    EXPECT_GE(hStream, 0);
    EXPECT_FALSE(COM_QWUDP_SetStreamBitrate(hStream, 1000));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Interim_QWUDP_Close(hStream));

    // Back to the reliable type, so the remaining calls meet a valid handle and can only be
    // refused for their other arguments.
    c.enumType = 0;
    i32 h = COM_QWUDP_Create(&c);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(COM_QWUDP_ShutDown(h, 5));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    // -1 is an accepted argument where 5 is not, so the check is not a simple test for negative
    // values.
    EXPECT_TRUE(COM_QWUDP_ShutDown(h, -1));
    EXPECT_FALSE(COM_QWUDP_Listen(h, nullptr, nullptr));
    // A missing callback on a good handle gives the listen error and not the invalid-parameter one
    // that a bad handle gives.
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_LISTEN);
    EXPECT_NE(COM_QWUDP_GetSocket(h), ZEM_INVALID_SOCKET);
    EXPECT_TRUE(COM_QWUDP_GetSockBuffSize(h, &iSnd, &iRcv));
    EXPECT_TRUE(Interim_QWUDP_Close(h));
    // A closed handle behaves like one that never existed, so the number must not be used after
    // the close.
    EXPECT_EQ(COM_QWUDP_GetSocket(h), ZEM_INVALID_SOCKET);
}

TEST(QwudpRuntime, CutDatagramReportedTooLong)
{
    int a = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(a, (sockaddr*)&sa, sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    getsockname(a, (sockaddr*)&sa, &len);
    int b = socket(AF_INET, SOCK_DGRAM, 0);
    char big[100] = {};
    // Two datagrams are queued: one larger than the 50-byte buffer and one that fits. The second
    // shows what state the socket is in after the first was cut.
    ASSERT_EQ(sendto(b, big, 100, 0, (sockaddr*)&sa, sizeof(sa)), 100);
    ASSERT_EQ(sendto(b, big, 10, 0, (sockaddr*)&sa, sizeof(sa)), 10);
    char buf[50];
    ZEM_ADDR_T from;
    EXPECT_EQ(ZEM_RecvFrom((ZEM_SOCKET)a, buf, sizeof(buf), &from), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), (u32)ZEM_WSAEMSGSIZE);
    // The cut datagram has been consumed, so this call gets the next one whole and not the
    // remaining 50 bytes of the first.
    EXPECT_EQ(ZEM_RecvFrom((ZEM_SOCKET)a, buf, sizeof(buf), &from), 10);
    close(a);
    close(b);
}
