// Completion queues: socket, datagram, connect, accept, file and user
// completions, ordering, aborts and queue life.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zem_asyncio.h"
#include "zem_asyncio_pool.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "test_support.h"

using namespace LanyxTest;

namespace
{

// The arguments of one callback, kept by value so that a test can check them on its own thread
// after the callback has returned.
struct Completion
{
    u32 dwError;
    uintptr_t uiBytes;
    void* pUser;
    int iFdState;   // accepts: fcntl(F_GETFD) of the accept socket inside the callback
};

// Collects completions; waits with a bound.
struct Recorder
{
    // Guards vec: the queue's workers add to it while the test thread waits and reads.
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<Completion> vec;

    void Add(const Completion& c)
    {
        std::lock_guard<std::mutex> lock(mtx);
        vec.push_back(c);
        cv.notify_all();
    }
    // Waits until n completions have arrived in total since the recorder was made, not n new ones;
    // false after iMs. The predicate also covers completions that came before the wait began, so a
    // test may post, do other work and wait later without missing one.
    bool WaitCount(size_t n, int iMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mtx);
        return cv.wait_for(lock, std::chrono::milliseconds(iMs), [&] { return vec.size() >= n; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return vec.size();
    }
    // Returns a copy, because a later Add may move the vector's storage. An index not reached yet
    // throws, so tests wait for the count first.
    Completion At(size_t i)
    {
        std::lock_guard<std::mutex> lock(mtx);
        return vec.at(i);
    }
};

// The callbacks are plain functions, and pUser is taken by the value under test, so they find the
// recorder here. It has to be set before the first post and stay valid until the queue is
// destroyed, since a destroy can still run callbacks.
Recorder* g_pRec = nullptr;
ZEM_SOCKET g_sAcceptWatch = ZEM_INVALID_SOCKET;

i32 RecordCb(u32 dwError, uintptr_t uiBytes, void* pUser)
{
    g_pRec->Add({dwError, uiBytes, pUser, 0});
    return 0;
}

// Looks at the descriptor during the callback itself: fcntl gives -1 if it is already closed.
// Checked later on the test thread, the number could have been closed, or taken again, in the
// meantime.
i32 AcceptWatchCb(u32 dwError, uintptr_t uiBytes, void* pUser)
{
    int iState = fcntl(static_cast<int>(g_sAcceptWatch), F_GETFD);
    g_pRec->Add({dwError, uiBytes, pUser, iState});
    return 0;
}

// A failure is recorded but does not stop the caller, which then goes on with a negative
// descriptor.
int Listener(u16* pwPort, int iBacklog = 16)
{
    int fd = ListenLoopback(pwPort, iBacklog);
    EXPECT_GE(fd, 0);
    return fd;
}

int ConnectTo(u16 wPort)
{
    int fd = ConnectLoopback(wPort);
    EXPECT_GE(fd, 0);
    return fd;
}

// A connected loopback pair: first end for the engine, second for the test.
void MakePair(int* pEngineSide, int* pPeerSide)
{
    u16 wPort = 0;
    // One thread is enough for both ends: the kernel finishes the handshake from the listen
    // backlog, so the connect returns before accept4 is called.
    int l = Listener(&wPort);
    *pPeerSide = ConnectTo(wPort);
    *pEngineSide = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    // The accepted connection does not depend on the listener and stays open.
    close(l);
}

// Table-driven CRC-32 with the reflected polynomial. The value is inverted on entry and exit, so a
// caller starts with 0 and can pass an earlier result to go on with more data. The table is filled
// by the first call without a lock, so that call must not race with another.
u32 Crc32(u32 crc, const u8* p, size_t n)
{
    static u32 table[256];
    static bool bInit = false;
    if (!bInit)
    {
        for (u32 i = 0; i < 256; i++)
        {
            u32 c = i;
            // One step for each bit of the byte. For i = 128, seven steps shift the value down to
            // 1 and the eighth finds the low bit set, so table[128] is the polynomial itself.
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        bInit = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Gives each test a fresh recorder and a queue with two workers, so callbacks may run on two
// threads at once. Tests close their own sockets, and TearDown then destroys the queue.
class AsyncIOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_pRec = &m_rec;
        m_hQueue = ZEM_AsyncIO_CreateQueueEx_New(2);
        ASSERT_NE(m_hQueue, 0u);
    }
    void TearDown() override
    {
        // The queue goes first and g_pRec is cleared after it: operations still pending are
        // completed during the destroy, and their callbacks use the recorder.
        EXPECT_NE(ZEM_AsyncIO_DestroyQueueEx(m_hQueue), -1);
        g_pRec = nullptr;
    }
    // Binds a descriptor to the fixture's queue and returns the same number as a socket handle.
    // Posts on a socket that skipped this step are refused.
    ZEM_SOCKET Bound(int fd)
    {
        EXPECT_EQ(ZEM_AsyncIO_BindIOHandleToQueueEx(static_cast<ZEM_SOCKET>(fd), m_hQueue), 0);
        return static_cast<ZEM_SOCKET>(fd);
    }

    Recorder m_rec;
    ZEM_HANDLE m_hQueue = 0;
};

// Uses the upper 32 bits as well: a value cut to 32 bits on its way through the queue would come
// back as 0xCAFE1234 and fail the comparison.
void* const USER = reinterpret_cast<void*>(static_cast<uintptr_t>(0xA5A5F00DCAFE1234ull));

} // namespace

TEST_F(AsyncIOTest, ReceiveOf100BytesCompletesWithItsLength)
{
    int e, p;
    MakePair(&e, &p);
    ZEM_SOCKET s = Bound(e);
    u8 buf[256];
    // Posted before the peer sends, so the operation really has to wait. The 100 bytes then
    // complete it although the buffer has room for 256; a receive does not wait for a full buffer.
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, buf, sizeof(buf), USER, RecordCb), 0);
    std::string data(100, 'x');
    ASSERT_EQ(send(p, data.data(), data.size(), 0), 100);
    ASSERT_TRUE(m_rec.WaitCount(1));
    Completion c = m_rec.At(0);
    EXPECT_EQ(c.dwError, 0u);
    EXPECT_EQ(c.uiBytes, 100u);
    EXPECT_EQ(c.pUser, USER);   // full width user data

