// HPACK integers, strings, Huffman decoding, the dynamic table and block decoding.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "core_errors.h"
#include "common/http2_hpack.h"
#include "pellum_startup.h"

using Ostrix::CDynamicStable;

namespace {

std::vector<u8> Hex(const char* p)
{
    std::vector<u8> out;
    std::string digits;
    for (; *p; ++p) {
        if (*p != ' ') digits += *p;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back((u8)std::stoul(digits.substr(i, 2), nullptr, 16));
    return out;
}

void Collect(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser)
{
    std::string* s = (std::string*)pUser;
    s->append((const char*)pName, dwNameLen).append(": ").append((const char*)pValue, dwValueLen).append("\n");
}

u32 Decode(const std::vector<u8>& block, CDynamicStable* t, std::string* out)
{
    return HpackDecodeBlock(block.data(), (u32)block.size(), t, Collect, out);
}

}  // namespace

TEST(Hpack, Integers)
{
    struct Case { u32 value; u32 flagBits; std::vector<u8> bytes; };
    const Case cases[] = {
        {10, 3, {0x0A}}, {1337, 3, {0x1F, 0x9A, 0x0A}}, {255, 1, {0x7F, 0x80, 0x01}}, {42, 0, {0x2A}},
        {31, 3, {0x1F, 0x00}}, {0x7FFFFFFF, 1, {0x7F, 0x80, 0xFF, 0xFF, 0xFF, 0x07}},
    };
    for (const Case& c : cases) {
        u8 out[8] = {};
        u32 w = 0;
        ASSERT_TRUE(EncodeHPACKLen(c.value, c.flagBits, 0, out, sizeof(out), &w)) << c.value;
        EXPECT_EQ(std::vector<u8>(out, out + w), c.bytes) << c.value;
        if (c.flagBits == 0) continue;
        u32 used = 0;
        EXPECT_EQ(DecodeHpackInteger(c.flagBits, c.bytes.data(), (u32)c.bytes.size(), &used), c.value);
        EXPECT_EQ(used, (u32)c.bytes.size());
    }
    u8 out[2];
    u32 w = 0;
    EXPECT_FALSE(EncodeHPACKLen(1, 7, 0, out, sizeof(out), &w));
    EXPECT_FALSE(EncodeHPACKLen(1337, 3, 0, out, 2, &w));  // needs 3 bytes
    EXPECT_EQ(w, 0u);
    // Truncated and oversized integers consume nothing.
    const std::vector<u8> bad[] = {{0x1F, 0x9A}, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {0x7F, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}};
    for (const auto& b : bad) {
        u32 used = 0;
        EXPECT_EQ(DecodeHpackInteger(3, b.data(), (u32)b.size(), &used), 0u);
        EXPECT_EQ(used, 0u);
    }
    u8 s[8];
    w = 0;
    ASSERT_TRUE(EncodeHPACKString((const u8*)"abc", 3, 1, 0, s, sizeof(s), &w));
    EXPECT_EQ(std::vector<u8>(s, s + w), (std::vector<u8>{0x03, 'a', 'b', 'c'}));
    EXPECT_FALSE(EncodeHPACKString((const u8*)"abc", 3, 1, 0, s, 3, &w));
}

TEST(Hpack, StaticTable)
{
    struct Case { const char* name; u32 index; };
    const Case cases[] = {{"authorization", 23}, {"strict-transport-security", 56}, {"access-control-allow-origin", 20},
                          {":authority", 1}, {"www-authenticate", 61}, {":method", 2}, {":path", 4}, {":scheme", 6},
                          {":status", 8}, {"accept-encoding", 16}, {"Host", 0}, {"ab", 0},
                          {"x-a-name-longer-than-27-byte", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(LookupStaticHeaderIndex(c.name, (u32)strlen(c.name)), c.index) << c.name;
    }
    BOOL nameOnly = TRUE;
    EXPECT_EQ(GetStaticFieldIndex("accept-encoding", 15, "gzip, deflate", &nameOnly), 16u);
    EXPECT_FALSE(nameOnly);
    EXPECT_EQ(GetStaticFieldIndex("accept-encoding", 15, "br", &nameOnly), 16u);
    EXPECT_TRUE(nameOnly);
    const u32 codes[] = {200, 204, 206, 304, 400, 404, 500};
    for (u32 i = 0; i < 7; ++i) {
        EXPECT_EQ(GetStatusIndexByte(codes[i]), 0x88 + i);
    }
    EXPECT_EQ(GetStatusIndexByte(302), 0);
    char v[13];
    EXPECT_TRUE(GetValueFromStaticStable("accept-encoding", 15, v, 13));
    EXPECT_EQ(memcmp(v, "gzip, deflate", 13), 0);
    EXPECT_FALSE(GetValueFromStaticStable("accept-encoding", 15, v, 12));
}

TEST(Hpack, BlockSearches)
{
    // :path "/a" (0x44), :method GET indexed, a 0x5F field (index 31, content-type), literal x-k with a
    // Huffman value "www.example.com".
    std::vector<u8> block = {0x44, 0x02, '/', 'a', 0x82, 0x5F, 0x01, 'v', 0x40, 0x03, 'x', '-', 'k'};
    const std::vector<u8> huff = Hex("8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff");
    block.insert(block.end(), huff.begin(), huff.end());
    char out[32];
    BOOL hit = FALSE;
    ASSERT_TRUE(GetValueByIndex(4, block.data(), (u32)block.size(), out, sizeof(out), &hit));
    EXPECT_STREQ(out, "/a");
    EXPECT_FALSE(hit);
    ASSERT_TRUE(GetValueByIndex(2, block.data(), (u32)block.size(), out, sizeof(out), &hit));
    EXPECT_TRUE(hit);
    ASSERT_TRUE(GetValueByIndex(31, block.data(), (u32)block.size(), out, sizeof(out), &hit));
    EXPECT_STREQ(out, "v");
    EXPECT_FALSE(GetValueByIndex(15, block.data(), (u32)block.size(), out, sizeof(out), &hit));
    ASSERT_TRUE(GetValueByName("x-k", block.data(), (u32)block.size(), out, sizeof(out)));
    EXPECT_STREQ(out, "www.example.com");
    EXPECT_FALSE(GetValueByName("x-k", block.data(), (u32)block.size(), out, 15));  // no room for the terminator
    EXPECT_FALSE(GetValueByName("x-k", block.data(), (u32)block.size() - 1, out, sizeof(out)));  // cut short
}

TEST(Hpack, DynamicTableEntries)
{
    CDynamicStable t;
    ASSERT_TRUE(t.CheckResource());
    std::vector<u8> block = {0x40, 0x03, 'x', '-', 'a', 0x01, '1', 0x40, 0x03, 'x', '-', 'b', 0x01, '2'};
    ASSERT_TRUE(UpdateDynamicStable(block.data(), (u32)block.size(), &t));
    u8 v[8];
    EXPECT_EQ(t.FindValueByName((const u8*)"x-b", 3, v, sizeof(v)), 62u);
    EXPECT_EQ(t.FindValueByName((const u8*)"x-a", 3, v, sizeof(v)), 63u);
    EXPECT_EQ(v[0], '1');
    Pellum_SetLastError(0);
    EXPECT_EQ(t.FindValueByName((const u8*)"x-a", 3, v, 0), 0u);
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    EXPECT_EQ(t.GetSize(), 2u * (3 + 1 + 32));
    EXPECT_TRUE(t.UpdateIndex(63, (const u8*)"long", 4));
    EXPECT_EQ(t.FindValueByName((const u8*)"x-a", 3, v, sizeof(v)), 63u);
    EXPECT_EQ(memcmp(v, "long", 4), 0);
    EXPECT_FALSE(t.UpdateIndex(61, (const u8*)"x", 1));
    EXPECT_FALSE(t.UpdateIndex(64, (const u8*)"x", 1));
    EXPECT_EQ(Pellum_GetLastError(), (u32)OSTRIX_ERR_BAD_DATA);

    // Filling past the limit evicts the oldest entries only; the newest stays at 62.
    std::string value(900, 'q');
    for (int i = 0; i < 5; ++i) {
        std::string name = "n" + std::to_string(i);
        ASSERT_EQ(t.AddEntry((const u8*)name.data(), (u32)name.size(), (const u8*)value.data(), 900), 62u);
    }
    EXPECT_EQ(t.GetCount(), 4u);
    EXPECT_LE(t.GetSize(), 4096u);
    EXPECT_EQ(t.FindValueByName((const u8*)"x-a", 3, v, sizeof(v)), 0u);
    std::vector<u8> big(2000);
    EXPECT_EQ(t.FindValueByName((const u8*)"n1", 2, big.data(), 2000), 65u);
    EXPECT_EQ(t.FindValueByName((const u8*)"n0", 2, big.data(), 2000), 0u);
    // An entry as large as the whole table fits alone; one larger empties it.
    std::string full(4096 - 32 - 1, 'z');
    EXPECT_EQ(t.AddEntry((const u8*)"f", 1, (const u8*)full.data(), (u32)full.size()), 62u);
    EXPECT_EQ(t.GetCount(), 1u);
    EXPECT_EQ(t.GetSize(), 4096u);
    EXPECT_EQ(t.AddEntry((const u8*)"f", 1, (const u8*)full.data(), (u32)full.size() + 1), 0u);
    EXPECT_EQ(t.GetCount(), 0u);
    t.EvictOldest();
    EXPECT_EQ(t.GetSize(), 0u);
}

// RFC 7541 appendix C: each sequence of blocks shares one table.
TEST(Hpack, AppendixExamples)
{
    struct Step { const char* hex; const char* fields; u32 tableSize; };
    struct Sequence { const char* label; u32 limit; std::vector<Step> steps; };
    const char* r1 = ":method: GET\n:scheme: http\n:path: /\n:authority: www.example.com\n";
    const char* r2 = ":method: GET\n:scheme: http\n:path: /\n:authority: www.example.com\ncache-control: no-cache\n";
    const char* r3 = ":method: GET\n:scheme: https\n:path: /index.html\n:authority: www.example.com\ncustom-key: custom-value\n";
    const char* s1 = ":status: 302\ncache-control: private\ndate: Mon, 21 Oct 2013 20:13:21 GMT\nlocation: https://www.example.com\n";
    const char* s2 = ":status: 307\ncache-control: private\ndate: Mon, 21 Oct 2013 20:13:21 GMT\nlocation: https://www.example.com\n";
    const char* s3 = ":status: 200\ncache-control: private\ndate: Mon, 21 Oct 2013 20:13:22 GMT\nlocation: https://www.example.com\n"
                     "content-encoding: gzip\nset-cookie: foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1\n";
    const Sequence seqs[] = {
        {"C.2", 4096, {{"400a 6375 7374 6f6d 2d6b 6579 0d63 7573 746f 6d2d 6865 6164 6572", "custom-key: custom-header\n", 55},
                       {"040c 2f73 616d 706c 652f 7061 7468", ":path: /sample/path\n", 55},
                       {"1008 7061 7373 776f 7264 0673 6563 7265 74", "password: secret\n", 55},
                       {"82", ":method: GET\n", 55}}},
        {"C.3", 4096, {{"8286 8441 0f77 7777 2e65 7861 6d70 6c65 2e63 6f6d", r1, 57},
                       {"8286 84be 5808 6e6f 2d63 6163 6865", r2, 110},
                       {"8287 85bf 400a 6375 7374 6f6d 2d6b 6579 0c63 7573 746f 6d2d 7661 6c75 65", r3, 164}}},
        {"C.4", 4096, {{"8286 8441 8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff", r1, 57},
                       {"8286 84be 5886 a8eb 1064 9cbf", r2, 110},
                       {"8287 85bf 4088 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf", r3, 164}}},
        {"C.5", 256, {{"4803 3330 3258 0770 7269 7661 7465 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32"
                       " 3120 474d 546e 1768 7474 7073 3a2f 2f77 7777 2e65 7861 6d70 6c65 2e63 6f6d", s1, 222},
                      {"4803 3330 37c1 c0bf", s2, 222},
                      {"88c1 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32 3220 474d 54c0 5a04 677a 6970"
                       " 7738 666f 6f3d 4153 444a 4b48 514b 425a 584f 5157 454f 5049 5541 5851 5745 4f49 553b 206d 6178 2d61"
                       " 6765 3d33 3630 303b 2076 6572 7369 6f6e 3d31", s3, 215}}},
        {"C.6", 256, {{"4882 6402 5885 aec3 771a 4b61 96d0 7abe 9410 54d4 44a8 2005 9504 0b81 66e0 82a6 2d1b ff6e 919d 29ad 1718"
                       " 63c7 8f0b 97c8 e9ae 82ae 43d3", s1, 222},
                      {"4883 640e ffc1 c0bf", s2, 222},
                      {"88c1 6196 d07a be94 1054 d444 a820 0595 040b 8166 e084 a62d 1bff c05a 839b d9ab 77ad 94e7 821d d7f2 e6c7"
                       " b335 dfdf cd5b 3960 d5af 2708 7f36 72c1 ab27 0fb5 291f 9587 3160 65c0 03ed 4ee5 b106 3d50 07", s3, 215}}},
    };
    for (const Sequence& seq : seqs) {
        CDynamicStable t;
        ASSERT_TRUE(t.SetCapacity(seq.limit));
        for (const Step& st : seq.steps) {
            std::string got;
            EXPECT_EQ(Decode(Hex(st.hex), &t, &got), 0u) << seq.label << " " << st.hex;
            EXPECT_EQ(got, st.fields) << seq.label;
            EXPECT_EQ(t.GetSize(), st.tableSize) << seq.label;
        }
    }
}

TEST(Hpack, DecodeFromAFieldCallback)
{
    // A field callback that decodes another block before it reads its own field's strings.
    struct Nested
    {
        CDynamicStable inner;
        std::string got;
        std::string innerGot;
    } n;
    auto cb = [](const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser) {
        Nested* p = (Nested*)pUser;
        std::vector<u8> other = Hex("4003 6162 6303 7879 7a");   // abc: xyz
        EXPECT_EQ(HpackDecodeBlock(other.data(), (u32)other.size(), &p->inner, Collect, &p->innerGot), 0u);
        Collect(pName, dwNameLen, pValue, dwValueLen, &p->got);
    };
    CDynamicStable t;
    std::vector<u8> block = Hex("8286 400a 6375 7374 6f6d 2d6b 6579 0d63 7573 746f 6d2d 6865 6164 6572");
    ASSERT_EQ(HpackDecodeBlock(block.data(), (u32)block.size(), &t, cb, &n), 0u);
    EXPECT_EQ(n.got, ":method: GET\n:scheme: http\ncustom-key: custom-header\n");
    EXPECT_EQ(n.innerGot, "abc: xyz\nabc: xyz\nabc: xyz\n");
    // The thread's strings serve the next block again.
    std::string again;
    ASSERT_EQ(Decode(Hex("be"), &t, &again), 0u);
    EXPECT_EQ(again, "custom-key: custom-header\n");
}

TEST(Hpack, HostileBlocks)
{
    struct Case { const char* what; const char* hex; };
    const Case cases[] = {
        {"index past the table", "be"},
        {"index zero", "80"},
        {"name index past the table", "7f00 0161"},
        {"Huffman padding not all ones", "0081 0000"},
        {"Huffman padding of 8 bits", "0082 1fff 0161"},
        {"EOS inside a string", "0084 ffff ffff 0161"},
        {"string past the block", "0005 6162"},
        {"integer overflow", "ff ffff ffff 0f"},
        {"integer cut short", "ff80"},
        {"size update above the limit", "3fe2 1f"},
        {"size update after a field", "82 20"},
    };
    for (const Case& c : cases) {
        CDynamicStable t;
        std::string got;
        EXPECT_EQ(Decode(Hex(c.hex), &t, &got), (u32)H2_COMPRESSION_ERROR) << c.what;
    }
    // A size update to 0 at the start of a block empties the table.
    CDynamicStable t;
    std::string got;
    ASSERT_EQ(Decode(Hex("400a 6375 7374 6f6d 2d6b 6579 0d63 7573 746f 6d2d 6865 6164 6572"), &t, &got), 0u);
    EXPECT_EQ(t.GetCount(), 1u);
    ASSERT_EQ(Decode(Hex("20 3fe1 1f 82"), &t, &got), 0u);
    EXPECT_EQ(t.GetCount(), 0u);
    EXPECT_EQ(Decode(Hex("be"), &t, &got), (u32)H2_COMPRESSION_ERROR);
}

TEST(Hpack, HuffmanEveryOctet)
{
    // "a" is 00011 (5 bits) + 111 padding; '\0' is 13 bits 1111111111000.
    u8 out[4];
    u32 n = 0;
    const u8 a[] = {0x1F};
    ASSERT_TRUE(HpackHuffmanDecode(a, 1, out, sizeof(out), &n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], 'a');
    const u8 nul[] = {0xFF, 0xC7};
    ASSERT_TRUE(HpackHuffmanDecode(nul, 2, out, sizeof(out), &n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], 0);
    EXPECT_FALSE(HpackHuffmanDecode(a, 1, out, 0, &n));
}

namespace {

struct TlsOfModule
{
    uintptr_t uAddress;
    size_t uTlsBytes = 0;
    bool bFound = false;
};

int FindTls(dl_phdr_info* pInfo, size_t, void* pUser)
{
    auto* p = (TlsOfModule*)pUser;
    bool bMine = false;
    size_t uTls = 0;
    for (int i = 0; i < pInfo->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = pInfo->dlpi_phdr[i];
        uintptr_t uStart = pInfo->dlpi_addr + h.p_vaddr;
        if (h.p_type == PT_LOAD && p->uAddress >= uStart && p->uAddress < uStart + h.p_memsz) bMine = true;
        if (h.p_type == PT_TLS) uTls = h.p_memsz;
    }
    if (bMine) {
        p->uTlsBytes = uTls;
        p->bFound = true;
    }
    return bMine ? 1 : 0;
}

}  // namespace

// Every thread of the process carries the static thread storage of the code that decodes blocks,
// whether it decodes or not: it stays a few KiB (the decoder's 32 KiB scratch is made on the heap
// by a thread's first block). Decoding on many threads at once still gives each its fields.
TEST(Hpack, DecoderScratchIsNotThreadStorage)
{
    TlsOfModule stTls;
    stTls.uAddress = (uintptr_t)(void*)&HpackDecodeBlock;
    dl_iterate_phdr(&FindTls, &stTls);
    ASSERT_TRUE(stTls.bFound);
    printf("static thread storage of the decoder's module: %zu bytes\n", stTls.uTlsBytes);
    EXPECT_LT(stTls.uTlsBytes, 16384u);
    // Indexed :method GET, then a literal with incremental indexing (custom-key: custom-header).
    std::vector<u8> block = Hex("82 40 0a 63 75 73 74 6f 6d 2d 6b 65 79 0d 63 75 73 74 6f 6d 2d 68 65 61 64 65 72");
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            CDynamicStable table;
            if (table.CheckResource()) HpackDecodeBlock(block.data(), (u32)block.size(), &table, &Collect, &got[t]);
        });
    }
    for (auto& th : threads) th.join();
    for (const std::string& s : got) EXPECT_EQ(s, ":method: GET\ncustom-key: custom-header\n");
}
