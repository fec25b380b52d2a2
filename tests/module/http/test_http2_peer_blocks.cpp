// HPACK decoding and frame reading of what a real HTTP/2 client sends (curl with prior knowledge).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/http2_frame_reader.h"
#include "common/http2_hpack.h"
#include "test_support.h"

namespace {

// Checks HPACK decoding and frame reading on bytes that curl itself produced. A Python script
// listens on a loopback port and saves what curl sends; the test strips the connection preface and
// feeds the rest to the frame reader. The reader calls OnFrame, which opens a new list for a
// HEADERS frame and decodes the block, and OnField appends the fields to that list. One Capture
// carries the lists and the dynamic table through both callbacks.
struct Capture
{
    // HPACK state belongs to the connection, so later blocks may refer to entries that earlier
    // ones added.
    Ostrix::CDynamicStable table;
    std::vector<std::string> requests;  // one "name: value\n" list per header block
    u32 dwError = 0;
};

void OnField(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser)
{
    // OnFrame must have added an element first, since back() on an empty vector is undefined.
    std::string& s = ((Capture*)pUser)->requests.back();
    s.append((const char*)pName, dwNameLen).append(": ").append((const char*)pValue, dwValueLen).append("\n");
}

u32 OnFrame(const H2_FRAME* f, void* pUser)
{
    Capture* c = (Capture*)pUser;
    if (f->byType != H2_FRAME_HEADERS) return H2_NO_ERROR;
    c->requests.emplace_back();
    c->dwError = HpackDecodeBlock(f->pPayload, f->dwLen, &c->table, OnField, c);
    return c->dwError;
}

}  // namespace

TEST(H2PeerBlocks, CurlRequestsDecode)
{
    std::string dir = LanyxTest::MakeTempDir("h2cap");
    ASSERT_FALSE(dir.empty());
    uint16_t port = LanyxTest::UnusedLoopbackPort();
    std::string out = dir + "/wire";
    std::string script = std::string(LANYX_TEST_DIR) + "/module/http/peers/h2_capture_server.py";
    std::thread server([&] {
        LanyxTest::RunPython(script + " " + std::to_string(port) + " " + out + " 1", 20);
    });
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Even Huffman coded at 7 bits a letter this takes 263 bytes, above the 126 a one-byte length
    // can hold.
    std::string value(300, 'v');
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return access((out + ".ready").c_str(), F_OK) == 0; }, 10000));
    LanyxTest::RunQuiet("curl -s -o /dev/null --max-time 8 --http2-prior-knowledge -H 'x-long: " + value +
                        "' -H 'X-Mixed-Case: Ab' -H 'x-rep: same' -H 'x-rep: same' " + base + "/first?q=%C3%A9");
    server.join();
    std::string wire = LanyxTest::ReadWholeFile(out);
    // Also keeps the subtraction of 24 below from wrapping around.
    ASSERT_GT(wire.size(), 24u);
    ASSERT_EQ(wire.substr(0, 24), std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24));
    Capture c;
    CH2FrameReader reader;
    ASSERT_EQ(reader.Feed((const u8*)wire.data() + 24, (u32)wire.size() - 24, OnFrame, &c), (u32)H2_NO_ERROR);
    ASSERT_EQ(c.requests.size(), 1u);
    const std::string& r = c.requests[0];
    std::string authority = ":authority: 127.0.0.1:" + std::to_string(port) + "\n";
    EXPECT_NE(r.find(":method: GET\n"), std::string::npos) << r;
    EXPECT_NE(r.find(":scheme: http\n"), std::string::npos) << r;
    EXPECT_NE(r.find(":path: /first?q=%C3%A9\n"), std::string::npos) << r;
    EXPECT_NE(r.find(authority), std::string::npos) << r;
    EXPECT_NE(r.find("x-long: " + value + "\n"), std::string::npos) << r;
    EXPECT_NE(r.find("x-mixed-case: Ab\n"), std::string::npos) << r;
    // The repeated field comes back as a reference to the entry the first one added.
    EXPECT_NE(r.find("x-rep: same\nx-rep: same\n"), std::string::npos) << r;
    EXPECT_GT(c.table.GetCount(), 0u);
    LanyxTest::RemoveTree(dir);
}