    // A graceful close by the peer arrives as a zero-byte receive.
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, buf, sizeof(buf), USER, RecordCb), 0);
    close(p);
    ASSERT_TRUE(m_rec.WaitCount(2));
    EXPECT_EQ(m_rec.At(1).dwError, 0u);
    EXPECT_EQ(m_rec.At(1).uiBytes, 0u);
    ZEM_CloseSocket(s, FALSE);
}

// A buffer-less wait completes (0 bytes, no error, nothing read) once there
// is something to read: bytes, also after a short read emptied the socket,
// and the peer's close, which the receive posted next then reports. Closing
// the socket ends a pending wait with 995.
TEST_F(AsyncIOTest, BufferlessWaitCompletesOnceThereIsSomethingToRead)
{
    int e, p;
    MakePair(&e, &p);
    ZEM_SOCKET s = Bound(e);
    u8 buf[64];
    // Number of completions already checked, and so the index of the next one. Each round adds a
    // wait and a receive: the two texts use indexes 0 to 3, the peer's close 4 and 5, and the
    // aborted wait at the end 6.
    size_t n = 0;
    for (const std::string data : {"abc", "de"}) {
        ASSERT_EQ(ZEM_AsyncIO_RecvWaitEx(s, USER, RecordCb), 0);
        // The timeout is the expected result. In the second round it also shows that the wait does
        // not complete on readiness left over from the first text, which has been read by then.
        EXPECT_FALSE(m_rec.WaitCount(n + 1, 200)) << data;   // nothing to read yet
        ASSERT_EQ(send(p, data.data(), data.size(), 0), (ssize_t)data.size());
        ASSERT_TRUE(m_rec.WaitCount(n + 1)) << data;
        EXPECT_EQ(m_rec.At(n).dwError, 0u);
        EXPECT_EQ(m_rec.At(n).uiBytes, 0u);
        EXPECT_EQ(m_rec.At(n).pUser, USER);
        // The wait took nothing out of the socket, so this receive has to deliver the whole text.
        ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, buf, sizeof(buf), USER, RecordCb), 0);
        ASSERT_TRUE(m_rec.WaitCount(n + 2)) << data;
        EXPECT_EQ(m_rec.At(n + 1).uiBytes, data.size());
        EXPECT_EQ(std::string((char*)buf, data.size()), data);
        n += 2;
    }
    ASSERT_EQ(ZEM_AsyncIO_RecvWaitEx(s, USER, RecordCb), 0);
    close(p);
    ASSERT_TRUE(m_rec.WaitCount(n + 1));
    EXPECT_EQ(m_rec.At(n).dwError, 0u);
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, buf, sizeof(buf), USER, RecordCb), 0);
    ASSERT_TRUE(m_rec.WaitCount(n + 2));
    EXPECT_EQ(m_rec.At(n + 1).dwError, 0u);
    EXPECT_EQ(m_rec.At(n + 1).uiBytes, 0u);
    ZEM_CloseSocket(s, FALSE);
    n += 2;

    MakePair(&e, &p);
    s = Bound(e);
    ASSERT_EQ(ZEM_AsyncIO_RecvWaitEx(s, USER, RecordCb), 0);
    ZEM_CloseSocket(s, FALSE);
    ASSERT_TRUE(m_rec.WaitCount(n + 1));
    EXPECT_EQ(m_rec.At(n).dwError, (u32)ZEM_ERR_OPERATION_ABORTED);
    close(p);
}

