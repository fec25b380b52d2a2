/*
 * Tests the message queue through its handle calls and, in the last test, the underlying queue
 * class directly. The fixture starts the runtime before it creates a queue and undoes both in
 * reverse order, since the queue table exists only while the runtime is started. On a receive,
 * iLen goes in as the room available and comes back as the length received, so a block that is
 * used again needs it reset first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "zem_init.h"
#include "zem_msgqueue.h"
#include "test_support.h"

using namespace std::chrono;

using LanyxTest::MsSince;

namespace
{

class MsgQ : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ZEM_Init());
        ASSERT_EQ(0, ZEM_MsgQCreate(&m_q));
    }
    void TearDown() override
    {
        ZEM_MsgQDestroy(m_q);
        ZEM_Fini();
    }
    // The length is stored unchecked so that tests can build bad blocks. The fill runs only for 1
    // to ZEM_MSG_DATA_LEN, so a length of -1 or ZEM_MSG_DATA_LEN + 1 never reaches memset.
    static std::unique_ptr<ZEM_MSG_BLOCK_T> Block(u32 dwType, i32 iPrio, i32 iLen, u8 byFill = 0)
    {
        auto b = std::make_unique<ZEM_MSG_BLOCK_T>();
        b->dwMsgType = dwType;
        b->iPriority = iPrio;
        b->iLen = iLen;
        if (iLen > 0 && iLen <= ZEM_MSG_DATA_LEN)
            memset(b->byData, byFill, (size_t)iLen);
        return b;
    }
    ZEM_MSGQ_T m_q = nullptr;
};

} // namespace

TEST_F(MsgQ, PriorityThenArrivalOrder)
{
    struct { u32 type; i32 prio; } sends[] = {{1, 1}, {2, 5}, {3, 5}, {4, 3}};
    for (auto& s : sends)
        ASSERT_EQ(0, ZEM_MsgQSend(m_q, Block(s.type, s.prio, 4, (u8)s.type).get(), 0));
    // The higher priority leaves first and equal priorities keep their send order: types 2 and 3
    // share priority 5, then comes type 4 with 3 and type 1 with 1.
    u32 expected[] = {2, 3, 4, 1};
    auto r = Block(0, 0, 0);
    for (u32 e : expected)
    {
        // The previous receive left iLen at 4, which would otherwise be the room offered to this
        // one.
        r->iLen = ZEM_MSG_DATA_LEN;
        ASSERT_EQ(0, ZEM_MsgQRecv(m_q, r.get(), 100));
        EXPECT_EQ(e, r->dwMsgType);
        EXPECT_EQ(4, r->iLen);
        // Each message is filled with its own type, so the last of its four bytes shows that data
        // and header stayed together.
        EXPECT_EQ((u8)e, r->byData[3]);
    }
    r->iLen = ZEM_MSG_DATA_LEN;
    EXPECT_EQ(-1, ZEM_MsgQRecv(m_q, r.get(), 0)); // empty, no wait
}

TEST_F(MsgQ, LengthLimitsAndSmallReceiveArea)
{
    EXPECT_EQ(0, ZEM_MsgQSend(m_q, Block(1, 0, ZEM_MSG_DATA_LEN, 0xAB).get(), 0));
    // The refused blocks carry type 9, which must not turn up in the receives below.
    EXPECT_EQ(-1, ZEM_MsgQSend(m_q, Block(9, 0, ZEM_MSG_DATA_LEN + 1).get(), 0));
    EXPECT_EQ(-1, ZEM_MsgQSend(m_q, Block(9, 0, -1).get(), 0));
    EXPECT_EQ(0, ZEM_MsgQSend(m_q, Block(2, 0, 0).get(), 0));
    EXPECT_EQ(-1, ZEM_MsgQSend(nullptr, Block(1, 0, 1).get(), 0));
    EXPECT_EQ(-1, ZEM_MsgQSend(m_q, nullptr, 0));

    auto r = Block(0, 0, 0);
    r->iLen = 100; // too small: the message is dropped
    EXPECT_EQ(-1, ZEM_MsgQRecv(m_q, r.get(), 100));
    r->iLen = ZEM_MSG_DATA_LEN;
    // The failed receive removed the full-length message, so type 2 is next. Its length of 0 is
    // valid.
    ASSERT_EQ(0, ZEM_MsgQRecv(m_q, r.get(), 100));
    EXPECT_EQ(2u, r->dwMsgType);
    EXPECT_EQ(0, r->iLen);
}

TEST_F(MsgQ, ReceiveTimeOutAndSendFromAnotherThread)
{
    auto r = Block(0, 0, 0);
    r->iLen = ZEM_MSG_DATA_LEN;
    auto t0 = steady_clock::now();
    EXPECT_EQ(-1, ZEM_MsgQRecv(m_q, r.get(), 100));
    // Asking for at least 90 of the 100 ms leaves slack for timer rounding, and the wide upper
    // bound tolerates a busy machine.
    EXPECT_GE(MsSince(t0), 90);
    EXPECT_LT(MsSince(t0), 2000);

    std::thread sender([&] {
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_EQ(0, ZEM_MsgQSend(m_q, Block(7, 0, 3, 7).get(), 0));
    });
    t0 = steady_clock::now();
    EXPECT_EQ(0, ZEM_MsgQRecv(m_q, r.get(), 2000));
    // Well below the 2000 ms limit, so the arriving message ended the wait and not the time-out.
    EXPECT_LT(MsSince(t0), 1500);
    EXPECT_EQ(7u, r->dwMsgType);
    sender.join();
}

TEST_F(MsgQ, SeveralReceiversEachMessageOnce)
{
    std::atomic<int> iGot{0};
    std::vector<std::thread> rx;
    for (int i = 0; i < 4; ++i)
        rx.emplace_back([&] {
            auto r = Block(0, 0, 0);
            for (;;)
            {
                r->iLen = ZEM_MSG_DATA_LEN;
                // A receiver leaves after 300 ms without a message. This is how the threads end,
                // so the sender must not pause for that long between messages.
                if (ZEM_MsgQRecv(m_q, r.get(), 300) != 0)
                    return;
                ++iGot;
            }
        });
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(0, ZEM_MsgQSend(m_q, Block((u32)i, i % 3, 16).get(), 0));
    for (auto& t : rx)
        t.join();
    // Fewer than 200 would mean a lost message, more would mean one delivered twice.
    EXPECT_EQ(200, iGot.load());
}

TEST_F(MsgQ, HundredQueues)
{
    std::vector<ZEM_MSGQ_T> qs;
    ZEM_MSGQ_T q = nullptr;
    while (ZEM_MsgQCreate(&q) == 0)
        qs.push_back(q);
    EXPECT_EQ((size_t)ZEM_MSGQ_MAX_NUM - 1, qs.size()); // one made by the fixture
    // Freeing one slot of the full table must make the next create succeed again.
    EXPECT_EQ(0, ZEM_MsgQDestroy(qs.back()));
    EXPECT_EQ(0, ZEM_MsgQCreate(&q));
    // Queues left alive are released with the table at the last ZEM_Fini.
    EXPECT_EQ(0, ZEM_MsgQSend(q, Block(1, 0, 8).get(), 0));
    EXPECT_EQ(-1, ZEM_MsgQDestroy(nullptr));
}

TEST(MsgQClass, FifoTimeOutAndClear)
{
    zem::zem_msgq q;
    ZEM_MSG_BLOCK_T a{}, b{};
    ZEM_MSG_BLOCK_T* p = nullptr;
    EXPECT_EQ(-1, q.send(nullptr));
    // The queue hands back the very pointers it was given, so a and b must stay alive while they
    // are queued.
    EXPECT_EQ(0, q.send(&a));
    EXPECT_EQ(0, q.send(&b));
    EXPECT_EQ(0, q.recv(&p, 0));
    EXPECT_EQ(&a, p);
    EXPECT_EQ(0, q.recv(&p, 0));
    EXPECT_EQ(&b, p);
    EXPECT_EQ(-1, q.recv(&p, 30));

    // After clear the posted count finds nothing: the receive waits on.
    EXPECT_EQ(0, q.send(&a));
    q.clear();
    auto t0 = steady_clock::now();
    EXPECT_EQ(-1, q.recv(&p, 60));
    EXPECT_GE(MsSince(t0), 50);

    std::thread sender([&] {
        std::this_thread::sleep_for(milliseconds(30));
        q.send(&b);
    });
    // A time-out of -1 waits without limit, so only the message sent after 30 ms can end this
    // call.
    EXPECT_EQ(0, q.recv(&p, -1));
    EXPECT_EQ(&b, p);
    sender.join();
}
