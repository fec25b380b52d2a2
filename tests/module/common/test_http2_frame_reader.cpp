// HTTP/2 frame reader: reassembly across reads, CONTINUATION joining, padding, and hostile frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/http2_frame_reader.h"

namespace {

std::vector<u8> Frame(u8 type, u8 flags, u32 stream, const std::vector<u8>& payload)
{
    u32 n = (u32)payload.size();
    std::vector<u8> f = {(u8)(n >> 16), (u8)(n >> 8), (u8)n, type, flags,
                         (u8)(stream >> 24), (u8)(stream >> 16), (u8)(stream >> 8), (u8)stream};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

struct Seen
{
    u8 type;
    u8 flags;
    u8 weight;
    u32 stream;
    std::string payload;
    u32 wire;
};

u32 Record(const H2_FRAME* f, void* user)
{
    ((std::vector<Seen>*)user)->push_back({f->byType, f->byFlags, f->byWeight, f->dwStreamId,
                                           std::string((const char*)f->pPayload, f->dwLen), f->dwWireLen});
    return H2_NO_ERROR;
}

std::vector<u8> Join(std::initializer_list<std::vector<u8>> parts)
{
    std::vector<u8> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(H2FrameReader, ReassemblesAcrossReads)
{
    std::vector<u8> padded = {3, 'b', 'o', 'd', 'y', 0, 0, 0};
    std::vector<u8> prio = {0x80, 0, 0, 1, 200, 'h', 'd'};
    std::vector<u8> big(16384, 'x');
    const std::vector<u8> wire = Join({
        Frame(H2_FRAME_SETTINGS, 0, 0, {0, 4, 0, 1, 0, 0}),
        Frame(H2_FRAME_HEADERS, H2_FLAG_PRIORITY, 1, prio),
        Frame(H2_FRAME_CONTINUATION, 0, 1, Bytes("r1")),
        Frame(H2_FRAME_CONTINUATION, H2_FLAG_END_HEADERS, 1, Bytes("r2")),
        Frame(0xFA, 0, 0, Bytes("unknown")),
        Frame(H2_FRAME_DATA, H2_FLAG_PADDED, 1, padded),
        Frame(H2_FRAME_DATA, H2_FLAG_END_STREAM, 1, big),
        Frame(H2_FRAME_PING, 0, 0, Bytes("12345678")),
    });
    // Whole, byte by byte, and in reads of 1000 bytes: the same frames each time.
    for (u32 step : {(u32)wire.size(), 1u, 1000u}) {
        CH2FrameReader r;
        std::vector<Seen> seen;
        for (u32 pos = 0; pos < wire.size(); pos += step) {
            u32 n = std::min<u32>(step, (u32)wire.size() - pos);
            ASSERT_EQ(r.Feed(wire.data() + pos, n, Record, &seen), (u32)H2_NO_ERROR) << step;
        }
        ASSERT_EQ(seen.size(), 5u) << step;
        EXPECT_EQ(seen[0].type, H2_FRAME_SETTINGS);
        EXPECT_EQ(seen[1].type, H2_FRAME_HEADERS);
        EXPECT_EQ(seen[1].payload, "hdr1r2");
        EXPECT_EQ(seen[1].weight, 201);
        EXPECT_EQ(seen[1].flags & H2_FLAG_END_HEADERS, H2_FLAG_END_HEADERS);
        EXPECT_EQ(seen[2].payload, "body");
        EXPECT_EQ(seen[2].wire, 8u);  // padding counts against the window
        EXPECT_EQ(seen[3].payload.size(), 16384u);
        EXPECT_EQ(seen[3].flags, H2_FLAG_END_STREAM);
        EXPECT_EQ(seen[4].type, H2_FRAME_PING);
        EXPECT_FALSE(r.InHeaderBlock());
    }
}

TEST(H2FrameReader, HostileFrames)
{
    std::vector<u8> tooBig(16385, 0);
    std::vector<u8> chunk(16384, 0);
    std::vector<u8> endless = Frame(H2_FRAME_HEADERS, 0, 1, chunk);
    for (int i = 0; i < 4; ++i) {
        auto c = Frame(H2_FRAME_CONTINUATION, 0, 1, chunk);
        endless.insert(endless.end(), c.begin(), c.end());
    }
    struct Case { const char* what; std::vector<u8> wire; u32 error; };
    const Case cases[] = {
        {"over the frame size", Frame(H2_FRAME_DATA, 0, 1, tooBig), H2_FRAME_SIZE_ERROR},
        {"header of an oversized frame alone", std::vector<u8>{0x00, 0x40, 0x01, 0, 0, 0, 0, 0, 1}, H2_FRAME_SIZE_ERROR},
        {"header block that never ends", endless, H2_ENHANCE_YOUR_CALM},
        {"other frame inside a header block",
         Join({Frame(H2_FRAME_HEADERS, 0, 1, Bytes("a")), Frame(H2_FRAME_PING, 0, 0, Bytes("12345678"))}),
         H2_PROTOCOL_ERROR},
        {"continuation of another stream",
         Join({Frame(H2_FRAME_HEADERS, 0, 1, Bytes("a")), Frame(H2_FRAME_CONTINUATION, 4, 3, Bytes("b"))}),
         H2_PROTOCOL_ERROR},
        {"continuation without headers", Frame(H2_FRAME_CONTINUATION, 4, 1, Bytes("b")), H2_PROTOCOL_ERROR},
        {"padding as long as the frame", Frame(H2_FRAME_DATA, H2_FLAG_PADDED, 1, {3, 0, 0}), H2_PROTOCOL_ERROR},
        {"padded frame without a pad length", Frame(H2_FRAME_DATA, H2_FLAG_PADDED, 1, {}), H2_PROTOCOL_ERROR},
        {"priority longer than the frame", Frame(H2_FRAME_HEADERS, 0x24, 1, {0, 0, 0}), H2_FRAME_SIZE_ERROR},
        {"data on stream 0", Frame(H2_FRAME_DATA, 0, 0, Bytes("x")), H2_PROTOCOL_ERROR},
        {"settings on a stream", Frame(H2_FRAME_SETTINGS, 0, 1, {}), H2_PROTOCOL_ERROR},
        {"settings of 5 bytes", Frame(H2_FRAME_SETTINGS, 0, 0, {0, 1, 0, 0, 0}), H2_FRAME_SIZE_ERROR},
        {"settings ack with payload", Frame(H2_FRAME_SETTINGS, 1, 0, {0, 1, 0, 0, 0, 0}), H2_FRAME_SIZE_ERROR},
        {"ping of 7 bytes", Frame(H2_FRAME_PING, 0, 0, Bytes("1234567")), H2_FRAME_SIZE_ERROR},
        {"window update of 3 bytes", Frame(H2_FRAME_WINDOW_UPDATE, 0, 0, {0, 0, 1}), H2_FRAME_SIZE_ERROR},
        {"rst_stream of 5 bytes", Frame(H2_FRAME_RST_STREAM, 0, 1, {0, 0, 0, 0, 0}), H2_FRAME_SIZE_ERROR},
        {"goaway of 4 bytes", Frame(H2_FRAME_GOAWAY, 0, 0, {0, 0, 0, 0}), H2_FRAME_SIZE_ERROR},
    };
    for (const Case& c : cases) {
        CH2FrameReader r;
        std::vector<Seen> seen;
        EXPECT_EQ(r.Feed(c.wire.data(), (u32)c.wire.size(), Record, &seen), c.error) << c.what;
        // The error stays: nothing more is read.
        auto ping = Frame(H2_FRAME_PING, 0, 0, Bytes("12345678"));
        size_t before = seen.size();
        EXPECT_EQ(r.Feed(ping.data(), (u32)ping.size(), Record, &seen), c.error) << c.what;
        EXPECT_EQ(seen.size(), before) << c.what;
    }
}

TEST(H2FrameReader, SettingsFloodIsBoundedPerFrame)
{
    // 10000 SETTINGS and PING frames in one read: each is delivered once, nothing is buffered up.
    std::vector<u8> wire;
    for (int i = 0; i < 5000; ++i) {
        auto s = Frame(H2_FRAME_SETTINGS, 0, 0, {0, 3, 0, 0, 0, 100});
        auto p = Frame(H2_FRAME_PING, 0, 0, Bytes("abcdefgh"));
        wire.insert(wire.end(), s.begin(), s.end());
        wire.insert(wire.end(), p.begin(), p.end());
    }
    CH2FrameReader r;
    std::vector<Seen> seen;
    ASSERT_EQ(r.Feed(wire.data(), (u32)wire.size(), Record, &seen), (u32)H2_NO_ERROR);
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(H2FrameReader, WindowArithmetic)
{
    i64 w = 65535;
    EXPECT_EQ(H2WindowAdd(&w, 1000), (u32)H2_NO_ERROR);
    EXPECT_EQ(w, 66535);
    EXPECT_EQ(H2WindowAdd(&w, 0), (u32)H2_PROTOCOL_ERROR);
    EXPECT_EQ(H2WindowAdd(&w, 0x7FFFFFFF - 66535), (u32)H2_NO_ERROR);
    EXPECT_EQ(w, 0x7FFFFFFF);
    EXPECT_EQ(H2WindowAdd(&w, 1), (u32)H2_FLOW_CONTROL_ERROR);
    EXPECT_EQ(w, 0x7FFFFFFF);
    i64 neg = -100;  // after a SETTINGS_INITIAL_WINDOW_SIZE decrease
    EXPECT_EQ(H2WindowAdd(&neg, 0x7FFFFFFF), (u32)H2_NO_ERROR);
}