TEST_F(AsyncIOTest, PeerResetArrivesAs10054)
{
    int e, p;
    MakePair(&e, &p);
    ZEM_SOCKET s = Bound(e);
    u8 buf[64];
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, buf, sizeof(buf), USER, RecordCb), 0);
    // Lingering switched on with zero seconds makes close send a reset. An ordinary close would
    // end the receive with 0 bytes and no error, as in the first test.
    linger lg{1, 0};
    setsockopt(p, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(p);
    ASSERT_TRUE(m_rec.WaitCount(1));
    EXPECT_EQ(m_rec.At(0).dwError, ZEM_WSAECONNRESET);
    EXPECT_EQ(m_rec.At(0).uiBytes, 0u);
    EXPECT_EQ(m_rec.At(0).pUser, USER);
    ZEM_CloseSocket(s, FALSE);
}

TEST_F(AsyncIOTest, RefusedPostsReturnMinusOneAndNeverCallBack)
{
    int e, p;
    MakePair(&e, &p);   // e is never bound
    // Opened and closed just to get a number that is not in use. Nothing may open another
    // descriptor before the cases have run, or the number could become valid again.
    int iClosed = socket(AF_INET, SOCK_STREAM, 0);
    close(iClosed);
    u8 buf[16];
    struct Case { const char* pszName; ZEM_SOCKET s; ZEM_ASYNCIO_CALLBACK cb; };
    const Case aCases[] = {
        {"socket not bound to a queue", static_cast<ZEM_SOCKET>(e), RecordCb},
        {"closed descriptor", static_cast<ZEM_SOCKET>(iClosed), RecordCb},
        {"socket 0", 0, RecordCb},
        {"no callback", static_cast<ZEM_SOCKET>(e), nullptr},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(ZEM_AsyncIO_RecvEx(c.s, buf, sizeof(buf), USER, c.cb), -1);
        EXPECT_EQ(ZEM_AsyncIO_SendEx(c.s, buf, sizeof(buf), USER, c.cb), -1);
        // A refused post has to leave an error code behind, since no callback will report one.
        EXPECT_NE(ZEM_GetSystemLastError(), 0u);
    }
    // Makes the unbound socket readable. If one of the refused receives had been kept after all,
    // it could complete now and show up in the count.
    send(p, "abc", 3, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_rec.Count(), 0u);
    close(e);
    close(p);
}

TEST_F(AsyncIOTest, AcceptHandsTheSocketAndAFailedAcceptClosesItFirst)
{
    u16 wPort = 0;
    int l = Listener(&wPort);
    ZEM_SOCKET sListen = Bound(l);

    // Accept into a socket of the caller.
    int iAcc = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Holds two address slots, the local address at the start and the remote one at
    // ZEM_AIO_ACCEPT_ADDR_LEN. The records are copied out with memcpy because a byte array need
    // not be aligned for ZEM_ADDR_T.
    u8 addrs[ZEM_AIO_ACCEPT_BUF_LEN];
    // Set before the post, because the callback may run on a worker as soon as a client connects.
    g_sAcceptWatch = static_cast<ZEM_SOCKET>(iAcc);
    ASSERT_EQ(ZEM_AsyncIO_Accept(sListen, addrs, static_cast<ZEM_SOCKET>(iAcc), USER, AcceptWatchCb), 0);
    int c = ConnectTo(wPort);
    ASSERT_TRUE(m_rec.WaitCount(1));
    EXPECT_EQ(m_rec.At(0).dwError, 0u);
    // For accepts the byte count carries the accepted socket instead of a length.
    EXPECT_EQ(m_rec.At(0).uiBytes, static_cast<uintptr_t>(iAcc));
    ZEM_ADDR_T local, remote;
    memcpy(&local, addrs, sizeof(local));
    memcpy(&remote, addrs + ZEM_AIO_ACCEPT_ADDR_LEN, sizeof(remote));
    EXPECT_EQ(local.wFamily, 2);
    EXPECT_EQ(ZEM_GetAddrPort(&local), wPort);
    EXPECT_EQ(remote.wFamily, 2);
    // Data sent by the client and read from iAcc proves that the connection landed in the caller's
    // own descriptor and not in a new one.
    ASSERT_EQ(send(c, "hi", 2, 0), 2);
    char got[2];
    ASSERT_EQ(recv(iAcc, got, 2, 0), 2);
    close(c);
    close(iAcc);

    // The variant with its own accept socket hands it the same way.
    g_sAcceptWatch = ZEM_INVALID_SOCKET;
    ASSERT_EQ(ZEM_AsyncIO_AcceptEx(sListen, 0, addrs, 0, USER, RecordCb, 0), 0);
    c = ConnectTo(wPort);
    ASSERT_TRUE(m_rec.WaitCount(2));
    EXPECT_EQ(m_rec.At(1).dwError, 0u);
    // No accept socket was passed in, so its number is learned from the completion. From here on
    // the test owns it and has to close it.
    int iNew = static_cast<int>(m_rec.At(1).uiBytes);
    EXPECT_GE(fcntl(iNew, F_GETFD), 0);
    close(iNew);
    close(c);

    // Closing the listen socket aborts the pending accept; its accept socket
    // is already closed when the callback runs.
    iAcc = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    g_sAcceptWatch = static_cast<ZEM_SOCKET>(iAcc);
    ASSERT_EQ(ZEM_AsyncIO_Accept(sListen, addrs, static_cast<ZEM_SOCKET>(iAcc), USER, AcceptWatchCb), 0);
    ZEM_CloseSocket(sListen, FALSE);
    ASSERT_TRUE(m_rec.WaitCount(3));
    EXPECT_EQ(m_rec.At(2).dwError, ZEM_ERR_OPERATION_ABORTED);
    EXPECT_EQ(m_rec.At(2).uiBytes, 0u);
    EXPECT_EQ(m_rec.At(2).iFdState, -1);
}

