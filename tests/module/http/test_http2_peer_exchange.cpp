// Request blocks from the HPACK encoder served by a real HTTP/2 server (nghttpd); its replies read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/http2_frame_reader.h"
#include "common/http2_hpack.h"
#include "scripted_peer.h"
#include "test_support.h"

namespace {

// Sends requests built by the HPACK encoder to nghttpd and decodes what the server answers.
// RequestBlock encodes the fields, PutFrame wraps the block in frames, and a Python script
// exchanges the resulting file for a reply file. The replies go through the frame reader to
// OnFrame and OnField, which sort fields and bodies by stream into one Replies object. A second
// test needs no server: it checks the encoder's bytes directly and decodes them again.
void PutFrame(std::vector<u8>* out, u8 type, u8 flags, u32 stream, const u8* p, u32 n)
{
    // The frame header is 9 bytes, big-endian: 24 bits of length, type, flags, 32 bits of stream
    // id. A payload of 1000 bytes gives 00 03 E8 as its length.
    const u8 h[9] = {(u8)(n >> 16), (u8)(n >> 8), (u8)n, type, flags,
                     (u8)(stream >> 24), (u8)(stream >> 16), (u8)(stream >> 8), (u8)stream};
    out->insert(out->end(), h, h + 9);
    out->insert(out->end(), p, p + n);
}

std::vector<u8> RequestBlock(const std::string& path, const std::string& authority)
{
    // HTTP/2 requires the pseudo-headers, those starting with a colon, to come before the ordinary
    // fields.
    const std::pair<std::string, std::string> fields[] = {
        {":method", "GET"}, {":scheme", "http"}, {":path", path}, {":authority", authority},
        {"accept-encoding", "gzip, deflate"}, {"x-trace", "t1"}};
    std::vector<u8> block(512);
    // The encoder adds what it wrote to w, so w is both the next write position and, at the end,
    // the block's length.
    u32 w = 0;
    for (const auto& f : fields) {
        EXPECT_TRUE(HpackEncodeField(f.first.data(), (u32)f.first.size(), f.second.data(), (u32)f.second.size(),
                                     block.data() + w, (u32)block.size() - w, &w));
    }
    block.resize(w);
    return block;
}

struct Reply
{
    std::string fields;
    std::string body;
};

struct Replies
{
    Ostrix::CDynamicStable table;
    // operator[] creates missing entries, so a stream without a reply compares as empty text
    // instead of failing on access.
    std::map<u32, Reply> streams;
    // OnField is not told the stream, so OnFrame stores it here before decoding.
    u32 dwStream = 0;
};

void OnField(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser)
{
    Replies* r = (Replies*)pUser;
    r->streams[r->dwStream].fields.append((const char*)pName, dwNameLen).append(": ")
        .append((const char*)pValue, dwValueLen).append("\n");
}

u32 OnFrame(const H2_FRAME* f, void* pUser)
{
    Replies* r = (Replies*)pUser;
    if (f->byType == H2_FRAME_HEADERS) {
        r->dwStream = f->dwStreamId;
        return HpackDecodeBlock(f->pPayload, f->dwLen, &r->table, OnField, r);
    }
    // A body arrives in pieces: 1 MiB needs at least 64 DATA frames at the default limit of 16384
    // bytes.
    if (f->byType == H2_FRAME_DATA) r->streams[f->dwStreamId].body.append((const char*)f->pPayload, f->dwLen);
    return H2_NO_ERROR;
}

}  // namespace

