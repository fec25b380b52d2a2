// HTTP/2 stream table: registration, collection across frames, pulls, reuse and concurrent use.
#include <gtest/gtest.h>


#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_errors.h"
#include "common/http2_stream_table.h"
#include "pellum_startup.h"

#include "sanitizer_probe.h"

using Ostrix::CH2BuffStorage;
using Ostrix::CRWContainer;

namespace {

void Fill(CH2BuffStorage* s, const std::string& head, const std::string& body)
{
    s->Reset();
    ASSERT_TRUE(s->GetHeadBuff((const u8*)head.data(), (u32)head.size()));
    ASSERT_TRUE(s->GetBodyBuff((const u8*)body.data(), (u32)body.size()));
}

std::string Head(const CH2BuffStorage& s) { return std::string((const char*)s.m_pHead, s.m_dwHeadLen); }
std::string Body(const CH2BuffStorage& s) { return std::string((const char*)s.m_pBody, s.m_dwBodyLen); }

}  // namespace

TEST(H2StreamTable, CollectsFramesInOrder)
{
    CRWContainer t(H2_STREAM_TABLE_SIZE, 1);
    ASSERT_TRUE(t.SetCanWrite(1));
    ASSERT_TRUE(t.SetCanWrite(3));
    CH2BuffStorage in, out;
    Fill(&in, "h1", "b1");
    ASSERT_TRUE(t.Push(1, &in, FALSE));
    Fill(&in, "X", "other");
    ASSERT_TRUE(t.Push(3, &in, TRUE));
    Fill(&in, "h2", "");
    ASSERT_TRUE(t.Push(1, &in, FALSE));
    EXPECT_FALSE(t.Pull(1, &out, FALSE));  // not complete yet
    EXPECT_EQ(out.m_dwHeadLen, 0u);
    Fill(&in, "", "b3");
    ASSERT_TRUE(t.Push(1, &in, TRUE));
    Fill(&in, "late", "late");
    EXPECT_TRUE(t.Push(1, &in, FALSE));  // a ready stream keeps its content
    EXPECT_EQ(t.GetCount(), 2u);
    ASSERT_TRUE(t.Pull(1, &out, FALSE));
    EXPECT_EQ(Head(out), "h1h2");
    EXPECT_EQ(Body(out), "b1b3");
    EXPECT_FALSE(t.Pull(1, &out, FALSE));
    EXPECT_FALSE(t.Push(1, &in, TRUE));  // no longer registered
    ASSERT_TRUE(t.Pull(3, &out, TRUE));
    EXPECT_EQ(Body(out), "other");
    EXPECT_EQ(t.GetCount(), 0u);
}

TEST(H2StreamTable, FullTableAndReuse)
{
    CRWContainer t(H2_STREAM_TABLE_SIZE, 1);
    for (u32 id = 1; id <= 2 * H2_STREAM_TABLE_SIZE; id += 2) {
        ASSERT_TRUE(t.SetCanWrite(id)) << id;
    }
    Pellum_SetLastError(0);
    EXPECT_FALSE(t.SetCanWrite(999));
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_RESOURCE);
    CH2BuffStorage in, out;
    Fill(&in, "h", "b");
    ASSERT_TRUE(t.Push(7, &in, TRUE));
    ASSERT_TRUE(t.Pull(7, &out, FALSE));
    ASSERT_TRUE(t.SetCanWrite(999));
    Fill(&in, "old", "old");
    ASSERT_TRUE(t.Push(9, &in, FALSE));
    t.Remove(9);
    ASSERT_TRUE(t.SetCanWrite(1001));
    EXPECT_FALSE(t.SetCanWrite(1003));
    // A removed stream's bytes do not leak into the stream that reuses its entry.
    Fill(&in, "new", "");
    ASSERT_TRUE(t.Push(1001, &in, TRUE));
    ASSERT_TRUE(t.Pull(1001, &out, FALSE));
    EXPECT_EQ(Head(out), "new");
    t.Clear();
    EXPECT_TRUE(t.SetCanWrite(5));
}

TEST(H2StreamTable, EntriesFoundBehindFreedOnes)
{
    // Streams 1..9 take entries 0..4; freeing the first ones leaves the later entries findable, and a
    // stream removed or pulled twice does not hide the others.
    CRWContainer t(H2_STREAM_TABLE_SIZE, 1);
    for (u32 id = 1; id <= 9; id += 2) {
        ASSERT_TRUE(t.SetCanWrite(id)) << id;
    }
    CH2BuffStorage in, out;
    t.Remove(1);
    t.Remove(1);
    Fill(&in, "h3", "");
    ASSERT_TRUE(t.Push(3, &in, TRUE));
    ASSERT_TRUE(t.Pull(3, &out, FALSE));
    EXPECT_FALSE(t.Pull(3, &out, FALSE));
    t.Remove(3);
    t.Remove(11);
    for (u32 id : {5u, 7u, 9u}) {
        Fill(&in, "h" + std::to_string(id), "");
        ASSERT_TRUE(t.Push(id, &in, TRUE)) << id;
    }
    // A new stream takes a freed entry in front of the ones in use.
    ASSERT_TRUE(t.SetCanWrite(13));
    Fill(&in, "h13", "");
    ASSERT_TRUE(t.Push(13, &in, TRUE));
    for (u32 id : {9u, 13u, 5u, 7u}) {
        ASSERT_TRUE(t.Pull(id, &out, FALSE)) << id;
        EXPECT_EQ(Head(out), "h" + std::to_string(id));
    }
    EXPECT_FALSE(t.Push(9, &in, TRUE));
    EXPECT_EQ(t.GetCount(), 0u);
}