// No I/O is involved: the queue carries the three values to the callback unchanged, so 7 arrives
// as the error and 12 as the byte count. A refused post must return -1 at once.
TEST_F(AsyncIOTest, UserCompletionArrivesAsValueBytesUser)
{
    ASSERT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(m_hQueue, 1, 7, 12, USER, RecordCb), 0);
    ASSERT_TRUE(m_rec.WaitCount(1));
    EXPECT_EQ(m_rec.At(0).dwError, 7u);
    EXPECT_EQ(m_rec.At(0).uiBytes, 12u);
    EXPECT_EQ(m_rec.At(0).pUser, USER);
    // Checks: a handle, a callback and a queue.
    EXPECT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(m_hQueue, 0, 7, 12, USER, RecordCb), -1);
    EXPECT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(m_hQueue, 1, 7, 12, USER, nullptr), -1);
    EXPECT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(0x1234, 1, 7, 12, USER, RecordCb), -1);
}

TEST_F(AsyncIOTest, ManyStreamSendsArriveWholeAndInOrder)
{
    // The peer starts reading late with a small window, so sends go out in
    // pieces and wait for room.
    std::string cmd = PythonCommand(LANYX_TEST_DIR "/peers/stream_digest_peer.py --timeout 30 --delay 0.3");
    FILE* pPeer = popen(cmd.c_str(), "r");
    ASSERT_NE(pPeer, nullptr);
    char line[256] = {0};
    ASSERT_NE(fgets(line, sizeof(line), pPeer), nullptr);
    int iPort = 0;
    // The peer picks the port and prints it as its first line, so reading that line also makes
    // sure it is ready before the connect.
    ASSERT_EQ(sscanf(line, "PORT %d", &iPort), 1);
    int fd = ConnectTo(static_cast<u16>(iPort));
    // Far smaller than the 4 MiB posted below (256 pieces of 16384 bytes), so posted sends have to
    // stay queued until the peer reads.
    int iSndBuf = 8192;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &iSndBuf, sizeof(iSndBuf));
    ZEM_SOCKET s = Bound(fd);

    const int N = 256;
    const u32 PIECE = 16384;
    std::vector<u8> data(static_cast<size_t>(N) * PIECE);
    // The piece number is part of the pattern because 16384 * 31 is a multiple of 256: without it
    // all pieces would be equal, and two swapped ones would not change the CRC. With it, piece 0
    // starts with 0, piece 1 with 7, and no two of the 256 start alike.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<u8>((i * 31 + i / PIECE * 7) & 0xFF);
    // The sends point into data, which therefore must not move or go away before they have
    // completed. The user value is the piece number plus one, so the order can be checked below.
    for (int i = 0; i < N; i++)
        ASSERT_EQ(ZEM_AsyncIO_SendEx(s, data.data() + static_cast<size_t>(i) * PIECE, PIECE,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)), RecordCb), 0);
    ASSERT_TRUE(m_rec.WaitCount(N, 20000)) << m_rec.Count() << " of " << N << " completed";
    // Completions have to come in the order of the posts even with two workers, and each reports
    // its full 16384 bytes although the socket may have taken them in parts.
    for (int i = 0; i < N; i++)
    {
        Completion c = m_rec.At(i);
        EXPECT_EQ(c.dwError, 0u);
        EXPECT_EQ(c.uiBytes, PIECE);
        EXPECT_EQ(c.pUser, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1))) << "completion " << i;
    }
    // Comes before the last read from the peer: the peer can tell its total only once the stream
    // has ended.
    ZEM_CloseSocket(s, TRUE);
    ASSERT_NE(fgets(line, sizeof(line), pPeer), nullptr);
    pclose(pPeer);
    unsigned long long total = 0;
    unsigned int crc = 0;
    ASSERT_EQ(sscanf(line, "TOTAL %llu CRC %x", &total, &crc), 2) << line;
    EXPECT_EQ(total, data.size());
    EXPECT_EQ(crc, Crc32(0, data.data(), data.size()));
}