TEST(H2PeerExchange, NghttpdServesEncodedRequests)
{
    if (access("/usr/sbin/nghttpd", X_OK) != 0) GTEST_SKIP() << "nghttpd (nghttp2-server) not installed";
    std::string dir = LanyxTest::MakeTempDir("h2nghttpd");
    ASSERT_FALSE(dir.empty());
    std::string big(1 << 20, 0);
    // The period of 23 does not divide 16384 (remainder 8), so a lost or swapped frame of that
    // size changes the content.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (char)('a' + i % 23);
    LanyxTest::WriteWholeFile(dir + "/big.bin", big);
    LanyxTest::WriteWholeFile(dir + "/small.txt", std::string("hello h2"));
    uint16_t port = LanyxTest::UnusedLoopbackPort();
    ScriptedPeer server;
    ASSERT_TRUE(server.Start({"/usr/sbin/nghttpd", "--no-tls", "-d", dir, std::to_string(port)}));
    // Bash opens a TCP connection through /dev/tcp, and the command returns 0 once the port
    // accepts it.
    std::string probe = "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "' 2>/dev/null";
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return LanyxTest::RunQuiet(probe) == 0; }, 10000, 20));

    std::string authority = "127.0.0.1:" + std::to_string(port);
    std::vector<u8> frames;
    const char* paths[] = {"/small.txt", "/big.bin", "/missing"};
    for (u32 i = 0; i < 3; ++i) {
        std::vector<u8> block = RequestBlock(paths[i], authority);
        // The first block is split over a CONTINUATION frame.
        if (i == 0) {
            // END_STREAM goes on the HEADERS frame because CONTINUATION has no such flag.
            // END_HEADERS is left out here, and the CONTINUATION must follow directly on the same
            // stream.
            PutFrame(&frames, H2_FRAME_HEADERS, H2_FLAG_END_STREAM, 1, block.data(), 5);
            PutFrame(&frames, H2_FRAME_CONTINUATION, H2_FLAG_END_HEADERS, 1, block.data() + 5, (u32)block.size() - 5);
        } else {
            // Client streams have odd, rising ids: 1, 3 and 5 for the three paths.
            PutFrame(&frames, H2_FRAME_HEADERS, H2_FLAG_END_STREAM | H2_FLAG_END_HEADERS, 1 + 2 * i, block.data(),
                     (u32)block.size());
        }
    }
    LanyxTest::WriteWholeFile(dir + "/frames", frames.data(), frames.size());
    std::string script = std::string(LANYX_TEST_DIR) + "/module/http/peers/h2_exchange.py";
    LanyxTest::RunPython(script + " " + std::to_string(port) + " " + dir + "/frames " + dir + "/reply 3", 20);
    server.Stop();

    std::string wire = LanyxTest::ReadWholeFile(dir + "/reply");
    Replies r;
    CH2FrameReader reader;
    // A server's side starts directly with frames, so no preface is skipped.
    ASSERT_EQ(reader.Feed((const u8*)wire.data(), (u32)wire.size(), OnFrame, &r), (u32)H2_NO_ERROR);
    EXPECT_NE(r.streams[1].fields.find(":status: 200\n"), std::string::npos) << r.streams[1].fields;
    EXPECT_EQ(r.streams[1].body, "hello h2");
    EXPECT_NE(r.streams[3].fields.find(":status: 200\n"), std::string::npos) << r.streams[3].fields;
    EXPECT_NE(r.streams[3].fields.find("content-length: 1048576\n"), std::string::npos) << r.streams[3].fields;
    // Compared as a bool so that a failure prints the size and not a megabyte of text.
    EXPECT_TRUE(r.streams[3].body == big) << r.streams[3].body.size();
    EXPECT_NE(r.streams[5].fields.find(":status: 404\n"), std::string::npos) << r.streams[5].fields;
    LanyxTest::RemoveTree(dir);
}

TEST(Hpack, EncodedFieldsDecode)
{
    std::vector<u8> block(256);
    u32 w = 0;
    ASSERT_TRUE(HpackEncodeStatus(404, block.data(), (u32)block.size(), &w));
    ASSERT_TRUE(HpackEncodeStatus(302, block.data() + w, (u32)block.size() - w, &w));
    ASSERT_TRUE(HpackEncodeField("accept-encoding", 15, "gzip, deflate", 13, block.data() + w, (u32)block.size() - w, &w));
    ASSERT_TRUE(HpackEncodeField("content-type", 12, "text/plain", 10, block.data() + w, (u32)block.size() - w, &w));
    ASSERT_TRUE(HpackEncodeField("x-own", 5, "1", 1, block.data() + w, (u32)block.size() - w, &w));
    // 0x80 plus static index 13, which is the whole field :status 404.
    EXPECT_EQ(block[0], 0x8D);
    EXPECT_EQ(block[1], 0x48);  // indexed name :status, value "302"
    // The 302 field fills bytes 1 to 5: index, length and three plain digits. 0x90 is static index
    // 16, accept-encoding with this very value.
    EXPECT_EQ(block[6], 0x90);
    EXPECT_EQ(block[7], 0x40 | 31);
    u8 small[4];
    u32 n = 0;
    // The field needs 9 bytes uncompressed. A failed call must leave the count as it was.
    EXPECT_FALSE(HpackEncodeField("x-own", 5, "1", 1, small, sizeof(small), &n));
    EXPECT_EQ(n, 0u);
    Ostrix::CDynamicStable t;
    std::string got;
    ASSERT_EQ(HpackDecodeBlock(block.data(), w, &t,
                               [](const u8* a, u32 al, const u8* b, u32 bl, void* u) {
                                   ((std::string*)u)->append((const char*)a, al).append("=").append((const char*)b, bl).append(";");
                               },
                               &got),
              0u);
    EXPECT_EQ(got, ":status=404;:status=302;accept-encoding=gzip, deflate;content-type=text/plain;x-own=1;");
}