TEST(H2StreamTable, MoveModeTakesOwnership)
{
    CRWContainer t(4, 0);
    ASSERT_TRUE(t.SetCanWrite(5));
    CH2BuffStorage in, out;
    Fill(&in, "head", "body");
    ASSERT_TRUE(t.Push(5, &in, TRUE));
    EXPECT_EQ(in.m_pHead, nullptr);  // moved, not shared
    ASSERT_TRUE(t.Pull(5, &out, TRUE));
    EXPECT_EQ(Head(out), "head");
    EXPECT_EQ(Body(out), "body");
}

// A pulled stream's bytes stay valid while a receive thread reuses the entry for new streams.
TEST(H2StreamTable, PullWhileReceiving)
{
    CRWContainer t(H2_STREAM_TABLE_SIZE, 1);
    std::atomic<u32> pulled{0};
    const u32 kStreams = 2000;
    std::thread reader([&] {
        CH2BuffStorage out;
        for (u32 id = 1; id < 2 * kStreams && pulled.load() < kStreams;) {
            if (t.Pull(id, &out, FALSE)) {
                std::string expect = std::to_string(id);
                EXPECT_EQ(Head(out), expect);
                EXPECT_EQ(Body(out), expect + expect);
                pulled++;
                id += 2;
            } else {
                std::this_thread::yield();
            }
        }
    });
    CH2BuffStorage in;
    for (u32 id = 1; id < 2 * kStreams; id += 2) {
        while (!t.SetCanWrite(id)) std::this_thread::yield();
        std::string s = std::to_string(id);
        Fill(&in, s, s);
        ASSERT_TRUE(t.Push(id, &in, FALSE));
        Fill(&in, "", s);
        ASSERT_TRUE(t.Push(id, &in, TRUE));
    }
    reader.join();
    EXPECT_EQ(pulled.load(), kStreams);
}

// A table takes its entries with its first stream: an HTTP/1.1 session that
// never upgrades holds two tables and none of their entries.
TEST(H2StreamTable, EntriesAreMadeWithTheFirstStream)
{
    const size_t kTables = 1000;
    std::vector<std::unique_ptr<CRWContainer>> vecTables;
    vecTables.reserve(kTables);
    const size_t uBefore = LanyxTest::LiveHeapBytes();
    for (size_t i = 0; i < kTables; ++i) vecTables.push_back(std::make_unique<CRWContainer>(H2_STREAM_TABLE_SIZE, 1));
    const size_t uIdle = LanyxTest::LiveHeapBytes() - uBefore;
    // Each table object itself; its 128 entries would add 3 kB.
    EXPECT_LT(uIdle, kTables * 256) << uIdle << " bytes for " << kTables << " tables without streams";
    CRWContainer& t = *vecTables.front();
    EXPECT_EQ(t.GetCount(), 0u);
    CH2BuffStorage in, out;
    EXPECT_FALSE(t.Pull(1, &out, FALSE));
    Fill(&in, "h", "b");
    EXPECT_FALSE(t.Push(1, &in, TRUE));
    t.Remove(1);
    t.Clear();
    ASSERT_TRUE(t.SetCanWrite(1));
    ASSERT_TRUE(t.Push(1, &in, TRUE));
    EXPECT_EQ(t.GetCount(), 1u);
    ASSERT_TRUE(t.Pull(1, &out, FALSE));
    EXPECT_EQ(Head(out), "h");
    EXPECT_EQ(Body(out), "b");
}

// A table grows with its streams: with one stream it holds a few entries, and
// bytes pushed before each growth are pulled whole after it.
TEST(H2StreamTable, GrowsWithItsStreams)
{
    const size_t kTables = 1000;
    std::vector<std::unique_ptr<CRWContainer>> vecTables;
    vecTables.reserve(kTables);
    for (size_t i = 0; i < kTables; ++i) vecTables.push_back(std::make_unique<CRWContainer>(H2_STREAM_TABLE_SIZE, 1));
    const size_t uBefore = LanyxTest::LiveHeapBytes();
    for (auto& p : vecTables) ASSERT_TRUE(p->SetCanWrite(1));
    const size_t uOne = LanyxTest::LiveHeapBytes() - uBefore;
    // All 128 entries at once would be 3 kB a table.
    EXPECT_LT(uOne, kTables * 1024) << uOne << " bytes for " << kTables << " tables of one stream";
    CRWContainer& t = *vecTables.front();
    CH2BuffStorage in, out;
    for (u32 id = 1; id < 2 * H2_STREAM_TABLE_SIZE; id += 2) {
        if (id != 1) {
            ASSERT_TRUE(t.SetCanWrite(id)) << id;
        }
        Fill(&in, "h" + std::to_string(id), "b" + std::to_string(id));
        ASSERT_TRUE(t.Push(id, &in, TRUE)) << id;
    }
    EXPECT_FALSE(t.SetCanWrite(999));
    EXPECT_EQ(t.GetCount(), (u32)H2_STREAM_TABLE_SIZE);
    for (u32 id = 2 * H2_STREAM_TABLE_SIZE - 1; id >= 1 && id < 2 * H2_STREAM_TABLE_SIZE; id -= 2) {
        ASSERT_TRUE(t.Pull(id, &out, FALSE)) << id;
        EXPECT_EQ(Head(out), "h" + std::to_string(id));
        EXPECT_EQ(Body(out), "b" + std::to_string(id));
    }
    EXPECT_EQ(t.GetCount(), 0u);
}