TEST_F(AsyncIOTest, ClosingTheSocketAbortsPendingOperationsWith995)
{
    int e, p;
    MakePair(&e, &p);
    ZEM_SOCKET s = Bound(e);
    u8 buf[64];
    // Both receives may name the same buffer here, as neither gets data. They carry different user
    // values, so the checks below show that aborts keep the order of the posts.
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, buf, sizeof(buf), USER, RecordCb), 0);
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, buf, sizeof(buf), nullptr, RecordCb), 0);
    ZEM_CloseSocket(s, FALSE);
    ASSERT_TRUE(m_rec.WaitCount(2));
    EXPECT_EQ(m_rec.At(0).dwError, ZEM_ERR_OPERATION_ABORTED);
    EXPECT_EQ(m_rec.At(0).uiBytes, 0u);
    EXPECT_EQ(m_rec.At(0).pUser, USER);
    EXPECT_EQ(m_rec.At(1).dwError, ZEM_ERR_OPERATION_ABORTED);

    // The descriptor number, reused by a new bound socket, starts clean.
    int e2, p2;
    MakePair(&e2, &p2);
    ZEM_SOCKET s2 = Bound(e2);
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s2, buf, sizeof(buf), USER, RecordCb), 0);
    send(p2, "12345", 5, 0);
    ASSERT_TRUE(m_rec.WaitCount(3));
    EXPECT_EQ(m_rec.At(2).dwError, 0u);
    EXPECT_EQ(m_rec.At(2).uiBytes, 5u);
    ZEM_CloseSocket(s2, FALSE);
    close(p);
    close(p2);
}

// Receives and sends run with the socket's state locked, so they must never
// wait even when the host turned the socket back to blocking: a receive that
// finds nothing waits for the next data, and a send posted meanwhile from
// another thread is taken and completes.
TEST_F(AsyncIOTest, BlockingModeSocketNeverHoldsAWorkerOrThePosters)
{
    int e, p;
    MakePair(&e, &p);
    ZEM_SOCKET s = Bound(e);
    // Done after the binding, so that whatever mode the engine gave the socket is undone before
    // the first post.
    ASSERT_EQ(ZEM_SetNonBlock(s, FALSE), 0);
    u8 bufA[4];
    u8 bufB[4];
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, bufA, sizeof(bufA), nullptr, RecordCb), 0);
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, bufB, sizeof(bufB), USER, RecordCb), 0);
    // Exactly the first receive's length: the second one then tries and finds nothing.
    ASSERT_EQ(send(p, "abcd", 4, 0), 4);
    ASSERT_TRUE(m_rec.WaitCount(1));
    EXPECT_EQ(m_rec.At(0).uiBytes, 4u);
    // Gives a worker time to try the second receive. If that try blocked, it would now be sitting
    // there with the socket's state locked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::atomic<bool> bPosted{false};
    // Posted from a thread of its own, so that a post that gets stuck fails the bounded wait below
    // instead of hanging the test.
    std::thread poster([&] {
        EXPECT_EQ(ZEM_AsyncIO_SendEx(s, "xyz", 3, nullptr, RecordCb), 0);
        bPosted = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return bPosted.load(); }, 2000)) << "the post waited for a receive";
    EXPECT_TRUE(m_rec.WaitCount(2, 2000)) << "the send did not complete";
    char szGot[8] = {};
    EXPECT_EQ(recv(p, szGot, 3, MSG_WAITALL), 3);
    EXPECT_STREQ(szGot, "xyz");
    // The pending receive takes the next data (and frees a held poster).
    ASSERT_EQ(send(p, "efgh", 4, 0), 4);
    poster.join();
    ASSERT_TRUE(m_rec.WaitCount(3));
    bool bSawSecond = false;
    // Index 0 is the first receive, checked above. The other two are told apart by their user
    // value and not by position: the receive carries USER and has 4 bytes, the send carries null
    // and has 3.
    for (size_t i = 1; i < 3; i++)
    {
        Completion c = m_rec.At(i);
        EXPECT_EQ(c.dwError, 0u);
        if (c.pUser == USER)
        {
            bSawSecond = true;
            EXPECT_EQ(c.uiBytes, 4u);
            EXPECT_EQ(0, memcmp(bufB, "efgh", 4));
        }
        else
        {
            EXPECT_EQ(c.uiBytes, 3u);
        }
    }
    EXPECT_TRUE(bSawSecond);
    ZEM_CloseSocket(s, FALSE);
    close(p);
}

TEST_F(AsyncIOTest, DatagramsAndConnects)
{
    int u1 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int u2 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in sa lets each bind get a free port. Both binds must come before the first
    // getsockname, which writes the real port into sa; the second bind would otherwise ask for a
    // port already taken.
    ASSERT_EQ(bind(u1, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(bind(u2, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    getsockname(u1, reinterpret_cast<sockaddr*>(&sa), &len);
    u16 wPort1 = ntohs(sa.sin_port);
    getsockname(u2, reinterpret_cast<sockaddr*>(&sa), &len);
    u16 wPort2 = ntohs(sa.sin_port);
    ZEM_SOCKET s1 = Bound(u1), s2 = Bound(u2);

    u8 buf[128];
    ZEM_ADDR_T from;
    // The sender's address is filled in when the datagram arrives, so from has to live until the
    // completion, just like buf.
    memset(&from, 0, sizeof(from));
    ASSERT_EQ(ZEM_AsyncIO_RecvFromEx(s1, buf, sizeof(buf), USER, &from, RecordCb), 0);
    ZEM_ADDR_T to;
    ZEM_MakeAddr4(htonl(INADDR_LOOPBACK), wPort1, &to);
    ASSERT_EQ(ZEM_AsyncIO_SendToEx(s2, "datagram", 8, nullptr, &to, RecordCb), 0);
    // A datagram without a destination is refused at the post, so it adds no completion and the
    // count waited for stays 2.
    ASSERT_EQ(ZEM_AsyncIO_SendToEx(s2, "x", 1, nullptr, nullptr, RecordCb), -1);
    ASSERT_TRUE(m_rec.WaitCount(2));
    bool bSawRecv = false;
    // Receive and send may complete in either order. Both must report 8 bytes, and the one
    // carrying USER is the receive.
    for (int i = 0; i < 2; i++)
    {
        Completion c = m_rec.At(i);
        EXPECT_EQ(c.dwError, 0u);
        EXPECT_EQ(c.uiBytes, 8u);
        bSawRecv |= c.pUser == USER;
    }
    EXPECT_TRUE(bSawRecv);
    EXPECT_EQ(memcmp(buf, "datagram", 8), 0);
    EXPECT_EQ(from.wFamily, 2);
    EXPECT_EQ(ZEM_GetAddrPort(&from), wPort2);
    ZEM_CloseSocket(s1, FALSE);
    ZEM_CloseSocket(s2, FALSE);

    // Connect: one to a listener, one to a port nobody listens on.
    u16 wPort = 0;
    int l = Listener(&wPort);
    // Listening and closing again yields a port number that was free a moment ago and now has no
    // listener.
    int iDead = Listener(&wPort2);
    close(iDead);
    struct Case { u16 wPort; u32 dwError; };
    const Case aCases[] = {{wPort, 0u}, {wPort2, ZEM_WSAECONNREFUSED}};
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.wPort);
        // The index of this case's completion: 2 for the first case, after the two datagram
        // completions, and 3 for the second.
        size_t n = m_rec.Count();
        ZEM_SOCKET sc = Bound(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ZEM_ADDR_T addr;
        ZEM_MakeAddr4(htonl(INADDR_LOOPBACK), c.wPort, &addr);
        // The post succeeds for the dead port too; the refusal comes later, through the callback.
        ASSERT_EQ(ZEM_AsyncIO_ConnectEx(sc, &addr, nullptr, 0, USER, RecordCb, 0), 0);
        ASSERT_TRUE(m_rec.WaitCount(n + 1));
        EXPECT_EQ(m_rec.At(n).dwError, c.dwError);
        EXPECT_EQ(m_rec.At(n).uiBytes, 0u);
        ZEM_CloseSocket(sc, FALSE);
    }
    close(l);
}

TEST_F(AsyncIOTest, FileOperationsRunAtOffsetZero)
{
    char szPath[] = "/tmp/lanyx_aio_XXXXXX";
    int fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    // The file stays usable through the descriptor and vanishes with its last close, so nothing
    // remains in /tmp even if an assertion ends the test early.
    unlink(szPath);
    ZEM_FILE f = static_cast<ZEM_FILE>(fd);
    u8 buf[32];
    // An empty file reads as end of file.
    ASSERT_EQ(ZEM_AsyncIO_BindIOHandleToQueueEx(f, m_hQueue), 0);
    // Unlike a socket, where the end of the stream is 0 bytes without an error, the end of a file
    // is reported as an error.
    ASSERT_EQ(ZEM_AsyncIO_ReadFileEx(f, buf, sizeof(buf), USER, RecordCb), 0);
    ASSERT_TRUE(m_rec.WaitCount(1));
    EXPECT_EQ(m_rec.At(0).dwError, ZEM_ERR_HANDLE_EOF);
    ASSERT_EQ(ZEM_AsyncIO_WriteFileEx(f, "hello file", 10, USER, RecordCb), 0);
    ASSERT_TRUE(m_rec.WaitCount(2));
    EXPECT_EQ(m_rec.At(1).dwError, 0u);
    EXPECT_EQ(m_rec.At(1).uiBytes, 10u);
    // A read that went on from where the write ended would find the end of the file; getting the
    // 10 bytes back shows that it starts at offset 0.
    ASSERT_EQ(ZEM_AsyncIO_ReadFileEx(f, buf, sizeof(buf), USER, RecordCb), 0);
    ASSERT_TRUE(m_rec.WaitCount(3));
    EXPECT_EQ(m_rec.At(2).uiBytes, 10u);
    EXPECT_EQ(memcmp(buf, "hello file", 10), 0);
    // Removes the binding before the descriptor is closed with plain close(). The post after it
    // has to be refused.
    ZEM_AsyncIO_OnSocketClose(f);
    close(fd);
    EXPECT_EQ(ZEM_AsyncIO_ReadFileEx(f, buf, sizeof(buf), USER, RecordCb), -1);
}

TEST(AsyncIOQueue, CreateAndDestroy)
{
    // Idle workers end and the destroy reports the closed queue.
    ZEM_HANDLE h = ZEM_AsyncIO_CreateQueueEx_New(4);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), -1);   // no longer a queue

    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(0), -1);
    // A number that is not a queue has to be answered with -1, so handles are checked before they
    // are used.
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(0x5555), -1);

    // No workers: a queue all the same; its user completions wait.
    Recorder rec;
    g_pRec = &rec;
    // A negative worker count is accepted and starts no workers, so nobody is there to run the
    // callback during the sleep below.
    h = ZEM_AsyncIO_CreateQueueEx_New(-3);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(h, 1, 7, 12, USER, RecordCb), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.Count(), 0u);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);

    h = ZEM_AsyncIO_CreateQueue();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
    h = ZEM_AsyncIO_CreateQueueEx(1, 99);
    ASSERT_NE(h, 0u);
    // Unbinding a descriptor that was not bound to this queue is no error.
    EXPECT_EQ(ZEM_AsyncIO_UnBindIOHandleEx(3, h), 0);
    EXPECT_EQ(ZEM_AsyncIO_BindIOHandleToQueueEx(ZEM_INVALID_SOCKET, h), -1);
    EXPECT_EQ(ZEM_AsyncIO_BindIOHandleToQueueEx(0, 0x77), -1);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
    g_pRec = nullptr;
}

TEST(AsyncIOQueue, DestroyWithPendingOperationsCompletesEachOnceWith995)
{
    // Two sockets, three receives waiting for data nobody sends.
    Recorder rec;
    g_pRec = &rec;
    ZEM_HANDLE h = ZEM_AsyncIO_CreateQueueEx_New(2);
    ASSERT_NE(h, 0u);
    int e1, p1, e2, p2;
    MakePair(&e1, &p1);
    MakePair(&e2, &p2);
    ZEM_SOCKET s1 = static_cast<ZEM_SOCKET>(e1), s2 = static_cast<ZEM_SOCKET>(e2);
    ASSERT_EQ(ZEM_AsyncIO_BindIOHandleToQueueEx(s1, h), 0);
    ASSERT_EQ(ZEM_AsyncIO_BindIOHandleToQueueEx(s2, h), 0);
    u8 buf[3][16];
    // Different tags, so that a lost or doubled completion shows up in the comparison below and
    // not just in the count.
    void* aUser[3] = {reinterpret_cast<void*>(1), reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)};
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s1, buf[0], sizeof(buf[0]), aUser[0], RecordCb), 0);
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s1, buf[1], sizeof(buf[1]), aUser[1], RecordCb), 0);
    ASSERT_EQ(ZEM_AsyncIO_RecvEx(s2, buf[2], sizeof(buf[2]), aUser[2], RecordCb), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(rec.Count(), 0u);

    // The destroy hands every one back before it returns.
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
    // Checked without a wait on purpose: a completion that arrived after the destroy had returned
    // would be missing here.
    ASSERT_EQ(rec.Count(), 3u);
    std::vector<void*> vecSeen;
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(rec.At(i).dwError, ZEM_ERR_OPERATION_ABORTED);
        EXPECT_EQ(rec.At(i).uiBytes, 0u);
        vecSeen.push_back(rec.At(i).pUser);
    }
    // The order across two sockets is not fixed, so the tags are sorted; the result equals 1, 2, 3
    // only if each came exactly once.
    std::sort(vecSeen.begin(), vecSeen.end());
    EXPECT_EQ(vecSeen, std::vector<void*>(aUser, aUser + 3));

    // No second completion: not from data arriving, a close, or later.
    send(p1, "late", 4, 0);
    // The destroy also ended the binding, so the open socket now counts as not bound and the post
    // is refused.
    EXPECT_EQ(ZEM_AsyncIO_RecvEx(s1, buf[0], sizeof(buf[0]), nullptr, RecordCb), -1);
    ZEM_CloseSocket(s1, FALSE);
    ZEM_CloseSocket(s2, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.Count(), 3u);
    close(p1);
    close(p2);
    g_pRec = nullptr;
}

namespace
{

std::atomic<int> g_iAccepted{0}, g_iEchoed{0}, g_iFailed{0};
// Receive and echo of a connection use the same slot, found from the descriptor number: 10005 uses
// slot 5. The buffers are static because they have to outlive the callbacks that post them.
u8 g_aEchoBufs[10000][8];

// Counts a send as an echo if it reports no error and all 4 bytes, otherwise as a failure.
i32 EchoSentCb(u32 dwError, uintptr_t uiBytes, void*)
{
    (dwError == 0 && uiBytes == 4 ? g_iEchoed : g_iFailed)++;
    return 0;
}

// pUser holds the socket number itself and not a pointer. The checks run from left to right, so
// the echo is posted only after a full 4-byte receive. No further receive follows, so each
// connection echoes once.
i32 EchoRecvCb(u32 dwError, uintptr_t uiBytes, void* pUser)
{
    ZEM_SOCKET s = reinterpret_cast<uintptr_t>(pUser);
    if (dwError != 0 || uiBytes != 4 ||
        ZEM_AsyncIO_SendEx(s, g_aEchoBufs[s % 10000], 4, nullptr, EchoSentCb) != 0)
        g_iFailed++;
    return 0;
}

ZEM_HANDLE g_hScaleQueue = 0;
std::mutex g_mtxScale;
std::vector<ZEM_SOCKET> g_vecScale;

i32 ScaleAcceptCb(u32 dwError, uintptr_t uiSock, void*)
{
    ZEM_SOCKET s = static_cast<ZEM_SOCKET>(uiSock);
    // The order matters: a receive on a socket not yet bound to the queue would be refused.
    if (dwError != 0 || ZEM_AsyncIO_BindIOHandleToQueueEx(s, g_hScaleQueue) != 0 ||
        ZEM_AsyncIO_RecvEx(s, g_aEchoBufs[s % 10000], 4, reinterpret_cast<void*>(s), EchoRecvCb) != 0)
    {
        g_iFailed++;
        return 0;
    }
    // Four workers run this callback at the same time, so the vector needs the lock.
    std::lock_guard<std::mutex> lock(g_mtxScale);
    g_vecScale.push_back(s);
    g_iAccepted++;
    return 0;
}

// Client side in a child process (its own descriptor table): connects N
// times, sends 4 bytes on each, reads each echo, reports the count, and
// holds every connection until the parent closes the pipe.
[[noreturn]] void RunClients(u16 wPort, int N, int iReport, int iHold)
{
    std::vector<int> vec;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(wPort);
    for (int i = 0; i < N; i++)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
            break;
        vec.push_back(fd);
    }
    int iOk = 0;
    // All sends go out before the first echo is read, which keeps all connections busy at once.
    // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a signal that
    // would kill the child before it reports.
    for (int fd : vec)
        if (send(fd, "ping", 4, MSG_NOSIGNAL) != 4)
            break;
    for (int fd : vec)
    {
        char buf[4];
        // Bounds each read to 10 seconds, so the child still reports its count if echoes are
        // missing.
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        if (recv(fd, buf, 4, MSG_WAITALL) == 4 && memcmp(buf, "ping", 4) == 0)
            iOk++;
    }
    (void)!write(iReport, &iOk, sizeof(iOk));
    // Blocks until the write end of the pipe is closed everywhere, which is why the child closes
    // its own copy before it calls this function.
    char c;
    (void)!read(iHold, &c, 1);
    // Leaves without running the exit handlers and stream flushes that the child inherited from
    // the test program.
    _exit(0);
}

} // namespace

TEST(AsyncIOScale, TenThousandLoopbackConnections)
{
    const int N = 10000;
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    // Raises the soft limit to the hard limit before the fork, so that the child gets it too; each
    // side needs one descriptor for each connection. The 200 on top leave room for listener, pipes
    // and whatever else is open.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < N + 200)
        GTEST_SKIP() << "descriptor limit " << rl.rlim_cur << " below " << N + 200;

    u16 wPort = 0;
    int l = Listener(&wPort, 4096);
    int aReport[2], aHold[2];
    ASSERT_EQ(pipe(aReport), 0);
    ASSERT_EQ(pipe(aHold), 0);
    // Forks before the queue exists: only the calling thread goes on in the child, so workers
    // started earlier would be missing there, and a lock they held would stay locked.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        close(l);
        close(aReport[0]);
        close(aHold[1]);
        RunClients(wPort, N, aReport[1], aHold[0]);
    }
    // With the parent's copy of the write end closed, the read below returns 0 if the child dies
    // early, instead of waiting forever.
    close(aReport[1]);
    close(aHold[0]);

    g_hScaleQueue = ZEM_AsyncIO_CreateQueueEx_New(4);
    ASSERT_NE(g_hScaleQueue, 0u);
    ZEM_SOCKET sListen = static_cast<ZEM_SOCKET>(l);
    ASSERT_EQ(ZEM_AsyncIO_BindIOHandleToQueueEx(sListen, g_hScaleQueue), 0);
    // Each accept takes one connection, so N are posted up front and the callback need not post
    // another.
    for (int i = 0; i < N; i++)
        ASSERT_EQ(ZEM_AsyncIO_AcceptEx(sListen, 0, nullptr, 0, nullptr, ScaleAcceptCb, 0), 0) << i;

    // Stays -1 if the child reports nothing, which cannot be mistaken for a count.
    int iClientOk = -1;
    EXPECT_EQ(read(aReport[0], &iClientOk, sizeof(iClientOk)), (ssize_t)sizeof(iClientOk));
    EXPECT_EQ(iClientOk, N);
    // The child may have read an echo before the callback of that send has run, so its report does
    // not mean that all completions are counted yet.
    EXPECT_TRUE(WaitUntil([&] { return g_iEchoed.load() >= N; }, 10000)) << g_iEchoed.load();
    EXPECT_EQ(g_iAccepted.load(), N);
    EXPECT_EQ(g_iFailed.load(), 0);

    // Lets the child end. It has to come before waitpid, or the two processes would wait for each
    // other.
    close(aHold[1]);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    for (ZEM_SOCKET s : g_vecScale)
        ZEM_CloseSocket(s, FALSE);
    ZEM_CloseSocket(sListen, FALSE);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(g_hScaleQueue), 1);
    close(aReport[0]);
}
